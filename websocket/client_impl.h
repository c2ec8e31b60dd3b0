// The client over one endpoint of the WebSocket library (`Client` is websocketpp::client over a
// WebsocketConfig). Heavy: included by the two source files that instantiate it and by tests.
#pragma once

#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <websocketpp/client.hpp>

#include "core/log/log_level.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "rpc/http/http_status.h"
#include "websocket/client.h"
#include "websocket/client_support.h"
#include "websocket/config.h"

namespace quor::websocket {

namespace detail {

// How much of a sent text the message record shows.
inline constexpr std::size_t kLoggedTextLength = 200;

// Runs WebSocket connections over one library endpoint and its I/O loop. `Start` builds a new
// endpoint, installs the handlers and time limits and gives the loop standing work; `Run` then
// serves it until `Stop`. `Connect` returns a handle at once, and the outcome arrives later
// through the handlers. The other calls look the handle up again each time and return a fallback
// or false when the connection is gone. Sends are refused until the open handler has been entered,
// and closing or terminating is passed to the connection's strand.
inline std::wstring Decimal(std::size_t value) { return std::to_wstring(value); }

}  // namespace detail

// A template, so the plain and the TLS client share this code and differ only in the library
// configuration behind `Client`.
template <class Client>
class ClientImpl : public IClient {
 public:
  using client_type = Client;
  using connection_ptr = typename Client::connection_ptr;
  using processor_ptr = typename Client::transport_con_type::proxy_processor_ptr;

  explicit ClientImpl(EnumFlags<ClientModFlag> flags) : IClient(flags) {}
  // Stop detaches the tasks first, because their timers belong to the endpoint's loop and must be
  // gone before it is.
  ~ClientImpl() override {
    Stop(true);
    Endpoint.reset();
  }

  void ScheduleTask(const std::shared_ptr<Task>& task) override {
    // Before the first Start there is no loop to attach to; a task already added is attached by
    // Start.
    if (Endpoint) task->Attach(Endpoint->get_io_context());
  }

  void Start(const Handlers& handlers, const Timeouts& timeouts) override {
    // Everything below is set on the new endpoint, so no handler or limit carries over from an
    // earlier Start.
    Create();
    Client& endpoint = *Endpoint;
    // Installed even when OnOpen is empty, because the mark set here is what lets SendText,
    // SendBinary and SendControl through. It is set before onOpen is called, so the owner can
    // already send from inside its handler.
    endpoint.set_open_handler([this, onOpen = handlers.OnOpen](Handle hdl) {
      if (connection_ptr con = Find(hdl)) con->set_open_handler_ran();
      if (onOpen) onOpen(hdl);
    });
    // Either of the two handlers is enough to need the library's single close handler.
    if (handlers.OnClose || handlers.OnCloseError) {
      // The library has no close-error handler of its own: it is told just before the close
      // handler, with the code this side recorded.
      endpoint.set_close_handler(
          [this, onClose = handlers.OnClose, onCloseError = handlers.OnCloseError](Handle hdl) {
            if (onCloseError) {
              websocketpp::lib::error_code ec;
              // The connection is looked up without throwing; if it is already gone there is no
              // code to report, and only onClose is called.
              if (connection_ptr con = Endpoint->get_con_from_hdl(hdl, ec)) {
                onCloseError(hdl, static_cast<std::uint16_t>(con->get_local_close_code()));
              }
            }
            if (onClose) onClose(hdl);
          });
    }
    if (handlers.OnFail) endpoint.set_fail_handler(handlers.OnFail);
    endpoint.set_message_handler(
        [onMessage = handlers.OnMessage](Handle hdl, typename Client::message_ptr message) {
          onMessage(hdl, message->get_payload(),
                    message->get_opcode() == websocketpp::frame::opcode::text);
        });
    if (handlers.OnPing) endpoint.set_ping_handler(handlers.OnPing);
    if (handlers.OnPong) endpoint.set_pong_handler(handlers.OnPong);
    if (handlers.OnPongTimeout) endpoint.set_pong_timeout_handler(handlers.OnPongTimeout);

    // -1 means "not given" here and below: the setter is skipped and the endpoint keeps its own
    // limit.
    if (timeouts.DnsResolve != -1) endpoint.set_dns_resolve_timeout(Ms(timeouts.DnsResolve));
    if (timeouts.TcpConnect != -1) endpoint.set_tcp_connect_timeout(Ms(timeouts.TcpConnect));
    if (timeouts.SocketPostInit != -1) {
      endpoint.set_socket_post_init_timeout(Ms(timeouts.SocketPostInit));
    }
    if (timeouts.OpenHandshake != -1)
      endpoint.set_open_handshake_timeout(Ms(timeouts.OpenHandshake));
    if (timeouts.CloseHandshake != -1) {
      endpoint.set_close_handshake_timeout(Ms(timeouts.CloseHandshake));
    }
    if (timeouts.SocketShutdown != -1) {
      endpoint.set_socket_shutdown_timeout(Ms(timeouts.SocketShutdown));
    }
    if (timeouts.Pong != -1) endpoint.set_pong_timeout(Ms(timeouts.Pong));
    // Only remembered here: the proxy limit is set on single connections, in Connect.
    DefaultProxyTimeout = timeouts.Proxy;

    // Gives the loop standing work. Without it Run would return at once when no connection has
    // been started yet.
    endpoint.start_perpetual();
    // The tasks that Create detached get timers on the new loop.
    AttachTasks(endpoint.get_io_context());
  }

