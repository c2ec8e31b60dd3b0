// WebSocket servers for the client's tests, started in-process on 127.0.0.1 port 0 and stopped
// with the object: an echo server over plain TCP or TLS (websocketpp's own server) that records
// the opening handshakes it saw, a listener that accepts connections and never answers (a
// WebSocket or TLS handshake sent to it never ends), and a server that goes mute once upgraded. websocketpp stays inside the library.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quor::websocket::testing {

struct EchoServerOptions {
  bool tls = false;
  // PEM files of the certificate and its key; empty: the test CA's server certificate for
  // 127.0.0.1 and localhost.
  std::string cert, key;
  // The server selects the first requested subprotocol that is in this list.
  std::vector<std::string> subprotocols;
  // Answers every opening handshake with this status instead of upgrading (0: upgrade).
  int refuse_status = 0;
  // Headers added to every upgrade answer.
  std::map<std::string, std::string> response_headers;
  // false: pings are recorded but never answered with a pong.
  bool answer_pings = true;
  // false: messages are echoed but not kept (long benchmark runs).
  bool record_messages = true;
};

// Sends every message back with its opcode.
//   EchoServerOptions options;  options.tls = true;
//   WebsocketEchoServer server(options);  // server.Url() == "wss://127.0.0.1:<port>/"
class WebsocketEchoServer {
 public:
  explicit WebsocketEchoServer(EchoServerOptions options = {});
  ~WebsocketEchoServer();
  WebsocketEchoServer(const WebsocketEchoServer&) = delete;
  WebsocketEchoServer& operator=(const WebsocketEchoServer&) = delete;

  int Port() const;
  // "ws://127.0.0.1:<port><path>" or "wss://...".
  std::string Url(const std::string& path = "/") const;
  // TCP connections accepted so far.
  int Connections() const;
  // The headers of every opening handshake request, in order; names as received.
  std::vector<std::map<std::string, std::string>> Handshakes() const;
  // The payloads of the messages received, in order.
  std::vector<std::string> Messages() const;
  // The payloads of the pings received, in order.
  std::vector<std::string> Pings() const;
  // The payloads of the pongs received, in order.
  std::vector<std::string> Pongs() const;
  // "<code> <reason>" of every closing handshake a client started, in order.
  std::vector<std::string> Closes() const;
  // Connections open now (upgraded, not yet closed).
  int OpenConnections() const;
  // To every open connection, from the server's loop: a message, a ping, a closing handshake.
  void SendToAll(const std::string& payload, bool binary);
  void PingAll(const std::string& payload);
  void CloseAll(int code, const std::string& reason);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Accepts TCP connections on 127.0.0.1 and reads what arrives without ever answering.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const;
  int Connections() const;
  // Accepted connections whose client has not closed its end yet.
  int OpenConnections() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Answers each opening handshake with 101, then reads what arrives without ever answering: a
// closing handshake sent to it never ends.
class MuteAfterUpgradeServer {
 public:
  MuteAfterUpgradeServer();
  ~MuteAfterUpgradeServer();
  MuteAfterUpgradeServer(const MuteAfterUpgradeServer&) = delete;
  MuteAfterUpgradeServer& operator=(const MuteAfterUpgradeServer&) = delete;
  // "ws://127.0.0.1:<port>/".
  std::string Url() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quor::websocket::testing
