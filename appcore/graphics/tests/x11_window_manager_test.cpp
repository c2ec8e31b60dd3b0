// The one window and X11: input shapes read back through XShape by another client, clicks outside
// the shape reaching the window below, the root-window watcher waking the event loop when the
// desktop changes, the window manager's move under openbox, and X errors that are only logged.
#include "appcore/graphics/x11_window_manager.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/imgui_impl_glfw.h"
#include "appcore/graphics/tests/gl_test_support.h"
#include "appcore/graphics/tests/openbox_fixture.h"
#include "appcore/graphics/tests/window_support.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "appcore/graphics/viewport_window.h"
#include "core/text/tests/support/eventually.h"

// Xlib's macros clash with project names: it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace quor::appcore {
namespace {

using gl_testing::LogCapture;
using window_testing::PumpFrames;
using window_testing::PumpUntil;
using window_testing::RunTool;

// ---- without a display ------------------------------------------------------------------------

TEST(ViewportLayerTest, ShapesAreStoredOnceAndDriveTheHitTest) {
  ImGuiViewport viewport;
  ASSERT_EQ(FindViewportRecord(&viewport), nullptr);
  EXPECT_EQ(GetViewportScale(&viewport), 1.0f);
  EXPECT_TRUE(IsViewportTransparent(&viewport));  // made on demand, transparent
  ViewportWindowRecord* record = FindViewportRecord(&viewport);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->InputShapeCount, -1);
  EXPECT_EQ(HitTestViewport(&viewport, 500, 500), 1);  // no shape: everywhere

  const ViewportRect card{10, 10, 20, 15};
  EXPECT_TRUE(SetViewportRects(&viewport, &card, 1));
  EXPECT_EQ(record->InputShapeCount, 1);
  EXPECT_EQ(record->InputShape, std::vector<ViewportRect>{card});
  struct Case {
    float x, y;
    int hit;
  };
  for (const Case c : {Case{10, 10, 1}, Case{19.9f, 14.9f, 1}, Case{20, 12, 0}, Case{12, 15, 0},
                       Case{9.9f, 12, 0}}) {
    EXPECT_EQ(HitTestViewport(&viewport, c.x, c.y), c.hit) << c.x << "," << c.y;
  }
  EXPECT_TRUE(SetViewportRects(&viewport, nullptr, 0));
  EXPECT_EQ(record->InputShapeCount, 0);
  EXPECT_EQ(HitTestViewport(&viewport, 12, 12), 0);
  // Negative, or rectangles missing for a positive count: no shape; twice changes nothing.
  EXPECT_TRUE(SetViewportRects(&viewport, nullptr, 3));
  EXPECT_EQ(record->InputShapeCount, -1);
  EXPECT_TRUE(SetViewportRects(&viewport, nullptr, -1));
  EXPECT_EQ(record->InputShapeCount, -1);

  // A hit test of its own decides: 2 takes input.
  record->HitTest = [](ImGuiViewport*, std::pair<float, float> point) {
    return point.first < 5 ? 2 : 1;
  };
  EXPECT_EQ(HitTestViewport(&viewport, 4, 100), 1);
  EXPECT_EQ(HitTestViewport(&viewport, 6, 0), 0);

  SetViewportOption(&viewport, true);
  EXPECT_EQ(record->Resizable, true);
  ForgetViewportRecord(&viewport);
  EXPECT_EQ(FindViewportRecord(&viewport), nullptr);
}

TEST(ViewportLayerTest, TitlesSplitAtTheFirstHash) {
  EXPECT_EQ(x11::SplitTitle("Settings##popup"),
            (std::pair<std::string, std::string>{"Settings", "#popup"}));
  EXPECT_EQ(x11::SplitTitle("Installer"),
            (std::pair<std::string, std::string>{"Installer", "Installer"}));
  EXPECT_EQ(x11::SplitTitle("#x"), (std::pair<std::string, std::string>{"", "x"}));
}

TEST(ViewportLayerTest, DpiScalesRoundToQuartersHalvesAwayFromZero) {
  EXPECT_EQ(imgui_glfw::RoundDpiScale(1.3f), 1.25f);
  EXPECT_EQ(imgui_glfw::RoundDpiScale(1.125f), 1.25f);
  EXPECT_EQ(imgui_glfw::RoundDpiScale(1.1f), 1.0f);
  EXPECT_EQ(imgui_glfw::RoundDpiScale(1.5f), 1.5f);
}

