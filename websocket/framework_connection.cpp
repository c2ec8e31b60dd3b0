// The framework's WebSocket connection. Built as C++20, like the client handle.
#include "websocket/framework_connection.h"

#include <strings.h>


#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "websocket/connection_info.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::Log;
using generic::logging::LogFormatted;

constexpr const char* kConstructorScope = "QuorWebSocketConnection::QuorWebSocketConnection";
constexpr const char* kDestructorScope = "QuorWebSocketConnection::~QuorWebSocketConnection";
constexpr const char* kHandlerScope = "(anonymous class)::operator()";

// The payload of the keep-alive pings.
const std::string kKeepAlivePayload = "kek";

std::wstring DecodeOrQuestionMark(std::string_view bytes) {
  return DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                        quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
}

std::string EncodeOrQuestionMark(const std::wstring& text) {
  return EncodeToString<Encoding::Utf8>(text, quor::detail::BaseReplacePolicy<char>('?'));
}

}  // namespace

QuorWebSocketConnection::QuorWebSocketConnection(const AppContext& context, std::string_view url,
                                                 std::optional<communication::InternetProxy> proxy,
                                                 const Headers& extra_headers,
                                                 const QuorWebSocketKeepAlive& keep_alive)
    : context_(context),
      event_queue_(context.logic_queue),
      bus_(context.event_bus),
      keep_alive_queue_(context.logic_queue),
      keep_alive_options_(keep_alive) {
  Log(GenericLogLevel::kInfo, L"Create quor websocket connection", kConstructorScope);
  const std::wstring wide_url = DecodeOrQuestionMark(url);
  LogFormatted(GenericLogLevel::kDebug, kConstructorScope, L"address %1%", wide_url);

  websocket::ConnectionInfo info;
  info.Url = wide_url;
  if (proxy) {
    // The password stays out of the log.
    LogFormatted(GenericLogLevel::kInfo, kConstructorScope, L"proxy Url: %1%, Login: %2%",
                 proxy->url, proxy->login);
    info.Proxy = std::move(proxy);
  }
  for (const auto& [name, value] : extra_headers) info.Headers.Add(name, value);
  info.PongTimeout = keep_alive.pong_timeout_ms;

  client_ =
      std::make_unique<websocket::Client>(MakeHandlers(), websocket::ClientModFlag::LogMessageText);
  // Not under the checker's mutex: the pool calls the handlers of dropped connections under its
  // own lock, so the handlers take the checker's mutex after the pool's lock, never before it.
  client_->Connect(info);
  const std::wstring wide_id = client_->GetId();
  id_ = EncodeOrQuestionMark(wide_id);
  // For the handlers' trace lines; one that runs before this line shows an empty id.
  alive_checker_.Observer().IfAlive([&] { wide_id_ = wide_id; });
  LogFormatted(GenericLogLevel::kDebug, kConstructorScope, L"Connecting [%1%]", wide_id);
}

QuorWebSocketConnection::~QuorWebSocketConnection() {
  Log(GenericLogLevel::kInfo, L"Close quor websocket connection", kDestructorScope);
  // Waits for a handler that runs now; none runs afterwards.
  alive_checker_.Disarm();
  CancelKeepAlive();
  client_->Disconnect();
  client_.reset();
}

void QuorWebSocketConnection::Send(const std::string& text) { client_->Send(text); }

std::string QuorWebSocketConnection::ResponseHeader(std::string_view name) const {
  const std::string wanted(name);
  std::lock_guard lock(response_headers_mutex_);
  for (const auto& [header, value] : response_headers_) {
    // HTTP header names are ASCII and compared without case.
    if (strcasecmp(header.c_str(), wanted.c_str()) == 0) return value;
  }
  return std::string();
}

template <class Event>
void QuorWebSocketConnection::PostEvent(Event event) {
  event_queue_.Post(std::make_shared<task_queue::Task>(
      [bus = &bus_, event = std::move(event)] { Emit(*bus, event); }));
}

template <class Event>
void QuorWebSocketConnection::PostMessageEvent(Event event) {
  // The id is filled in on the logic thread, where the constructor set it: a message may come
  // before the constructor has returned. The task runs only while this object lives.
  event_queue_.Post(std::make_shared<task_queue::Task>([this, event = std::move(event)]() mutable {
    event.id = id_;
    Emit(bus_, event);
  }));
}

