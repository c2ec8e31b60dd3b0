// The windowed GUI contexts on a private Xvfb: the factory's choice between EGL and GLX, failed
// assemblies leaving no window, the names the window manager reads, the clipboard against a
// second X client, and real input sent with xdotool reaching Dear ImGui's io.
#include "appcore/graphics/gui_context_glfw.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appcore/framework/events.h"
#include "appcore/graphics/gl_entry_points.h"
#include "appcore/graphics/gui_application.h"
#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/imgui_impl_glfw.h"
#include "appcore/graphics/tests/gl_test_support.h"
#include "appcore/graphics/tests/support/x_test_screen.h"
#include "appcore/graphics/tests/window_support.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "appcore/graphics/viewport_window.h"
#include "core/log/tests/log_test_support.h"
#include "core/text/tests/support/eventually.h"

// Xlib's macros clash with project names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quor::appcore {
namespace {

using gl_testing::LogCapture;
using window_testing::DrawFrame;
using window_testing::PumpFrames;
using window_testing::PumpUntil;
using window_testing::RunTool;

constexpr GUIContextBackend kHardware{WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2,
                                      RenderingType::kHardware};
constexpr GUIContextBackend kSoftware{WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2,
                                      RenderingType::kSoftware};

class WindowedContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
    ResetProcTablesForTesting();
  }
  void TearDown() override { ResetProcTablesForTesting(); }

  static GuiContextDescription Description(const std::string& title) {
    GuiContextDescription description;
    description.title = title;
    description.width = 400;
    description.height = 300;
    description.vsync = false;
    return description;
  }

  // The windows the X server has at the top level, as xwininfo lists them.
  static std::string TopLevelWindows() { return RunTool({"xwininfo", "-root", "-children"}).out; }

  // Waits until the window is viewable (the server mapped it).
  static bool WaitMapped(GUIContext& gui) {
    Display* display = XOpenDisplay(nullptr);
    const Window window = GetViewportNativeHandle(ImGui::GetMainViewport());
    const bool mapped = PumpUntil(gui, [&] {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(display, window, &attributes) != 0 &&
             attributes.map_state == IsViewable;
    });
    XCloseDisplay(display);
    return mapped;
  }

  static std::size_t IndexOf(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }

  // Debug lines are written too (each test runs in a process of its own).
  static void LogEverything() {
    log::testing::SetParameter(L"Ядро.Логирование.Уровень", L"минимальный");
  }
};

// ---- the factory ------------------------------------------------------------------------------

