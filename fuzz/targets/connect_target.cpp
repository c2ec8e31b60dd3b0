// The bridge's CONNECT target ("host:port" or "[IPv6 literal]:port") as ParseHostPort reads it,
// checked against the system's own address parser, the strict port reader and the run's one
// grammar of hosts, which ParseUrl reads a URL's host with.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/text/digits.h"
#include "core/text/encoding.h"
#include "desktop_settings/detail/http_to_socks5_request.h"
#include "rpc/http/url.h"

namespace quor::fuzz::connect_target {

using shared::bridge_detail::HostPort;
using shared::bridge_detail::TargetError;

// What a SOCKS5 address field of a target accepted by ParseHostPort must be.
void CheckAccepted(const std::string& target, const HostPort& result) {
  if (result.address.empty() || result.port == 0) __builtin_trap();
  // An empty host is no host.
  if (target.front() == ':') __builtin_trap();
  std::string host;
  std::string port_text;
  if (target.front() == '[') {
    const std::size_t close = target.find(']');
    host = target.substr(1, close - 1);
    port_text = target.substr(close + 2);
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, host.c_str(), bytes) != 1) __builtin_trap();
    if (result.address.size() != 17 || result.address[0] != 4) __builtin_trap();
  } else {
    const std::size_t colon = target.find(':');
    host = target.substr(0, colon);
    port_text = target.substr(colon + 1);
    const std::uint8_t type = result.address[0];
    if (type == 3 && (result.address.size() != 2 + host.size() || result.address[1] != host.size()))
      __builtin_trap();
    if (type != 1 && type != 3 && type != 4) __builtin_trap();
    if (!communication::IsHost(host)) __builtin_trap();
    // What a URL could not name as its host is never sent on as one.
    const std::optional<communication::UrlParts> url =
        communication::ParseUrl(FromUtf8(BinaryStringView("http://" + host + "/")), true);
    if (!url) __builtin_trap();
  }
  if (ParsePort(port_text) != result.port) __builtin_trap();
}

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);
  HostPort result;
  std::wstring why;
  const TargetError error = shared::bridge_detail::ParseHostPort(target, result, why);
  if (error == TargetError::kNone) {
    if (!why.empty()) __builtin_trap();
    CheckAccepted(target, result);
  } else if (why.empty()) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace quor::fuzz::connect_target
