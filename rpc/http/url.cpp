// The URL scanner: index positions over the input, each field copied once.
#include "rpc/http/url.h"

#include <arpa/inet.h>

#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/text/char_class.h"
#include "core/text/digits.h"
#include "core/text/encoding.h"

namespace quor::communication {
namespace {

constexpr std::uint64_t kNoPort = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kNone = std::wstring_view::npos;

bool IsLatinLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// A Latin letter, then Latin letters, digits, "+", "." and "-".
bool IsValidScheme(std::wstring_view scheme) {
  if (scheme.empty() || !IsLatinLetter(scheme.front())) return false;
  for (const wchar_t c : scheme) {
    if (!IsLatinLetter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'.' && c != L'-')
      return false;
  }
  return true;
}

// Hexadecimal digits, colons and the dots of an embedded IPv4 address, as inet_pton reads them.
bool IsIpv6Literal(std::wstring_view address) {
  std::string narrow;
  for (const wchar_t c : address) {
    const bool hex =
        (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (!hex && c != L':' && c != L'.') return false;
    narrow += static_cast<char>(c);
  }
  unsigned char bytes[16];
  return !narrow.empty() && ::inet_pton(AF_INET6, narrow.c_str(), bytes) == 1;
}

// The text from begin up to end (kNone: to the end of the text).
std::wstring_view Between(std::wstring_view text, std::size_t begin, std::size_t end) {
  return text.substr(begin, end == kNone ? kNone : end - begin);
}

}  // namespace

bool IsHost(std::wstring_view host) {
  if (host.size() > 2 && host.front() == L'[' && host.back() == L']') {
    return IsIpv6Literal(host.substr(1, host.size() - 2));
  }
  // A final dot names the root; every other dot ends a label that is not empty.
  if (!host.empty() && host.back() == L'.') host.remove_suffix(1);
  if (host.empty()) return false;
  bool labelStarted = false;
  for (const wchar_t c : host) {
    if (c == L'.') {
      if (!labelStarted) return false;
      labelStarted = false;
    } else if (IsAlpha(c) || IsDigit(c) || c == L'-' || c == L'_') {
      labelStarted = true;
    } else {
      return false;
    }
  }
  return labelStarted;
}

bool IsHost(std::string_view host) {
  // A byte that is no UTF-8 decodes to U+FFFD, which is no letter.
  return IsHost(std::wstring_view(FromUtf8(BinaryStringView(host.data(), host.size()))));
}

std::wstring HostAddress(std::wstring_view host) {
  if (host.size() > 2 && host.front() == L'[' && host.back() == L']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::wstring(host);
}

bool SplitUrl(StringView url, std::wstring& scheme, std::wstring& credentials, std::wstring& host,
              std::uint64_t& port, std::wstring& path, std::wstring& query,
              std::wstring& fragment, bool requireScheme) {
  port = kNoPort;
  credentials.clear();
  query.clear();
  path = L"/";
  const std::wstring_view text = url.sv();
  const std::size_t n = text.size();

  std::size_t s = 0;  // the scan position
  bool file = false;
  const std::size_t separator = text.find(L"://");
  if (separator == kNone) {
    if (requireScheme) return false;
  } else if (IsValidScheme(text.substr(0, separator))) {
    scheme.assign(text.substr(0, separator));
    ToLower(scheme);
    file = scheme == L"file";
    s = separator + 3;
  } else {
    if (requireScheme) return false;
    scheme.clear();
  }

  // User information lives in the authority only, so an "@" of a path, query or fragment is
  // never taken for it; a password may itself hold an "@", hence the last one ends it.
  const std::wstring_view authority = Between(text, s, text.find_first_of(L"/?#", s));
  const std::size_t at = authority.rfind(L'@');
  if (at != kNone) {
    credentials.assign(authority.substr(0, at));
    s += at + 1;
  }

  // A file URL's host ends only at "/": everything after it is the path. An IPv6 literal holds
  // colons of its own: its closing bracket ends it.
  std::size_t e = text.find_first_of(file ? L"/" : L":/?#", s);
  if (!file && s < n && text[s] == L'[') {
    const std::size_t close = text.find(L']', s);
    if (close == kNone || close > text.find_first_of(L"/?#", s)) return false;
    e = close + 1 == n ? kNone : close + 1;
    if (e != kNone && text[e] != L':' && text[e] != L'/' && text[e] != L'?' && text[e] != L'#') {
      return false;
    }
  }
  host.assign(Between(text, s, e));
  if (!IsHost(host)) host.clear();
  if (e == kNone) {
    if (host.empty()) return false;
    ToLower(host);
    return true;
  }
  if (host.empty() && !file) return false;

  std::size_t o = e;
  if (text[e] == L':' && e + 1 < n) {
    const std::size_t port_end = text.find_first_of(L"/?#", e + 1);
    const std::wstring_view port_text = Between(text, e + 1, port_end);
    o = port_end == kNone ? n : port_end;
    if (!port_text.empty()) {
      // Digits only, 1-65535: no sign, space or trailing text.
      const std::optional<std::uint16_t> value = ParsePort(port_text);
      if (!value) return false;
      port = *value;
    }
  }

  if (o < n && text[o] == L'/') {
    if (file) {
      path.assign(text.substr(o));
      o = n;
    } else {
      const std::size_t end = text.find_first_of(L"?#", o + 1);
      path.assign(Between(text, o, end));
      o = end == kNone ? n : end;
    }
  }
  if (o + 1 < n && text[o] == L'?') {
    const std::size_t hash = text.find(L'#', o + 1);
    query.assign(Between(text, o + 1, hash));
    o = hash == kNone ? n : hash;
  }
  if (o + 1 < n && text[o] == L'#') fragment.assign(text.substr(o + 1));

  ToLower(host);
  return true;
}

std::optional<UrlParts> ParseUrl(StringView url, bool requireScheme) {
  UrlParts parts;
  std::wstring credentials;
  std::uint64_t port = kNoPort;
  if (!SplitUrl(url, parts.scheme, credentials, parts.host, port, parts.path, parts.query,
                parts.fragment, requireScheme)) {
    return std::nullopt;
  }
  if (!credentials.empty()) parts.credentials = std::move(credentials);
  if (port != kNoPort) parts.port = port;
  return parts;
}

}  // namespace quor::communication
