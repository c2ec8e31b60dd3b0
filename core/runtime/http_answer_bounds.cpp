// The bounds on an answer's status line, heads, chunk-size lines and trailers, followed byte by
// byte as the parser above reads them.
#include "core/runtime/http_answer_bounds.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace quor {

namespace {

constexpr std::string_view kTransferEncoding = "transfer-encoding";

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The line without its end ("\r\n", or "\n" with any '\r' before it).
std::string_view Content(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The code of "HTTP/<version> <3 digits>[ <reason>]", or -1.
int StatusCode(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return -1;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return -1;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > space + 4 && line[space + 4] != ' ') return -1;
  return code;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `count` hex digits of `text` from `at`, or -1.
long HexAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// A header value as cpp-httplib 0.11.4 stores it: "%XX" decoded to its byte, "%uXXXX" to its
// UTF-8 form (nothing for a surrogate), anything else kept.
std::string DecodeAsLibrary(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 >= text.size()) {
      out += text[i];
    } else if (text[i + 1] == 'u') {
      const long code = HexAt(text, i + 2, 4);
      if (code < 0) {
        out += text[i];
        continue;
      }
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0xD800 || code >= 0xE000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
      i += 5;
    } else {
      const long code = HexAt(text, i + 1, 2);
      if (code < 0) {
        out += text[i];
        continue;
      }
      out += static_cast<char>(code);
      i += 2;
    }
  }
  return out;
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
  }
  return {};
}

std::size_t HttpAnswerBounds::Take(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && fault_ == HttpAnswerFault::kNone && state_ != State::kDone) {
    if (state_ == State::kChunkData) {
      const std::uint64_t part = std::min<std::uint64_t>(chunk_left_, size - i);
      i += static_cast<std::size_t>(part);
      chunk_left_ -= part;
      if (chunk_left_ == 0) state_ = State::kChunkEnd;
      continue;
    }
    const char c = data[i];
    if (state_ <= State::kHeaders && head_bytes_ + 1 > kMaxHttpHeadBytes) {
      Refuse(HttpAnswerFault::kHeadTooLarge);
      break;
    }
    if (state_ == State::kTrailers && trailer_bytes_ + 1 > kMaxHttpHeadBytes) {
      Refuse(HttpAnswerFault::kTrailersTooLarge);
      break;
    }
    if (line_.size() + 1 > kMaxHttpLineBytes) {
      Refuse(LineFault());
      break;
    }
    ++i;
    if (state_ <= State::kHeaders) ++head_bytes_;
    if (state_ == State::kTrailers) ++trailer_bytes_;
    const bool lineEnds = c == '\n' && (!rules_.crlf_lines || (!line_.empty() && line_.back() == '\r'));
    line_.push_back(c);
    if (lineEnds) {
      EndLine();
      line_.clear();
    }
  }
  return i;
}

HttpAnswerFault HttpAnswerBounds::LineFault() const {
  switch (state_) {
    case State::kStatus:
      return HttpAnswerFault::kStatusLineTooLong;
    case State::kChunkSize:
    case State::kChunkEnd:
      return HttpAnswerFault::kChunkLineTooLong;
    case State::kTrailers:
      return HttpAnswerFault::kTrailersTooLarge;
    default:
      return HttpAnswerFault::kHeaderLineTooLong;
  }
}

bool HttpAnswerBounds::LineIsBlank() const { return line_ == "\r\n"; }

void HttpAnswerBounds::EndLine() {
  switch (state_) {
    case State::kStatus: {
      const int code = StatusCode(Content(line_));
      if (code < 100 || code > rules_.highest_status) {
        Refuse(HttpAnswerFault::kBadStatusLine);
        return;
      }
      status_ = code;
      interim_ = rules_.skip_interim && code < 200 && code != 101;
      state_ = !rules_.skip_interim && rules_.skip_continue && code == 100 ? State::kAfterContinue
                                                                          : State::kHeaders;
      return;
    }
    case State::kAfterContinue:
      if (++head_lines_ > kMaxHttpHeadLines) Refuse(HttpAnswerFault::kHeadTooLarge);
      state_ = State::kStatus;
      return;
    case State::kHeaders: {
      if (LineIsBlank() && interim_) {
        // The interim answer ends; the next line is a status line again.
        interim_ = false;
        status_ = 0;
        chunked_ = false;
        encoding_seen_ = false;
        ++interims_;
        state_ = State::kStatus;
        return;
      }
      if (LineIsBlank()) {
        const bool bodyFollowed =
            rules_.follow_body && !rules_.head_request && status_ != 204 && chunked_;
        state_ = bodyFollowed ? State::kChunkSize : State::kDone;
        return;
      }
      if (++head_lines_ > kMaxHttpHeadLines) {
        Refuse(HttpAnswerFault::kHeadTooLarge);
        return;
      }
      // cpp-httplib 0.11.4 takes only lines that end in CR LF; it cuts spaces and tabs from the
      // line's end, takes the name as it stands before the first ':', skips a header whose value
      // is empty, %-decodes the value, and compares the first Transfer-Encoding as a C string.
      if (encoding_seen_ || line_.size() < 2 || line_[line_.size() - 2] != '\r') return;
      std::string_view text(line_.data(), line_.size() - 2);
      while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
      const std::size_t colon = text.find(':');
      if (colon == std::string_view::npos) return;
      std::string_view value = text.substr(colon + 1);
      while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
      if (value.empty() || !EqualsIgnoringCase(text.substr(0, colon), kTransferEncoding)) return;
      encoding_seen_ = true;
      chunked_ = ::strcasecmp(DecodeAsLibrary(value).c_str(), "chunked") == 0;
      return;
    }
    case State::kChunkSize: {
      // Read as cpp-httplib reads it, so that both see the same length.
      char* end = nullptr;
      const unsigned long length = std::strtoul(line_.c_str(), &end, 16);
      if (end == line_.c_str() || length == ULONG_MAX) {
        state_ = State::kDone;
      } else if (length == 0) {
        state_ = State::kTrailers;
      } else {
        chunk_left_ = length;
        state_ = State::kChunkData;
      }
      return;
    }
    case State::kChunkEnd:
      state_ = LineIsBlank() ? State::kChunkSize : State::kDone;
      return;
    case State::kTrailers:
      if (LineIsBlank()) {
        state_ = State::kDone;
      } else if (++trailer_lines_ > kMaxHttpHeadLines) {
        Refuse(HttpAnswerFault::kTrailersTooLarge);
      }
      return;
    case State::kChunkData:
    case State::kDone:
      return;
  }
}

}  // namespace quor