// ---- on the private server --------------------------------------------------------------------

class X11WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    gui_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  void MakeWindow(float scale, bool show = true) {
    GuiContextDescription description;
    description.title = "x11-test";
    description.width = 400;
    description.height = 300;
    description.vsync = false;
    std::optional<GUIContext> made = GUIContextFactory::Create(
        description,
        {WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2, RenderingType::kSoftware});
    if (made) gui_.emplace(std::move(*made));
    ASSERT_TRUE(gui_.has_value());
    gui_->SetWindowScale(scale);
    window_ = GetViewportNativeHandle(ImGui::GetMainViewport());
    ASSERT_NE(window_, 0u);
    if (!show) return;
    IWindow& window = gui_->Window();
    window.ShowAndFocus(window.GetHandle());
    ASSERT_TRUE(PumpUntil(*gui_, [&] {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(display_, window_, &attributes) != 0 &&
             attributes.map_state == IsViewable;
    }));
    PumpFrames(*gui_, 6);
  }

  std::vector<x11::ShapeRect> InputShapeSeenByAnotherClient() {
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, window_, ShapeInput, &count, &ordering);
    std::vector<x11::ShapeRect> shape;
    for (int i = 0; i < count; ++i) {
      shape.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    }
    if (rects != nullptr) XFree(rects);
    return shape;
  }

  Display* display_ = nullptr;
  std::optional<GUIContext> gui_;
  Window window_ = 0;
};

TEST_F(X11WindowTest, AnInputShapeFollowsTheScale) {
  MakeWindow(1.5f, /*show=*/false);
  // No shape yet: the whole window.
  EXPECT_EQ(InputShapeSeenByAnotherClient(), (std::vector<x11::ShapeRect>{{0, 0, 400, 300}}));
  const ViewportRect card{10, 10, 20, 15};
  ASSERT_TRUE(SetViewportRects(ImGui::GetMainViewport(), &card, 1));
  EXPECT_EQ(InputShapeSeenByAnotherClient(), (std::vector<x11::ShapeRect>{{15, 15, 15, 8}}));
  // A new scale re-applies the stored shape.
  gui_->SetWindowScale(2.0f);
  EXPECT_EQ(InputShapeSeenByAnotherClient(), (std::vector<x11::ShapeRect>{{20, 20, 20, 10}}));
  ASSERT_TRUE(SetViewportRects(ImGui::GetMainViewport(), nullptr, 0));
  EXPECT_TRUE(InputShapeSeenByAnotherClient().empty());
  ASSERT_TRUE(SetViewportRects(ImGui::GetMainViewport(), nullptr, -1));
  EXPECT_EQ(InputShapeSeenByAnotherClient(), (std::vector<x11::ShapeRect>{{0, 0, 400, 300}}));
}

// Frames of a window that stays shown set no shape; a window shown again has its shapes set
// again (window managers read them when they take the window on), at the frame after the map.
TEST_F(X11WindowTest, AWindowShownAgainHasItsShapeSetAgainAndASteadyOneNone) {
  MakeWindow(1.0f);
  int shape_events = 0;
  int shape_errors = 0;
  ASSERT_TRUE(XShapeQueryExtension(display_, &shape_events, &shape_errors));
  const ViewportRect card{10, 10, 200, 150};
  ASSERT_TRUE(SetViewportRects(ImGui::GetMainViewport(), &card, 1));
  XShapeSelectInput(display_, window_, ShapeNotifyMask);
  XSync(display_, False);
  // The input shapes set from here on, as another client hears of them.
  const auto input_shape_notices = [&] {
    int count = 0;
    XSync(display_, False);
    XEvent event{};
    while (XCheckTypedWindowEvent(display_, window_, shape_events + ShapeNotify, &event)) {
      if (reinterpret_cast<XShapeEvent&>(event).kind == ShapeInput) ++count;
    }
    return count;
  };
  input_shape_notices();
  PumpFrames(*gui_, 20);
  EXPECT_EQ(input_shape_notices(), 0);

  IWindow& window = gui_->Window();
  window.Hide(window.GetHandle());
  ASSERT_TRUE(PumpUntil(*gui_, [&] {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window_, &attributes) != 0 &&
           attributes.map_state != IsViewable;
  }));
  window.Show(window.GetHandle());
  int notices = 0;
  EXPECT_TRUE(PumpUntil(*gui_, [&] { return (notices += input_shape_notices()) > 0; }))
      << "the shape was not set again when the window showed";
  EXPECT_EQ(InputShapeSeenByAnotherClient(), (std::vector<x11::ShapeRect>{{10, 10, 190, 140}}));
}