  void Run() override {
    if (Endpoint) Endpoint->run();
  }

  // The endpoint object stays after either kind of stop, so handles can still be looked up; it
  // goes with the next Start or the destructor.
  void Stop(bool hard) override {
    detail::LogInfo(logging::kLevelMinimal,
                    L"[websocket] Останавливаем обработку клиента WebSocket");
    if (Endpoint) {
      if (hard) {
        Endpoint->stop();
      } else {
        // Only withdraws the standing work: Run returns once the remaining connections have
        // finished.
        Endpoint->stop_perpetual();
      }
    }
    // Needed for the soft stop too, since a periodic timer left waiting would keep the loop busy
    // and Run from returning.
    DetachTasks();
  }

  Handle Connect(const ConnectionInfo& info) override { return Connect(info, nullptr); }

  Handle Connect(const ConnectionInfo& info, processor_ptr processor) {
    return Connect(detail::PrepareConnection(info), std::move(processor));
  }

  // The same with the texts already encoded.
  Handle Connect(const detail::PreparedConnection& prepared, processor_ptr processor) {
    websocketpp::lib::error_code ec;
    // Connecting before the first Start is reported as the library's invalid state, through the
    // same exception as other connect failures.
    if (!Endpoint) {
      detail::ThrowConnectError(
          prepared.wideUrl,
          websocketpp::error::make_error_code(websocketpp::error::invalid_state).message());
    }
    connection_ptr con = Endpoint->get_connection(prepared.url, ec);
    // No connection object means the library rejected the URL; `ec` says why.
    if (!con) detail::ThrowConnectError(prepared.wideUrl, ec.message());
    // Replaces rather than appends, so a header given by the caller takes the place of one with
    // the same name.
    for (const auto& [name, value] : prepared.headers) con->replace_header(name, value);
    for (const std::string& subprotocol : prepared.subprotocols) con->add_subprotocol(subprotocol);

    // The processor comes from an earlier connection through the same proxy and carries its state.
    // The proxy address, login and timeout in `prepared` are then not applied again.
    if (processor) {
      con->set_proxy_processor(std::move(processor));
    } else if (prepared.hasProxy) {
      // SOCKS5 reaches a WebSocket server only through the local HTTP bridge: spoken to as an
      // HTTP proxy it would be sent a CONNECT it cannot read.
      if (prepared.proxyType == 5 || prepared.proxyType == 7) {
        detail::ThrowConnectError(prepared.wideUrl,
                                  websocketpp::transport::asio::error::make_error_code(
                                      websocketpp::transport::asio::error::proxy_invalid)
                                      .message());
      }
      con->set_proxy(prepared.proxyUrl);
      // Without a login no credentials are set on the connection.
      if (!prepared.proxyLogin.empty()) {
        con->set_proxy_basic_auth(prepared.proxyLogin, prepared.proxyPassword);
      }
      // The connection's own limit comes before the one from Start. With 3000 given to Start, a
      // connection with -1 gets 3000 and one with 1000 keeps 1000; if both are -1 nothing is set.
      const std::int64_t timeout =
          detail::ProxyTimeoutInForce(prepared.proxyTimeout, DefaultProxyTimeout);
      if (timeout != -1) con->set_proxy_timeout(Ms(timeout));
    }

    // Limits of this connection override those given to Start, and -1 leaves them in force. They
    // have to be set before the connect below, which starts the steps they limit.
    if (prepared.pongTimeout != -1) con->set_pong_timeout(Ms(prepared.pongTimeout));
    if (prepared.socketPostInitTimeout != -1) {
      con->set_socket_post_init_timeout(Ms(prepared.socketPostInitTimeout));
    }
    if (prepared.socketShutdownTimeout != -1) {
      con->set_socket_shutdown_timeout(Ms(prepared.socketShutdownTimeout));
    }
    if (prepared.openHandshakeTimeout != -1)
      con->set_open_handshake_timeout(Ms(prepared.openHandshakeTimeout));
    if (prepared.closeHandshakeTimeout != -1) {
      con->set_close_handshake_timeout(Ms(prepared.closeHandshakeTimeout));
    }

    // The connection comes in as an argument and is not captured: a handler that held its own
    // connection would keep it alive for good.
    con->set_termination_handler([](connection_ptr finished) {
      if (auto* socket = finished->get_tcp_socket()) {
        boost::system::error_code ec;
        socket->close(ec);
        if (ec) throw boost::system::system_error(ec);
      }
    });
    // Only starts the work. Resolving, connecting and the handshake go on in the loop, so Run has
    // to be active for them to get anywhere.
    Endpoint->connect(con);
    // The handle is a weak reference and does not keep the connection alive.
    return con->get_handle();
  }

