// The UI-inspection controller's test tasks: each request runs as a "TestTask" coroutine on the
// logic queue and ends in exactly one response; a test wait keeps the window drawing and ends on
// its own test's completion or at the time limit; Kill ends the application after its answer.
#include <atomic>
#include <exception>
#include <stdexcept>
#include <utility>

#include "appcore/framework/coroutine_task.h"
#include "appcore/framework/event_awaiter.h"
#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/graphics/interface_test_context.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "uitest/inspection_controller.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kRedrawPeriod = 40ms;
// How long a test wait lasts before the test is aborted.
constexpr std::chrono::nanoseconds kTestWaitLimit = 30s;

// What a request answers when its operation failed with `error`: the kinds with an error text
// carry it, the others answer with nothing found.
template <class Response>
Response FailureOf(const std::string& error) {
  Response response{};
  if constexpr (requires(Response & r) { r.Error; }) response.Error = error;
  return response;
}

}  // namespace

UiInspectionController::UiInspectionController(const AppContext& context,
                                               IInterfaceTestContext& tests, GUIContext& gui,
                                               Element& root, std::wstring app_id,
                                               const task_queue::ITaskClock& clock)
    : gui_(gui),
      context_(context),
      connections_(context.event_bus),
      tests_(tests),
      root_(root),
      app_id_(ToUtf8(app_id)),
      clock_(clock) {
  // Both may outlive the controller in the test context: they act only while it lives. The
  // completion is emitted on the logic thread, whichever thread reports it.
  std::weak_ptr<int> alive = alive_;
  EventBus& bus = context_.event_bus;
  task_queue::TaskQueueSystem& queue = context_.logic_queue;
  tests_.SetTestFinishedCallback([alive, &bus, &queue](std::uint64_t sequence) {
    queue.Post([alive, &bus, sequence] {
      if (!alive.expired()) Emit(bus, TestCompleted{sequence});
    });
  });
  tests_.SetTestWaitFunction([this, alive] {
    if (!alive.expired()) WaitForTest();
  });

  using S = Slot;
  using R = Signal;
  using C = UiInspectionController;
  SubscribeRequest<S::Click, R::GenericResponse>(
      [](C& c, const S::Click& r) { return c.Click(r); });
  SubscribeRequest<S::InputValue, R::GenericResponse>(
      [](C& c, const S::InputValue& r) { return c.InputValue(r); });
  SubscribeRequest<S::Clear, R::GenericResponse>(
      [](C& c, const S::Clear& r) { return c.Clear(r); });
  SubscribeRequest<S::ScreenShot, R::ScreenShotResponse>(
      [](C& c, const S::ScreenShot& r) { return c.ScreenShot(r); });
  SubscribeRequest<S::ElementScreenShot, R::ScreenShotResponse>(
      [](C& c, const S::ElementScreenShot& r) { return c.ElementScreenShot(r); });
  SubscribeRequest<S::WindowListRequest, R::WindowListResponse>(
      [](C& c, const S::WindowListRequest&) { return c.WindowList(); });
  SubscribeRequest<S::WindowInfoRequest, R::WindowInfoResponse>(
      [](C& c, const S::WindowInfoRequest& r) { return c.WindowInfo(r); });
  SubscribeRequest<S::WindowMoveRequest, R::GenericResponse>(
      [](C& c, const S::WindowMoveRequest& r) { return c.WindowMove(r); });
  SubscribeRequest<S::FindElementsRequest, R::FindElementsResponse>(
      [](C& c, const S::FindElementsRequest& r) { return c.FindElements(r); });
  SubscribeRequest<S::GetElementTextRequest, R::GetElementTextResponse>(
      [](C& c, const S::GetElementTextRequest& r) { return c.GetElementText(r); });
  SubscribeRequest<S::GetElementRectRequest, R::GetElementRectResponse>(
      [](C& c, const S::GetElementRectRequest& r) { return c.GetElementRect(r); });
  SubscribeRequest<S::GetElementEnabledRequest, R::GetElementEnabledResponse>(
      [](C& c, const S::GetElementEnabledRequest& r) { return c.GetElementEnabled(r); });
  SubscribeRequest<S::GetElementIsCheckedRequest, R::GetElementIsCheckedResponse>(
      [](C& c, const S::GetElementIsCheckedRequest& r) { return c.GetElementIsChecked(r); });
  SubscribeRequest<S::ElementListRequest, R::ElementListResponse>(
      [](C& c, const S::ElementListRequest&) { return c.ElementList(); });
  SubscribeRequest<S::KillRequest, R::GenericResponse>(
      [](C& c, const S::KillRequest&) { return c.Kill(); });
  SubscribeRequest<S::ActionChainsRequest, R::GenericResponse>(
      [](C& c, const S::ActionChainsRequest& r) { return c.ActionChains(r); });
}