TEST_F(X11WindowTest, AClickOutsideTheShapeReachesTheWindowBelow) {
  // A plain window under where the installer's window opens.
  const Window below =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 500, 400, 0, 0, 0xFFFFFF);
  XSelectInput(display_, below, ButtonPressMask);
  XMapWindow(display_, below);
  XSync(display_, False);
  MakeWindow(1.0f);
  const ViewportRect card{10, 10, 110, 60};
  ASSERT_TRUE(SetViewportRects(ImGui::GetMainViewport(), &card, 1));
  PumpFrames(*gui_, 4);

  const auto pressed_below = [&](const char* x, const char* y) {
    EXPECT_EQ(RunTool({"xdotool", "mousemove", "--sync", x, y, "click", "1"}).code, 0);
    // One of the two windows gets the press: wait for either (a generous limit ends a hang).
    bool seen = false;
    int clicks = 0;
    testing_support::Eventually([&] {
      PumpFrames(*gui_, 2, [&] {
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ++clicks;
      });
      XEvent event;
      while (XCheckWindowEvent(display_, below, ButtonPressMask, &event)) seen = true;
      return seen || clicks > 0;
    });
    return std::make_pair(seen, clicks);
  };
  // Outside the shape, still inside the window's frame.
  EXPECT_EQ(pressed_below("200", "200"), std::make_pair(true, 0));
  // Inside the shape: the window takes it.
  EXPECT_EQ(pressed_below("50", "30"), std::make_pair(false, 1));
  XDestroyWindow(display_, below);
}

