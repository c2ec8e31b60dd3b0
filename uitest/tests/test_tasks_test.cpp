// The UI-inspection controller's test tasks headless: each request answered once through its
// Signal, in the order tests allow; the wait's redraw ticker and time limit on the controller's
// clock; one test at a time; Kill; and nothing after the controller is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "uitest/inspection_controller.h"
#include "uitest/tests/support/inspection_harness.h"

namespace quor::appcore {
namespace {

using namespace std::chrono_literals;
using Answers = std::vector<std::string>;

class InspectionTestTasksTest : public uitest_testing::InspectionHarness {
 protected:
  void SetUp() override {
    InspectionHarness::SetUp();
    ui::ElementState& window = Add("/Installer");
    window.isWindow = true;
    window.itemId = 11;
    Add("/Installer/Button").itemId = 7;
    tests_.window_info = TestItemInfo{10, 20, 100, 50, 0};
    tests_.waiting = true;
    Subscribe<Events::System::RedrawUiEvent>(connections_, [this](const auto&) { ++redraws_; });
  }
  std::size_t redraws_ = 0;
};

TEST_F(InspectionTestTasksTest, AFindDuringARunningClickIsAnsweredFirst) {
  MakeController();
  Emit(bus_, Slot::Click{{"/Installer/Button"}});
  EXPECT_TRUE(answers_.empty()) << "answered inside the event";
  ASSERT_TRUE(RunUntil([this] { return tests_.Running(); }));
  Emit(bus_, Slot::FindElementsRequest{{"/**/Button"}});
  Drain();
  EXPECT_EQ(answers_, (Answers{"found /Installer/Button"}));
  tests_.Finish();
  ASSERT_TRUE(RunUntil([this] { return answers_.size() == 2; }));
  EXPECT_EQ(answers_.back(), "generic true ''");
}

TEST_F(InspectionTestTasksTest, AClickDuringAMoveIsRefusedAndTheMoveAnsweredAfter) {
  MakeController();
  messages::WindowMoveRequest move{"/Installer", 50, {}, {}, {}, {}};
  Emit(bus_, Slot::WindowMoveRequest{move});
  // The move's first test: reading the window's information.
  ASSERT_TRUE(RunUntil([this] { return tests_.Running(); }));
  Emit(bus_, Slot::Click{{"/Installer/Button"}});
  ASSERT_TRUE(RunUntil([this] { return !answers_.empty(); }));
  EXPECT_EQ(answers_, (Answers{"generic false 'Test is already running'"}));
  EXPECT_EQ(Log().Count(L"ERROR <Coroutine::OnException> TestTask: CO_ERROR EXCEPTION: Test is "
                        L"already running"),
            1u);
  // Its tests one after another: info, info again, the move.
  for (std::size_t test = 1; test <= 3; ++test) {
    ASSERT_TRUE(RunUntil([&] { return tests_.Running() && tests_.calls.size() == test; }))
        << test;
    tests_.Finish();
  }
  ASSERT_TRUE(RunUntil([this] { return answers_.size() == 2; }));
  EXPECT_EQ(answers_.back(), "generic true ''");
  EXPECT_EQ(tests_.calls.back(), "move /Installer #11 50,20");
}

TEST_F(InspectionTestTasksTest, KillAnswersThenEndsTheApplicationWithZero) {
  MakeController();
  Emit(bus_, Slot::KillRequest{});
  ASSERT_TRUE(RunUntil([this] { return answers_.size() == 2; }));
  EXPECT_EQ(answers_, (Answers{"generic true ''", "exit 0"}));
}

// By the controller's clock: a frame 40 ms after the wait began and every 40 ms after that.
TEST_F(InspectionTestTasksTest, TheWaitAsksForAFrameEvery40MsAndNoneAfterTheTest) {
  MakeController();
  Emit(bus_, Slot::Click{{"/Installer/Button"}});
  ASSERT_TRUE(RunUntil([this] { return tests_.Running(); }));
  Drain();
  EXPECT_EQ(redraws_, 0u);
  for (std::size_t redraw = 1; redraw <= 3; ++redraw) {
    Advance(39ms);
    EXPECT_EQ(redraws_, redraw - 1) << redraw;
    Advance(1ms);
    EXPECT_EQ(redraws_, redraw) << redraw;
  }
  tests_.Finish();
  ASSERT_TRUE(RunUntil([this] { return answers_.size() == 1; }));
  const std::size_t after = redraws_;
  Advance(1s);
  EXPECT_EQ(redraws_, after);
}

TEST_F(InspectionTestTasksTest, AnotherTestsCompletionDoesNotEndTheWait) {
  MakeController();
  Emit(bus_, Slot::Click{{"/Installer/Button"}});
  ASSERT_TRUE(RunUntil([this] { return tests_.Running(); }));
  tests_.Finish(99);
  Advance(1s);
  EXPECT_TRUE(answers_.empty());
  tests_.Finish();
  ASSERT_TRUE(RunUntil([this] { return answers_.size() == 1; }));
}

// Thirty seconds by the controller's clock.
TEST_F(InspectionTestTasksTest, ATestThatNeverEndsIsAbortedAndAnsweredAtTheLimit) {
  MakeController();
  Emit(bus_, Slot::ScreenShot{{"/Installer"}});
  ASSERT_TRUE(RunUntil([this] { return tests_.Running(); }));
  Advance(30s - 1ms);
  EXPECT_TRUE(answers_.empty());
  EXPECT_FALSE(tests_.aborted);
  Advance(1ms);
  EXPECT_EQ(answers_, (Answers{"screenshot 0 'Test timed out'"}));
  EXPECT_TRUE(tests_.aborted);
  EXPECT_FALSE(tests_.Running());
  // The next request is served as usual.
  tests_.waiting = false;
  Emit(bus_, Slot::Click{{"/Installer/Button"}});
  ASSERT_TRUE(RunUntil([this] { return answers_.size() == 2; }));
  EXPECT_EQ(answers_.back(), "generic true ''");
}

TEST_F(InspectionTestTasksTest, ALookupFailureAnswersItsKindsEmptyFailure) {
  MakeController();
  tests_.waiting = false;
  Emit(bus_, Slot::WindowInfoRequest{{"/Nowhere"}});
  Emit(bus_, Slot::FindElementsRequest{{"/Nowhere"}});
  Emit(bus_, Slot::ElementScreenShot{{"/Nowhere"}});
  ASSERT_TRUE(RunUntil([this] { return answers_.size() == 3; }));
  EXPECT_EQ(answers_, (Answers{"window false", "found",
                               "screenshot 0 'Window not found or does not have id'"}));
}

TEST_F(InspectionTestTasksTest, AfterTheControllerIsGoneNothingAnswersOrWaits) {
  MakeController();
  Emit(bus_, Slot::Click{{"/Installer/Button"}});
  ASSERT_TRUE(RunUntil([this] { return tests_.Running(); }));
  // Queued, never started.
  Emit(bus_, Slot::FindElementsRequest{{"/**/Button"}});
  controller_.reset();
  Drain();
  EXPECT_FALSE(tests_.Running());
  tests_.Finish();
  Emit(bus_, Slot::KillRequest{});
  const std::size_t redraws = redraws_;
  Advance(1min);
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(redraws_, redraws);
}

}  // namespace
}  // namespace quor::appcore
