// The strict reader of an answer's framing: status line, heads, the body's length or chunks, and
// trailers, judged as they arrive and handed on in a plain form.
#include "core/runtime/http_answer_bounds.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/text/digits.h"
#include "core/text/failure_text.h"

namespace quor {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A control byte that no line may hold (HTAB may).
bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// A token's character, as a header name is made of.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c)) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What the answer said, shown in a refusal: printable ASCII, anything else as '?', cut at 40.
std::string Shown(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 40)) out += c >= 0x20 && c < 0x7F ? c : '?';
  if (text.size() > 40) out += "...";
  return out;
}

// A line's bytes besides its content: a CR before the LF that ends it, and the LF.
constexpr std::size_t kLineEndBytes = 2;

// A status line taken apart: "HTTP/1.<minor> <3 digits>[ <reason>]", the reason of visible bytes,
// spaces and tabs. A minor version above 1 is read as 1.1. What is wrong is named, for the
// refusal; `code` is 0 when the line has none.
struct StatusParts {
  int code = 0;
  bool http10 = false;
  std::string wrong;  // the rest of the refusal, "%1%" standing for `shown`
  std::string shown;
};

StatusParts ParseStatus(std::string_view line) {
  StatusParts parts;
  const std::string_view version = line.substr(0, line.find(' '));
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !IsDigit(version[5]) ||
      version[6] != '.' || !IsDigit(version[7])) {
    parts.wrong = "does not start with an HTTP version (\"%1%\")";
    parts.shown = Shown(version);
    return parts;
  }
  if (version[5] != '1') {
    parts.wrong = "has the version %1%, not HTTP/1.x";
    parts.shown = std::string(version);
    return parts;
  }
  parts.http10 = version[7] == '0';
  std::string_view rest = line.substr(version.size());
  if (rest.empty() || rest[0] != ' ' || rest.substr(1, 1) == " ") {
    parts.wrong = "has no single space after its version";
    return parts;
  }
  rest.remove_prefix(1);
  if (rest.size() < 3 || !IsDigit(rest[0]) || !IsDigit(rest[1]) || !IsDigit(rest[2]) ||
      (rest.size() > 3 && rest[3] != ' ')) {
    parts.wrong = "has no three-digit status code (\"%1%\")";
    parts.shown = Shown(rest.substr(0, 12));
    return parts;
  }
  parts.code = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  if (std::any_of(rest.begin(), rest.end(), IsControl)) {
    parts.wrong = "has a control byte in its reason";
  }
  return parts;
}

}  // namespace

std::string HttpAnswerFaultText(HttpAnswerFault fault, const HttpAnswerSpeaker& speaker,
                                int highest_status) {
  const std::string who(speaker.who);
  const std::string answer(speaker.answer);
  const std::string line = std::to_string(kMaxHttpLineBytes / 1024) + " KiB";
  switch (fault) {
    case HttpAnswerFault::kNone:
      return {};
    case HttpAnswerFault::kStatusLineTooLong:
      return "the " + who + "'s status line is longer than " + line;
    case HttpAnswerFault::kBadStatusLine:
      return "the " + who + "'s status line has no status code from 100 to " +
             std::to_string(highest_status);
    case HttpAnswerFault::kHeaderLineTooLong:
      return "a header line of " + answer + " is longer than " + line;
    case HttpAnswerFault::kHeadTooLarge: {
      std::string text = answer + " has more than " + std::to_string(kMaxHttpHeadLines) +
                         " header lines or " + std::to_string(kMaxHttpHeadBytes) +
                         " bytes of headers";
      if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
      return text;
    }
    case HttpAnswerFault::kChunkLineTooLong:
      return "a chunk-size line of " + answer + " is longer than " + line;
    case HttpAnswerFault::kTrailersTooLarge:
      return answer + "'s trailers have more than " + std::to_string(kMaxHttpHeadLines) +
             " lines or " + std::to_string(kMaxHttpHeadBytes) + " bytes, or a line longer than " +
             line;
    case HttpAnswerFault::kBareCarriageReturn:
      return "a line of " + answer + " has a CR that does not end it";
    case HttpAnswerFault::kBadHeaderLine:
      return "a header line of " + answer + " is not a name and a value";
    case HttpAnswerFault::kBadContentLength:
      return answer + "'s Content-Length is not a plain number of bytes";
    case HttpAnswerFault::kContentLengthsDiffer:
      return answer + " has two different Content-Length values";
    case HttpAnswerFault::kUnsupportedCoding:
      return answer + " has an unsupported transfer coding";
    case HttpAnswerFault::kBadChunkSize:
      return "a chunk size of " + answer + " is not 1 to 16 hexadecimal digits";
    case HttpAnswerFault::kChunkDataNotEnded:
      return answer + "'s chunk data is not followed by a line end";
    case HttpAnswerFault::kChunkExtensionsTooLarge:
      return answer + "'s chunk extensions have more than " +
             std::to_string(kMaxHttpChunkExtensionBytes) + " bytes";
    case HttpAnswerFault::kCodingInHttp10:
      return answer + " is HTTP/1.0 with a Transfer-Encoding: its framing is faulty";
    case HttpAnswerFault::kEmptyCoding:
      return answer + " has an empty Transfer-Encoding: its framing is faulty";
    case HttpAnswerFault::kUnaskedUpgrade:
      return "the " + who + " answered 101 (Switching Protocols) to a request that asked for no " +
             "upgrade";
  }
  return {};
}

