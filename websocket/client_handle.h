// The platform's WebSocket client handle: one connection at a time, by URL, held in one of the
// two process-wide pools (websocket/clients_pool.h), whose service thread calls the handlers.
//   Client::Handlers handlers;
//   handlers.OnTextMessage = [](const std::string& payload) { ... };   // on the service thread
//   Client client(handlers, ClientModFlag::LogMessageText);
//   client.Connect(info);  client.Send("hello");  client.Disconnect();
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/text/enum_flags.h"
#include "rpc/http/http_status.h"
#include "websocket/client.h"

namespace quor::websocket {

class Client {
 public:
  // What the owner of a connection is told; each may be empty.
  struct Handlers {
    std::function<void(const std::string& payload)> OnTextMessage;
    std::function<void(const std::string& payload)> OnBinaryMessage;
    // The connection failed or was dropped.
    std::function<void(const std::wstring& message, HttpStatus status)> OnError;
    std::function<void()> OnOpen;
    std::function<void()> OnClose;
    // true answers the ping with a pong; an empty one answers every ping.
    std::function<bool(const std::string& payload)> OnPing;
    std::function<void(const std::string& payload)> OnPong;
    std::function<void(const std::string& payload)> OnPongTimeout;
  };

  class Impl;

  Client(const Handlers& handlers, EnumFlags<ClientModFlag> flags);
  // Copies share the connection; the last one disconnects.
  Client(const Client&) = default;
  Client& operator=(const Client&) = default;
  ~Client();

  // Closes the current connection, then opens one to the URL in the pool of its scheme. Throws
  // the connect failures; the client then has no connection.
  void Connect(const ConnectionInfo& info);
  // Closes the current connection (code 1000); no handler of it runs afterwards.
  void Disconnect();
  // Ends the current connection at once but keeps it, so that its owner hears OnClose (or
  // OnError while it was connecting); false without a connection.
  bool Terminate();
  // false without a connection or when the frame cannot be sent.
  bool Send(const std::string& text);
  bool Ping(const std::string& payload);
  bool Pong(const std::string& payload);
  // The current connection's id; an internal error without one.
  std::wstring GetId() const;
  // A header of the server's handshake response; empty when absent or without a connection.
  std::string GetResponseHeader(const std::string& name) const;
  std::vector<std::pair<std::string, std::string>> GetResponseHeaders() const;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quor::websocket
