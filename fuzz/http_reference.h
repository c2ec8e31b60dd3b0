// A strict HTTP/1.1 answer reader over a whole input, written apart from the one the client runs
// (HttpAnswerBounds) and from cpp-httplib, for the fuzz targets to hold them against: what it takes
// whole, with its status, body and where it ends, they must take so; anything else they must not.
//   Verdict v = Reference(input, {.head = false, .proven_end = true}).Run();
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::fuzz::http_reference {

inline void CheckHolds(bool holds) {
  if (!holds) __builtin_trap();
}

constexpr std::size_t kLine = 8 * 1024;  // a line's content, without its line end
constexpr std::size_t kHead = 64 * 1024;
constexpr std::size_t kLines = 256;
constexpr std::size_t kExtensions = 64 * 1024;

struct Verdict {
  bool whole = false;  // taken whole; otherwise refused or ended early
  int status = 0;
  std::string body;
  std::size_t head_end = 0;  // the first byte after the final head's blank line
};

struct Request {
  bool head = false;         // the answer to HEAD: no body
  bool connect = false;      // the answer to CONNECT: a 2xx has no body and frames nothing
  bool body_unread = false;  // the reader stops at the final head, judging its framing all the same
  bool proven_end = true;    // the input's end is the close with TLS's closure alert (a 2xx body
                             // to the close needs it; another's is nobody's file)
};

inline bool Blank(char c) { return c == ' ' || c == '\t'; }
inline bool Ctl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }
inline bool Tchar(unsigned char c) {
  return std::isalnum(c) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}