std::string HttpAnswerBounds::FaultPattern(const HttpAnswerSpeaker& speaker) const {
  // A status line's refusal says what is wrong with it, the version or the code.
  if (fault_ == HttpAnswerFault::kBadStatusLine && !detail_.empty()) {
    return "the " + std::string(speaker.who) + "'s status line " + detail_;
  }
  std::string text = HttpAnswerFaultText(fault_, speaker, rules_.highest_status);
  if (!detail_.empty()) text += " (" + detail_ + ")";
  return text;
}

namespace {
std::wstring Wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }
}  // namespace

std::string HttpAnswerBounds::FaultText(const HttpAnswerSpeaker& speaker) const {
  const std::wstring pattern = Wide(FaultPattern(speaker));
  const std::wstring text = Format(StringView(pattern), Wide(value1_), Wide(value2_));
  return std::string(text.begin(), text.end());
}

std::wstring HttpAnswerBounds::FaultWords(const HttpAnswerSpeaker& speaker) const {
  return FailureText(StringView(Wide(FaultPattern(speaker))), Wide(value1_), Wide(value2_));
}

std::size_t HttpAnswerBounds::Take(const char* data, std::size_t size, std::string* out) {
  std::size_t i = 0;
  while (i < size && fault_ == HttpAnswerFault::kNone && state_ != State::kDone) {
    switch (state_) {
      case State::kLengthBody:
      case State::kChunkData: {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size - i));
        if (out != nullptr) out->append(data + i, n);
        i += n;
        left_ -= n;
        if (left_ == 0) state_ = state_ == State::kLengthBody ? State::kDone : State::kChunkDataEnd;
        continue;
      }
      case State::kToClose:
        if (out != nullptr) out->append(data + i, size - i);
        i = size;
        continue;
      case State::kChunkDataEnd:
      case State::kChunkDataEndLf:
        // A bare LF is taken as a line end, as in a head.
        if (data[i] == '\n') {
          state_ = State::kChunkSize;
        } else if (data[i] == '\r' && state_ == State::kChunkDataEnd) {
          state_ = State::kChunkDataEndLf;
        } else {
          Refuse(HttpAnswerFault::kChunkDataNotEnded);
          continue;
        }
        ++i;
        continue;
      default:
        break;
    }
    // A line, up to its LF, within its bounds.
    const bool head = state_ <= State::kHeaders;
    const bool trailers = state_ == State::kTrailers;
    if (head && head_bytes_ >= kMaxHttpHeadBytes) {
      Refuse(HttpAnswerFault::kHeadTooLarge);
      break;
    }
    if (trailers && trailer_bytes_ >= kMaxHttpHeadBytes) {
      Refuse(HttpAnswerFault::kTrailersTooLarge);
      break;
    }
    if (line_.size() >= kMaxHttpLineBytes + kLineEndBytes) {
      Refuse(LineFault());
      break;
    }
    std::size_t room = kMaxHttpLineBytes + kLineEndBytes - line_.size();
    if (head) room = std::min(room, kMaxHttpHeadBytes - head_bytes_);
    if (trailers) room = std::min(room, kMaxHttpHeadBytes - trailer_bytes_);
    const std::size_t avail = std::min(size - i, room);
    const auto* lf = static_cast<const char*>(std::memchr(data + i, '\n', avail));
    const std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - (data + i)) + 1 : avail;
    line_.append(data + i, n);
    i += n;
    if (head) head_bytes_ += n;
    if (trailers) trailer_bytes_ += n;
    if (lf == nullptr) continue;
    // A line ends at LF, with or without a CR before it; a CR anywhere else is refused.
    std::string_view content(line_.data(), line_.size() - 1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (content.find('\r') != std::string_view::npos) {
      Refuse(HttpAnswerFault::kBareCarriageReturn);
      break;
    }
    if (content.size() > kMaxHttpLineBytes) {
      Refuse(LineFault());
      break;
    }
    EndLine(content, out);
    line_.clear();
  }
  return i;
}

