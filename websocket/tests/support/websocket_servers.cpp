/*
 * Runs WebSocket test servers on loopback ports picked by the system, each with its own thread
 * driving an asio loop. The constructors bind, listen and queue the first accept before that
 * thread starts, so a port is known and connectable once construction returns. Loop handlers then
 * write down what clients send, while test threads read it through locked copies or atomic
 * counters. The echo server works through websocketpp behind a type-erased base, as its plain and
 * TLS forms are different types; the silent and mute servers use bare asio sockets. Destruction
 * stops the loop and joins the thread before the state it uses is freed.
 */
#include "websocket/tests/support/websocket_servers.h"

#include <gtest/gtest.h>
#include <websocketpp/config/asio.hpp>
#include <websocketpp/server.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <websocketpp/base64/base64.hpp>
#include <websocketpp/sha1/sha1.hpp>
#include <boost/asio/ssl/context.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "rpc/tests/support/test_servers.h"

namespace quor::websocket::testing {

namespace {

using websocketpp::connection_hdl;

// What the echo server keeps, shared by both of its configurations.
struct Record {
  // Guards the vectors below, which the loop thread appends to while test threads copy them. The
  // two counters are atomic and are read without it.
  std::mutex mutex;
  std::vector<std::map<std::string, std::string>> handshakes;
  std::vector<std::string> messages;
  std::vector<std::string> pings;
  std::vector<std::string> pongs;
  std::vector<std::string> closes;
  std::atomic<int> connections{0};
  std::atomic<int> open{0};
};

// Hides the Config parameter of Echo, so that one pointer can hold either the plain or the TLS
// server.
class EchoBase {
 public:
  virtual ~EchoBase() = default;
  virtual int Port() const = 0;
  virtual void SendToAll(const std::string& payload, bool binary) = 0;
  virtual void PingAll(const std::string& payload) = 0;
  virtual void CloseAll(int code, const std::string& reason) = 0;
};

// Handlers run on thread_, the one thread that runs the loop. Calls from other threads reach the
// connections by posting to that loop.
template <class Config>
class Echo : public EchoBase {
 public:
  Echo(const EchoServerOptions& options, Record& record) : options_(options), record_(record) {
    server_.clear_access_channels(websocketpp::log::alevel::all);
    server_.clear_error_channels(websocketpp::log::elevel::all);
    server_.init_asio();
    server_.set_reuse_addr(true);
    // Runs for a new TCP connection before any TLS or WebSocket handshake, so connections that
    // never upgrade are counted too.
    server_.set_tcp_pre_init_handler([this](connection_hdl) { ++record_.connections; });
    server_.set_validate_handler([this](connection_hdl hdl) { return Validate(hdl); });
    server_.set_message_handler([this](connection_hdl hdl, typename Server::message_ptr message) {
      // Stored before the echo is sent, so a client that has its echo back will find the payload
      // in Messages() when recording is on.
      if (options_.record_messages) {
        std::lock_guard<std::mutex> lock(record_.mutex);
        record_.messages.push_back(message->get_payload());
      }
      // The overload with an error code does not throw. A send to a connection that is already
      // closing is dropped instead of throwing out of run() and ending the loop thread.
      websocketpp::lib::error_code ec;
      server_.send(hdl, message->get_payload(), message->get_opcode(), ec);
    });
    server_.set_ping_handler([this](connection_hdl, std::string payload) {
      std::lock_guard<std::mutex> lock(record_.mutex);
      record_.pings.push_back(payload);
      // The return value tells websocketpp whether to send the pong; the ping is recorded either
      // way.
      return options_.answer_pings;
    });
    server_.set_pong_handler([this](connection_hdl, std::string payload) {
      std::lock_guard<std::mutex> lock(record_.mutex);
      record_.pongs.push_back(payload);
    });
    server_.set_open_handler([this](connection_hdl hdl) {
      open_.insert(hdl);
      ++record_.open;
    });
    server_.set_close_handler([this](connection_hdl hdl) {
      // Counts down only for a handle that the open handler added, which keeps the counter equal
      // to the size of open_.
      if (open_.erase(hdl) != 0) --record_.open;
      auto connection = server_.get_con_from_hdl(hdl);
      // Only a close the client started: the server's own closes are not the client's words.
      if (connection->get_remote_close_code() != websocketpp::close::status::no_status &&
          !closing_by_server_) {
        std::lock_guard<std::mutex> lock(record_.mutex);
        // Code 1000 with reason "bye" is stored as "1000 bye"; with an empty reason the space
        // stays, giving "1000 ".
        record_.closes.push_back(std::to_string(connection->get_remote_close_code()) + " " +
                                 connection->get_remote_close_reason());
      }
    });
    // Must be a compile-time test: the plain configuration's server has no set_tls_init_handler,
    // so an ordinary if would not compile for it.
    if constexpr (std::is_same_v<Config, websocketpp::config::asio_tls>) {
      server_.set_tls_init_handler([this](connection_hdl) { return TlsContext(); });
    }
    // Port 0 lets the system choose a free port, which can be read back only after the bind done
    // here.
    server_.listen(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    server_.start_accept();
    websocketpp::lib::error_code ec;
    port_ = server_.get_local_endpoint(ec).port();
    // Started last, so the handlers and port_ are in place before the loop can run anything.
    thread_ = std::thread([this] { server_.run(); });
  }

  // stop() makes run() return without closing handshakes. The join must follow before the members
  // go, because handlers use them through this.
  ~Echo() override {
    server_.stop();
    thread_.join();
  }

  int Port() const override { return port_; }

  // The payload is captured by value because the step runs later on the loop, when the caller's
  // string may be gone.
  void SendToAll(const std::string& payload, bool binary) override {
    ForEachOpen([this, payload, binary](connection_hdl hdl) {
      websocketpp::lib::error_code ec;
      server_.send(hdl, payload,
                   binary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text,
                   ec);
    });
  }
  void PingAll(const std::string& payload) override {
    ForEachOpen([this, payload](connection_hdl hdl) {
      websocketpp::lib::error_code ec;
      server_.ping(hdl, payload, ec);
    });
  }
  void CloseAll(int code, const std::string& reason) override {
    ForEachOpen([this, code, reason](connection_hdl hdl) {
      // Set on the loop thread, where the close handler reads it, so a plain bool is enough. It is
      // set only if some connection is open, and is not reset afterwards.
      closing_by_server_ = true;
      websocketpp::lib::error_code ec;
      server_.close(hdl, static_cast<websocketpp::close::status::value>(code), reason, ec);
    });
  }

 private:
  using Server = websocketpp::server<Config>;

  // On the server's loop, which alone touches `open_`.
  template <class Step>
  void ForEachOpen(Step step) {
    // Returns before the steps have run, so callers must wait for the effect. A step must not add
    // to or remove from open_ while this loop walks it.
    boost::asio::post(server_.get_io_service(), [this, step] {
      for (const connection_hdl& hdl : open_) step(hdl);
    });
  }

  // Decides on each opening handshake: true upgrades the connection, false refuses it. The request
  // is recorded first, so refused handshakes are listed too.
  bool Validate(connection_hdl hdl) {
    auto connection = server_.get_con_from_hdl(hdl);
    {
      std::lock_guard<std::mutex> lock(record_.mutex);
      // The copy is an ordinary std::map, so looking up a header name in it is case-sensitive.
      std::map<std::string, std::string> headers(connection->get_request().get_headers().begin(),
                                                 connection->get_request().get_headers().end());
      record_.handshakes.push_back(std::move(headers));
    }
    // Done before the refusal check, so a refusal carries these headers as well.
    for (const auto& [name, value] : options_.response_headers) {
      connection->replace_header(name, value);
    }
    if (options_.refuse_status != 0) {
      connection->set_status(static_cast<websocketpp::http::status_code::value>(options_.refuse_status));
      return false;
    }
    // The client's order decides: a request for "a", "b" against a list of "b", "a" selects "a".
    // With no match the connection is still upgraded, without a subprotocol.
    for (const std::string& requested : connection->get_requested_subprotocols()) {
      const auto& known = options_.subprotocols;
      if (std::find(known.begin(), known.end(), requested) != known.end()) {
        connection->select_subprotocol(requested);
        break;
      }
    }
    return true;
  }

  std::shared_ptr<boost::asio::ssl::context> TlsContext() {
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    const auto* certificates = quor::shared::setup::web::testing::TestCertificates();
    // Certificate and key fall back separately, so a test that sets one must set the other, or it
    // is paired with the test CA's file.
    const std::string cert = !options_.cert.empty() ? options_.cert
                             : certificates ? certificates->server_cert : std::string();
    const std::string key = !options_.key.empty() ? options_.key
                            : certificates ? certificates->server_key : std::string();
    context->use_certificate_chain_file(cert);
    context->use_private_key_file(key, boost::asio::ssl::context::pem);
    return context;
  }

  const EchoServerOptions options_;
  // Owned by the enclosing State, which must outlive this object.
  Record& record_;
  Server server_;
  // Handles are weak pointers without an ordering of their own. owner_less compares their control
  // blocks, so an entry can still be found and erased after its connection has expired.
  std::set<connection_hdl, std::owner_less<connection_hdl>> open_;
  bool closing_by_server_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

// Member order matters: server is destroyed first, which joins the loop thread before the record
// its handlers write to disappears.
struct WebsocketEchoServer::State {
  EchoServerOptions options;
  Record record;
  std::unique_ptr<EchoBase> server;
};

WebsocketEchoServer::WebsocketEchoServer(EchoServerOptions options)
    : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  if (state_->options.tls) {
    // Made first: it also points SSL_CERT_FILE at the test CA for the clients.
    quor::shared::setup::web::testing::TestCertificates();
    state_->server = std::make_unique<Echo<websocketpp::config::asio_tls>>(state_->options,
                                                                            state_->record);
  } else {
    state_->server = std::make_unique<Echo<websocketpp::config::asio>>(state_->options,
                                                                        state_->record);
  }
}

WebsocketEchoServer::~WebsocketEchoServer() = default;

int WebsocketEchoServer::Port() const { return state_->server->Port(); }

std::string WebsocketEchoServer::Url(const std::string& path) const {
  return std::string(state_->options.tls ? "wss" : "ws") + "://127.0.0.1:" +
         std::to_string(Port()) + path;
}

int WebsocketEchoServer::Connections() const { return state_->record.connections; }

// Returns a copy made under the lock, since the loop thread may append while the caller reads. The
// four getters after it do the same.
std::vector<std::map<std::string, std::string>> WebsocketEchoServer::Handshakes() const {
  std::lock_guard<std::mutex> lock(state_->record.mutex);
  return state_->record.handshakes;
}

std::vector<std::string> WebsocketEchoServer::Messages() const {
  std::lock_guard<std::mutex> lock(state_->record.mutex);
  return state_->record.messages;
}

std::vector<std::string> WebsocketEchoServer::Pings() const {
  std::lock_guard<std::mutex> lock(state_->record.mutex);
  return state_->record.pings;
}

std::vector<std::string> WebsocketEchoServer::Pongs() const {
  std::lock_guard<std::mutex> lock(state_->record.mutex);
  return state_->record.pongs;
}

std::vector<std::string> WebsocketEchoServer::Closes() const {
  std::lock_guard<std::mutex> lock(state_->record.mutex);
  return state_->record.closes;
}

// Updated when the loop runs the open and close handlers, so it can lag slightly behind what a
// client has already seen.
int WebsocketEchoServer::OpenConnections() const { return state_->record.open; }

void WebsocketEchoServer::SendToAll(const std::string& payload, bool binary) {
  state_->server->SendToAll(payload, binary);
}

void WebsocketEchoServer::PingAll(const std::string& payload) { state_->server->PingAll(payload); }

void WebsocketEchoServer::CloseAll(int code, const std::string& reason) {
  state_->server->CloseAll(code, reason);
}

// io is declared first so that it outlives the acceptor and the sockets listed here, which refer
// to it.
struct SilentListener::State {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io};
  // Keeps each accepted socket open on this side until the server is destroyed, even after its
  // client has closed.
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets;
  // One buffer can serve all the reads because its contents are never looked at.
  std::array<char, 4096> sink{};
  std::atomic<int> connections{0};
  std::atomic<int> closed{0};
  std::thread thread;

