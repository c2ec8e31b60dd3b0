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
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::shared {

// What a bridge is given besides its SOCKS5 server: the product uses the defaults; tests hand
// shorter limits, a stand-in for the resolver and a watch on the accept loop.
//   BridgeOptions options;  options.header_time_limit = std::chrono::milliseconds(150);
//   HttpToSocks5Proxy bridge(L"socks5://127.0.0.1:1080", std::nullopt, std::nullopt, options);
struct BridgeOptions {
  // How long a client has to send its request header.
  std::chrono::milliseconds header_time_limit = std::chrono::seconds(30);
  // How long a CONNECT waits for the SOCKS5 server's name to be looked up.
  std::chrono::milliseconds lookup_time_limit = std::chrono::seconds(10);
  // False makes tunnels copy through a buffer of the process, as they do when no pipe can be made.
  bool splice = true;
  // Called on the lookup's thread with the SOCKS5 server's host before the system resolver is
  // asked: a hook that blocks stands for a resolver that never answers, one that throws for a
  // failed lookup (its text is logged). Empty: none.
  std::function<void(const std::string& host)> lookup_hook;
  // Called on the bridge's I/O thread each time its accept loop pauses after a failed accept.
  // Empty: none.
  std::function<void()> accept_paused;
};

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
                             std::optional<std::string> password = std::nullopt,
                             BridgeOptions options = {});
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

}  // namespace quor::shared
