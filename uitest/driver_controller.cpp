/*
 * Links the event bus to a UI-testing driver over WebSocket in two layers. The connection class
 * dials periodically, checks the driver's proof, then starts a reader for its requests and writes
 * response messages from the bus back to it. The controller class turns request messages into
 * Signal events and Slot events into response messages, and runs app actions through the registry.
 * After construction the two layers exchange data only through the bus. Callbacks that may come
 * back late hold alive_ weakly and do nothing once their owner is gone.
 */
#include "uitest/driver_controller.h"

#include <optional>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "uitest/message_writer.h"
#include "uitest/testing_message_receiver.h"
#include "websocket/framework_connection.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;

// One connection attempt and, once the driver has proven itself, its reader. The reader goes
// first: no text of a connection being closed is read.
struct TestingConnection {
  // Members are destroyed in reverse order, so connection must stay declared before receiver,
  // which is built on a reference to it.
  std::unique_ptr<QuorWebSocketConnection> connection;
  // Made anew for each attempt, so a proof computed for an earlier attempt does not match.
  std::string nonce;
  // Null until the proof is accepted and again after closing; the other methods read it as the
  // sign of a proven driver.
  std::unique_ptr<TestingMessageReceiver> receiver;
};

}  // namespace

// The WebSocket side of the driver controller.
class UiTestingDriverConnection {
 public:
  UiTestingDriverConnection(const AppContext& context, std::string_view url,
                            UiTestingDriverToken token, const task_queue::ITaskClock& clock,
                            std::chrono::nanoseconds retry_period)
      : context_(context),
        connections_(context.event_bus),
        url_(url),
        token_(std::move(token)),
        clock_(clock),
        retry_period_(retry_period) {
    // Each response type needs its own line here: one that is missing would be emitted on the bus
    // but not written to the driver.
    SubscribeWriter<messages::RequestError>();
    SubscribeWriter<messages::GenericResponse>();
    SubscribeWriter<messages::ScreenShotResponse>();
    SubscribeWriter<messages::WindowListResponse>();
    SubscribeWriter<messages::WindowInfoResponse>();
    SubscribeWriter<messages::FindElementsResponse>();
    SubscribeWriter<messages::GetElementTextResponse>();
    SubscribeWriter<messages::GetElementRectResponse>();
    SubscribeWriter<messages::GetElementEnabledResponse>();
    SubscribeWriter<messages::GetElementIsCheckedResponse>();
    SubscribeWriter<messages::ElementListResponse>();
    SubscribeWriter<messages::AppActionResponse>();
    Subscribe<TestingProtocolError<SerializationError>>(
        connections_, [this](const TestingProtocolError<SerializationError>& event) {
          OnProtocolError(event.error);
        });
    using C = QuorWebSocketConnection;
    // Open and Closed events come through the bus, so both handlers compare the pointer with the
    // current connection before acting.
    Subscribe<C::Open>(connections_,
                       [this](const C::Open& event) { OnConnectionOpen(event.connection); });
    Subscribe<C::Closed>(connections_,
                         [this](const C::Closed& event) { OnConnectionClosed(event.connection); });
    // Comes last, when the subscriptions and fields that an attempt relies on are in place.
    StartRetry();
  }

  ~UiTestingDriverConnection() {
    // The retry task calls Reconnect through a bare this, so it is cancelled before anything else
    // is taken down.
    CancelRetry();
    // unique_ptr::reset empties current_ before it deletes the old object, so a Closed event
    // raised during the deletion finds no current connection and starts no new retry.
    current_.reset();
    connections_.DisconnectAll();
  }

 private:
  template <class Message>
  void SubscribeWriter() {
    Subscribe<Message>(connections_, [this](const Message& message) { Write(message); });
  }

  template <class Message>
  void Write(const Message& message) {
    // The writer turns the message into text and hands it to the callback, so each outgoing
    // message passes the check in SendText.
    MessageWriter::Write(message, [this](std::string&& text) { SendText(text); });
  }

  // Only to a driver that has proven itself on the current connection.
  void SendText(const std::string& text) {
    // This drops messages before the proof, after a rejection and after a close, since receiver is
    // null in all three cases.
    if (!current_ || !current_->receiver) {
      generic::logging::Log(GenericLogLevel::kDebug,
                            L"no open connection to the UI-testing driver: the message is dropped",
                            "UiTestingDriverConnection::Send");
      return;
    }
    current_->connection->Send(text);
  }

  void OnProtocolError(const SerializationError& error) {
    // An error of type 2 at index 5 reads "SerializationError 2 5"; without an index the last part
    // is "null".
    const std::string text =
        ToUtf8(Format(L"SerializationError %1% %2%", static_cast<std::int32_t>(error.type),
                      error.index ? std::to_wstring(*error.index) : std::wstring(L"null")));
    // Written straight to the driver, not emitted, so other subscribers of RequestError do not see
    // it.
    Write(messages::RequestError{text});
  }