  // Keeps one accept pending by queueing the next from the handler; an error ends the chain. The
  // lambda's shared pointer keeps the socket alive during the wait.
  void Accept() {
    auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io);
    acceptor.async_accept(*socket, [this, socket](const boost::system::error_code& ec) {
      if (ec) return;
      ++connections;
      sockets.push_back(socket);
      Drain(socket);
      Accept();
    });
  }
  // Queues itself again after each read and stops at the first error, so a socket adds at most one
  // to closed.
  void Drain(const std::shared_ptr<boost::asio::ip::tcp::socket>& socket) {
    socket->async_read_some(boost::asio::buffer(sink),
                            [this, socket](const boost::system::error_code& ec, std::size_t) {
                              if (!ec) {
                                Drain(socket);
                              } else {
                                // The client closed its end (or reset it).
                                ++closed;
                              }
                            });
  }
};

SilentListener::SilentListener() : state_(std::make_unique<State>()) {
  const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  state_->acceptor.open(loopback.protocol());
  state_->acceptor.bind(loopback);
  state_->acceptor.listen();
  // Must precede the thread: run() returns at once when no work is pending.
  state_->Accept();
  state_->thread = std::thread([this] { state_->io.run(); });
}

// The pending accept would keep run() going, so stop() has to come before the join.
SilentListener::~SilentListener() {
  state_->io.stop();
  state_->thread.join();
}

int SilentListener::Port() const { return state_->acceptor.local_endpoint().port(); }

int SilentListener::Connections() const { return state_->connections; }

// With three accepted and one ended, the result is 2.
int SilentListener::OpenConnections() const { return state_->connections - state_->closed; }

struct MuteAfterUpgradeServer::State {
  struct Peer {
    explicit Peer(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::socket socket;
    boost::asio::streambuf request;
    // A member because async_write only refers to the bytes; they must live until the write
    // completes.
    std::string response;
    std::array<char, 4096> sink{};
  };

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io};
  // Holds the connections open after their reads end, until the server is destroyed.
  std::vector<std::shared_ptr<Peer>> peers;
  std::thread thread;