template <class SlotEvent, class SignalEvent, class Operation>
void UiInspectionController::SubscribeRequest(Operation operation) {
  Subscribe<SlotEvent>(connections_, [this, operation](const SlotEvent& request) {
    PostTestTask<SignalEvent>([this, operation, request] { return operation(*this, request); });
  });
}

template <class SignalEvent, class Work>
void UiInspectionController::PostTestTask(Work work) {
  std::weak_ptr<int> alive = alive_;
  auto task = std::make_shared<CoroutineTask>(
      [this, alive, work = std::move(work)]() mutable {
        if (alive.expired()) return;
        SignalEvent event{};
        try {
          static_cast<decltype(work())&>(event) = work();
        } catch (const std::exception& e) {
          if (IsCoroutineUnwinding()) throw;
          generic::logging::Log(GenericLogLevel::kError,
                                Format(L"%1%: CO_ERROR EXCEPTION: %2%", L"TestTask", e),
                                "Coroutine::OnException");
          static_cast<decltype(work())&>(event) = FailureOf<decltype(work())>(e.what());
        }
        Emit(context_.event_bus, event);
      },
      context_.coroutine_stack, L"TestTask", context_.logic_queue);
  std::erase_if(tasks_, [](const std::weak_ptr<CoroutineTask>& held) { return held.expired(); });
  tasks_.push_back(task);
  context_.logic_queue.Post(task);
}

void UiInspectionController::WaitForTest() {
  // A completion of another test (one that ended after its wait gave up) is not this one's.
  const std::optional<std::uint64_t> expected = tests_.RunningTestSequence();
  EventCoAwaiterImpl awaiter(context_.coroutine_stack, context_.event_bus);
  bool completed = false;
  bool timed_out = false;
  awaiter.SetSubscribeFunction([&] {
    Subscribe<TestCompleted>(*awaiter.Subscriptions(), [&](const TestCompleted& done) {
      if (completed || timed_out || (expected && done.sequence != *expected)) return;
      completed = true;
      awaiter.OnEvent(TypeName<TestCompleted>());
    });
  });
  awaiter.Subscribe();

  task_queue::TaskQueueSystem& queue = context_.logic_queue;
  EventBus& bus = context_.event_bus;
  auto ticker = std::make_shared<task_queue::PeriodicTask>(
      [&queue, &bus] { queue.Post([&bus] { Emit(bus, Events::System::RedrawUiEvent{}); }); },
      kRedrawPeriod, false, false, clock_);
  auto limit = std::make_shared<task_queue::PeriodicTask>(
      [&] {
        if (completed || timed_out) return;
        timed_out = true;
        awaiter.OnEvent("the test wait's limit");
      },
      kTestWaitLimit, false, false, clock_);
  // Both stop with the wait, also when the task is unwound.
  struct StopTimers {
    ~StopTimers() {
      ticker->Cancel();
      limit->Cancel();
      // An unwound wait may outlive its controller.
      if (!alive.expired() && slot == ticker) slot.reset();
    }
    std::shared_ptr<task_queue::PeriodicTask>& ticker;
    std::shared_ptr<task_queue::PeriodicTask>& limit;
    std::shared_ptr<task_queue::PeriodicTask>& slot;
    std::weak_ptr<int> alive;
  } stop{ticker, limit, ticker_, alive_};
  ticker_ = ticker;
  queue.Post(ticker);
  queue.Post(limit);

  awaiter.Await("TestCompleted");
  if (timed_out) {
    tests_.AbortTest();
    throw std::runtime_error("Test timed out");
  }
}

messages::GenericResponse UiInspectionController::Kill() {
  std::weak_ptr<int> alive = alive_;
  EventBus& bus = context_.event_bus;
  context_.logic_queue.Post([alive, &bus] {
    if (!alive.expired()) Emit(bus, Events::System::Exit{0});
  });
  return {true, ""};
}

}  // namespace quor::appcore