  void StartRetry() {
    // A held task would run beside the new one.
    CancelRetry();
    retry_ = std::make_shared<task_queue::PeriodicTask>([this] { Reconnect(); }, retry_period_,
                                                        false, false, clock_);
    context_.logic_queue.Post(retry_);
  }

  void CancelRetry() {
    // A null retry_ means no retry is running, which makes repeated calls harmless.
    if (!retry_) return;
    retry_->Cancel();
    retry_.reset();
  }

  void Reconnect() {
    // The task keeps ticking until a proof is accepted, so an attempt has one retry period to open
    // and prove itself; the next tick discards it here.
    current_.reset();
    auto attempt = std::make_unique<TestingConnection>();
    attempt->nonce = MakeUiTestingNonce();
    const QuorWebSocketConnection::Headers headers{
        {FromUtf8(kUiTestingNonceHeader), FromUtf8(attempt->nonce)}};
    // A failed attempt is only logged: current_ stays empty and the next tick tries again with a
    // new nonce.
    try {
      attempt->connection =
          std::make_unique<QuorWebSocketConnection>(context_, url_, std::nullopt, headers);
    } catch (const std::exception& e) {
      generic::logging::LogFormatted(
          GenericLogLevel::kDebug, "UiTestingDriverConnection::Reconnect",
          L"connection to the UI-testing driver not made: %1%", FromUtf8(e.what()));
      return;
    }
    // Set only once the connection exists, so code that finds current_ non-null may use its
    // connection without a further check.
    current_ = std::move(attempt);
  }

  void OnConnectionOpen(QuorWebSocketConnection* opened) {
    // Skips an event from a replaced connection and a repeated Open on a proven one. The pointer
    // is compared before it is used, so a stale one is not dereferenced.
    if (!current_ || current_->connection.get() != opened || current_->receiver) return;
    if (!token_.IsProof(current_->nonce, opened->ResponseHeader(kUiTestingProofHeader))) {
      generic::logging::Log(GenericLogLevel::kWarning, L"UI-testing driver rejected: bad proof",
                            "UiTestingDriverController::OnConnectionOpen");
      // Ended outside this event's emission; the retry task goes on.
      context_.logic_queue.Post([this, alive = std::weak_ptr<int>(alive_), opened] {
        if (alive.expired()) return;
        // The retry task may have replaced the attempt before this runs, so the state is checked
        // again; opened is only compared here.
        if (current_ && current_->connection.get() == opened && !current_->receiver)
          current_.reset();
      });
      return;
    }
    // From here on requests are read and SendText lets messages through. Retrying stops only on
    // this path; otherwise the next tick would replace the working connection.
    current_->receiver = std::make_unique<TestingMessageReceiver>(context_.event_bus, *opened);
    CancelRetry();
  }

  void OnConnectionClosed(QuorWebSocketConnection* closed) {
    if (!current_ || current_->connection.get() != closed) return;
    // The closed connection stays current, unread, until the next attempt replaces it.
    current_->receiver.reset();
    // If the attempt was never proven, a retry is still running; it is replaced, so the next
    // attempt comes a full period after this close.
    StartRetry();
  }

