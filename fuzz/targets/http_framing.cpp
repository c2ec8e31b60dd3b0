// The one reader of answers (HttpAnswerBounds, run as the update client's stream runs it) against
// cpp-httplib's own status-line and head readers over what the reader hands on: the library reads
// each head the reader judged well-formed to the very byte where the reader ended it, finds no
// Transfer-Encoding (a chunked body is handed on without its framing), and at most the one
// Content-Length the reader decided on. A head the library refuses or reads to another end, or a
// framing header it sees that the reader did not decide, is a finding.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>

#include "core/runtime/http_answer_bounds.h"
#include "fuzz/fuzz_support.h"
#include "installer/stages/http_library_stream.h"
#include "installer/stages/http_stream.h"

// The library's readers: compiled into libcpp-httplib, not declared by its header.
namespace httplib::detail {
bool read_headers(Stream& strm, Headers& headers);
bool is_chunked_transfer_encoding(const Headers& headers);
}  // namespace httplib::detail

namespace quor::fuzz::http_framing {
namespace {

// The bytes the library may read, as a reader that says how far it was read. Past them the
// connection ended, or failed where the bounds refused a byte.
class ByteReader {
 public:
  ByteReader(std::string_view bytes, bool fails) : bytes_(bytes), fails_(fails) {}
  bool IsReadable() const { return true; }
  bool IsWritable() const { return false; }
  long Read(char* ptr, std::size_t size) {
    const std::size_t n = std::min(size, bytes_.size() - at_);
    if (n == 0 && fails_) return -1;
    std::memcpy(ptr, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  long Write(const char*, std::size_t) { return -1; }
  socket_t Socket() const { return -1; }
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

  // The reader, a byte at a time, with what it hands on.
  HttpAnswerBounds bounds(shared::setup::web::http::ClientAnswerRules(false));
  std::string handed;
  std::size_t headEnd = std::string::npos;  // in `handed`
  for (std::size_t i = 0; i < size && bounds.Take(input.data() + i, 1, &handed) == 1; ++i) {
    if (headEnd == std::string::npos && bounds.HeadEnded()) headEnd = handed.size();
    if (bounds.Done()) break;
  }
  if (headEnd == std::string::npos || bounds.Fault() != HttpAnswerFault::kNone) return 0;

  // The library over the handed head: its status line, then its header lines to the blank one.
  shared::setup::web::http::ReaderStream<ByteReader> stream(
      std::string_view(handed).substr(0, headEnd), false);
  char buffer[2048];
  httplib::detail::stream_line_reader line(stream, buffer, sizeof buffer);
  Check(line.getline());
  static const std::regex kStatusLine("(HTTP/1\\.[01]) (\\d{3})(?: (.*?))?\r\n");
  std::cmatch match;
  Check(std::regex_match(line.ptr(), match, kStatusLine));
  Check(std::stoi(std::string(match[2])) == bounds.Status());
  httplib::Headers headers;
  Check(httplib::detail::read_headers(stream, headers));
  Check(stream.Get().Position() == headEnd);
  Check(!httplib::detail::is_chunked_transfer_encoding(headers));
  Check(headers.count("Content-Length") <= 1);
  if (bounds.Chunked()) Check(headers.count("Content-Length") == 0);
  return 0;
}

}  // namespace quor::fuzz::http_framing
