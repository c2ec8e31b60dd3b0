// The window binder: each of its rows forwards its event with the payload, once; a request finds
// an answer only through the inspection controller; after the binder is gone nothing passes.
#include "uitest/window_binder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uitest/driver_controller.h"
#include "uitest/inspection_controller.h"
#include "uitest/tests/support/inspection_harness.h"

namespace quor::appcore {
namespace {

using Driver = UiTestingDriverController;
using Inspection = UiInspectionController;

// Checks the binder from the outside, through the event bus alone. `Row` listens for the outgoing
// event type, emits one incoming event with known fields, and requires that a single copy arrives
// with those fields unchanged. One test drives the whole table of pairs this way. Another sends
// the same query without and then with an inspection controller, and the last emits events before
// and after a binder's life. The binder is a member of the fixture, so it is destroyed, and its
// subscriptions cut, while the harness's bus still exists.
class WindowBinderTest : public uitest_testing::InspectionHarness {
 protected:
  // Emits `from` filled by `fill` and checks that `To` arrives once, as `check` wants it.
  template <class From, class To, class Fill, class Check>
  void Row(const char* name, Fill fill, Check check) {
    // The rows share one test body and often the same lambdas, so the row number in the trace is
    // what tells which pair failed.
    SCOPED_TRACE(name);
    int received = 0;
    // The callback holds `received` and `check` by reference, so the subscription must not outlast
    // this call.
    ScopedConnections seen(bus_);
    Subscribe<To>(seen, [&](const To& to) {
      ++received;
      check(to);
    });
    // Fields that `fill` leaves alone keep their default values, which lets a row also check that
    // something not given stays not given.
    From from{};
    fill(from);
    Emit(bus_, from);
    // Read straight after Emit, so the forwarding must happen inside the emission and not in a
    // queued task. The count also guards the checks themselves: with a missing row `check` would
    // never run and nothing else would fail. A pair bound twice would give 2.
    EXPECT_EQ(received, 1);
  }
  template <class From, class To>
  void EmptyRow(const char* name) {
    // For requests where no field is compared: arriving once is the whole test.
    Row<From, To>(name, [](From&) {}, [](const To&) {});
  }

