// The UI-inspection side of UI testing: answers the driver's element, input and window requests
// from the element tree and through the GUI context's interface test context. Each request comes
// as a Slot event and runs as a "TestTask" coroutine on the logic queue, which may wait for the
// test it started while the window keeps drawing; its answer goes out as the matching Signal
// event. Every request is answered, a failing one with its kind's failure.
//   UiInspectionController inspection(context, gui.TestContext(), gui, gui.Root(), L"app");
//   Emit(bus, UiInspectionController::Slot::Click{{"/Installer/**/InstallButton"}});
//   // ... later: UiInspectionController::Signal::GenericResponse{{true, ""}}
// Everything runs on the logic thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/framework/application.h"
#include "appcore/framework/controller.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "appcore/graphics/image.h"
#include "uitest/messages.h"
#include "uitest/window_info_record.h"

namespace quor::appcore {

class CoroutineTask;
class Element;
class GUIContext;
class IInterfaceTestContext;
namespace ui {
struct ElementState;
}  // namespace ui

// The interface test context's current test has finished; `sequence` is the test's number.
struct TestCompleted {
  std::uint64_t sequence = 0;
};

// The PNG file of the image, in Base64 with a line feed between 72-character lines.
std::string EncodeScreenshot(const ImageByteArray& image);

class UiInspectionController : public IController {
 public:
  struct Slot {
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
  struct Signal {
    struct GenericResponse : messages::GenericResponse {};
    struct ScreenShotResponse : messages::ScreenShotResponse {};
    struct WindowListResponse : messages::WindowListResponse {};
    // The window's rectangle as two corners.
    struct WindowInfoResponse : WindowInfoRecord {};
    struct FindElementsResponse : messages::FindElementsResponse {};
    struct GetElementTextResponse : messages::GetElementTextResponse {};
    struct GetElementRectResponse : messages::GetElementRectResponse {};
    struct GetElementEnabledResponse : messages::GetElementEnabledResponse {};
    struct GetElementIsCheckedResponse : messages::GetElementIsCheckedResponse {};
    struct ElementListResponse : messages::ElementListResponse {};
  };

  // The test context, GUI context, root element and clock must outlive the controller. The test
  // wait's redraws (every 40 ms) and limit (30 s) are timed by the clock (a test's own moves only
  // when told).
  UiInspectionController(const AppContext& context, IInterfaceTestContext& tests, GUIContext& gui,
                         Element& root, std::wstring app_id,
                         const task_queue::ITaskClock& clock = task_queue::SteadyTaskClock());
  // Stops the redraw ticker and every test task still queued or waiting: they answer nothing.
  ~UiInspectionController() override;
  UiInspectionController(const UiInspectionController&) = delete;
  UiInspectionController& operator=(const UiInspectionController&) = delete;

  // ---- the operations, one per request kind; logic thread, inside a test task -------------
  messages::GenericResponse Click(const messages::ClickRequest& request);
  messages::GenericResponse InputValue(const messages::InputValueRequest& request);
  messages::GenericResponse Clear(const messages::ClearRequest& request);
  messages::ScreenShotResponse ScreenShot(const messages::ScreenShotRequest& request);
  messages::ScreenShotResponse ElementScreenShot(const messages::ElementScreenShotRequest& request);
  messages::WindowListResponse WindowList();
  WindowInfoRecord WindowInfo(const messages::WindowInfoRequest& request);
  WindowInfoRecord GetWindowInfo(Element& window);
  messages::GenericResponse WindowMove(const messages::WindowMoveRequest& request);
  messages::FindElementsResponse FindElements(const messages::FindElementsRequest& request);
  messages::GetElementTextResponse GetElementText(const messages::GetElementTextRequest& request);
  // In screen pixels: the element's toolkit rectangle mapped as the window's last frame was.
  messages::GetElementRectResponse GetElementRect(const messages::GetElementRectRequest& request);
  messages::GetElementEnabledResponse GetElementEnabled(
      const messages::GetElementEnabledRequest& request);
  messages::GetElementIsCheckedResponse GetElementIsChecked(
      const messages::GetElementIsCheckedRequest& request);
  messages::ElementListResponse ElementList();
  // Answers at once and posts the exit with code 0.
  messages::GenericResponse Kill();
  messages::GenericResponse ActionChains(const messages::ActionChainsRequest& request);

  // ---- look-ups ------------------------------------------------------------------------------
  // The element the path designates (up to its first NUL), or null. Logs nothing.
  Element* FindElement(std::string_view path);
  // The element's state Id; none (logged) without element, state or Id.
  std::optional<std::uint32_t> GetElementId(std::string_view path);
  // Asks the window thread to show and focus the native window of the element's nearest window
  // ancestor; false when there is none to ask for. Logs nothing.
  bool FocusElementWindow(std::string_view path);

 private:
  template <class SlotEvent, class SignalEvent, class Operation>
  void SubscribeRequest(Operation operation);
  template <class SignalEvent, class Work>
  void PostTestTask(Work work);
  // Suspends the test task until the running test reports completion, keeping the window
  // drawing; throws "Test timed out" (after aborting the test) when the limit passes first.
  void WaitForTest();
  // The state of the element the path designates; null, logged under `scope`, without element or
  // state.
  const ui::ElementState* FindElementState(const char* scope, std::string_view path);

  GUIContext& gui_;
  AppContext context_;
  ScopedConnections connections_;
  IInterfaceTestContext& tests_;
  Element& root_;
  std::string app_id_;
  const task_queue::ITaskClock& clock_;
  // The redraw ticker of the test wait that runs now.
  std::shared_ptr<task_queue::PeriodicTask> ticker_;
  // Test tasks not yet finished, cancelled with the controller.
  std::vector<std::weak_ptr<CoroutineTask>> tasks_;
  // Tasks and callbacks posted by the controller act only while it lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quor::appcore
