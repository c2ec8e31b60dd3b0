// The top-level window as the frame loop and the graphics devices see it, with its key mapper.
//   window.WaitEvents();          // window thread: sleeps until an event or PostEmptyEvent
//   window.PostEmptyEvent();      // any thread: wakes that wait
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "appcore/framework/unique_function.h"
#include "appcore/graphics/image.h"

namespace quor::appcore {

// Translates between the framework's 8-bit key codes and the window system's key numbers.
class KeyMapper {
 public:
  virtual ~KeyMapper() = default;
  virtual std::optional<std::uint8_t> ToFrameworkKey(int native_key) const = 0;
  virtual std::optional<int> ToNativeKey(std::uint8_t framework_key) const = 0;
};

// The key mapper of windows without a window system: knows no key.
class NullKeyMapper final : public KeyMapper {
 public:
  std::optional<std::uint8_t> ToFrameworkKey(int) const override { return std::nullopt; }
  std::optional<int> ToNativeKey(std::uint8_t) const override { return std::nullopt; }
};

// Base of the window-message handlers a window dispatches to after pumping events.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
};

// One window image for SetIcons: 8 bits a channel in RGBA, RGB, BGR or BGRA order.
struct WindowIconImage {
  int width = 0;
  int height = 0;
  const unsigned char* pixels = nullptr;
  PixelFormat format = PixelFormat::kRgba;
  // Bytes from one row to the next; 0 for rows without padding.
  int stride = 0;
};

// Operations take the native handle (GetHandle) so that one interface also serves the extra
// windows an immediate-mode back-end may open.
class IWindow {
 public:
  using Handle = void*;
  using RedrawCallback = UniqueFunction<void()>;

  virtual ~IWindow() = default;

  virtual void Show(Handle handle) = 0;
  virtual void Hide(Handle handle) = 0;
  virtual bool IsIconified(Handle handle) = 0;
  virtual void RequestAttention(Handle handle) = 0;
  virtual bool IsVSync() = 0;
  virtual bool ShouldClose() = 0;
  // Whether the frame loop should ask the application to close.
  virtual bool IsCloseRequested() = 0;
  // Processes pending window-system events. Window thread.
  virtual void PollEvents() = 0;
  // Blocks until a window-system event or PostEmptyEvent, then as PollEvents. Window thread.
  virtual void WaitEvents() = 0;
  // Wakes WaitEvents. Any thread.
  virtual void PostEmptyEvent() = 0;
  virtual KeyMapper& GetKeyMapper() = 0;
  virtual void Iconify(Handle handle) = 0;
  virtual void SetFullScreen(Handle handle, bool on, std::optional<std::pair<int, int>> point) = 0;
  virtual void Reserved() {}
  virtual void ShowAndFocus(Handle handle) = 0;
  // Requests attention when the window is iconified; returns whether it is.
  virtual bool RequestAttentionIfIconified(Handle handle) {
    const bool iconified = IsIconified(handle);
    if (iconified) RequestAttention(handle);
    return iconified;
  }
  virtual void SetFloating(Handle handle) = 0;
  virtual void SetPositionAndSize(Handle handle, int x, int y, int width, int height) = 0;
  virtual Handle GetHandle() = 0;
  virtual void AddMessageHandler(std::unique_ptr<MessageHandler> handler) = 0;
  virtual void ClearMessageHandlers() = 0;
  virtual bool IsTransparent(Handle handle) = 0;
  // The content scale of the handle's monitor.
  virtual float GetWindowScale(Handle handle) = 0;
  virtual void SetIcons(Handle handle, const WindowIconImage* images, int count) = 0;
  // Called on the window thread when the window must repaint while the event pump is blocked.
  virtual void SetRedrawCallback(RedrawCallback callback) = 0;
};

}  // namespace quor::appcore
