// One WebSocket connection inside the application framework: it connects when made, turns what
// happens on the connection into events on the application's event bus, emitted on the logic
// thread, pings the peer every 15 seconds while open, and closes the connection when destroyed.
// Make it, use it and destroy it on the logic thread. It does not reconnect: after Closed or
// Error its owner destroys it and makes a new one.
//   auto connection = std::make_unique<QuorWebSocketConnection>(context, "ws://127.0.0.1:17400/",
//                                                               std::nullopt);
//   Subscribe<QuorWebSocketConnection::MessageString>(connections, [&](const auto& e) {
//     if (e.connection == connection.get()) connection->Send("answer");
//   });
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appcore/framework/alive_checker.h"
#include "appcore/framework/application.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "appcore/framework/task_queue_local.h"
#include "rpc/http/internet_proxy.h"
#include "websocket/client_handle.h"

namespace quor::appcore {

// A connection's keep-alive: a ping every period by the clock (nullptr: the steady clock; else it
// must outlive the connection), and how long the client waits for its pong in milliseconds (-1
// leaves the client's own wait).
struct QuorWebSocketKeepAlive {
  std::chrono::nanoseconds period = std::chrono::seconds(15);
  const task_queue::ITaskClock* clock = nullptr;
  std::int64_t pong_timeout_ms = -1;
};

class QuorWebSocketConnection {
 public:
  struct Open {
    QuorWebSocketConnection* connection = nullptr;
  };
  struct Closed {
    QuorWebSocketConnection* connection = nullptr;
  };
  struct MessageString {
    QuorWebSocketConnection* connection = nullptr;
    std::string message;  // the payload bytes as received
    std::string id;       // the connection's id in UTF-8
  };
  struct MessageBinary {
    QuorWebSocketConnection* connection = nullptr;
    std::vector<char> data;
    std::string id;
  };
  struct Error {
    QuorWebSocketConnection* connection = nullptr;
    std::string message;  // UTF-8
  };

  // Extra headers of the opening handshake request, as name and value.
  using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

  // Connects to the UTF-8 URL, through the proxy when one is given; throws the connect failures.
  QuorWebSocketConnection(const AppContext& context, std::string_view url,
                          std::optional<communication::InternetProxy> proxy,
                          const Headers& extra_headers = {},
                          const QuorWebSocketKeepAlive& keep_alive = {});
  QuorWebSocketConnection(const QuorWebSocketConnection&) = delete;
  QuorWebSocketConnection& operator=(const QuorWebSocketConnection&) = delete;
  ~QuorWebSocketConnection();

  // One text message; a failure is not reported.
  void Send(const std::string& text);
  // The connection's id in UTF-8, taken when it connected.
  std::string GetId() const { return id_; }
  // A header of the server's handshake response (the name in any case), kept when the connection
  // opened; empty before that or when the server sent none.
  std::string ResponseHeader(std::string_view name) const;

 private:
  websocket::Client::Handlers MakeHandlers();
  template <class Event>
  void PostEvent(Event event);
  // A message event, its id filled in when it is emitted.
  template <class Event>
  void PostMessageEvent(Event event);
  void StartKeepAlive();
  void CancelKeepAlive();

  AppContext context_;
  task_queue::TaskQueueSystemLocal event_queue_;
  EventBus& bus_;
  task_queue::TaskQueueSystemLocal keep_alive_queue_;
  const QuorWebSocketKeepAlive keep_alive_options_;
  std::shared_ptr<task_queue::PeriodicTask> keep_alive_;
  AliveCheckerMt alive_checker_;
  std::unique_ptr<websocket::Client> client_;
  std::string id_;        // set by the constructor; read on the logic thread
  std::wstring wide_id_;  // the same, for the handlers' trace lines (under the checker's mutex)
  mutable std::mutex response_headers_mutex_;
  std::vector<std::pair<std::string, std::string>> response_headers_;
};

}  // namespace quor::appcore
