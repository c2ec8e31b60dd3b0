// The proxy's answer to the WebSocket client's CONNECT request: the response head as the proxy
// stage hands it to the processor, with the Proxy-Authenticate challenges of a 407 and the next
// request built from the credentials they ask for.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "websocket/config.h"
#include "websocket/proxy/header_grammar.h"
#include "websocket/proxy/processor.h"

namespace quor::fuzz::proxy_connect {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  websocketpp::proxy::processor<websocket::PlainConfig::transport_config> processor(
      "http://proxy.test:3128");
  processor.set_credentials("user", "secret");
  processor.proxy_init("example.test:443");
  processor.build_request();
  std::istringstream input(bytes);
  boost::system::error_code ec;
  processor.process_response(input, ec);
  if (processor.last_status() == 407 && !ec) processor.build_request();
  // The header grammar alone, over the whole input as one Proxy-Authenticate value.
  const auto [challenges, parse_error] =
      websocketpp::proxy::parse_challenges(bytes.begin(), bytes.end());
  if (parse_error && !challenges.empty()) __builtin_trap();
  return 0;
}

}  // namespace quor::fuzz::proxy_connect
