// Frames for what moves on its own, with nothing else happening (a blinking caret, a spinner, a
// page following running work): drawing code notes each frame that shows such a thing, and the
// logic side keeps a redraw ticker only while it does, so an idle window draws no frames at all.
//   ui::NoteAnimatedFrame();                         // in the frame, where the caret blinks
//   ticker.Keep(ui::FrameIsAnimated() || working);   // at the frame's end, under the logic mutex
#pragma once

#include <chrono>
#include <memory>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"

namespace quor::appcore {

namespace ui {

// In a frame: what this frame draws changes with time alone. Window thread.
void NoteAnimatedFrame();
// Whether the current UI context's current frame was noted. Window thread.
bool FrameIsAnimated() noexcept;

}  // namespace ui

// A periodic task, first due one period after it is made, each run of which posts to the queue a
// one-shot task emitting Events::System::RedrawUiEvent on the bus. The caller posts it and keeps
// it to cancel it.
std::shared_ptr<task_queue::PeriodicTask> MakeRedrawTickerTask(
    task_queue::TaskQueueSystem& queue, EventBus& bus, std::chrono::nanoseconds period,
    const task_queue::ITaskClock& clock = task_queue::SteadyTaskClock());

// A redraw ticker that runs only while something animates: Keep(true) posts a ticker task when
// none runs, Keep(false) cancels the running one. The task captures only the queue and the bus.
// Its calls must not overlap (the frame and the logic thread both hold the logic mutex).
class AnimationTicker {
 public:
  AnimationTicker(task_queue::TaskQueueSystem& queue, EventBus& bus, std::chrono::nanoseconds period,
                  const task_queue::ITaskClock& clock = task_queue::SteadyTaskClock()) noexcept
      : queue_(queue), bus_(bus), period_(period), clock_(clock) {}
  AnimationTicker(const AnimationTicker&) = delete;
  AnimationTicker& operator=(const AnimationTicker&) = delete;
  // Cancels the running task.
  ~AnimationTicker() { Keep(false); }

  void Keep(bool animating);
  // The running task; null while nothing animates.
  const std::shared_ptr<task_queue::PeriodicTask>& Task() const noexcept { return task_; }

 private:
  task_queue::TaskQueueSystem& queue_;
  EventBus& bus_;
  std::chrono::nanoseconds period_;
  const task_queue::ITaskClock& clock_;
  std::shared_ptr<task_queue::PeriodicTask> task_;
};

}  // namespace quor::appcore