// Runs `change`, then waits on the window's event loop until the monitor list was rebuilt. True
// when the change itself woke the loop: a guard that ends a hang wakes it after 30 s, and a
// rebuild seen only after that wake-up does not count.
bool RebuildsWithoutInput(GUIContext& gui, const std::function<void()>& change) {
  const std::uint64_t before = imgui_glfw::MonitorListUpdates();
  change();
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::atomic<bool> guard_woke{false};
  std::thread guard([&] {
    std::unique_lock lock(mutex);
    if (ended.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
    guard_woke = true;
    gui.Window().PostEmptyEvent();
  });
  bool rebuilt = false;
  while (!rebuilt && !guard_woke) {
    gui.Window().WaitEvents();
    gui.Platform().NewFrame();
    rebuilt = imgui_glfw::MonitorListUpdates() > before;
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_all();
  guard.join();
  return rebuilt && !guard_woke;
}

TEST_F(X11WindowTest, AWorkAreaChangeRebuildsTheMonitorListWithoutInput) {
  MakeWindow(1.0f);
  ASSERT_TRUE(imgui_glfw::WaitUntilWatching());
  EXPECT_TRUE(RebuildsWithoutInput(*gui_, [] {
    EXPECT_EQ(RunTool({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                       "0,0,1280,1000"})
                  .code,
              0);
  }));
  ASSERT_FALSE(imgui_glfw::Monitors().empty());
  EXPECT_EQ(imgui_glfw::Monitors()[0].main.width, 1280.0f);
}

TEST_F(X11WindowTest, AnXftDpiChangeRebuildsTheMonitorListWithTheNewScale) {
  MakeWindow(1.0f);
  ASSERT_TRUE(imgui_glfw::WaitUntilWatching());
  ASSERT_FALSE(imgui_glfw::Monitors().empty());
  EXPECT_EQ(imgui_glfw::Monitors()[0].dpi_scale, 1.0f);
  char path[] = "/tmp/quor-xrdb-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(path) << "Xft.dpi: 144\n";
  EXPECT_TRUE(RebuildsWithoutInput(*gui_, [&] {
    EXPECT_EQ(RunTool({"xrdb", "-nocpp", "-merge", path}).code, 0);
  }));
  std::remove(path);
  ASSERT_FALSE(imgui_glfw::Monitors().empty());
  EXPECT_EQ(imgui_glfw::Monitors()[0].dpi_scale, 1.5f);
}

// Waits on the test's own connection for the pointer to cross out of or into the window in the
// mode given: NotifyGrab when another client (the window manager) takes the pointer, NotifyUngrab
// when it gives it back, NotifyNormal for a plain move. The GUI is pumped meanwhile; a generous
// limit ends a hang.
bool WaitForCrossing(Display* display, Window window, GUIContext& gui, int type, int mode) {
  return PumpUntil(gui, [&] {
    XEvent event;
    while (XCheckWindowEvent(display, window, EnterWindowMask | LeaveWindowMask, &event)) {
      if (event.type == type && event.xcrossing.mode == mode) return true;
    }
    return false;
  });
}

TEST_F(X11WindowTest, TheWindowManagerMovesTheWindowOnlyWhileButtonOneIsHeld) {
  test::PrivateOpenbox openbox;
  ASSERT_TRUE(openbox.Ready()) << openbox.Failure();
  MakeWindow(1.0f);
  GLFWwindow* window = GetViewportWindow(ImGui::GetMainViewport());
  const auto position = [&] {
    int x = 0;
    int y = 0;
    glfwGetWindowPos(window, &x, &y);
    return std::make_pair(x, y);
  };
  // The test's connection sees the pointer leave and enter the window when grabs change hands.
  XSelectInput(display_, window_, EnterWindowMask | LeaveWindowMask);
  XSync(display_, False);
  const auto [x0, y0] = position();
  const std::string grab_x = std::to_string(x0 + 50);
  const std::string grab_y = std::to_string(y0 + 50);

  // Not held: nothing is handed over, the window stays.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", grab_x, grab_y}).code, 0);
  EXPECT_FALSE(BeginViewportMove(ImGui::GetMainViewport()));

  // Held once the window has the press (and with it the pointer's implicit grab, which it gives
  // up for the window manager's).
  ASSERT_EQ(RunTool({"xdotool", "mousedown", "1"}).code, 0);
  ASSERT_TRUE(PumpUntil(*gui_, [] { return ImGui::GetIO().MouseDown[0]; }));
  ASSERT_TRUE(BeginViewportMove(ImGui::GetMainViewport()));
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);  // the press ended for the interface
  // The window manager moves the window from the moment it holds the pointer.
  ASSERT_TRUE(WaitForCrossing(display_, window_, *gui_, LeaveNotify, NotifyGrab))
      << "the window manager never took the pointer";
  for (int step = 1; step <= 4; ++step) {
    EXPECT_EQ(RunTool({"xdotool", "mousemove", "--sync", std::to_string(x0 + 50 + 25 * step),
                       std::to_string(y0 + 50 + 20 * step)})
                  .code,
              0);
  }
  ASSERT_EQ(RunTool({"xdotool", "mouseup", "1"}).code, 0);
  // The release ends the move: the pointer comes back to the window, which stands where it went.
  ASSERT_TRUE(WaitForCrossing(display_, window_, *gui_, EnterNotify, NotifyUngrab))
      << "the window manager kept the pointer";
  EXPECT_TRUE(PumpUntil(*gui_, [&] { return position() == std::make_pair(x0 + 100, y0 + 80); }))
      << "at " << position().first << "," << position().second << " from " << x0 << "," << y0;

  // Released again: moving the pointer leaves the window where it is.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", "20", "20"}).code, 0);
  ASSERT_TRUE(WaitForCrossing(display_, window_, *gui_, LeaveNotify, NotifyNormal));
  EXPECT_FALSE(BeginViewportMove(ImGui::GetMainViewport()));
  EXPECT_EQ(position(), std::make_pair(x0 + 100, y0 + 80));
}

// A frame starts with the size and focus the window's events reported before it, without asking
// the server: what another client changed shows in the next frame's display size, focus answers
// and framebuffer size; outside a frame the focus is asked of the server.
TEST_F(X11WindowTest, ShownTheWindowIsMappedAtOnceAndFocusedWithTheNextPumpOfEvents) {
  MakeWindow(1.0f, false);
  XSetInputFocus(display_, PointerRoot, RevertToNone, CurrentTime);
  XSync(display_, False);
  IWindow& window = gui_->Window();
  window.ShowAndFocus(window.GetHandle());
  // The map went out without a wait for the server; the focus waits for the next pump.
  EXPECT_TRUE(testing_support::Eventually([&] {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window_, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }));
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(display_, &focused, &revert);
  EXPECT_NE(focused, window_);
  window.PollEvents();
  EXPECT_TRUE(testing_support::Eventually([&] {
    XGetInputFocus(display_, &focused, &revert);
    return focused == window_;
  }));
  // Once only: focus given elsewhere stays there through later pumps.
  XSetInputFocus(display_, PointerRoot, RevertToNone, CurrentTime);
  XSync(display_, False);
  window.PollEvents();
  XSync(display_, False);
  XGetInputFocus(display_, &focused, &revert);
  EXPECT_NE(focused, window_);
}

TEST_F(X11WindowTest, EachFrameStartsWithTheSizeAndFocusItsEventsReported) {
  MakeWindow(1.0f);
  ImGuiViewport* viewport = ImGui::GetMainViewport();
  GLFWwindow* window = GetViewportWindow(viewport);
  struct Case {
    int width, height;
    bool focused;
  };
  for (const Case c : {Case{420, 310, true}, Case{360, 280, false}, Case{400, 300, true}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " focused " << c.focused);
    XResizeWindow(display_, window_, c.width, c.height);
    // Unfocused: no window has the keyboard. (With the focus following the pointer, the window
    // under it gets the keys and counts as focused.)
    XSetInputFocus(display_, c.focused ? window_ : 0L, RevertToNone, CurrentTime);
    XSync(display_, False);
    EXPECT_EQ(IsViewportFocused(viewport), c.focused);
    std::vector<bool> focus_answers;
    ImVec2 display_size;
    gui_->Window().PollEvents();
    window_testing::DrawFrame(*gui_, [&] {
      focus_answers.push_back(IsViewportFocused(viewport));
      display_size = ImGui::GetIO().DisplaySize;
      focus_answers.push_back(IsViewportFocused(viewport));
    });
    EXPECT_EQ(focus_answers, std::vector<bool>(2, c.focused));
    EXPECT_EQ(display_size.x, static_cast<float>(c.width));
    EXPECT_EQ(display_size.y, static_cast<float>(c.height));
    EXPECT_EQ(imgui_glfw::FrameFramebufferSize(window), std::pair(c.width, c.height));
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display_, window_, &attributes), 0);
    EXPECT_EQ(attributes.width, c.width);
    EXPECT_EQ(attributes.height, c.height);
    EXPECT_EQ(attributes.map_state, IsViewable);
  }
  // Another window's framebuffer was never read by a frame.
  EXPECT_EQ(imgui_glfw::FrameFramebufferSize(nullptr), std::nullopt);
}