  bool RetryProxyAuthentication(Handle& handle, const ConnectionInfo& info) override {
    connection_ptr con = Find(handle);
    if (!con) return false;
    // Any other failure is left to the caller, who gets false and the old handle.
    if (con->get_ec() != websocketpp::proxy::error::make_error_code(
                             websocketpp::proxy::error::authentication_required)) {
      return false;
    }
    detail::LogInfo(logging::kLevelMinimal, L"[websocket] Прокси-сервер требует аутентификацию");
    // Moved out of the failed connection, so that the authentication begun there continues on the
    // next one.
    processor_ptr processor = con->take_proxy_processor();
    if (!processor) return false;
    const auto& authenticator = processor->get_authenticator();
    // A retry makes sense only with a chosen scheme that has a step still to send or asks for
    // another try. Otherwise the caller is told false and no new connection is made.
    if (!authenticator->current() || !(authenticator->pending() || authenticator->needs_retry())) {
      return false;
    }
    detail::LogInfo(logging::kLevelMinimal,
                    L"[websocket] Выполняем повторное подключение к прокси-серверу для "
                    L"прохождения аутентификации");
    // `handle` changes only when Connect succeeds; if it throws, the caller still has the old one.
    handle = Connect(info, std::move(processor));
    return true;
  }

  bool Close(Handle handle, std::uint16_t code, const std::string& reason) override {
    connection_ptr con = Find(handle);
    if (!con || con->get_state() != websocketpp::session::state::open) return false;
    {
      // The state reads open until the close below has run: a second request is refused here.
      std::lock_guard<std::mutex> lock(CloseRequestsMutex);
      // Drops the handles of connections that no longer exist, so the set doesn't grow with every
      // connection ever closed. Ordering by owner stays valid for expired handles, which is what
      // makes keeping them in a set possible.
      for (auto it = CloseRequests.begin(); it != CloseRequests.end();) {
        it = it->expired() ? CloseRequests.erase(it) : std::next(it);
      }
      // The first request inserts the handle and goes on; a second one for the same connection
      // finds it there and returns false, even if the close has not run yet.
      if (!CloseRequests.insert(handle).second) return false;
    }
    // On the connection's strand, like Terminate: the library's close writes fields (the close
    // code, the state) that its strand writes too, and the pools call this from any thread.
    con->dispatch([con, code, reason] {
      // The connection may have left the open state since the check above, and true has already
      // been promised to the caller, so the error is dropped.
      websocketpp::lib::error_code ignored;
      con->close(code, reason, ignored);
    });
    // true means that the close was requested, not that it is complete; OnClose tells that.
    return true;
  }

  // Works in any state, not just open, and may follow a Close whose handshake is still going on.
  bool Terminate(Handle handle) override {
    connection_ptr con = Find(handle);
    if (!con) return false;
    // The library's connection changes state only on its own strand.
    con->dispatch([con] { con->terminate(websocketpp::lib::error_code()); });
    return true;
  }

