// The UI-inspection controller's test tasks headless: each request answered once through its
// Signal, in the order tests allow; the wait's redraw ticker; one test at a time; the time limit;
// Kill; and nothing after the controller is gone.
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
using Clock = std::chrono::steady_clock;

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
    Subscribe<Events::System::RedrawUiEvent>(connections_, [this](const auto&) {
      redraws_.push_back(Clock::now());
    });
  }
  void TearDown() override {
    UiInspectionController::SetTestWaitLimitForTesting(30s);
    InspectionHarness::TearDown();
  }

  std::vector<Clock::time_point> redraws_;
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

TEST_F(InspectionTestTasksTest, TheWaitAsksForAFrameEvery40MsAndNoneAfterTheTest) {
  MakeController();
  // Taken before the request: the wait begins later, however late the test sees it running.
  const Clock::time_point begun = Clock::now();
  Emit(bus_, Slot::Click{{"/Installer/Button"}});
  ASSERT_TRUE(RunUntil([this] { return tests_.Running(); }));
  ASSERT_TRUE(RunUntil([this] { return redraws_.size() >= 3; }));
  // Each redraw is its own task after the ticker's run: a few milliseconds either way.
  EXPECT_GE(redraws_.front() - begun, 35ms);
  EXPECT_GE(redraws_[1] - redraws_[0], 30ms);
  EXPECT_GE(redraws_[2] - redraws_[0], 75ms);
  tests_.Finish();
  ASSERT_TRUE(RunUntil([this] { return answers_.size() == 1; }));
  const std::size_t after = redraws_.size();
  const Clock::time_point quiet = Clock::now() + 150ms;
  RunUntil([&] { return Clock::now() > quiet; });
  EXPECT_EQ(redraws_.size(), after);
}

TEST_F(InspectionTestTasksTest, AnotherTestsCompletionDoesNotEndTheWait) {
  MakeController();
  Emit(bus_, Slot::Click{{"/Installer/Button"}});
  ASSERT_TRUE(RunUntil([this] { return tests_.Running(); }));
  tests_.Finish(99);
  const Clock::time_point quiet = Clock::now() + 100ms;
  RunUntil([&] { return Clock::now() > quiet; });
  EXPECT_TRUE(answers_.empty());
  tests_.Finish();
  ASSERT_TRUE(RunUntil([this] { return answers_.size() == 1; }));
}

TEST_F(InspectionTestTasksTest, ATestThatNeverEndsIsAbortedAndAnsweredAtTheLimit) {
  UiInspectionController::SetTestWaitLimitForTesting(200ms);
  MakeController();
  Emit(bus_, Slot::ScreenShot{{"/Installer"}});
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(RunUntil([this] { return answers_.size() == 1; }));
  EXPECT_GE(Clock::now() - sent, 190ms);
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
  const std::size_t redraws = redraws_.size();
  const Clock::time_point quiet = Clock::now() + 120ms;
  RunUntil([&] { return Clock::now() > quiet; });
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(redraws_.size(), redraws);
}

}  // namespace
}  // namespace quor::appcore
