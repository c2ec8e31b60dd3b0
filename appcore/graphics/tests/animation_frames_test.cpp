// Animated frames and the redraw ticker that runs only while they come: counted runs and redraw
// requests, and the text input's blinking caret noting its frames.
#include "appcore/graphics/animation_frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "appcore/framework/events.h"
#include "appcore/framework/tests/support/manual_task_clock.h"
#include "appcore/graphics/tests/text_input_test_support.h"
#include "appcore/graphics/text_input.h"

namespace quor::appcore {
namespace {

class AnimationTickerTest : public ::testing::Test {
 protected:
  AnimationTickerTest() {
    Subscribe<Events::System::RedrawUiEvent>(
        watch_, [this](const Events::System::RedrawUiEvent&) { ++redraws_; });
  }

  // One run of the running task, as the queue makes it when it is due, then the queue's work.
  void Tick(AnimationTicker& ticker) {
    ASSERT_NE(ticker.Task(), nullptr);
    (*ticker.Task())();
    queue_.ProcessTasks();
  }

  testing::ManualTaskClock clock_;
  task_queue::TaskQueueSystem queue_;
  EventBus bus_;
  ScopedConnections watch_{bus_};
  int redraws_ = 0;
};

TEST_F(AnimationTickerTest, TicksOnlyBetweenTheFirstAnimatedFrameAndTheFirstStillOne) {
  AnimationTicker ticker(queue_, bus_, std::chrono::milliseconds(200), clock_);
  // Still frames: no task, nothing queued, no redraw.
  for (int frame = 0; frame < 3; ++frame) ticker.Keep(false);
  EXPECT_EQ(ticker.Task(), nullptr);
  EXPECT_TRUE(queue_.IsEmpty());

  // Animated frames: one task for all of them, first due a period later.
  ticker.Keep(true);
  const std::shared_ptr<task_queue::PeriodicTask> first = ticker.Task();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->IsReady());
  EXPECT_EQ(first->DueTime(), clock_.Now() + std::chrono::milliseconds(200));
  ticker.Keep(true);
  EXPECT_EQ(ticker.Task(), first);
  for (int run = 1; run <= 3; ++run) {
    Tick(ticker);
    EXPECT_EQ(redraws_, run);
  }

  // The first still frame cancels it; the queue drops it and no redraw follows.
  ticker.Keep(false);
  EXPECT_EQ(ticker.Task(), nullptr);
  EXPECT_TRUE(first->IsFinished());
  queue_.ProcessTasks();
  EXPECT_TRUE(queue_.IsEmpty());
  EXPECT_EQ(redraws_, 3);

  // Moving again starts a new task.
  ticker.Keep(true);
  ASSERT_NE(ticker.Task(), nullptr);
  EXPECT_NE(ticker.Task(), first);
  Tick(ticker);
  EXPECT_EQ(redraws_, 4);
}

TEST_F(AnimationTickerTest, DestructionCancelsTheRunningTask) {
  std::shared_ptr<task_queue::PeriodicTask> task;
  {
    AnimationTicker ticker(queue_, bus_, std::chrono::milliseconds(200), clock_);
    ticker.Keep(true);
    task = ticker.Task();
  }
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->IsFinished());
  queue_.ProcessTasks();
  EXPECT_TRUE(queue_.IsEmpty());
  EXPECT_EQ(redraws_, 0);
}

class AnimatedFrameTest : public testing::TextInputFixture {
 protected:
  std::function<void()> FieldNotingFrames() {
    return [this] {
      ImGui::SetNextItemWidth(600.0f);
      ui::InputText("##animated", buffer_, sizeof buffer_);
      field_min_ = ImGui::GetItemRectMin();
      animated_.push_back(ui::FrameIsAnimated());
    };
  }

  char buffer_[64] = "text";
  ImVec2 field_min_;
  std::vector<bool> animated_;
};

TEST_F(AnimatedFrameTest, ANoteHoldsForItsOwnFrameOnly) {
  std::vector<bool> seen;
  Frame([&] {
    seen.push_back(ui::FrameIsAnimated());
    ui::NoteAnimatedFrame();
    seen.push_back(ui::FrameIsAnimated());
  });
  Frame([&] { seen.push_back(ui::FrameIsAnimated()); });
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

TEST_F(AnimatedFrameTest, AnActiveFieldWithABlinkingCaretAnimatesItsFrames) {
  const std::function<void()> field = FieldNotingFrames();
  for (const bool blink : {true, false}) {
    SCOPED_TRACE(blink);
    ImGui::GetIO().ConfigInputTextCursorBlink = blink;
    animated_.clear();
    Frame(field);
    EXPECT_EQ(animated_, std::vector<bool>{false}) << "an inactive field has no caret";
    Click(field_min_ + ImVec2(20, 8), field);
    ASSERT_NE(ui::GetTextInputView().id, 0u);
    animated_.clear();
    for (int frame = 0; frame < 3; ++frame) Frame(field);
    EXPECT_EQ(animated_, std::vector<bool>(3, blink));
    ImGui::ClearActiveID();
    animated_.clear();
    Frame(field);
    EXPECT_EQ(animated_, std::vector<bool>{false});
  }
}

}  // namespace
}  // namespace quor::appcore
