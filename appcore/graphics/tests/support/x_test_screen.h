// A screen of its own for one window test: a private Xvfb with the openbox window manager on it,
// both stopped when the object goes, and the X tools (xprop, xwininfo, import, xdotool) run
// against it. Nothing here touches the DISPLAY of whoever runs the tests.
//   XTestScreen screen;
//   ASSERT_TRUE(screen.Started()) << screen.Failure();
//   ToolResult info = screen.RunTool({"xwininfo", "-id", window_id});
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text/tests/support/eventually.h"

namespace quor::appcore::test {

// What a tool run left: its exit code (-1 when it could not start or did not end in time) and
// everything it wrote on its standard output and error.
struct ToolResult {
  int exit_code = -1;
  std::string output;
  std::string error;
};

class XTestScreen {
 public:
  // Starts Xvfb, then openbox, and waits until openbox manages the screen (the root window
  // carries _NET_SUPPORTING_WM_CHECK); the keyboard does not repeat held keys. The bound only
  // guards against a hang.
  explicit XTestScreen(std::chrono::milliseconds limit = std::chrono::seconds(20));
  ~XTestScreen();
  XTestScreen(const XTestScreen&) = delete;
  XTestScreen& operator=(const XTestScreen&) = delete;

  bool Started() const { return started_; }
  const std::string& Failure() const { return failure_; }
  // ":N".
  std::string Display() const;
  // "DISPLAY=:N", for the environment of a program started on this screen.
  std::string DisplayVariable() const { return "DISPLAY=" + Display(); }
  // The window manager's process id, 0 when it is not running.
  int WindowManagerPid() const;
  // The X server's process id, 0 when it is not running.
  int ServerPid() const;

  // Starts the xcompmgr compositing manager, stopped before the screen goes, and waits until it
  // owns the screen's compositing-manager selection: a window made afterwards knows its
  // background may be transparent. False when it could not start or ended first.
  bool StartCompositor() const;

  // Runs a program found on PATH with this screen as its DISPLAY, to its end or the limit.
  ToolResult RunTool(const std::vector<std::string>& argv,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  bool started_ = false;
  std::string failure_;
};

// Runs a program found on PATH with the display as its DISPLAY, to its end or the limit.
ToolResult RunToolOnDisplay(const std::string& display, const std::vector<std::string>& argv,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));

// True when the root window of the display carries _NET_SUPPORTING_WM_CHECK: a window manager
// that follows the desktop conventions runs there. False also when the display cannot be opened.
bool HasWindowManager(const std::string& display);

// True once the display's window manager frames a probe window (its parent is no longer the
// root): it has finished its start and answers map requests. openbox announces itself on the
// root window before that, and drops a map asked for in between: a window mapped then is never
// shown.
bool ManagesNewWindows(const std::string& display,
                       std::chrono::milliseconds limit = testing_support::kHangLimit);

// Takes _NET_SUPPORTING_WM_CHECK off the root window: a window manager that was ended leaves it
// naming a window that is gone, which the next window manager's start would seem to have
// announced already, and which leaves GLFW's start-up with its X error handler still installed
// (the next window the process makes then aborts).
void ForgetWindowManager(const std::string& display);

// True when the X window is mapped and viewable on the display (an empty name: $DISPLAY).
bool IsWindowViewable(const std::string& display, unsigned long window);

// The top-left corner of the X window's inside on the root window of the display (what xwininfo
// reports as its absolute upper-left for a window without a border); none when the display
// cannot be opened or the window is unknown.
std::optional<std::pair<int, int>> WindowOrigin(const std::string& display, unsigned long window);

// Where the pointer stands on the display's screen; none when the display cannot be opened.
// xdotool's `mousemove --sync` to the place the pointer already holds waits for a motion that
// never comes: a test moves only when the pointer is elsewhere.
std::optional<std::pair<int, int>> PointerPosition(const std::string& display);

}  // namespace quor::appcore::test
