// The way through an HTTP proxy, apart from the HTTP library: a TCP connection within its limit
// and the CONNECT exchange, bounded in time and in what the proxy may send.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/runtime/http_answer_bounds.h"
#include "installer/stages/http_client.h"

namespace quor::shared::setup::web::http {

// How the proxy's answer to CONNECT is read: a 2xx ends at its head (what follows is the tunnel's
// and its framing fields frame nothing), a refusal's body is followed for its text.
HttpAnswerBounds::Rules TunnelAnswerRules();

// The refusal the run's own SOCKS5 bridge logged and put after "SOCKS5: " in its answer, in the
// run's language: the reply code of a CONNECT, a method selection or a login refused; any other
// text is named as the bridge gave it.
//   SocksRefusalText("SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5")
//   == L"the SOCKS5 proxy refused the connection with reply 5: the host refused the connection"
std::wstring SocksRefusalText(std::string_view reason);

// A connected TCP socket to host:port within the time-out; -1 with errno set when there is none.
int ConnectTo(const std::string& host, int port, std::chrono::microseconds timeout);

// Asks the proxy on a connected socket for a tunnel to the target, in place of the library, which
// hangs when a proxy refuses and closes. True when the proxy agreed; otherwise `result` holds the
// proxy's refusal (4xx, 5xx) or the failure. The whole answer comes within one
// read time-out, so a proxy that drips bytes cannot hold the run, and it is judged by the one
// reader of answers (interim answers passed over). A "SOCKS5: " reason phrase names a refusal of
// the SOCKS5 proxy only when `ownBridge` says the proxy is the run's own bridge.
bool Tunnel(int fd, const ProxyEndpoint& proxy, bool ownBridge, const BaseAddress& target,
            const Timeouts& timeouts, Result& result);

}  // namespace quor::shared::setup::web::http