// Xvfb offers no direct rendering, so nothing could import DMA-BUF buffers: the display is asked
// before any window exists, no EGL window is made and the one window is the GLX one, with the
// hardware back-end still.
TEST_F(WindowedContextTest, HardwareAsksTheDisplayFirstAndMakesOnlyTheGlxWindowWithoutDmaBuf) {
  LogEverything();
  LogCapture log;
  std::optional<GUIContext> gui = GUIContextFactory::Create(Description("egl-then-glx"), kHardware);
  ASSERT_TRUE(gui.has_value());
  EXPECT_EQ(gui->Backend(), kHardware);
  EXPECT_TRUE(
      log.HasContaining(L"DEBUG <GUIContextFactory::Create> EGL window skipped: "
                        L"No DRI3 or DRI2 extension on the X display"));
  EXPECT_FALSE(log.HasContaining(L"Trying to create EGL window"));
  EXPECT_FALSE(log.HasContaining(L"Got EGL window"));
  const std::string windows = TopLevelWindows();
  std::size_t count = 0;
  // One line a window: its name, then its class.
  for (std::size_t at = windows.find("\"egl-then-glx\": ("); at != std::string::npos;
       at = windows.find("\"egl-then-glx\": (", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << windows;
}

TEST_F(WindowedContextTest, SoftwareNeverTriesEgl) {
  LogEverything();
  LogCapture log;
  std::optional<GUIContext> gui = GUIContextFactory::Create(Description("software"), kSoftware);
  ASSERT_TRUE(gui.has_value());
  EXPECT_EQ(gui->Backend(), kSoftware);
  EXPECT_FALSE(log.HasContaining(L"EGL"));
  // The log would have shown it: the device's own debug lines are there.
  EXPECT_TRUE(log.HasContaining(L"DEBUG <") || log.HasContaining(L"INFO <"));
}

TEST_F(WindowedContextTest, UnsupportedCombinationsYieldNothingEvenWithADisplay) {
  const GUIContextBackend refused[] = {
      {WindowBackendType::kNone, GraphicsBackendType::kNone, RenderingType::kHardware},
      {WindowBackendType::kGlfw, GraphicsBackendType::kNone, RenderingType::kSoftware},
      {WindowBackendType::kWinApi, GraphicsBackendType::kOpenGl2, RenderingType::kHardware},
      {WindowBackendType::kGlfw, GraphicsBackendType::kDx11, RenderingType::kHardware},
      {WindowBackendType::kGlfw, GraphicsBackendType::kGdi, RenderingType::kSoftware},
      {WindowBackendType::kNone, GraphicsBackendType::kOpenGl2, RenderingType::kSoftware},
  };
  for (const GUIContextBackend& backend : refused) {
    EXPECT_FALSE(GUIContextFactory::Create(Description("refused"), backend).has_value())
        << ToString(backend);
  }
  EXPECT_EQ(TopLevelWindows().find("\"refused\""), std::string::npos);
}

// A context whose renderer name never comes: the device cannot be made.
const GLubyte* NullString(GLenum) { return nullptr; }
void (*NullStringResolver(const char* name))() {
  if (std::string(name) == "glGetString") return reinterpret_cast<void (*)()>(&NullString);
  return glfwGetProcAddress(name);
}

TEST_F(WindowedContextTest, ADeviceThatFailsLeavesNoWindowBehind) {
  LogCapture log;
  // The window exists while the device is tried: the name proves the check sees real windows.
  std::optional<GUIContext> made =
      GuiContextGLFWOpenGL2::Create(Description("device-ok"), kSoftware);
  ASSERT_TRUE(made.has_value());
  EXPECT_NE(TopLevelWindows().find("\"device-ok\""), std::string::npos);
  made.reset();
  EXPECT_EQ(TopLevelWindows().find("\"device-ok\""), std::string::npos);

  ResetProcTablesForTesting();
  std::optional<GUIContext> failed =
      GuiContextGLFWOpenGL2::Create(Description("device-fails"), kSoftware, &NullStringResolver);
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(TopLevelWindows().find("\"device-fails\""), std::string::npos) << TopLevelWindows();
}

// ---- what the window manager reads ------------------------------------------------------------

TEST_F(WindowedContextTest, TheTitleNamesTheWindowClassAndRoleAndTheWindowIsUndecorated) {
  struct Case {
    std::string title;
    std::string name;
    std::string identifier;
  };
  for (const Case& c : {Case{"Installer", "Installer", "Installer"},
                        Case{"Settings##popup", "Settings", "#popup"}}) {
    SCOPED_TRACE(c.title);
    std::optional<GUIContext> gui = GUIContextFactory::Create(Description(c.title), kSoftware);
    ASSERT_TRUE(gui.has_value());
    const std::string id = std::to_string(GetViewportNativeHandle(ImGui::GetMainViewport()));
    const std::string props =
        RunTool({"xprop", "-id", id, "WM_NAME", "WM_CLASS", "WM_WINDOW_ROLE"}).out;
    const std::size_t name_line = props.find("WM_NAME(");
    ASSERT_NE(name_line, std::string::npos) << props;
    EXPECT_EQ(props.substr(props.find(" = ", name_line), c.name.size() + 6),
              " = \"" + c.name + "\"\n")
        << props;
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"" + c.identifier + "\", \"" + c.identifier + "\""),
              std::string::npos)
        << props;
    EXPECT_NE(props.find("WM_WINDOW_ROLE(STRING) = \"tarvel-window-" + c.identifier + "\""),
              std::string::npos)
        << props;
    GLFWwindow* window = GetViewportWindow(ImGui::GetMainViewport());
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_DECORATED), GLFW_FALSE);
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_RESIZABLE), GLFW_FALSE);
    // As the server could give it: without a compositor Xvfb may have no visual with alpha.
    EXPECT_EQ(IsViewportTransparent(ImGui::GetMainViewport()),
              glfwGetWindowAttrib(window, GLFW_TRANSPARENT_FRAMEBUFFER) == GLFW_TRUE);
    SetViewportOption(ImGui::GetMainViewport(), true);
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_RESIZABLE), GLFW_TRUE);
    gui.reset();
    // The GL driver went with the last window: the next context resolves its functions again.
    ResetProcTablesForTesting();
  }
}