inline std::string_view Trim(std::string_view t) {
  while (!t.empty() && Blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && Blank(t.back())) t.remove_suffix(1);
  return t;
}
inline std::string LowerAscii(std::string_view t) {
  std::string out(t);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Reference {
 public:
  Reference(std::string_view in, Request request) : in_(in), request_(request) {}

  Verdict Run() {
    Verdict v;
    std::size_t headBytes = 0;
    std::size_t headLines = 0;
    // Heads until a final one.
    int status = 0;
    std::vector<std::string> fields;
    for (;;) {
      std::string_view line;
      if (!Line(line, kHead - std::min(kHead, headBytes), headBytes)) return v;
      bool http10 = false;
      status = StatusOf(line, http10);
      if (status < 100 || status > 599) return v;
      if (status == 101) return v;  // no upgrade is ever asked for
      fields.clear();
      for (;;) {
        if (!Line(line, kHead - std::min(kHead, headBytes), headBytes)) return v;
        if (line.empty()) break;
        if (++headLines > kLines) return v;
        if (Blank(line.front())) {
          if (fields.empty()) return v;
          fields.back() += " " + std::string(Trim(line));
        } else {
          fields.emplace_back(line);
        }
      }
      const bool interim = status < 200;
      const bool tunnel = request_.connect && status >= 200 && status < 300;
      std::optional<std::uint64_t> length;
      std::vector<std::string> codings;
      bool emptyCoding = false;  // a Transfer-Encoding field that names no coding
      for (const std::string& field : fields) {
        const std::size_t colon = field.find(':');
        if (colon == std::string::npos || colon == 0) return v;
        const std::string_view name(field.data(), colon);
        const std::string_view value = Trim(std::string_view(field).substr(colon + 1));
        for (char c : name) {
          if (!Tchar(static_cast<unsigned char>(c))) return v;
        }
        for (char c : value) {
          if (Ctl(static_cast<unsigned char>(c))) return v;
        }
        if (interim) continue;
        if (name.size() + 1 + value.size() > kLine) return v;
        if (tunnel) continue;
        const std::string lower = LowerAscii(name);
        if (lower == "content-length") {
          if (value.empty()) return v;
          std::uint64_t n = 0;
          for (char c : value) {
            if (c < '0' || c > '9') return v;
            const unsigned digit = unsigned(c - '0');
            if (n > (UINT64_MAX - digit) / 10) return v;
            n = n * 10 + digit;
          }
          if (length && *length != n) return v;
          length = n;
        } else if (lower == "transfer-encoding") {
          const std::size_t before = codings.size();
          std::size_t at = 0;
          while (at <= value.size()) {
            std::size_t comma = value.find(',', at);
            if (comma == std::string_view::npos) comma = value.size();
            const std::string_view coding = Trim(value.substr(at, comma - at));
            if (!coding.empty()) codings.emplace_back(coding);
            at = comma + 1;
          }
          if (codings.size() == before) emptyCoding = true;
        }
      }
      if (interim) continue;
      v.status = status;
      v.head_end = at_;
      const bool noBody = request_.head || status == 204 || status == 304 || tunnel;
      if (noBody) {
        v.whole = true;
        return v;
      }
      if (!codings.empty() || emptyCoding) {
        if (http10) return v;       // HTTP/1.0 knows no transfer coding: faulty framing
        if (emptyCoding) return v;  // a field that names no coding frames nothing: faulty framing
        if (codings.size() != 1 || LowerAscii(codings[0]) != "chunked") return v;
        if (request_.body_unread) {
          v.whole = true;
          return v;
        }
        return Chunked(v);
      }
      if (request_.body_unread) {
        v.whole = true;
        return v;
      }
      if (length) {
        if (in_.size() - at_ < *length) return v;
        v.body = std::string(in_.substr(at_, *length));
        v.whole = true;
        return v;
      }
      // Only the close delimits this body: a 2xx's is whole after the closure alert alone.
      v.body = std::string(in_.substr(at_));
      v.whole = request_.proven_end || status >= 300;
      return v;
    }
  }

 private:
  // The next line's content (without LF and one CR before it); false when it is not there, longer
  // than a line may be (its content) or than `room` (its bytes), or holds another CR. `counted`
  // grows by its bytes.
  bool Line(std::string_view& line, std::size_t room, std::size_t& counted) {
    const std::size_t lf = in_.find('\n', at_);
    if (lf == std::string_view::npos) return false;
    const std::size_t size = lf + 1 - at_;
    if (size > room) return false;
    line = in_.substr(at_, lf - at_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kLine) return false;
    if (line.find('\r') != std::string_view::npos) return false;
    at_ = lf + 1;
    counted += size;
    return true;
  }

  // "HTTP/1.x <3 digits>[ <reason>]": a minor version above 1 is read as 1.1.
  static int StatusOf(std::string_view line, bool& http10) {
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' ||
        line[8] != ' ') {
      return -1;
    }
    http10 = line[7] == '0';
    int code = 0;
    for (std::size_t i = 9; i < 12; ++i) {
      if (line[i] < '0' || line[i] > '9') return -1;
      code = code * 10 + (line[i] - '0');
    }
    if (line.size() > 12 && line[12] != ' ') return -1;
    for (char c : line) {
      if (Ctl(static_cast<unsigned char>(c))) return -1;
    }
    return code;
  }

  Verdict Chunked(Verdict& v) {
    std::size_t extensions = 0;
    std::size_t ignored = 0;
    for (;;) {
      std::string_view line;
      if (!Line(line, SIZE_MAX, ignored)) return v;
      std::size_t digits = 0;
      std::uint64_t size = 0;
      while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
        const char c = line[digits];
        size = size * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++digits;
      }
      if (digits == 0 || digits > 16) return v;
      std::string_view rest = line.substr(digits);
      extensions += rest.size();
      while (!rest.empty() && Blank(rest.front())) rest.remove_prefix(1);
      if (!rest.empty() && rest.front() != ';') return v;
      if (extensions > kExtensions) return v;
      if (size == 0) break;
      if (in_.size() - at_ < size) return v;
      v.body.append(in_.substr(at_, size));
      at_ += size;
      if (at_ < in_.size() && in_[at_] == '\r') ++at_;
      if (at_ >= in_.size() || in_[at_] != '\n') return v;
      ++at_;
    }
    std::size_t trailerBytes = 0;
    std::size_t trailerLines = 0;
    for (;;) {
      std::string_view line;
      if (!Line(line, kHead - std::min(kHead, trailerBytes), trailerBytes)) return v;
      if (line.empty()) break;
      if (++trailerLines > kLines) return v;
    }
    v.whole = true;
    return v;
  }

  std::string_view in_;
  Request request_;
  std::size_t at_ = 0;
};

}  // namespace quor::fuzz::http_reference
