// The update client's bounds on what is not body (HttpAnswerBounds, run as its stream runs them:
// interim answers passed over, the chunked body followed) against cpp-httplib's own head and
// chunk readers over the same bytes. The library reads only what the stream hands it: the final
// answer, up to the byte where the bounds refused. A head end, a chunked body or a chunk end that
// the library reads and the bounds did not account for is a finding, and so is a byte the library
// hands over as body that the bounds took for framing, or the other way round.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/http_answer_bounds.h"
#include "fuzz/fuzz_support.h"

// The library's readers: compiled into libcpp-httplib, not declared by its header.
namespace httplib::detail {
bool read_headers(Stream& strm, Headers& headers);
bool read_content_chunked(Stream& strm, ContentReceiverWithProgress out);
bool is_chunked_transfer_encoding(const Headers& headers);
}  // namespace httplib::detail

namespace quor::fuzz::http_framing {
namespace {

// The bytes the library may read, as a stream that says how far it was read. Past them the
// connection ended, or failed where the bounds refused a byte.
class ByteStream final : public httplib::Stream {
 public:
  ByteStream(std::string_view bytes, bool fails) : bytes_(bytes), fails_(fails) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return false; }
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, bytes_.size() - at_);
    if (n == 0 && fails_) return -1;
    std::memcpy(ptr, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t) override { return -1; }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return -1; }
  std::size_t Position() const { return at_; }

 private:
  std::string_view bytes_;
  bool fails_;
  std::size_t at_ = 0;
};

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = Bytes(data, size);
  constexpr std::size_t kNone = std::string_view::npos;

  // The bounds, a byte at a time as the stream passes interim answers over.
  HttpAnswerBounds::Rules rules;
  rules.follow_body = true;
  rules.skip_interim = true;
  HttpAnswerBounds bounds(rules);
  std::vector<bool> body(size, false);  // the bounds took the byte as a chunk's data
  std::size_t limit = size;             // the first byte the bounds refused
  std::size_t finalStart = 0;           // the final answer's first byte
  std::size_t headEnd = kNone;
  std::size_t doneAt = kNone;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t interims = bounds.Interims();
    body[i] = bounds.InChunkData();
    if (bounds.Take(input.data() + i, 1) != 1) {
      limit = i;
      break;
    }
    if (bounds.Interims() != interims) finalStart = i + 1;
    if (headEnd == kNone && bounds.HeadEnded()) headEnd = i + 1;
    if (bounds.Done()) {
      doneAt = i + 1;
      break;
    }
  }
  if (!bounds.FinalStatusTaken() || finalStart > limit) return 0;

  // The library over what the stream hands it, as its client reads an answer.
  ByteStream stream(input.substr(finalStart, limit - finalStart), limit < size);
  char buffer[2048];
  httplib::detail::stream_line_reader line(stream, buffer, sizeof buffer);
  if (!line.getline()) return 0;
  static const std::regex kStatusLine("(HTTP/1\\.[01]) (\\d{3})(?: (.*?))?\r?\n");
  std::cmatch match;
  if (!std::regex_match(line.ptr(), match, kStatusLine)) return 0;
  const int status = std::stoi(std::string(match[2]));
  httplib::Headers headers;
  if (!httplib::detail::read_headers(stream, headers)) return 0;
  const std::size_t libraryHeadEnd = finalStart + stream.Position();
  Check(headEnd == libraryHeadEnd);
  if (status == 204) return 0;
  const bool chunked = httplib::detail::is_chunked_transfer_encoding(headers);
  Check(chunked == bounds.Chunked());
  if (!chunked) return 0;

  std::uint64_t delivered = 0;
  const bool ended = httplib::detail::read_content_chunked(
      stream, [&](const char* /*piece*/, std::size_t n, std::uint64_t, std::uint64_t) {
        const std::size_t end = finalStart + stream.Position();
        for (std::size_t k = end - n; k < end; ++k) Check(body[k]);
        delivered += n;
        return true;
      });
  const std::size_t libraryEnd = finalStart + stream.Position();
  std::uint64_t counted = 0;
  for (std::size_t k = libraryHeadEnd; k < libraryEnd; ++k) counted += body[k] ? 1 : 0;
  Check(counted == delivered);
  // The library takes the connection's end for a line's end; the bounds need not follow that.
  if (ended && libraryEnd < size) Check(doneAt == libraryEnd);
  return 0;
}

}  // namespace quor::fuzz::http_framing
