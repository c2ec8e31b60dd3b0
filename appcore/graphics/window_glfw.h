// The top-level window over GLFW with its OpenGL 2 context, created hidden with its context
// current; the graphics devices draw into it and the frame loop pumps its events.
//   auto window = WindowGLFW::Create(description, /*debug_context=*/false);
//   if (!window) return nullptr;          // no display, or GLFW refused the window
//   window->Show(window->GetHandle());
//   while (!window->IsCloseRequested()) { window->WaitEvents(); Draw(); window->SwapBuffers(); }
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "appcore/graphics/gui_context_settings.h"
#include "appcore/graphics/viewport_screen_rect.h"
#include "appcore/graphics/window.h"

struct GLFWwindow;
struct GLFWmonitor;

namespace quor::appcore {

// Framework key codes to GLFW key numbers through one fixed table; a GLFW key listed twice (the
// arrows) maps back to its lower framework code.
class GLFWKeyMapper final : public KeyMapper {
 public:
  std::optional<std::uint8_t> ToFrameworkKey(int native_key) const override;
  std::optional<int> ToNativeKey(std::uint8_t framework_key) const override;
};

// The only kind of message handler the GLFW window calls after pumping events.
class MessageHandlerGlfw : public MessageHandler {
 public:
  virtual void ProcessMessages() = 0;
};


// The centre of a window with integer halves, as placement uses it.
inline std::pair<int, int> WindowCentre(const ScreenRect& window) {
  return {window.x + window.width / 2, window.y + window.height / 2};
}

// The first monitor, in list order, whose work area holds the point, both edges included; a
// missing work area (a monitor GLFW could not describe) is skipped. None when no area holds it.
std::optional<std::size_t> MonitorIndexAt(const std::vector<std::optional<ScreenRect>>& work_areas,
                                          std::pair<int, int> point);

class WindowGLFW : public IWindow {
 public:
  // Both return nothing when GLFW cannot start or refuses the window; GLFW reports why through
  // ErrorCallback. The second creates the context through EGL instead of GLX.
  static std::unique_ptr<WindowGLFW> Create(const GuiContextDescription& description,
                                            bool debug_context);
  static std::unique_ptr<WindowGLFW> CreateWithEgl(const GuiContextDescription& description);
  ~WindowGLFW() override;

  WindowGLFW(const WindowGLFW&) = delete;
  WindowGLFW& operator=(const WindowGLFW&) = delete;

  void Show(Handle handle) override;
  void Hide(Handle handle) override;
  bool IsIconified(Handle handle) override;
  void RequestAttention(Handle handle) override;
  bool IsVSync() override { return vsync_; }
  bool ShouldClose() override;
  // True once for each close request of the window manager: the request is read and cleared.
  bool IsCloseRequested() override;
  void PollEvents() override;
  void WaitEvents() override;
  void PostEmptyEvent() override;
  KeyMapper& GetKeyMapper() override { return key_mapper_; }
  void Iconify(Handle handle) override;
  // On: covers the monitor at the point (else the window's own monitor) and remembers the
  // windowed frame; off: goes back to that frame.
  void SetFullScreen(Handle handle, bool on, std::optional<std::pair<int, int>> point) override;
  // Maps the window without waiting for the server; the focus (and the attention request of an
  // iconified window) follows at the start of the next PollEvents or WaitEvents.
  void ShowAndFocus(Handle handle) override;
  void SetFloating(Handle handle) override;
  void SetPositionAndSize(Handle handle, int x, int y, int width, int height) override;
  Handle GetHandle() override { return window_; }
  void AddMessageHandler(std::unique_ptr<MessageHandler> handler) override;
  void ClearMessageHandlers() override;
  bool IsTransparent(Handle handle) override;
  // The horizontal content scale of the window's monitor; throws ApiMisuse for a null handle.
  float GetWindowScale(Handle handle) override;
  // Images may be RGB, BGR, BGRA or RGBA; the others are converted to RGBA for GLFW.
  void SetIcons(Handle handle, const WindowIconImage* images, int count) override;
  // Kept until the immediate-mode back-end asks for a repaint through Redraw.
  void SetRedrawCallback(RedrawCallback callback) override;
  // Calls the redraw callback when there is one.
  void Redraw();

  // What the graphics devices use.
  std::pair<int, int> GetFramebufferSize() const;
  void MakeContextCurrent();
  void SwapBuffers();

  // The monitor holding the window's centre, else the primary one; null when there is none.
  static GLFWmonitor* GetCurrentGLFWMonitor(Handle handle);
  // The monitor holding the point, else the primary one; null when there is none.
  static GLFWmonitor* GetGLFWMonitorAt(std::pair<int, int> point);
  // Installed as GLFW's error callback: one line on standard error and one ERROR log record.
  static void ErrorCallback(int code, const char* description);

 private:
  enum class ContextApi { kNative, kEgl };
  static std::unique_ptr<WindowGLFW> CreateWindow(const GuiContextDescription& description,
                                                  bool debug_context, ContextApi api);
  WindowGLFW(GLFWwindow* window, bool vsync) : window_(window), vsync_(vsync) {}
  void DispatchMessages();
  // Focuses the window and asks for attention when it is iconified.
  void Focus(Handle handle);
  void FocusPending();

  GLFWwindow* window_;
  bool vsync_;
  // Never set by the creators; kept so that a fixed scale overrides the monitor's.
  std::optional<float> fixed_scale_;
  GLFWKeyMapper key_mapper_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<MessageHandler>> handlers_;
  RedrawCallback redraw_callback_;
  // The windowed frame of each window switched to full screen, restored when it leaves it.
  std::map<Handle, ScreenRect> windowed_frames_;
  // The window was shown and is still to be focused. Window thread.
  bool focus_pending_ = false;
};

}  // namespace quor::appcore
