// The server's answer to the WebSocket client's opening handshake: the bytes pass the transport's
// head reader first, as they do on a connection, and only what it hands on reaches websocketpp's
// response parser, whose status enum must never be loaded with a code it does not hold. A head the
// reader ended is one the parser reads whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "websocket/config.h"
#include "websocket/transport/handshake_head.h"

namespace quor::fuzz::handshake_answer {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  websocket::transport::handshake_head head;
  std::string handed;
  if (!head.take(bytes, size, handed)) return 0;
  websocket::PlainConfig::response_type response;
  try {
    response.consume(handed.data(), handed.size());
    if (response.headers_ready() && response.get_status_code() == 0) __builtin_trap();
    if (head.ended() && !response.headers_ready()) __builtin_trap();
  } catch (const websocketpp::http::exception&) {
    // A line the parser refuses itself.
  }
  return 0;
}

}  // namespace quor::fuzz::handshake_answer
