// A proxy's answer to the update client's CONNECT, read as the client's tunnel reads it: a byte at
// a time until the head ends (nothing of the tunnel is read), judged by the one reader of answers
// with its CONNECT rules. Held against the strict reference (fuzz/http_reference.h): every answer
// ends at its head, a 2xx whatever its Content-Length or Transfer-Encoding say (neither is handed
// on), a refusal with its framing judged though its body, the proxy's page, is never read.
// The proxy is spoken to over plain TCP: the input's end is the connection's close.
//   input: one byte (bits 0-2: the block size after the head), then the proxy's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/runtime/http_answer_bounds.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/http_reference.h"
#include "installer/stages/http_proxy_tunnel.h"

namespace quor::fuzz::connect_answer {

using http_reference::CheckHolds;

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t kBlocks[] = {1, 2, 3, 7, 64, 4096, 16384, 65536};
  const std::size_t block = kBlocks[data[0] & 7];
  const std::string_view input = Bytes(data + 1, size - 1);

  const http_reference::Verdict expected =
      http_reference::Reference(input, {.connect = true, .body_unread = true}).Run();

  HttpAnswerBounds bounds(shared::setup::web::http::TunnelAnswerRules());
  std::string handed;
  std::size_t taken = 0;
  std::size_t headHanded = std::string::npos;
  while (taken < input.size() && !bounds.Done() && bounds.Fault() == HttpAnswerFault::kNone) {
    const std::size_t want = std::min(bounds.HeadEnded() ? block : 1, input.size() - taken);
    const std::size_t n = bounds.Take(input.data() + taken, want, &handed);
    taken += n;
    if (headHanded == std::string::npos && bounds.HeadEnded()) headHanded = handed.size();
    if (n < want) break;
  }
  const bool whole =
      bounds.Fault() == HttpAnswerFault::kNone && (bounds.Done() || bounds.EndsAtClose());

  CheckHolds(whole == expected.whole);
  if (!whole) return 0;
  CheckHolds(bounds.Status() == expected.status);
  // The tunnel's bytes, or the refusal's page, stay unread.
  CheckHolds(taken == expected.head_end);
  CheckHolds(handed.size() == headHanded);
  if (expected.status >= 200 && expected.status < 300) {
    // The head hands on no framing.
    const std::string lower = http_reference::LowerAscii(handed);
    CheckHolds(lower.find("\ncontent-length:") == std::string::npos);
    CheckHolds(lower.find("\ntransfer-encoding:") == std::string::npos);
  }
  return 0;
}

}  // namespace quor::fuzz::connect_answer