TEST_F(X11WindowTest, AnXErrorIsLoggedAndTheProcessGoesOn) {
  LogCapture log;
  const Window stale =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display_, stale);
  XSync(display_, False);
  const std::uint64_t before = x11::ScopedErrorLog::ErrorCount();
  x11::SetClassAndRole(display_, stale, "gone");
  EXPECT_GT(x11::ScopedErrorLog::ErrorCount(), before);
  EXPECT_TRUE(log.HasContaining(L"X error 3 (BadWindow"))
      << (log.Lines().empty() ? std::wstring(L"no lines") : log.Lines().back());
  // The connection still works.
  const Window fresh =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
  x11::SetClassAndRole(display_, fresh, "fresh");
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(display_, fresh, &hint), 0);
  EXPECT_STREQ(hint.res_name, "fresh");
  XFree(hint.res_name);
  XFree(hint.res_class);
  XDestroyWindow(display_, fresh);
}

// Xvfb has no direct rendering; the X server's own list of extensions (xdpyinfo) agrees, and a
// DISPLAY that names no server gives no display.
TEST_F(X11WindowTest, DirectRenderingFollowsTheServersDriExtensions) {
  // xdpyinfo lists the server's extensions, one an indented line.
  FILE* listing = ::popen("xdpyinfo", "r");
  ASSERT_NE(listing, nullptr);
  std::string extensions;
  char line[512];
  while (std::fgets(line, sizeof line, listing) != nullptr) extensions += line;
  ASSERT_EQ(::pclose(listing), 0);
  ASSERT_NE(extensions.find("    XFIXES\n"), std::string::npos) << extensions;
  const bool dri = extensions.find("    DRI3\n") != std::string::npos ||
                   extensions.find("    DRI2\n") != std::string::npos;
  EXPECT_EQ(x11::DefaultDisplayDirectRendering(),
            dri ? x11::DirectRendering::kOffered : x11::DirectRendering::kNone);
  const std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":65000", 1);
  EXPECT_EQ(x11::DefaultDisplayDirectRendering(), x11::DirectRendering::kNoDisplay);
  ::setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace quor::appcore