HttpAnswerFault HttpAnswerBounds::LineFault() const {
  switch (state_) {
    case State::kStatus:
      return HttpAnswerFault::kStatusLineTooLong;
    case State::kChunkSize:
      return HttpAnswerFault::kChunkLineTooLong;
    case State::kTrailers:
      return HttpAnswerFault::kTrailersTooLarge;
    default:
      return HttpAnswerFault::kHeaderLineTooLong;
  }
}

void HttpAnswerBounds::EndLine(std::string_view content, std::string* out) {
  switch (state_) {
    case State::kStatus:
      StatusLine(content, out);
      return;
    case State::kHeaders:
      HeadLine(content, out);
      return;
    case State::kChunkSize:
      ChunkSizeLine(content);
      return;
    case State::kTrailers:
      // Trailer fields are bounded and passed over: the body has ended at their blank line.
      if (content.empty()) {
        state_ = State::kDone;
      } else if (++trailer_lines_ > kMaxHttpHeadLines) {
        Refuse(HttpAnswerFault::kTrailersTooLarge);
      }
      return;
    default:
      return;
  }
}

void HttpAnswerBounds::StatusLine(std::string_view content, std::string* out) {
  const StatusParts parts = ParseStatus(content);
  if (!parts.wrong.empty()) {
    Refuse(HttpAnswerFault::kBadStatusLine, parts.wrong, parts.shown);
    return;
  }
  const int code = parts.code;
  if (code < 100 || code > rules_.highest_status) {
    Refuse(HttpAnswerFault::kBadStatusLine);
    return;
  }
  status_ = code;
  http10_ = parts.http10;
  state_ = State::kHeaders;
  interim_ = code < 200 && code != 101;
  if (interim_) return;
  if (code == 101 && !rules_.upgrade_asked) {
    Refuse(HttpAnswerFault::kUnaskedUpgrade);
    return;
  }
  if (out == nullptr) return;
  // The parser above knows HTTP/1.0 and 1.1: a higher minor version is handed on as 1.1.
  if (content[7] > '1') {
    out->append("HTTP/1.1").append(content.substr(8)).append("\r\n");
  } else {
    out->append(content).append("\r\n");
  }
}

void HttpAnswerBounds::HeadLine(std::string_view content, std::string* out) {
  if (content.empty()) {
    if (has_field_) Field(field_, out);
    has_field_ = false;
    if (fault_ != HttpAnswerFault::kNone) return;
    if (!interim_) {
      HeadEnd(out);
      return;
    }
    // The interim answer ends; the next line is a status line again.
    interim_ = false;
    status_ = 0;
    ++interims_;
    state_ = State::kStatus;
    return;
  }
  if (++head_lines_ > kMaxHttpHeadLines) {
    Refuse(HttpAnswerFault::kHeadTooLarge);
    return;
  }
  if (IsSpace(content.front())) {
    // A folded line continues the field before it, joined by a space.
    if (!has_field_) {
      Refuse(HttpAnswerFault::kBadHeaderLine);
      return;
    }
    field_.append(" ").append(HttpTrimmed(content));
    return;
  }
  if (has_field_) Field(field_, out);
  field_.assign(content);
  has_field_ = true;
}