TEST_F(WindowedContextTest, TheDescriptionsIconGoesToTheWindow) {
  GuiContextDescription description = Description("with-icon");
  description.icon.width = 2;
  description.icon.height = 1;
  description.icon.pixels = {255, 0, 0, 255, 0, 0, 255, 128};
  std::optional<GUIContext> gui = GUIContextFactory::Create(description, kSoftware);
  ASSERT_TRUE(gui.has_value());
  const Window window = GetViewportNativeHandle(ImGui::GetMainViewport());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 64, False,
                     XA_CARDINAL, &type, &format, &count, &after, &data);
  std::vector<unsigned long> values;
  if (data != nullptr) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    // Format 32 arrives as longs, sign-extended.
    for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xFFFFFFFFul);
    XFree(data);
  }
  XCloseDisplay(display);
  // Width, height, then each pixel as ARGB.
  EXPECT_EQ(values, (std::vector<unsigned long>{2, 1, 0xFFFF0000ul, 0x800000FFul}));
}

// ---- the clipboard ----------------------------------------------------------------------------

TEST_F(WindowedContextTest, TheClipboardIsEmptyFirstThenServesAnotherClient) {
  std::optional<GUIContext> gui = GUIContextFactory::Create(Description("clipboard"), kSoftware);
  ASSERT_TRUE(gui.has_value());
  // A fresh server: nobody owns the clipboard.
  EXPECT_EQ(gui->Clipboard().GetText(), std::nullopt);

  const std::string text = "Установка \xE2\x9C\x93 done";
  ASSERT_TRUE(gui->Clipboard().SetText(text));
  EXPECT_EQ(gui->Clipboard().GetText(), text);

  // Another client asks for it as UTF-8; the window answers while it pumps its events.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window requestor =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "QUOR_TEST_PASTE", False);
  XConvertSelection(display, clipboard, utf8, property, requestor, CurrentTime);
  XFlush(display);
  std::string pasted;
  bool answered = false;
  PumpUntil(*gui, [&] {
    XEvent event;
    while (!answered && XCheckTypedWindowEvent(display, requestor, SelectionNotify, &event)) {
      answered = true;
      Atom type = 0;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, requestor, property, 0, 1 << 16, False, AnyPropertyType, &type,
                         &format, &count, &after, &data);
      if (data != nullptr) {
        pasted.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
      }
    }
    return answered;
  });
  XDestroyWindow(display, requestor);
  XCloseDisplay(display);
  EXPECT_TRUE(answered);
  EXPECT_EQ(pasted, text);
}

// ---- the frame loop over the window ------------------------------------------------------------

