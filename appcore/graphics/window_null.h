// The window of runs without a window system: every query answers no, and WaitEvents sleeps up
// to a second unless PostEmptyEvent wakes it, so the frame loop keeps its rhythm headless.
//   auto window = WindowNull::Create();
//   window->WaitEvents();   // returns after PostEmptyEvent from any thread, or after 1 s
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "appcore/graphics/window.h"

namespace quor::appcore {

class WindowNull : public IWindow {
 public:
  // A wait lasts at most `longest_wait`: a second for the frame loop; a test that wants to see
  // which post ended a wait makes it long.
  static std::unique_ptr<WindowNull> Create(
      std::chrono::milliseconds longest_wait = std::chrono::seconds(1));

  void Show(Handle) override {}
  void Hide(Handle) override {}
  bool IsIconified(Handle) override { return false; }
  void RequestAttention(Handle) override {}
  bool IsVSync() override { return false; }
  bool ShouldClose() override { return false; }
  bool IsCloseRequested() override { return false; }
  void PollEvents() override {}
  // One wait of at most the longest wait; a notification nobody waited for is remembered for
  // the next wait.
  void WaitEvents() override;
  void PostEmptyEvent() override;
  KeyMapper& GetKeyMapper() override;
  void Iconify(Handle) override {}
  void SetFullScreen(Handle, bool, std::optional<std::pair<int, int>>) override {}
  void ShowAndFocus(Handle) override {}
  void SetFloating(Handle) override {}
  void SetPositionAndSize(Handle, int, int, int, int) override {}
  Handle GetHandle() override { return this; }
  void AddMessageHandler(std::unique_ptr<MessageHandler>) override {}
  void ClearMessageHandlers() override {}
  bool IsTransparent(Handle) override { return false; }
  float GetWindowScale(Handle) override { return 1.0f; }
  void SetIcons(Handle, const WindowIconImage*, int) override {}
  // The null window never needs a repaint of its own.
  void SetRedrawCallback(RedrawCallback) override {}

 private:
  std::chrono::milliseconds longest_wait_ = std::chrono::seconds(1);
  std::condition_variable wake_up_;
  std::mutex mutex_;
  // A wake-up posted while nobody waited; the next wait returns at once, as a real window's
  // event queue keeps the empty event.
  bool wake_up_pending_ = false;
};

}  // namespace quor::appcore