  AppContext context_;
  ScopedConnections connections_;
  std::string url_;
  UiTestingDriverToken token_;
  // Held by reference, so the clock must outlive this object.
  const task_queue::ITaskClock& clock_;
  const std::chrono::nanoseconds retry_period_;
  std::unique_ptr<TestingConnection> current_;
  // Null while a proven driver is connected.
  std::shared_ptr<task_queue::PeriodicTask> retry_;
  // Guards the posted closing of a rejected connection; the retry task is stopped by CancelRetry
  // instead.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

UiTestingDriverController::UiTestingDriverController(const AppContext& context,
                                                     AppActionRegistry& actions,
                                                     UiTestingDriverToken token,
                                                     const task_queue::ITaskClock& clock,
                                                     std::chrono::nanoseconds retry_period)
    : context_(context), actions_(actions), connections_(context.event_bus) {
  // Subscriptions are made before the connection is created, so the first request read already has
  // its handlers.
  Forward();
  Subscribe<messages::AppActionRequest>(
      connections_,
      [this](const messages::AppActionRequest& request) { OnAppActionRequest(request); });
  connection_ = std::make_unique<UiTestingDriverConnection>(context_, UiTestingDriverUrl(),
                                                            std::move(token), clock, retry_period);
}

UiTestingDriverController::~UiTestingDriverController() {
  // The connection goes first, so no more requests are read while the subscriptions that serve
  // them are removed.
  connection_.reset();
  connections_.DisconnectAll();
}

void UiTestingDriverController::Forward() {
  using S = Signal;
  using R = Slot;
  namespace m = messages;
  // Requests become the controller's signals; the inspection side's answers become messages.
  const auto request = [this]<class From, class To>() {
    // App action requests are not in the table below: they are answered by this class and have
    // their own subscription in the constructor.
    Subscribe<From>(connections_, [this](const From& received) {
      To emitted;
      // The Signal type derives from the message and adds no fields, so assigning the base part
      // copies the whole request.
      static_cast<From&>(emitted) = received;
      Emit(context_.event_bus, emitted);
    });
  };
  const auto response = [this]<class From, class To>() {
    Subscribe<From>(connections_, [this](const From& received) {
      // Here the Slot type is the derived one; the cast to its base emits it as the message type
      // that SubscribeWriter listens for.
      Emit(context_.event_bus, static_cast<const To&>(received));
    });
  };
  // The lambda takes no arguments from which the types could be deduced, so they are named through
  // an explicit operator() call.
  request.template operator()<m::ClickRequest, S::Click>();
  response.template operator()<R::GenericResponse, m::GenericResponse>();
  request.template operator()<m::InputValueRequest, S::InputValue>();
  request.template operator()<m::ClearRequest, S::Clear>();
  request.template operator()<m::ScreenShotRequest, S::ScreenShot>();
  response.template operator()<R::ScreenShotResponse, m::ScreenShotResponse>();
  request.template operator()<m::ElementScreenShotRequest, S::ElementScreenShot>();
  request.template operator()<m::WindowListRequest, S::WindowListRequest>();
  response.template operator()<R::WindowListResponse, m::WindowListResponse>();
  request.template operator()<m::WindowInfoRequest, S::WindowInfoRequest>();
  // Copied field by field because this Slot type does not derive from the message. Corners (100,
  // 50) and (900, 650) become X 100, Y 50, Width 800 and Height 600. A field added to both types
  // must be copied here too.
  Subscribe<R::WindowInfoResponse>(connections_, [this](const R::WindowInfoResponse& window) {
    m::WindowInfoResponse message;
    message.Success = window.Success;
    message.Title = window.Title;
    message.AppId = window.AppId;
    message.State = window.State;
    message.X = window.X1;
    message.Y = window.Y1;
    message.Width = window.X2 - window.X1;
    message.Height = window.Y2 - window.Y1;
    Emit(context_.event_bus, message);
  });
  request.template operator()<m::WindowMoveRequest, S::WindowMoveRequest>();
  request.template operator()<m::FindElementsRequest, S::FindElementsRequest>();
  response.template operator()<R::FindElementsResponse, m::FindElementsResponse>();
  request.template operator()<m::GetElementTextRequest, S::GetElementTextRequest>();
  response.template operator()<R::GetElementTextResponse, m::GetElementTextResponse>();
  request.template operator()<m::GetElementRectRequest, S::GetElementRectRequest>();
  response.template operator()<R::GetElementRectResponse, m::GetElementRectResponse>();
  request.template operator()<m::GetElementEnabledRequest, S::GetElementEnabledRequest>();
  response.template operator()<R::GetElementEnabledResponse, m::GetElementEnabledResponse>();
  request.template operator()<m::GetElementIsCheckedRequest, S::GetElementIsCheckedRequest>();
  response.template operator()<R::GetElementIsCheckedResponse, m::GetElementIsCheckedResponse>();
  request.template operator()<m::ElementListRequest, S::ElementListRequest>();
  response.template operator()<R::ElementListResponse, m::ElementListResponse>();
  request.template operator()<m::KillRequest, S::KillRequest>();
  request.template operator()<m::ActionChainsRequest, S::ActionChainsRequest>();
}

void UiTestingDriverController::OnAppActionRequest(const messages::AppActionRequest& request) {
  AnyValue params;
  try {
    // Params arrives as text and is parsed before the action is looked up, so bad params are
    // reported even when the name is unknown too.
    params = AnyValue::FromString(
        FromUtf8(BinaryStringView(request.Params.data(), request.Params.size())));
  } catch (const Exception& e) {
    messages::AppActionResponse response;
    response.Error =
        ToUtf8(Format(L"invalid params(%1%): %2%",
                      FromUtf8(BinaryStringView(request.Params.data(), request.Params.size())),
                      FormatExceptionForLog(e)));
    Emit(context_.event_bus, response);
    // Returning here keeps it to one answer per request: the action is not run after a parse
    // error.
    return;
  }
  // An unknown name comes back through the same responder, so it reaches the driver as an ordinary
  // error response.
  actions_.Run(request.Name, params, context_.logic_queue, context_.coroutine_stack,
               [this, alive = std::weak_ptr<int>(alive_)](AppActionResult&& result) {
                 // An action may end after the controller has gone.
                 if (!alive.expired()) OnAppActionDone(std::move(result));
               });
}

void UiTestingDriverController::OnAppActionDone(AppActionResult&& result) {
  messages::AppActionResponse response;
  // An error wins over data, so a response carries one or the other. With neither, both fields
  // keep their defaults, which is how an action without a value reports success.
  if (!result.Error.empty()) {
    response.Error = std::move(result.Error);
  } else if (result.Data.Type() != AnyValue::ValueType::Null) {
    response.Data = ToUtf8(result.Data.ToString());
  }
  // The connection's AppActionResponse subscription picks this up and writes it to the driver, or
  // drops it if none is connected by then.
  Emit(context_.event_bus, response);
}

}  // namespace quor::appcore
