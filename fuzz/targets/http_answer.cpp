// The update client's whole reading path over an answer held in memory: the answer's bytes, in
// pieces of a size the input chooses, go through JudgedAnswer (the one reader of answers, as the
// client's stream runs it) into cpp-httplib's own client, which sends a GET or a HEAD and reads the
// answer as it does over a socket. What the library delivers (success, status, body) is compared
// with a strict reader over the whole input (fuzz/http_reference.h), which is not the library: an
// answer it
// takes whole must come out whole, with its status and body; any other (refused, or ended early)
// must fail. A cut chunk let through, a good answer refused, or a body that differs is a finding.
// The input's end is the connection's close, with TLS's closure alert or without it (a body that
// only the close delimits is whole only with it).
//   input: one byte (bit 0: HEAD; bits 1-3: the piece size; bit 4: closed without the alert),
//   then the answer's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/http_reference.h"
#include "installer/stages/http_library_stream.h"
#include "installer/stages/http_stream.h"

namespace quor::fuzz::http_answer {
namespace {

using http_reference::CheckHolds;
using shared::setup::web::http::ClientAnswerRules;
using shared::setup::web::http::JudgedAnswer;
using shared::setup::web::http::ReaderStream;

// ---- the whole path: JudgedAnswer under the library's own client ----

// The answer held in memory, read through the client's JudgedAnswer in pieces of one size; its
// end is the close the input chose.
class MemoryReader {
 public:
  MemoryReader(std::string_view input, std::size_t piece, bool head, bool proven_end)
      : input_(input), piece_(piece), proven_end_(proven_end), answer_(ClientAnswerRules(head)) {}

  bool IsReadable() const { return true; }
  bool IsWritable() const { return true; }
  long Read(char* ptr, std::size_t size) {
    return answer_.Read(ptr, size, [this](char* block, std::size_t capacity) {
      const std::size_t n = std::min({piece_, capacity, input_.size() - at_});
      std::copy_n(input_.data() + at_, n, block);
      at_ += n;
      if (n == 0 && !proven_end_) return JudgedAnswer::kUnprovenEnd;
      return static_cast<long>(n);
    });
  }
  long Write(const char*, std::size_t size) { return static_cast<long>(size); }
  socket_t Socket() const { return INVALID_SOCKET; }

 private:
  std::string_view input_;
  std::size_t piece_;
  bool proven_end_;
  std::size_t at_ = 0;
  JudgedAnswer answer_;
};

using MemoryStream = ReaderStream<MemoryReader>;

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
  const bool provenEnd = (data[0] & 0x10) == 0;
  const std::string_view input = Bytes(data + 1, size - 1);

  const http_reference::Verdict expected =
      http_reference::Reference(input, {.head = head, .proven_end = provenEnd}).Run();

  MemoryStream stream(input, piece, head, provenEnd);
  MemoryClient client(stream);
  shared::setup::web::http::SetOneRequestOnly(client);
  std::string body;
  httplib::Result result =
      head ? client.Head("/f")
           : client.Get(
                 "/f", httplib::Headers{}, [](const httplib::Response&) { return true; },
                 [&](const char* piece_data, std::size_t n) {
                   body.append(piece_data, n);
                   return true;
                 });

  CheckHolds(static_cast<bool>(result) == expected.whole);
  if (expected.whole) {
    CheckHolds(result->status == expected.status);
    CheckHolds(body == expected.body);
  }
  return 0;
}

}  // namespace quor::fuzz::http_answer
