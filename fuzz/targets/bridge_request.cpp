// A client's request to the HTTP-to-SOCKS5 bridge: the head read by the bridge's bounded parser
// (64 KiB, 256 field lines) as its connection reads it, then the CONNECT target parsed.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/runtime/http_answer_bounds.h"
#include "desktop_settings/detail/http_to_socks5_request.h"
#include "rpc/http/url.h"

namespace quor::fuzz::bridge_request {

namespace http = boost::beast::http;

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  shared::bridge_detail::BoundedRequestParser parser;
  parser.header_limit(kMaxHttpHeadBytes);
  parser.eager(false);
  boost::beast::error_code error;
  std::size_t used = 0;
  // What the connection's read hands the parser: everything received so far, the rest again
  // while the parser asks for more.
  while (!parser.is_header_done()) {
    const std::size_t taken = parser.put(boost::asio::buffer(data + used, size - used), error);
    used += taken;
    if (error == http::error::need_more && taken > 0) {
      error = {};
      continue;
    }
    if (error) return 0;
  }
  if (!parser.is_header_done()) return 0;
  if (used > kMaxHttpHeadBytes) __builtin_trap();
  const auto& request = parser.get();
  if (request.method() != http::verb::connect) return 0;
  const std::string target(request.target().data(), request.target().size());
  shared::bridge_detail::HostPort result;
  std::wstring why;
  if (shared::bridge_detail::ParseHostPort(target, result, why) ==
      shared::bridge_detail::TargetError::kNone) {
    if (result.port == 0) __builtin_trap();
    // Only a host of the run's one grammar is asked of the SOCKS5 server.
    const std::string host =
        target.substr(0, target.front() == '[' ? target.find(']') + 1 : target.find(':'));
    if (!communication::IsHost(host)) __builtin_trap();
  }
  return 0;
}

}  // namespace quor::fuzz::bridge_request