void HttpAnswerBounds::Field(std::string_view field, std::string* out) {
  const std::size_t colon = field.find(':');
  const std::string_view name = field.substr(0, colon);
  const std::string_view value = HttpTrimmed(field.substr(std::min(colon + 1, field.size())));
  if (colon == std::string_view::npos || name.empty() ||
      !std::all_of(name.begin(), name.end(), IsTokenChar) ||
      std::any_of(value.begin(), value.end(), IsControl)) {
    Refuse(HttpAnswerFault::kBadHeaderLine);
    return;
  }
  if (interim_) return;
  // The line handed on, a joined fold, is within the bound of a line too.
  if (name.size() + 1 + value.size() > kMaxHttpLineBytes) {
    Refuse(HttpAnswerFault::kHeaderLineTooLong);
    return;
  }
  const bool framing =
      EqualsIgnoringCase(name, "content-length") || EqualsIgnoringCase(name, "transfer-encoding");
  if (framing && Tunnel()) return;
  if (EqualsIgnoringCase(name, "content-length")) {
    const std::optional<std::uint64_t> length = ParseDigits<std::uint64_t>(value);
    if (!length) {
      Refuse(HttpAnswerFault::kBadContentLength, "\"%1%\"", Shown(value));
    } else if (length_ && *length_ != *length) {
      Refuse(HttpAnswerFault::kContentLengthsDiffer, "%1% and %2%", std::to_string(*length_),
             std::to_string(*length));
    } else {
      length_ = length;
    }
    return;
  }
  if (EqualsIgnoringCase(name, "transfer-encoding")) {
    const std::size_t before = codings_.size();
    ForEachHttpListElement(value, [&](std::string_view coding) { codings_.emplace_back(coding); });
    // The field is there, so the body is not framed by a length; with no coding it says nothing
    // of how it is framed.
    if (codings_.size() == before) empty_coding_ = true;
    return;
  }
  const std::size_t handed = name.size() + 2 + value.size() + kLineEndBytes;
  if (rules_.handed_line_bytes != 0 && handed > rules_.handed_line_bytes) return;
  if (out != nullptr) out->append(name).append(": ").append(value).append("\r\n");
}

void HttpAnswerBounds::HeadEnd(std::string* out) {
  const bool tunnel = rules_.connect_request && status_ >= 200 && status_ < 300;
  const bool noBody =
      rules_.head_request || status_ == 204 || status_ == 304 || status_ == 101 || tunnel;
  if (!noBody && (!codings_.empty() || empty_coding_)) {
    if (http10_) {
      Refuse(HttpAnswerFault::kCodingInHttp10);
      return;
    }
    if (empty_coding_) {
      Refuse(HttpAnswerFault::kEmptyCoding);
      return;
    }
    if (codings_.size() != 1 || !EqualsIgnoringCase(codings_[0], "chunked")) {
      std::string named;
      for (const std::string& coding : codings_) named += (named.empty() ? "" : ", ") + coding;
      Refuse(HttpAnswerFault::kUnsupportedCoding, "\"%1%\"", Shown(named));
      return;
    }
    // With chunks the length is not the body's.
    chunked_ = true;
  }
  // The parser above is told the one framing decided here: a length, or none, so that it reads
  // to the stream's end (a chunked body comes without its framing and ends the stream).
  const bool lengthShown =
      length_ && !chunked_ && codings_.empty() && (rules_.head_request || !noBody);
  if (out != nullptr) {
    if (lengthShown)
      out->append("Content-Length: ").append(std::to_string(*length_)).append("\r\n");
    out->append("\r\n");
  }
  if (noBody || !rules_.follow_body) {
    state_ = State::kDone;
  } else if (chunked_) {
    state_ = State::kChunkSize;
  } else if (length_) {
    left_ = *length_;
    state_ = left_ == 0 ? State::kDone : State::kLengthBody;
  } else {
    state_ = State::kToClose;
  }
}

void HttpAnswerBounds::ChunkSizeLine(std::string_view content) {
  std::size_t digits = 0;
  while (digits < content.size() && HexDigit(content[digits]) >= 0) ++digits;
  std::string_view rest = content.substr(digits);
  const std::size_t extension = rest.size();
  while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
  if (digits == 0 || digits > 16 || (!rest.empty() && rest.front() != ';')) {
    Refuse(HttpAnswerFault::kBadChunkSize, "\"%1%\"", Shown(content));
    return;
  }
  extension_bytes_ += extension;
  if (extension_bytes_ > kMaxHttpChunkExtensionBytes) {
    Refuse(HttpAnswerFault::kChunkExtensionsTooLarge);
    return;
  }
  std::uint64_t size = 0;
  for (std::size_t k = 0; k < digits; ++k) size = size * 16 + HexDigit(content[k]);
  if (size == 0) {
    state_ = State::kTrailers;
    return;
  }
  left_ = size;
  ++chunks_;
  state_ = State::kChunkData;
}

}  // namespace quor
