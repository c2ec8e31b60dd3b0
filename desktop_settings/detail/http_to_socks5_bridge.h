// What the bridge's listener (http_to_socks5_proxy.cpp) and its connections
// (http_to_socks5_session.cpp) share: the bridge's state on its worker and its options.
// Boost.Asio stays behind the public header's pimpl: only these two sources include this one.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/async_thread.h"
#include "desktop_settings/http_to_socks5_proxy.h"

namespace quor::shared {

namespace bridge_detail {

constexpr const char* kHandlerScope = "(anonymous class)::operator()";
// Texts for the log: bytes read as UTF-8, an error by its message.
std::wstring Text(const std::string& bytes);
std::wstring Text(const boost::system::error_code& error);

// The SOCKS5 server's addresses by the system resolver, or the reason there are none.
struct LookupResult {
  std::vector<boost::asio::ip::tcp::endpoint> addresses;
  std::string error;
};

}  // namespace bridge_detail

class HttpToSocks5Proxy::Impl {
 public:
  Impl(const std::wstring& url, std::optional<std::string> login,
       std::optional<std::string> password, BridgeOptions options);
  ~Impl();

  void IoThread();
  void DoAccept();
  // Calls `done` on the worker with true once the SOCKS5 server's addresses are known, or with
  // false when the lookup failed or did not end within the time limit. Only with a usable URL.
  void WhenResolved(std::function<void(bool)> done);

  // A CONNECT waiting for the lookup, with its own time limit.
  struct Waiter {
    explicit Waiter(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    std::function<void(bool)> done;  // empty once called
  };
  // What the lookup's thread shares with the bridge: the bridge while it lives, so that a late
  // result is dropped rather than posted to an I/O context that is gone.
  struct Mailbox {
    std::mutex mutex;
    Impl* bridge = nullptr;
  };

  // Declared first so that it goes last: its end destroys the pending operations and with them
  // every connection's sockets.
  boost::asio::io_context io;
  const BridgeOptions options;
  boost::asio::ip::tcp::acceptor acceptor{io};
  boost::asio::steady_timer accept_pause{io};
  std::string server_url;
  std::string token;
  std::string expected_credentials;  // Base64 of "bridge:<token>"
  // Host and service of the SOCKS5 server, when the URL parsed.
  std::optional<std::pair<std::string, std::string>> server;
  // The worker's own state of the lookup: its addresses once it succeeded (never looked up
  // again), whether one runs, and the CONNECTs waiting for it.
  std::vector<boost::asio::ip::tcp::endpoint> addresses;
  bool resolved = false;
  bool looking = false;
  std::vector<std::shared_ptr<Waiter>> waiters;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::optional<std::string> login;
  std::optional<std::string> password;
  std::atomic<bool> stopping{false};
  std::unique_ptr<appcore::AsyncThread> worker;

 private:
  void StartLookup();
  void OnLookedUp(bridge_detail::LookupResult result);
};

namespace bridge_detail {

// Serves one accepted client: its CONNECT request, the SOCKS5 handshake, then the tunnel. The
// connection lives as long as an operation on it is pending.
void ServeConnection(HttpToSocks5Proxy::Impl& bridge, boost::asio::ip::tcp::socket socket);

}  // namespace bridge_detail

}  // namespace quor::shared