  bool SendText(Handle handle, BinaryStringView text) override {
    connection_ptr con = Find(handle);
    if (!con) return false;
    // The test is whether the open handler was entered, not the library's state, so another thread
    // can't send before the owner has been told of the connection.
    const auto ec = con->open_handler_ran()
                        ? con->send(text.data(), text.size(), websocketpp::frame::opcode::text)
                        : NotOpen();
    if (!ec) {
      // The text is decoded only for the log, so at lower levels a long message isn't converted
      // for nothing.
      if (logging::GetLogLevel() < logging::kLevelExtended) return true;
      const std::wstring decoded = FromUtf8(text);
      if (!log::IsLevelEnabled(logging::kLevelExtended)) return true;
      if (!Flags.Has(ClientModFlag::LogMessageText)) {
        detail::LogInfo(logging::kLevelExtended, L"Клиент WebSocket отправил сообщение");
      } else if (decoded.size() <= detail::kLoggedTextLength) {
        detail::LogInfo(logging::kLevelExtended, L"Клиент WebSocket отправил сообщение " + decoded);
      } else {
        // Screenshots and long answers would fill the log.
        detail::LogInfo(logging::kLevelExtended, L"Клиент WebSocket отправил сообщение " +
                                                     decoded.substr(0, detail::kLoggedTextLength) +
                                                     L" ... (" + detail::Decimal(text.size()) +
                                                     L" байт)");
      }
      return true;
    }
    ReportFailure(ec, L"Клиент WebSocket не смог отправить сообщение. Ошибка: " +
                          FromUtf8(ec.message()) + L" Сообщение: " + FromUtf8(text) + L" ");
    return false;
  }

  bool SendBinary(Handle handle, BinaryStringView data) override {
    connection_ptr con = Find(handle);
    if (!con) return false;
    const auto ec = con->open_handler_ran()
                        ? con->send(data.data(), data.size(), websocketpp::frame::opcode::binary)
                        : NotOpen();
    if (!ec) {
      // Only the size is logged, since the content need not be text.
      detail::LogInfo(logging::kLevelExtended, L"Клиент WebSocket отправил бинарное сообщение (" +
                                                   detail::Decimal(data.size()) + L" байт)");
      return true;
    }
    ReportFailure(ec, L"Клиент WebSocket не смог отправить бинарное сообщение (" +
                          detail::Decimal(data.size()) + L" байт) Ошибка: " +
                          FromUtf8(ec.message()));
    return false;
  }

  bool Ping(Handle handle, const std::string& payload) override {
    return SendControl(handle, payload, true);
  }
  bool Pong(Handle handle, const std::string& payload) override {
    return SendControl(handle, payload, false);
  }

  bool IsSameConnection(Handle a, Handle b) override {
    connection_ptr first = Find(a);
    // Without the first test two handles of vanished connections would both give null and count as
    // the same.
    return first && first == Find(b);
  }

  std::string GetErrorMessage(Handle handle) override {
    connection_ptr con = Find(handle);
    if (!con)
      return websocketpp::error::make_error_code(websocketpp::error::bad_connection).message();
    return con->get_ec().message();
  }

  HttpStatus GetHttpStatus(Handle handle) override {
    connection_ptr con = Find(handle);
    // A connection that is gone is treated as response code 0.
    return HttpStatusFromCode(con ? static_cast<int>(con->get_response_code()) : 0);
  }

  std::string GetSubprotocol(Handle handle) override {
    connection_ptr con = Find(handle);
    if (!con) return std::string();
    // The library records the selection only on the server side; a client reads it from the
    // server's answer.
    return con->get_response_header("Sec-WebSocket-Protocol");
  }

  std::string GetUri(Handle handle, const std::string& fallback) override {
    connection_ptr con = Find(handle);
    // The URI is tested as well, because a connection may exist without one.
    if (!con || !con->get_uri()) return fallback;
    return con->get_uri()->str();
  }

  std::string GetResponseHeader(Handle handle, const std::string& name) override {
    connection_ptr con = Find(handle);
    return con ? con->get_response_header(name) : std::string();
  }

  std::vector<std::pair<std::string, std::string>> GetResponseHeaders(Handle handle) override {
    std::vector<std::pair<std::string, std::string>> headers;
    if (connection_ptr con = Find(handle)) {
      // Copied out, so the result stays valid after the connection is gone.
      for (const auto& header : con->get_response().get_headers()) headers.push_back(header);
    }
    return headers;
  }

