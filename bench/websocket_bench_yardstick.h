// The yardstick of websocket_bench: a bare websocketpp client endpoint (the library's stock
// configuration and transport) with its loop on a thread of its own and one connection. Built as
// C++17 in its own file; websocketpp stays out of this header.
#pragma once

#include <memory>
#include <string>

namespace quor::bench {

class BareWebsocketClient {
 public:
  // Connects and waits until the connection is open; throws when it cannot.
  explicit BareWebsocketClient(const std::string& url);
  ~BareWebsocketClient();
  BareWebsocketClient(const BareWebsocketClient&) = delete;
  BareWebsocketClient& operator=(const BareWebsocketClient&) = delete;

  // Sends one text message and waits for the next message to arrive; returns its payload.
  std::string RoundTrip(const std::string& payload);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quor::bench
