// What the window needs of X11 beyond GLFW: class hint and role, input and bounding shapes
// (XShape), the window manager's own move (_NET_WM_MOVERESIZE), and a watcher thread that reports
// work-area, resource (Xft.dpi) and screen changes. Xlib's types stay in x11_window_manager.cpp.
//   x11::ScopedErrorLog errors(display);    // X errors are logged instead of ending the process
//   x11::SetInputShape(display, window, {{15, 15, 15, 8}});
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "appcore/framework/unique_function.h"

namespace quor::appcore::x11 {

// An X11 Display*, kept opaque here.
using DisplayHandle = void*;
using WindowId = unsigned long;

// Window pixels.
struct ShapeRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const ShapeRect&, const ShapeRect&) = default;
};

// While it lives, an X error is logged at ERROR (scope "X11ErrorHandler") instead of ending the
// process as Xlib's default handler does; GLFW puts the default back after its own calls, so
// every group of X calls takes one. The destructor waits for the server's answers first, so the
// errors of the calls made under it are seen here.
class ScopedErrorLog {
 public:
  explicit ScopedErrorLog(DisplayHandle display);
  ~ScopedErrorLog();
  ScopedErrorLog(const ScopedErrorLog&) = delete;
  ScopedErrorLog& operator=(const ScopedErrorLog&) = delete;

  // Errors logged process-wide so far.
  static std::uint64_t ErrorCount();

 private:
  DisplayHandle display_;
  void* previous_;
};

// The part of a title before the first '#' is shown; the part after it (the whole title when it
// has none) names the window: "Settings##popup" → {"Settings", "#popup"}.
std::pair<std::string, std::string> SplitTitle(std::string_view title);

// WM_CLASS gets the identifier as resource name and class; WM_WINDOW_ROLE "tarvel-window-" + it.
void SetClassAndRole(DisplayHandle display, WindowId window, const std::string& identifier);

// No value: the whole window takes input. An empty list: no part of it does.
void SetInputShape(DisplayHandle display, WindowId window,
                   const std::optional<std::vector<ShapeRect>>& rects);
// No value or an empty list: the window is rectangular.
void SetBoundingShape(DisplayHandle display, WindowId window,
                      const std::optional<std::vector<ShapeRect>>& rects);
// The input shape as the server has it (tests).
std::vector<ShapeRect> GetInputShape(DisplayHandle display, WindowId window);

// Atoms by name, interned on first use; a name X gave 0 for is asked again next time.
class AtomCache {
 public:
  explicit AtomCache(DisplayHandle display) : display_(display) {}
  DisplayHandle Display() const noexcept { return display_; }
  unsigned long Get(const char* name);

 private:
  DisplayHandle display_;
  std::unordered_map<std::string, unsigned long> atoms_;
};

// Asks the server to map the window and returns without waiting for it to be shown (GLFW's show
// waits for the VisibilityNotify, a round trip behind the server's whole map); false without a
// display or window.
bool MapWithoutWaiting(DisplayHandle display, WindowId window);

// Hands a window drag to the window manager when button 1 is held on the pointer; false when
// it is not held or the display or window is missing.
bool BeginMoveLoop(DisplayHandle display, AtomCache& atoms, WindowId window);

// Xft.dpi ÷ 96 from the root window's RESOURCE_MANAGER as the server has it now (Xlib keeps
// the value of the connection's start); empty when it names none.
std::optional<float> ReadXftScale(DisplayHandle display);

// Whether a compositing manager owns the _NET_WM_CM_S<n> selection of the display's default
// screen: without one no window shows what lies behind it. Two round trips at most; false
// without a display.
bool CompositingManagerPresent(DisplayHandle display);

// How the default X display (DISPLAY) renders: none when it cannot be opened, else whether its
// server offers direct rendering (the DRI3 or DRI2 extension). Without it no driver hands out
// buffers another API could import. Asked on a connection of its own, closed before returning.
enum class DirectRendering { kNoDisplay, kNone, kOffered };
DirectRendering DefaultDisplayDirectRendering();

// A thread on its own X connection that calls `changed` when the root window's _NET_WORKAREA or
// RESOURCE_MANAGER changes or the screen is reconfigured (RandR). Stop (or the destructor)
// ends and joins it promptly.
class RootWatcher {
 public:
  // Does nothing when no X display can be opened.
  explicit RootWatcher(UniqueFunction<void()> changed);
  ~RootWatcher();
  RootWatcher(const RootWatcher&) = delete;
  RootWatcher& operator=(const RootWatcher&) = delete;

  void Stop();
  // The thread selected its events: a change after this point is reported.
  bool WaitUntilWatching();

 private:
  void Run();

  UniqueFunction<void()> changed_;
  int stop_read_ = -1;
  int stop_write_ = -1;
  std::thread thread_;
  // 0 starting, 1 watching, 2 ended without watching.
  std::atomic<int> state_{0};
};

}  // namespace quor::appcore::x11
