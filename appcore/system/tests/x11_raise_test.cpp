// Under a private Xvfb with a window manager, the X11 preventer is chosen and raises the first
// instance's window through wmctrl.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "appcore/system/double_start_preventer.h"
#include "core/runtime/child_process.h"
#include "core/text/tests/support/eventually.h"

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quor::appcore {
namespace {

using testing_support::Eventually;

void Stop(std::optional<Process>& process) {
  if (process && process->IsRunning()) {
    ::kill(process->Pid(), SIGTERM);
    process->Wait();
  }
  process.reset();
}

std::optional<Window> ReadWindowProperty(Display* display, Window from, const char* name) {
  const Atom property = XInternAtom(display, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  std::optional<Window> result;
  if (XGetWindowProperty(display, from, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &rest, &data) == Success &&
      data != nullptr && count == 1) {
    result = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return result;
}

class X11RaiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/wmctrl"}) {
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    }
    int number = 70 + ::getpid() % 200;
    while (::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0 ||
           ::access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) {
      ++number;
    }
    display_name_ = ":" + std::to_string(number);
    xvfb_.emplace(Process::Start(
        ProcessStartOptions(L"/usr/bin/Xvfb",
                            {std::wstring(display_name_.begin(), display_name_.end()), L"-screen",
                             L"0", L"640x480x24", L"-nolisten", L"tcp"})
            .SetFlags(0)));
    ASSERT_TRUE(Eventually([&] {
      display_ = XOpenDisplay(display_name_.c_str());
      return display_ != nullptr;
    })) << "Xvfb did not start";
    old_display_ =
        std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    ::setenv("DISPLAY", display_name_.c_str(), 1);
    openbox_.emplace(Process::Start(ProcessStartOptions(L"/usr/bin/openbox", {}).SetFlags(0)));
    const Window root = DefaultRootWindow(display_);
    ASSERT_TRUE(Eventually([&] {
      return ReadWindowProperty(display_, root, "_NET_SUPPORTING_WM_CHECK").has_value();
    })) << "the window manager did not start";
  }

  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    Stop(openbox_);
    Stop(xvfb_);
    if (old_display_) {
      ::setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

  Window MakeWindow(const char* title) {
    const Window window =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(display_, window, title);
    // Only windows that take input get the focus, and with it the active-window mark.
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = 1;
    XSetWMHints(display_, window, &hints);
    // A window mapped while the manager is still starting may stay unmanaged: map it again
    // until the manager has framed it.
    const bool managed = Eventually([&] {
      XUnmapWindow(display_, window);
      XMapWindow(display_, window);
      XSync(display_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      XQueryTree(display_, window, &root, &parent, &children, &count);
      if (children) XFree(children);
      return parent != root;
    });
    EXPECT_TRUE(managed) << title;
    return window;
  }

  std::optional<Window> ActiveWindow() {
    XSync(display_, False);
    return ReadWindowProperty(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
  }

  std::string display_name_;
  std::optional<std::string> old_display_;
  Display* display_ = nullptr;
  std::optional<Process> xvfb_;
  std::optional<Process> openbox_;
};

TEST_F(X11RaiseTest, SecondInstanceRaisesTheFirstWindow) {
  const std::string name = "dsp_x11_" + std::to_string(::getpid());
  std::unique_ptr<DoubleStartPreventer> first = CreateDoubleStartPreventer(name);
  ASSERT_NE(dynamic_cast<X11DoubleStartPreventer*>(first.get()), nullptr);
  EXPECT_FALSE(first->IsDoubleStart());

  const Window first_window = MakeWindow("Quor first instance");
  const Window other_window = MakeWindow("Quor other window");
  // The window manager focuses windows as they appear; make sure the other one is in front.
  ASSERT_TRUE(Eventually([&] {
    Process::Start(
        ProcessStartOptions(L"/usr/bin/wmctrl", {L"-a", L"Quor other window"}).SetFlags(0))
        .Wait();
    return ActiveWindow() == other_window;
  }));

  std::unique_ptr<DoubleStartPreventer> second = CreateDoubleStartPreventer(name);
  EXPECT_TRUE(second->IsDoubleStart());
  second->ShowExistingWindow("Quor first instance");
  EXPECT_TRUE(Eventually([&] { return ActiveWindow() == first_window; }));
}

}  // namespace
}  // namespace quor::appcore
