/*
 * Reads a list of challenges by recursive descent and writes credentials back out as text.
 * parse_challenges alternates skip_separators and parse_challenge, which tries the body as a
 * token68 first and as parameters second. A step that fails leaves its caller at the starting
 * position, so another reading can be tried. The comma before a further challenge is left unread
 * by the inner steps, because the outer loop demands it. The writers escape exactly what
 * read_quoted unescapes.
 */
#include "websocket/proxy/header_grammar.h"

#include <cstring>

#include "websocket/proxy/error.h"

namespace websocketpp::proxy {

namespace {

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 7230's tchar; bytes above 127 end a token.
bool is_token_char(char c) {
  // strchr also finds the terminating zero, so without the test before it a NUL byte would pass as
  // a token character.
  return is_alnum(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool is_token68_char(char c) { return is_alnum(c) || (c != '\0' && std::strchr("-._~+/", c)); }

// True for an empty text, so format_auth_param tests for that case itself.
bool is_token(const std::string& text) {
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

text_iterator skip_token(text_iterator pos, text_iterator end) {
  while (pos != end && is_token_char(*pos)) ++pos;
  return pos;
}

// Optionally one line fold (CR LF before a space or tab), then spaces and tabs; repeated.
text_iterator skip_whitespace(text_iterator pos, text_iterator end) {
  for (;;) {
    const text_iterator start = pos;
    if (end - pos >= 3 && pos[0] == '\r' && pos[1] == '\n' && (pos[2] == ' ' || pos[2] == '\t')) {
      pos += 3;
    }
    while (pos != end && (*pos == ' ' || *pos == '\t')) ++pos;
    if (pos == start) return pos;
  }
}

// A quoted-string from its opening quote. A backslash before a quote or a backslash escapes it
// (the writer's two escapes, so written values read back unchanged); any other backslash is kept.
bool read_quoted(text_iterator& pos, text_iterator end, std::string& out) {
  if (pos == end || *pos != '"') return false;
  // Collected aside, so a missing closing quote leaves both pos and out unchanged.
  std::string value;
  for (text_iterator it = pos + 1; it != end; ++it) {
    if (*it == '"') {
      pos = it + 1;
      out = std::move(value);
      return true;
    }
    // For example a\"b reads as a"b, while a\b keeps its backslash. The bound check stops a
    // backslash in last place from looking past the end.
    if (*it == '\\' && it + 1 != end && (it[1] == '"' || it[1] == '\\')) ++it;
    value += *it;
  }
  return false;
}

}  // namespace

namespace detail {

separators_result skip_separators(text_iterator pos, text_iterator end) {
  // Empty list elements are allowed: from ", ,x" the result is the position of x with the comma
  // seen, just as from ",x".
  bool comma = false;
  for (;;) {
    pos = skip_whitespace(pos, end);
    if (pos == end || *pos != ',') return {pos, comma};
    comma = true;
    ++pos;
  }
}

std::pair<std::string, text_iterator> parse_token68(text_iterator pos, text_iterator end) {
  // Equals signs count only as trailing padding: "ab==" is taken whole, "=ab" not at all. A
  // parameter such as realm="p" yields "realm=", so the caller must check what follows.
  text_iterator it = pos;
  while (it != end && is_token68_char(*it)) ++it;
  if (it == pos) return {std::string(), pos};
  while (it != end && *it == '=') ++it;
  return {std::string(pos, it), it};
}

auth_param_result parse_auth_param(text_iterator pos, text_iterator end) {
  const text_iterator name_end = skip_token(pos, end);
  if (name_end == pos) return {{}, pos, false};
  text_iterator it = skip_whitespace(name_end, end);
  if (it == end || *it != '=') return {{}, pos, false};
  it = skip_whitespace(it + 1, end);
  auth_param param{std::string(pos, name_end), std::string()};
  // A quote is no token character, so a quoted value falls through to read_quoted; a name with
  // nothing after its "=" fails both ways.
  const text_iterator value_end = skip_token(it, end);
  if (value_end != it) {
    param.value.assign(it, value_end);
    return {std::move(param), value_end, true};
  }
  if (!read_quoted(it, end, param.value)) return {{}, pos, false};
  return {std::move(param), it, true};
}

text_iterator parse_auth_params(text_iterator pos, text_iterator end,
                                std::vector<auth_param>& params) {
  // Always the end of the last parameter read, before any separators.
  text_iterator resume = pos;
  for (;;) {
    const separators_result sep = skip_separators(resume, end);
    // The first parameter needs no comma, each later one does. In "a=1 b=2" the list ends at b,
    // and parse_challenges then refuses the value for want of a comma.
    if (!sep.comma_seen && !params.empty()) return sep.pos;
    auth_param_result read = parse_auth_param(sep.pos, end);
    // A name without "=" is the next challenge's scheme: leave the comma before it unread.
    if (!read.read) return resume;
    params.push_back(std::move(read.param));
    resume = read.pos;
  }
}

std::pair<challenge, text_iterator> parse_challenge(text_iterator pos, text_iterator end) {
  challenge result;
  const text_iterator scheme_end = skip_token(pos, end);
  result.scheme.assign(pos, scheme_end);
  // Only a space separates the scheme from its body; a tab ends the challenge.
  if (result.scheme.empty() || scheme_end == end || *scheme_end != ' ') {
    return {std::move(result), scheme_end};
  }
  const text_iterator body = scheme_end + 1;
  if (body == end) return {std::move(result), body};
  auto [token68, token68_end] = parse_token68(body, end);
  if (!token68.empty()) {
    // Only a look ahead: a token68 must be followed by a comma or the end, otherwise the body is
    // read again as parameters. token68_end is returned rather than sep.pos, so that the comma is
    // still there for the next challenge.
    const separators_result sep = skip_separators(token68_end, end);
    if (sep.pos == end || sep.comma_seen) {
      result.token68 = std::move(token68);
      return {std::move(result), token68_end};
    }
  }
  const text_iterator params_end = parse_auth_params(body, end, result.params);
  return {std::move(result), params_end};
}

}  // namespace detail

std::pair<std::vector<challenge>, boost::system::error_code> parse_challenges(text_iterator begin,
                                                                              text_iterator end) {
  const auto fail = [] {
    return std::make_pair(std::vector<challenge>(), error::make_error_code(error::invalid_response));
  };
  std::vector<challenge> list;
  text_iterator pos = begin;
  while (pos != end) {
    const detail::separators_result sep = detail::skip_separators(pos, end);
    pos = sep.pos;
    // After the first challenge every further one needs a comma before it.
    if (list.empty() || sep.comma_seen) {
      auto [next, next_end] = detail::parse_challenge(pos, end);
      if (!next.scheme.empty()) {
        list.push_back(std::move(next));
        pos = next_end;
        continue;
      }
    }
    // Trailing commas and blanks are accepted. Anything else left here fails the whole value,
    // including the challenges already read.
    if (pos == end) break;
    return fail();
  }
  if (list.empty()) return fail();
  return {std::move(list), {}};
}

std::string quote_value(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string format_auth_param(const auth_param& param) {
  // An empty value is quoted: a bare "name=" is what the reader refuses.
  return param.name + "=" +
         (!param.value.empty() && is_token(param.value) ? param.value : quote_value(param.value));
}

std::string format_auth_params(const std::vector<auth_param>& params) {
  std::string text;
  for (const auth_param& param : params) {
    // Works as the test for the first parameter because each one adds at least its "=".
    if (!text.empty()) text += ", ";
    text += format_auth_param(param);
  }
  return text;
}

std::string format_authorization(const challenge& credentials) {
  // The token68 wins when both forms are set; params are then not written.
  if (!credentials.token68.empty()) return credentials.scheme + " " + credentials.token68;
  if (!credentials.params.empty()) {
    return credentials.scheme + " " + format_auth_params(credentials.params);
  }
  return credentials.scheme;
}

}  // namespace websocketpp::proxy