  UiTestingDriverWindowBinder binder_{context_};
};

TEST_F(WindowBinderTest, EachRowForwardsItsPayloadOnce) {
  // Wildcards and Cyrillic letters together show that the path passes byte for byte and is not
  // interpreted on the way.
  const std::string path = "/Installer/**/Кнопка";
  // Generic lambdas, so that one pair serves the different record types that carry an ElementPath.
  auto fill_path = [&](auto& r) { r.ElementPath = path; };
  auto check_path = [&](const auto& r) { EXPECT_EQ(r.ElementPath, path); };
  Row<Driver::Signal::Click, Inspection::Slot::Click>("1", fill_path, check_path);
  // The two fields are joined and compared in one go; values that arrived in each other's place
  // would give another string and fail.
  Row<Driver::Signal::InputValue, Inspection::Slot::InputValue>(
      "2", [&](auto& r) { r.ElementPath = path, r.Value = "/opt/x"; },
      [&](const auto& r) { EXPECT_EQ(r.ElementPath + r.Value, path + "/opt/x"); });
  Row<Driver::Signal::Clear, Inspection::Slot::Clear>("3", fill_path, check_path);
  Row<Driver::Signal::ScreenShot, Inspection::Slot::ScreenShot>(
      "4", [](auto& r) { r.WindowPath = "/Installer"; },
      [](const auto& r) { EXPECT_EQ(r.WindowPath, "/Installer"); });
  Row<Driver::Signal::ElementScreenShot, Inspection::Slot::ElementScreenShot>("5", fill_path,
                                                                              check_path);
  // From here some rows run the other way: the inspection side's Signal becomes the driver's Slot.
  Row<Inspection::Signal::GenericResponse, Driver::Slot::GenericResponse>(
      "6", [](auto& r) { r.Success = true, r.Error = "e"; },
      [](const auto& r) { EXPECT_TRUE(r.Success && r.Error == "e"); });
  Row<Inspection::Signal::ScreenShotResponse, Driver::Slot::ScreenShotResponse>(
      "7", [](auto& r) { r.Base64Result = "iVBO", r.Error = "x"; },
      [](const auto& r) { EXPECT_EQ(r.Base64Result + r.Error, "iVBOx"); });
  Row<Driver::Signal::WindowInfoRequest, Inspection::Slot::WindowInfoRequest>(
      "8", [](auto& r) { r.Window = "/W"; }, [](const auto& r) { EXPECT_EQ(r.Window, "/W"); });
  Row<Inspection::Signal::WindowInfoResponse, Driver::Slot::WindowInfoResponse>(
      "9",
      [](auto& r) {
        // The corners (10, 20) and (110, 70) describe a window 100 wide and 50 high.
        r.Success = true, r.Title = "T", r.AppId = "A", r.X1 = 10, r.Y1 = 20, r.X2 = 110,
        r.Y2 = 70;
      },
      [](const auto& r) {
        // Two corners still: only the driver's own forwarding makes position and size.
        EXPECT_TRUE(r.Success && r.Title == "T" && r.AppId == "A");
        // 10 + 20 + 110 + 70 = 210. Had the binder turned the second corner into a size, the sum
        // would be 10 + 20 + 100 + 50 = 180, and X2 would read 100.
        EXPECT_EQ(r.X1 + r.Y1 + r.X2 + r.Y2, 210.0f);
        EXPECT_EQ(r.X2, 110.0f);
      });
  EmptyRow<Driver::Signal::WindowListRequest, Inspection::Slot::WindowListRequest>("10");
  Row<Inspection::Signal::WindowListResponse, Driver::Slot::WindowListResponse>(
      "11", [](auto& r) { r.Windows = {"/a", "/b"}; },
      [](const auto& r) { EXPECT_EQ(r.Windows, (std::vector<std::string>{"/a", "/b"})); });
  // Only some of the optional fields are filled, to tell a value from its absence.
  Row<Driver::Signal::WindowMoveRequest, Inspection::Slot::WindowMoveRequest>(
      "12", [](auto& r) { r.Window = "/W", r.X = 5, r.Height = 7, r.State = 2; },
      [](const auto& r) {
        EXPECT_EQ(r.Window, "/W");
        EXPECT_EQ(r.X, std::optional<float>(5));
        // Y and Width were not set and must arrive empty; a zero here would mean a real coordinate
        // or size.
        EXPECT_EQ(r.Y, std::nullopt);
        EXPECT_EQ(r.Width, std::nullopt);
        EXPECT_EQ(r.Height, std::optional<float>(7));
        EXPECT_EQ(r.State, std::optional<std::int32_t>(2));
      });
  Row<Driver::Signal::FindElementsRequest, Inspection::Slot::FindElementsRequest>(
      "13", [&](auto& r) { r.Query = path; }, [&](const auto& r) { EXPECT_EQ(r.Query, path); });
  Row<Inspection::Signal::FindElementsResponse, Driver::Slot::FindElementsResponse>(
      "14", [](auto& r) { r.Result = {"/x"}; },
      [](const auto& r) { EXPECT_EQ(r.Result, std::vector<std::string>{"/x"}); });
  Row<Driver::Signal::GetElementTextRequest, Inspection::Slot::GetElementTextRequest>(
      "15", fill_path, check_path);
  Row<Inspection::Signal::GetElementTextResponse, Driver::Slot::GetElementTextResponse>(
      "16", [](auto& r) { r.Text = "Да"; },
      [](const auto& r) { EXPECT_EQ(r.Text, std::optional<std::string>("Да")); });
  Row<Driver::Signal::GetElementRectRequest, Inspection::Slot::GetElementRectRequest>(
      "17", fill_path, check_path);
  // 20.5 has an exact binary form, so the float can be compared for equality.
  Row<Inspection::Signal::GetElementRectResponse, Driver::Slot::GetElementRectResponse>(
      "18", [](auto& r) { r.Rect = messages::ElementRect{10, 20.5f, 100, 30}; },
      [](const auto& r) {
        // ASSERT leaves the lambda when there is no rectangle, before the lines below would
        // dereference an empty optional.
        ASSERT_TRUE(r.Rect);
        EXPECT_EQ(r.Rect->Y, 20.5f);
        EXPECT_EQ(r.Rect->Height, 30.0f);
      });
  Row<Driver::Signal::GetElementEnabledRequest, Inspection::Slot::GetElementEnabledRequest>(
      "19", fill_path, check_path);
  // false is the telling value here: an optional that holds false must not turn into an empty one.
  Row<Inspection::Signal::GetElementEnabledResponse, Driver::Slot::GetElementEnabledResponse>(
      "20", [](auto& r) { r.Enabled = false; },
      [](const auto& r) { EXPECT_EQ(r.Enabled, std::optional<bool>(false)); });
  Row<Driver::Signal::GetElementIsCheckedRequest, Inspection::Slot::GetElementIsCheckedRequest>(
      "21", fill_path, check_path);
  Row<Inspection::Signal::GetElementIsCheckedResponse,
      Driver::Slot::GetElementIsCheckedResponse>(
      "22", [](auto& r) { r.IsChecked = true; },
      [](const auto& r) { EXPECT_EQ(r.IsChecked, std::optional<bool>(true)); });
  EmptyRow<Driver::Signal::ElementListRequest, Inspection::Slot::ElementListRequest>("23");
  Row<Inspection::Signal::ElementListResponse, Driver::Slot::ElementListResponse>(
      "24", [](auto& r) { r.ElementPaths = {"/", "/a"}; },
      [](const auto& r) { EXPECT_EQ(r.ElementPaths.size(), 2u); });
  EmptyRow<Driver::Signal::KillRequest, Inspection::Slot::KillRequest>("25");
  Row<Driver::Signal::ActionChainsRequest, Inspection::Slot::ActionChainsRequest>(
      "26",
      [](auto& r) {
        // A nested payload: a list of chains, each with a list of actions of different types. One
        // pointer action and one pause are enough to show that the types and their order survive
        // the copy.
        ActionChains chain;
        chain.actions.push_back(PointerInputAction{.origin = "/W/B", .x = 3});
        chain.actions.push_back(PauseAction{250});
        r.Actions = {chain};
      },
      [](const auto& r) {
        // Both sizes are asserted before the indexing below, which has no bounds check.
        ASSERT_EQ(r.Actions.size(), 1u);
        ASSERT_EQ(r.Actions[0].actions.size(), 2u);
        // std::get throws when the variant holds another type, so this line also checks that the
        // pointer action is still the first.
        const auto& pointer = std::get<PointerInputAction>(r.Actions[0].actions[0]);
        EXPECT_EQ(pointer.origin, "/W/B");
        EXPECT_EQ(pointer.x, 3);
        EXPECT_EQ(std::get<PauseAction>(r.Actions[0].actions[1]).duration, 250);
      });
}

// Unlike the rows above, this goes the whole way round: driver request, binder, inspection
// controller, its response, binder, driver Slot. The same request is sent twice, and only the
// presence of the controller differs.
TEST_F(WindowBinderTest, ARequestIsAnsweredThroughTheControllerOnlyWhileBothLive) {
  Add("/Installer/Button").itemId = 7;
  std::vector<std::string> driver_answers;
  ScopedConnections seen(bus_);
  Subscribe<Driver::Slot::FindElementsResponse>(seen, [&](const auto& r) {
    // An answer with no elements is recorded as "(none)", so it can't be mistaken for no answer,
    // and front() is not called on an empty list.
    driver_answers.push_back(r.Result.empty() ? "(none)" : r.Result.front());
  });
  // No controller: forwarded all the same, and nothing answers.
  Emit(bus_, Driver::Signal::FindElementsRequest{{"/**/Button"}});
  Drain();
  EXPECT_TRUE(driver_answers.empty());

  MakeController();
  Emit(bus_, Driver::Signal::FindElementsRequest{{"/**/Button"}});
  // The answer may come after Emit has returned, so the test waits for it, and stops here if it
  // does not come.
  ASSERT_TRUE(RunUntil([&] { return !driver_answers.empty(); }));
  // Comparing the whole list also shows that there is just one answer so far, and that the
  // wildcard query came back as the element's full path.
  EXPECT_EQ(driver_answers, std::vector<std::string>{"/Installer/Button"});
}

// Stands outside the fixture because the binder's end has to fall in the middle of the test, while
// the bus and the listeners live on.
TEST(WindowBinderLifetimeTest, AfterItIsDestroyedNothingPasses) {
  EventBus bus;
  // A null holder will do: the binder takes nothing but the event bus from the context.
  task_queue::TaskQueueSystem* holder = nullptr;
  CoroutineStack stack;
  task_queue::TaskQueueSystem queue;
  int requests = 0;
  int responses = 0;
  ScopedConnections seen(bus);
  Subscribe<Inspection::Slot::KillRequest>(seen, [&](const auto&) { ++requests; });
  Subscribe<Driver::Slot::GenericResponse>(seen, [&](const auto&) { ++responses; });
  {
    UiTestingDriverWindowBinder binder({bus, holder, stack, queue});
    // One event for each direction, with the binder alive.
    Emit(bus, Driver::Signal::KillRequest{});
    Emit(bus, Inspection::Signal::GenericResponse{{true, ""}});
  }
  // The same two events once more, now that the scope has ended the binder.
  Emit(bus, Driver::Signal::KillRequest{});
  Emit(bus, Inspection::Signal::GenericResponse{{true, ""}});
  // 1 comes from the first pair of events. 0 would mean that nothing was forwarded at all, 2 that
  // a subscription outlived its binder.
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(responses, 1);
}

}  // namespace
}  // namespace quor::appcore
