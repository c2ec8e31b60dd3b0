// A local HTTP proxy that carries CONNECT requests through a SOCKS5 server, for HTTP clients that
// can speak only to HTTP proxies. It listens on 127.0.0.1 at a port the system chooses, asks its
// own clients for Basic credentials (ClientLogin, ClientToken) so that no other local user can
// spend the user's proxy, and negotiates with the SOCKS5 server (RFC 1928, with RFC 1929 when it
// holds a login and a password). All network work runs on one worker thread of its own; only the
// SOCKS5 server's name is looked up on a thread of the lookup's own, which nobody waits for, so a
// resolver that never answers holds neither the connections nor the bridge's end.
//   HttpToSocks5Proxy bridge(L"socks5://proxy.example:1080", "user", "secret");
//   client.SetProxy(bridge.GetHttpServerUrl(), bridge.ClientLogin(), bridge.ClientToken());
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::shared {

class HttpToSocks5Proxy {
 public:
  // The SOCKS5 server's URL ("socks5://host[:port]", scheme required; no port means 1080). It is
  // parsed here and its host looked up at once, in the background; a URL that cannot be used
  // makes a bridge that answers every CONNECT with 500. A CONNECT waits for the lookup at most
  // 10 s and gets 502 when it failed or did not end in time; a failed lookup is tried again for
  // the next CONNECT. Login and password (UTF-8) are used only when both are given, even when
  // empty.
  explicit HttpToSocks5Proxy(const std::wstring& socks5Url,
                             std::optional<std::string> login = std::nullopt,
                             std::optional<std::string> password = std::nullopt);
  // Stops the worker and closes the listener and every connection, tunnels included. A lookup
  // still running is left to end on its own thread; its result is dropped.
  ~HttpToSocks5Proxy();
  HttpToSocks5Proxy(const HttpToSocks5Proxy&) = delete;
  HttpToSocks5Proxy& operator=(const HttpToSocks5Proxy&) = delete;

  // "http://127.0.0.1:<port>"; any thread.
  std::string GetHttpServerUrl() const;
  // The Basic credentials a client gives in Proxy-Authorization. The token is a secret: 32 hex
  // digits from getrandom, made for each bridge.
  static const std::string& ClientLogin();
  const std::string& ClientToken() const;

  class Impl;  // defined in the source file only

 private:
  std::unique_ptr<Impl> impl_;
};

// Seams for the bridge's tests: process-wide, read when a connection is accepted.
namespace bridge_testing {
// How long a client has to send its request header (30 s).
void SetHeaderTimeLimit(std::chrono::milliseconds limit);
// False makes tunnels copy through a buffer of the process, as they do when no pipe can be made.
void SetSplice(bool use);
// How long a CONNECT waits for the SOCKS5 server's name to be looked up (10 s); read when a
// CONNECT starts to wait.
void SetLookupTimeLimit(std::chrono::milliseconds limit);
// Called on the lookup's thread with the SOCKS5 server's host before the system resolver is
// asked: a hook that blocks stands for a resolver that never answers, one that throws for a
// failed lookup (its text is logged). Empty: none.
void SetLookupHook(std::function<void(const std::string& host)> hook);
// How many pauses the accept loops of all bridges took after a failed accept, so far.
std::uint64_t AcceptPauses();
}  // namespace bridge_testing

}  // namespace quor::shared
