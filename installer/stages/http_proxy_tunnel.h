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

// How the proxy's answer to CONNECT is read: up to the end of its final head (after a 2xx what
// follows is the tunnel's, and its framing fields frame nothing).
HttpAnswerBounds::Rules TunnelAnswerRules();

// Why a proxy gave no tunnel: the code that decides whether it is asked again, and the words.
struct TunnelFailure {
  ErrorCode code = ErrorCode::kProxyConnection;
  std::wstring text;
};

// The refusal the run's own SOCKS5 bridge logged and put after "SOCKS5: " in its answer, in the
// run's language: the reply code of a CONNECT, a method selection or a login refused; any other
// text is named as the bridge gave it. A refusal that holds however often it is asked (no method
// accepted, a login refused or missing, replies 2, 7 and 8) is not tried again.
//   SocksRefusal("SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5").text
//   == L"the SOCKS5 proxy refused the connection with reply 5: the host refused the connection"
TunnelFailure SocksRefusal(std::string_view reason);

// The reason phrase of the run's own SOCKS5 bridge's answer to a CONNECT it could not carry, told
// as what the bridge saw of the SOCKS5 proxy: a refusal after "SOCKS5: " (SocksRefusal), an
// address it cannot use ("SOCKS5 unusable: "), a proxy that could not be reached
// ("SOCKS5 unreachable: "), that closed the connection during its handshake ("SOCKS5 closed: "),
// whose bytes are not SOCKS5's ("SOCKS5 foreign: ") or whose answer to the login it could not
// read ("SOCKS5 unreadable: "); nothing for any other phrase.
//   BridgeFailure("SOCKS5 closed: SOCKS5 handshake failed.")->text
//   == L"the SOCKS5 proxy closed the connection during its handshake"
std::optional<TunnelFailure> BridgeFailure(std::string_view phrase);

// An HTTP proxy's answer to CONNECT that is not 2xx: its refusal of the credentials (407, or
// tinyproxy's 401; `credentialsSent` tells which words), else its refusal of the tunnel, which
// names the proxy and its status and never reads as the server's.
//   HttpProxyRefusal(403, false).text == L"the HTTP proxy refused the tunnel: HTTP status 403"
TunnelFailure HttpProxyRefusal(int status, bool credentialsSent);

// Why no connection to the HTTP proxy opened (the errno ConnectTo left), within `limit`.
Result ProxyNotReached(int error, std::chrono::microseconds limit);

// A connected TCP socket to host:port within the time-out; -1 with errno set when there is none.
int ConnectTo(const std::string& host, int port, std::chrono::microseconds timeout);

// Asks the proxy on a connected socket for a tunnel to the target, in place of the library, which
// hangs when a proxy refuses and closes. True when the proxy agreed (any 2xx); otherwise `result`
// holds the failure, never an answer: whatever a proxy answers to CONNECT is its own. The whole
// answer comes within one read time-out, so a proxy that drips bytes cannot hold the run, and it
// is judged by the one reader of answers (interim answers passed over). The bridge's reason
// phrases (BridgeFailure) name what the SOCKS5 proxy did only when `ownBridge` says the proxy is
// the run's own bridge; any other answer is the proxy's refusal (HttpProxyRefusal).
bool Tunnel(int fd, const ProxyEndpoint& proxy, bool ownBridge, const BaseAddress& target,
            const Timeouts& timeouts, Result& result);

}  // namespace quor::shared::setup::web::http
