// The way through an HTTP proxy, apart from the HTTP library: a TCP connection within its limit
// and the CONNECT exchange, bounded in time and in what the proxy may send.
#pragma once

#include <chrono>
#include <optional>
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

// The reason phrase of the run's own SOCKS5 bridge's answer to a CONNECT it could not carry, in
// the run's language, told as what the bridge saw of the SOCKS5 proxy: a refusal after
// "SOCKS5: " (SocksRefusalText), a proxy that could not be reached ("SOCKS5 unreachable: "),
// that closed the connection during its handshake ("SOCKS5 closed: "), or whose bytes are not
// SOCKS5's ("SOCKS5 foreign: "); nothing for any other phrase.
//   BridgeFailureText("SOCKS5 closed: SOCKS5 handshake failed.")
//   == L"the SOCKS5 proxy closed the connection during its handshake"
std::optional<std::wstring> BridgeFailureText(std::string_view phrase);

// A connected TCP socket to host:port within the time-out; -1 with errno set when there is none.
int ConnectTo(const std::string& host, int port, std::chrono::microseconds timeout);

// Asks the proxy on a connected socket for a tunnel to the target, in place of the library, which
// hangs when a proxy refuses and closes. True when the proxy agreed; otherwise `result` holds the
// proxy's refusal (4xx, 5xx) or the failure. The whole answer comes within one
// read time-out, so a proxy that drips bytes cannot hold the run, and it is judged by the one
// reader of answers (interim answers passed over). A 407 (or 401) is the proxy's refusal of
// its credentials, never an answer of the server. The bridge's reason phrases (BridgeFailureText)
// name what the SOCKS5 proxy did only when `ownBridge` says the proxy is the run's own bridge.
bool Tunnel(int fd, const ProxyEndpoint& proxy, bool ownBridge, const BaseAddress& target,
            const Timeouts& timeouts, Result& result);

}  // namespace quor::shared::setup::web::http
