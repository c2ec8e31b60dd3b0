// The null window.
#include "appcore/graphics/window_null.h"

#include <chrono>

namespace quor::appcore {

std::unique_ptr<WindowNull> WindowNull::Create(std::chrono::milliseconds longest_wait) {
  auto window = std::make_unique<WindowNull>();
  window->longest_wait_ = longest_wait;
  return window;
}

void WindowNull::WaitEvents() {
  PollEvents();
  std::unique_lock<std::mutex> lock(mutex_);
  // The frame loop wants a frame at least once a second; a spurious wake-up simply draws a frame
  // early.
  wake_up_.wait_for(lock, longest_wait_, [this] { return wake_up_pending_; });
  wake_up_pending_ = false;
}

void WindowNull::PostEmptyEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_up_pending_ = true;
  wake_up_.notify_one();
}

KeyMapper& WindowNull::GetKeyMapper() {
  static NullKeyMapper mapper;
  return mapper;
}

}  // namespace quor::appcore
