// The update client's whole reading path over an answer held in memory: the answer's bytes, in
// pieces of a size the input chooses, go through JudgedAnswer (the one reader of answers, as the
// client's stream runs it) into cpp-httplib's own client, which sends a GET or a HEAD and reads the
// answer as it does over a socket. What the library delivers (success, status, body) is compared
// with a strict reader written here over the whole input, which is not the library: an answer it
// takes whole must come out whole, with its status and body; any other (refused, or ended early)
// must fail. A cut chunk let through, a good answer refused, or a body that differs is a finding.
//   input: one byte (bit 0: HEAD; bits 1-3: the piece size), then the answer's bytes.
#include <httplib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "installer/stages/http_stream.h"

namespace quor::fuzz::http_answer {
namespace {

using shared::setup::web::http::JudgedAnswer;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// ---- the reference: a strict HTTP/1.1 answer reader over the whole input ----

constexpr std::size_t kLine = 8 * 1024;
constexpr std::size_t kHead = 64 * 1024;
constexpr std::size_t kLines = 256;
constexpr std::size_t kExtensions = 64 * 1024;

struct Verdict {
  bool whole = false;  // taken whole; otherwise refused or ended early
  int status = 0;
  std::string body;
};

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Ctl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }
bool Tchar(unsigned char c) {
  return std::isalnum(c) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}
std::string_view Trim(std::string_view t) {
  while (!t.empty() && Blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && Blank(t.back())) t.remove_suffix(1);
  return t;
}
std::string LowerAscii(std::string_view t) {
  std::string out(t);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Reference {
 public:
  Reference(std::string_view in, bool head) : in_(in), head_(head) {}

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
      status = StatusOf(line);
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
      std::optional<std::uint64_t> length;
      std::vector<std::string> codings;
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
        if (name.size() + value.size() + 4 > kLine) return v;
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
          std::size_t at = 0;
          while (at <= value.size()) {
            std::size_t comma = value.find(',', at);
            if (comma == std::string_view::npos) comma = value.size();
            const std::string_view coding = Trim(value.substr(at, comma - at));
            if (!coding.empty()) codings.emplace_back(coding);
            at = comma + 1;
          }
        }
      }
      if (interim) continue;
      v.status = status;
      const bool noBody = head_ || status == 204 || status == 304;
      if (noBody) {
        v.whole = true;
        return v;
      }
      if (!codings.empty()) {
        if (codings.size() != 1 || LowerAscii(codings[0]) != "chunked") return v;
        return Chunked(v);
      }
      if (length) {
        if (in_.size() - at_ < *length) return v;
        v.body = std::string(in_.substr(at_, *length));
        v.whole = true;
        return v;
      }
      v.body = std::string(in_.substr(at_));
      v.whole = true;
      return v;
    }
  }

 private:
  // The next line's content (without LF and one CR before it); false when it is not there, longer
  // than a line may be or than `room`, or holds another CR. `counted` grows by its bytes.
  bool Line(std::string_view& line, std::size_t room, std::size_t& counted) {
    const std::size_t lf = in_.find('\n', at_);
    if (lf == std::string_view::npos) return false;
    const std::size_t size = lf + 1 - at_;
    if (size > kLine || size > room) return false;
    line = in_.substr(at_, lf - at_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return false;
    at_ = lf + 1;
    counted += size;
    return true;
  }

  static int StatusOf(std::string_view line) {
    if (line.size() < 12 ||
        (line.substr(0, 9) != "HTTP/1.1 " && line.substr(0, 9) != "HTTP/1.0 ")) {
      return -1;
    }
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
      if (!Line(line, kLine, ignored)) return v;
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
  bool head_;
  std::size_t at_ = 0;
};

// ---- the whole path: JudgedAnswer under the library's own client ----

class MemoryStream final : public httplib::Stream {
 public:
  MemoryStream(std::string_view input, std::size_t piece, bool head)
      : input_(input), piece_(piece), answer_(Rules(head)) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    return answer_.Read(ptr, size, [this](char* block, std::size_t capacity) {
      const std::size_t n = std::min({piece_, capacity, input_.size() - at_});
      std::copy_n(input_.data() + at_, n, block);
      at_ += n;
      return static_cast<long>(n);
    });
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  static HttpAnswerBounds::Rules Rules(bool head) {
    HttpAnswerBounds::Rules rules;
    rules.follow_body = true;
    rules.head_request = head;
    return rules;
  }
  std::string_view input_;
  std::size_t piece_;
  std::size_t at_ = 0;
  JudgedAnswer answer_;
};

class MemoryClient final : public httplib::ClientImpl {
 public:
  explicit MemoryClient(MemoryStream& stream) : ClientImpl("127.0.0.1", 80), stream_(stream) {}

 private:
  bool create_and_connect_socket(Socket&, httplib::Error&) override { return true; }
  bool process_socket(const Socket&, std::function<bool(httplib::Stream&)> callback) override {
    return callback(stream_);
  }
  MemoryStream& stream_;
};

}  // namespace

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t kPieces[] = {1, 2, 3, 7, 64, 4096, 16384, 65536};
  const bool head = (data[0] & 1) != 0;
  const std::size_t piece = kPieces[(data[0] >> 1) & 7];
  const std::string_view input = Bytes(data + 1, size - 1);

  const Verdict expected = Reference(input, head).Run();

  MemoryStream stream(input, piece, head);
  MemoryClient client(stream);
  client.set_keep_alive(false);
  client.set_follow_location(false);
  client.set_decompress(false);
  std::string body;
  httplib::Result result =
      head ? client.Head("/f")
           : client.Get(
                 "/f", httplib::Headers{}, [](const httplib::Response&) { return true; },
                 [&](const char* piece_data, std::size_t n) {
                   body.append(piece_data, n);
                   return true;
                 });

  Check(static_cast<bool>(result) == expected.whole);
  if (expected.whole) {
    Check(result->status == expected.status);
    Check(body == expected.body);
  }
  return 0;
}

}  // namespace quor::fuzz::http_answer