  void Accept() {
    auto peer = std::make_shared<Peer>(io);
    acceptor.async_accept(peer->socket, [this, peer](const boost::system::error_code& ec) {
      if (ec) return;
      peers.push_back(peer);
      boost::asio::async_read_until(
          peer->socket, peer->request, "\r\n\r\n",
          [this, peer](const boost::system::error_code& read_ec, std::size_t) {
            if (!read_ec) Upgrade(peer);
          });
      // Queued without waiting for this peer's request, so a slow client does not hold up others.
      Accept();
    });
  }

  // Finds the client's key, derives the accept value from it and sends the 101 answer. Reading
  // starts only once that answer is written.
  void Upgrade(const std::shared_ptr<Peer>& peer) {
    std::istream lines(&peer->request);
    std::string line, key;
    const std::string name = "sec-websocket-key:";
    while (std::getline(lines, line)) {
      // The lower-case copy serves only to match the header name in any case. The key is cut from
      // the original line, as base64 is case-sensitive.
      std::string lower = line;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.rfind(name, 0) != 0) continue;
      key = line.substr(name.size());
      // getline leaves the carriage return, so " abc \r" is trimmed to "abc". For a blank value
      // find_last_not_of gives npos, and adding 1 wraps to 0, which erases everything.
      key.erase(0, key.find_first_not_of(' '));
      key.erase(key.find_last_not_of(" \r") + 1);
    }
    // The WebSocket protocol fixes this suffix and requires the base64 of the SHA-1 of key plus
    // suffix. The 20 digest bytes become 28 characters, and a client rejects the upgrade if they
    // differ from its own result.
    const std::string accepted = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    websocketpp::sha1::calc(accepted.data(), accepted.size(), digest);
    peer->response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        websocketpp::base64_encode(digest, 20) + "\r\n\r\n";
    boost::asio::async_write(peer->socket, boost::asio::buffer(peer->response),
                             [this, peer](const boost::system::error_code& ec, std::size_t) {
                               if (!ec) Drain(peer);
                             });
  }

  // Discards frames, close frames included, so the client's writes do not stall but its closing
  // handshake gets no reply.
  void Drain(const std::shared_ptr<Peer>& peer) {
    peer->socket.async_read_some(boost::asio::buffer(peer->sink),
                                 [this, peer](const boost::system::error_code& ec, std::size_t) {
                                   if (!ec) Drain(peer);
                                 });
  }
};

MuteAfterUpgradeServer::MuteAfterUpgradeServer() : state_(std::make_unique<State>()) {
  const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  state_->acceptor.open(loopback.protocol());
  state_->acceptor.bind(loopback);
  state_->acceptor.listen();
  // Gives run() pending work before the thread starts, without which it would return immediately.
  state_->Accept();
  state_->thread = std::thread([this] { state_->io.run(); });
}

MuteAfterUpgradeServer::~MuteAfterUpgradeServer() {
  state_->io.stop();
  state_->thread.join();
}

std::string MuteAfterUpgradeServer::Url() const {
  return "ws://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) + "/";
}

}  // namespace quor::websocket::testing