  // The library endpoint of the last Start; null before it.
  const std::shared_ptr<Client>& GetEndpoint() const { return Endpoint; }

  // Makes a fresh endpoint with its own loop; the tasks are detached meanwhile.
  virtual void Create() {
    // Must come before the endpoint is replaced: the old loop may be destroyed on the next line,
    // and no timer may outlive it.
    DetachTasks();
    Endpoint = std::make_shared<Client>();
    // Both logs are switched off first, so that only the channels named in AccessChannels and
    // ErrorChannels are on. Those fields and LogSink are read here and must be set before Start.
    for (auto* log : {&Endpoint->get_alog(), &Endpoint->get_elog()}) {
      log->set_channels(0);
    }
    Endpoint->get_alog().set_channels(AccessChannels);
    Endpoint->get_elog().set_channels(ErrorChannels);
    Endpoint->get_alog().set_sink(LogSink);
    Endpoint->get_elog().set_sink(LogSink);
    // Creates the loop; get_io_context and start_perpetual in Start depend on it.
    Endpoint->init_asio();
  }

 protected:
  // Null when there is no endpoint or the connection is gone; the library's error is dropped, as
  // callers need only that. The returned pointer keeps the connection alive while the caller works
  // with it.
  connection_ptr Find(Handle handle) const {
    if (!Endpoint) return nullptr;
    websocketpp::lib::error_code ec;
    return Endpoint->get_con_from_hdl(std::move(handle), ec);
  }

  // The library takes its limits as long.
  static long Ms(std::int64_t value) { return static_cast<long>(value); }

  // What the library answers a send on a connection that is not open yet.
  static websocketpp::lib::error_code NotOpen() {
    return websocketpp::error::make_error_code(websocketpp::error::invalid_state);
  }

  static void ReportFailure(const websocketpp::lib::error_code& ec, const std::wstring& text) {
    // A connection that isn't open is an ordinary event around connecting and closing, so it is
    // logged as a warning; other failures are errors.
    if (ec == websocketpp::error::make_error_code(websocketpp::error::invalid_state)) {
      quor::LogWarning(text);
    } else {
      quor::LogError(text);
    }
  }

  // Ping and Pong differ only in the frame sent and the word in the log. All three branches leave
  // their outcome in `ec`, so a connection that isn't open yet is reported like a failed send.
  bool SendControl(Handle handle, const std::string& payload, bool ping) {
    connection_ptr con = Find(handle);
    if (!con) return false;
    websocketpp::lib::error_code ec;
    if (!con->open_handler_ran()) {
      ec = NotOpen();
    } else if (ping) {
      con->ping(payload, ec);
    } else {
      con->pong(payload, ec);
    }
    const std::wstring what = ping ? L"ping" : L"pong";
    if (!ec) {
      if (logging::GetLogLevel() < logging::kLevelExtended) return true;
      const std::wstring decoded = FromUtf8(payload);
      detail::LogInfo(logging::kLevelExtended,
                      L"Клиент WebSocket отправил " + what + L" с сообщением " + decoded);
      return true;
    }
    ReportFailure(ec, L"Клиент WebSocket не смог отправить " + what + L" с сообщением " +
                          FromUtf8(payload) + L" Ошибка: " + FromUtf8(ec.message()));
    return false;
  }

  // No mutex guards this pointer, so Start, which replaces it, must not overlap with calls from
  // other threads.
  std::shared_ptr<Client> Endpoint;
  // Connections whose close was requested; the expired ones are dropped at the next request.
  std::set<Handle, std::owner_less<Handle>> CloseRequests;
  // Held only while the set is used and released before the dispatch, which may run the close at
  // once on this thread; a handler that called Close again would otherwise block on it.
  std::mutex CloseRequestsMutex;
  // For connections whose own value is -1; -1 leaves the library's 5000 ms.
  std::int64_t DefaultProxyTimeout = -1;
};

using PlainClient = websocketpp::client<PlainConfig>;
using SecureClient = websocketpp::client<SecureConfig>;

// Files that include this header don't instantiate the two clients again; each is compiled once,
// in its own source file.
extern template class ClientImpl<PlainClient>;
extern template class ClientImpl<SecureClient>;

}  // namespace quor::websocket