void QuorWebSocketConnection::StartKeepAlive() {
  CancelKeepAlive();
  const task_queue::ITaskClock* clock = keep_alive_options_.clock;
  keep_alive_ = std::make_shared<task_queue::PeriodicTask>(
      [client = client_.get()] { client->Ping(kKeepAlivePayload); }, keep_alive_options_.period,
      /*run_immediately=*/false,
      /*fixed_rate=*/false, clock ? *clock : task_queue::SteadyTaskClock());
  keep_alive_queue_.Post(keep_alive_);
}

void QuorWebSocketConnection::CancelKeepAlive() {
  if (!keep_alive_) return;
  keep_alive_->Cancel();
  keep_alive_.reset();
}

websocket::Client::Handlers QuorWebSocketConnection::MakeHandlers() {
  // Every handler runs on the pool's service thread, and only while this object is armed: the
  // destructor's disarming waits for a running one, and none starts afterwards. Inside the
  // checker's mutex no handler calls into the client (whose operations take the pool's lock):
  // one that must works on a copy of the client after leaving it.
  const AliveObserverMt alive = alive_checker_.Observer();
  websocket::Client::Handlers handlers;
  handlers.OnTextMessage = [this, alive](const std::string& payload) {
    alive.IfAlive([&] { PostMessageEvent(MessageString{this, payload, {}}); });
  };
  handlers.OnBinaryMessage = [this, alive](const std::string& payload) {
    alive.IfAlive([&] {
      PostMessageEvent(MessageBinary{this, std::vector<char>(payload.begin(), payload.end()), {}});
    });
  };
  handlers.OnError = [this, alive](const std::wstring& message, HttpStatus status) {
    alive.IfAlive([&] {
      LogFormatted(GenericLogLevel::kWarning, kHandlerScope, L"WEBSOCKET ERROR: %1%. STATUS: %2%",
                   message, static_cast<int>(status));
      CancelKeepAlive();
      PostEvent(Error{this, EncodeOrQuestionMark(message)});
    });
  };
  handlers.OnOpen = [this, alive] {
    std::optional<websocket::Client> client;
    alive.IfAlive([&] { client = *client_; });
    if (!client) return;
    auto headers = client->GetResponseHeaders();
    alive.IfAlive([&] {
      {
        std::lock_guard lock(response_headers_mutex_);
        response_headers_ = std::move(headers);
      }
      PostEvent(Open{this});
      StartKeepAlive();
    });
  };
  handlers.OnClose = [this, alive] {
    alive.IfAlive([&] {
      CancelKeepAlive();
      PostEvent(Closed{this});
    });
  };
  handlers.OnPing = [this, alive](const std::string& payload) {
    std::optional<websocket::Client> client;
    alive.IfAlive([&] {
      LogFormatted(GenericLogLevel::kTrace, kHandlerScope, L"Ping [%1%] data:[%2%]", wide_id_,
                   DecodeOrQuestionMark(payload));
      client = *client_;
    });
    // Disarmed: the library answers the ping itself.
    return client ? client->Ping(payload) : true;
  };
  handlers.OnPong = [this, alive](const std::string& payload) {
    std::optional<websocket::Client> client;
    alive.IfAlive([&] {
      LogFormatted(GenericLogLevel::kTrace, kHandlerScope, L"[%1%] Pong data:[%2%]", wide_id_,
                   DecodeOrQuestionMark(payload));
      client = *client_;
    });
    if (client) client->Pong(payload);
  };
  handlers.OnPongTimeout = [this, alive](const std::string& payload) {
    // A peer that stopped answering is ended, so that Closed follows and the owner can make a
    // new connection. Ended outside the checker's mutex: the close it causes may be told at
    // once, and the close handler takes that mutex.
    std::optional<websocket::Client> to_end;
    alive.IfAlive([&] {
      LogFormatted(GenericLogLevel::kWarning, kHandlerScope, L"WEBSOCKET PONG TIMEOUT: %1%",
                   DecodeOrQuestionMark(payload));
      PostEvent(Error{this, payload});
      to_end = *client_;
    });
    if (to_end) to_end->Terminate();
  };
  return handlers;
}

}  // namespace quor::appcore