TEST_F(WindowedContextTest, AWaitingLoopDrawsNoFrameWhileNothingChanges) {
  GuiApplicationSettings settings;
  settings.context = Description("idle");
  settings.context.forced_rendering_type = static_cast<std::int32_t>(RenderingType::kSoftware);
  settings.context.fixed_ui_scale = 1.0f;
  settings.event_handling_mode = EventHandlingMode::kWaiting;
  EventBus* bus = nullptr;
  task_queue::TaskQueueSystem* logic = nullptr;
  std::atomic<bool> started{false};
  auto app = GuiApplication::Create(settings, [&](GuiApplicationStart& start) {
    bus = &start.event_bus;
    logic = &start.logic_queue;
    started = true;
  });
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->GetGuiContext().Backend(), kSoftware);
  std::atomic<int> presented{0};
  app->SetBeforePresentHook([&](GUIContext& gui) {
    EXPECT_EQ(&gui, &app->GetGuiContext());
    ++presented;
  });
  // A loop that keeps drawing never holds its count for a whole quiet spell, so the wait below
  // runs to the hang limit; a loop that sleeps holds it as soon as what the first frame set off has
  // settled, however slow the machine.
  constexpr auto kQuietSpell = std::chrono::milliseconds(400);
  bool quiet = false;
  int settled = -1;
  std::thread observer([&] {
    quiet = testing_support::Eventually([&] {
      if (!started || presented == 0) return false;
      const int before = presented;
      std::this_thread::sleep_for(kQuietSpell);
      settled = presented;
      return settled == before;
    });
    logic->Post([bus] { Emit(*bus, Events::System::Exit{7}); });
  });
  EXPECT_EQ(app->Execute(), 7);
  observer.join();
  // The first wait returns at once: the first frame is drawn, then the loop sleeps.
  EXPECT_TRUE(quiet) << "the loop kept presenting frames while nothing changed";
  EXPECT_GE(settled, 1);
}

// ---- input ------------------------------------------------------------------------------------

class WindowInputTest : public WindowedContextTest {
 protected:
  void SetUp() override {
    WindowedContextTest::SetUp();
    if (HasFatalFailure()) return;
    // Each test starts with the pointer where a new screen has it, in the middle of the screen and
    // outside the window, whichever test ran before on this screen: every move a test makes then
    // changes the pointer's place (a `mousemove --sync` to where it already stands would wait for
    // a motion that never comes).
    const std::optional<std::pair<int, int>> pointer =
        test::PointerPosition(test::PrivateXvfb::Display());
    ASSERT_TRUE(pointer.has_value());
    if (*pointer != std::make_pair(640, 512)) {
      ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", "640", "512"}).code, 0);
    }
    std::optional<GUIContext> made = GUIContextFactory::Create(Description("input"), kSoftware);
    if (made) gui_.emplace(std::move(*made));
    ASSERT_TRUE(gui_.has_value());
    gui_->SetWindowScale(2.0f);
    IWindow& window = gui_->Window();
    window.ShowAndFocus(window.GetHandle());
    ASSERT_TRUE(WaitMapped(*gui_));
    // The atlas is built during the first frame, which is then drawn again.
    PumpFrames(*gui_, 10);
  }

  std::optional<GUIContext> gui_;
};

TEST_F(WindowInputTest, ScaleTwoHalvesTheDisplayAndDoublesTheFramebufferScale) {
  // The window is 400 × 300 pixels with a framebuffer of the same size.
  ImGuiIO& io = ImGui::GetIO();
  EXPECT_EQ(io.DisplaySize.x, 200.0f);
  EXPECT_EQ(io.DisplaySize.y, 150.0f);
  EXPECT_EQ(io.DisplayFramebufferScale.x, 2.0f);
  EXPECT_EQ(io.DisplayFramebufferScale.y, 2.0f);
  EXPECT_EQ(GetViewportScale(ImGui::GetMainViewport()), 2.0f);
}

TEST_F(WindowInputTest, AClickAtAWindowPixelArrivesScaledAsExactlyOneClick) {
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", "100", "50"}).code, 0);
  PumpFrames(*gui_, 10);
  int clicks = 0;
  int releases = 0;
  ImVec2 clicked_at{-1, -1};
  const auto watch = [&] {
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      ++clicks;
      clicked_at = ImGui::GetIO().MouseClickedPos[0];
    }
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) ++releases;
  };
  // Press and release come together, before the next frame; a few frames after the release show
  // no second click.
  ASSERT_EQ(RunTool({"xdotool", "click", "1"}).code, 0);
  ASSERT_TRUE(window_testing::DrawUntil(*gui_, watch, [&] { return releases > 0; }));
  window_testing::Settle(*gui_, watch, 5);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(clicked_at.x, 50.0f);
  EXPECT_EQ(clicked_at.y, 25.0f);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

