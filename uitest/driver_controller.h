// The installer's end of the UI-testing protocol: a WebSocket client of the outside driver on
// 127.0.0.1, trying again every second until a connection opens and starting over when it closes.
// Requests read from the driver are re-emitted as Signal events for the inspection side; its
// Slot events come back as response messages, which are written to the driver. Application
// actions are run here. Everything runs on the logic thread.
//   AppActionRegistry actions("app");
//   UiTestingDriverController driver(context, actions, UiTestingDriverToken::Generate());
//   Subscribe<UiTestingDriverController::Signal::Click>(connections, [&](const auto& click) {
//     Emit(bus, UiTestingDriverController::Slot::GenericResponse{{true, ""}});
//   });
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "appcore/framework/application.h"
#include "appcore/framework/controller.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "uitest/app_actions.h"
#include "uitest/driver_auth.h"
#include "uitest/messages.h"
#include "uitest/serialization_error.h"
#include "uitest/window_info_record.h"

namespace quor::appcore {

class UiTestingDriverConnection;

class UiTestingDriverController : public IController {
 public:
  // The driver's requests, as the inspection side receives them.
  struct Signal {
    struct Click : messages::ClickRequest {};
    struct InputValue : messages::InputValueRequest {};
    struct Clear : messages::ClearRequest {};
    struct ScreenShot : messages::ScreenShotRequest {};
    struct ElementScreenShot : messages::ElementScreenShotRequest {};
    struct WindowListRequest : messages::WindowListRequest {};
    struct WindowInfoRequest : messages::WindowInfoRequest {};
    struct WindowMoveRequest : messages::WindowMoveRequest {};
    struct FindElementsRequest : messages::FindElementsRequest {};
    struct GetElementTextRequest : messages::GetElementTextRequest {};
    struct GetElementRectRequest : messages::GetElementRectRequest {};
    struct GetElementEnabledRequest : messages::GetElementEnabledRequest {};
    struct GetElementIsCheckedRequest : messages::GetElementIsCheckedRequest {};
    struct ElementListRequest : messages::ElementListRequest {};
    struct KillRequest : messages::KillRequest {};
    struct ActionChainsRequest : messages::ActionChainsRequest {};
  };
  // The inspection side's answers, sent to the driver as the response messages.
  struct Slot {
    struct GenericResponse : messages::GenericResponse {};
    struct ScreenShotResponse : messages::ScreenShotResponse {};
    struct WindowListResponse : messages::WindowListResponse {};
    // The window's rectangle as two corners; the driver gets position and size.
    struct WindowInfoResponse : WindowInfoRecord {};
    struct FindElementsResponse : messages::FindElementsResponse {};
    struct GetElementTextResponse : messages::GetElementTextResponse {};
    struct GetElementRectResponse : messages::GetElementRectResponse {};
    struct GetElementEnabledResponse : messages::GetElementEnabledResponse {};
    struct GetElementIsCheckedResponse : messages::GetElementIsCheckedResponse {};
    struct ElementListResponse : messages::ElementListResponse {};
  };

  // Starts trying the driver's address one retry period (a second) from now, and again every
  // period while no driver is connected, by the clock given (a test's own moves only when the
  // test moves it and wakes the logic queue). Only a driver that proves it knows the token is
  // served.
  UiTestingDriverController(const AppContext& context, AppActionRegistry& actions,
                            UiTestingDriverToken token,
                            const task_queue::ITaskClock& clock = task_queue::SteadyTaskClock(),
                            std::chrono::nanoseconds retry_period = std::chrono::seconds(1));
  ~UiTestingDriverController() override;

 private:
  void Forward();
  void OnAppActionRequest(const messages::AppActionRequest& request);
  void OnAppActionDone(AppActionResult&& result);

  AppContext context_;
  AppActionRegistry& actions_;
  ScopedConnections connections_;
  std::unique_ptr<UiTestingDriverConnection> connection_;
  // Actions still running answer only while the controller lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quor::appcore
