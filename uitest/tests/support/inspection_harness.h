// The UI-inspection controller headless: a logic queue drained by the test's own thread, a null
// GUI context, a hand-made element tree and the scripted test context; responses recorded in
// order as text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/coroutine.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/events.h"
#include "appcore/framework/task_queue.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/framework/tests/support/manual_task_clock.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/gui_context_null.h"
#include "uitest/inspection_controller.h"
#include "uitest/tests/support/scripted_test_context.h"

namespace quor::appcore::uitest_testing {

class InspectionHarness : public testing::LogCaptureTest {
 protected:
  using Slot = UiInspectionController::Slot;
  using Signal = UiInspectionController::Signal;

  void SetUp() override {
    LogCaptureTest::SetUp();
    ASSERT_TRUE(gui_);
    Record<Signal::GenericResponse>([](const Signal::GenericResponse& r) {
      return "generic " + std::string(r.Success ? "true" : "false") + " '" + r.Error + "'";
    });
    Record<Signal::ScreenShotResponse>([](const Signal::ScreenShotResponse& r) {
      return "screenshot " + std::to_string(r.Base64Result.size()) + " '" + r.Error + "'";
    });
    Record<Signal::FindElementsResponse>([](const Signal::FindElementsResponse& r) {
      std::string text = "found";
      for (const std::string& path : r.Result) text += " " + path;
      return text;
    });
    Record<Signal::WindowInfoResponse>([](const Signal::WindowInfoResponse& r) {
      return "window " + std::string(r.Success ? "true" : "false");
    });
    Record<Events::System::Exit>(
        [](const Events::System::Exit& e) { return "exit " + std::to_string(e.code); });
  }

  void TearDown() override {
    controller_.reset();
    Drain();
    LogCaptureTest::TearDown();
  }

  template <class E, class F>
  void Record(F describe) {
    Subscribe<E>(connections_, [this, describe](const E& e) { answers_.push_back(describe(e)); });
  }

  void MakeController(std::wstring app_id = L"org.example.app") {
    controller_ = std::make_unique<UiInspectionController>(context_, tests_, *gui_, root_,
                                                           std::move(app_id), clock_);
  }
  // Moves the controller's clock, then drains the queue.
  void Advance(std::chrono::nanoseconds by) {
    clock_.Advance(by);
    Drain();
  }

  // Runs the logic queue until it has nothing ready (and at least once).
  void Drain() {
    for (int i = 0; i < 20; ++i) queue_.ProcessTasks();
  }
  // Runs the logic queue until the condition holds or the time is up.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      queue_.ProcessTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The element at the path under the root, stamped with the frame (levels above it made with
  // it when missing), with a state.
  ui::ElementState& Add(const std::string& path, std::uint64_t frame = 5) {
    Element* element = &root_;
    std::size_t start = 1;
    while (start < path.size()) {
      const std::size_t end = path.find('/', start);
      const std::string name =
          path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (end == std::string::npos) {
        element = &element->GetChild(name, frame);
        break;
      }
      // Levels above keep the frame they have.
      Element* above = element->FindChild(name);
      element = above != nullptr ? above : &element->GetChild(name, frame);
      start = end + 1;
    }
    return ui::ControlStateMap::TryEmplace(*element);
  }

  EventBus bus_;
  task_queue::TaskQueueSystem* queue_holder_ = nullptr;
  CoroutineStack stack_;
  task_queue::TaskQueueSystem queue_;
  AppContext context_{bus_, queue_holder_, stack_, queue_};
  ScopedConnections connections_{bus_};
  std::optional<GUIContext> gui_ = GuiContextNull::Create({});
  // The root as drawn in frame 5: elements of earlier frames are stale.
  Element holder_{"holder"};
  Element& root_ = holder_.GetChild("/", 5);
  ScriptedTestContext tests_;
  testing::ManualTaskClock clock_;
  std::unique_ptr<UiInspectionController> controller_;
  std::vector<std::string> answers_;
};

}  // namespace quor::appcore::uitest_testing