TEST_F(WindowInputTest, APressAndReleaseBetweenTwoFramesMakeOneClickAtThePressPosition) {
  GLFWwindow* window = GetViewportWindow(ImGui::GetMainViewport());
  // The back-end's own callback, called as GLFW would while pumping one batch of events.
  GLFWmousebuttonfun callback = glfwSetMouseButtonCallback(window, nullptr);
  glfwSetMouseButtonCallback(window, callback);
  ASSERT_NE(callback, nullptr);
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", "60", "40"}).code, 0);
  gui_->Window().PollEvents();
  callback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
  callback(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
  std::vector<std::pair<bool, bool>> frames;  // (clicked, down)
  for (int i = 0; i < 3; ++i) {
    DrawFrame(*gui_, [&] {
      frames.emplace_back(ImGui::IsMouseClicked(ImGuiMouseButton_Left),
                          ImGui::IsMouseDown(ImGuiMouseButton_Left));
      if (i == 0) {
        EXPECT_EQ(ImGui::GetIO().MouseClickedPos[0].x, 30.0f);
        EXPECT_EQ(ImGui::GetIO().MouseClickedPos[0].y, 20.0f);
      }
    });
  }
  EXPECT_EQ(frames,
            (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}, {false, false}}));
}

TEST_F(WindowInputTest, TwoClicksPolledTogetherAreTwoClicksEachWhereItHappened) {
  // A busy window polls both clicks in one batch: the first release must not meet the second
  // press in one frame, nor the first click take the second one's position.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", "60", "40"}).code, 0);
  PumpFrames(*gui_, 10);
  ASSERT_EQ(
      RunTool({"xdotool", "click", "1", "mousemove", "--sync", "140", "90", "click", "1"}).code, 0);
  std::vector<ImVec2> clicked_at;
  std::vector<ImVec2> released_at;
  const auto watch = [&] {
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) clicked_at.push_back(io.MousePos);
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) released_at.push_back(io.MousePos);
  };
  ASSERT_TRUE(window_testing::DrawUntil(*gui_, watch, [&] { return released_at.size() >= 2; }));
  window_testing::Settle(*gui_, watch, 5);
  const auto at = [](float x, float y) { return std::make_pair(x, y); };
  std::vector<std::pair<float, float>> clicks;
  for (const ImVec2& p : clicked_at) clicks.push_back(at(p.x, p.y));
  std::vector<std::pair<float, float>> releases;
  for (const ImVec2& p : released_at) releases.push_back(at(p.x, p.y));
  EXPECT_EQ(clicks, (std::vector<std::pair<float, float>>{{30, 20}, {70, 45}}));
  EXPECT_EQ(releases, clicks);
}

TEST_F(WindowInputTest, TypedKeysAndCharactersReachTheIo) {
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", "100", "100"}).code, 0);
  PumpFrames(*gui_, 6);
  std::u32string typed;
  bool tab = false;
  bool backspace = false;
  const auto watch = [&] {
    for (const ImWchar c : ImGui::GetIO().InputQueueCharacters) typed.push_back(c);
    tab |= ImGui::IsKeyPressed(GLFW_KEY_TAB, false);
    backspace |= ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
  };
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "5", "aZ7"}).code, 0);
  ASSERT_EQ(RunTool({"xdotool", "key", "Tab", "BackSpace"}).code, 0);
  // Until the last key came and went (a generous limit ends a hang).
  testing_support::Eventually([&] {
    PumpFrames(*gui_, 2, watch);
    return typed.size() >= 3 && tab && backspace && !ImGui::GetIO().KeysDown[GLFW_KEY_TAB];
  });
  EXPECT_EQ(typed, U"aZ7");
  EXPECT_TRUE(tab);
  EXPECT_TRUE(backspace);
  EXPECT_FALSE(ImGui::GetIO().KeysDown[GLFW_KEY_TAB]);
}

}  // namespace
}  // namespace quor::appcore
