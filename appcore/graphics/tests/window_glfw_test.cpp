// The GLFW window on a private Xvfb: what the window manager would see (map state, icon property,
// geometry) is read back through a second X connection, and the window manager's own requests
// are sent as real client messages.
#include "appcore/graphics/window_glfw.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/api_misuse.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/egl_checks.h"
#include "appcore/graphics/tests/support/x_test_screen.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "core/log/log.h"
#include "core/log/tests/log_test_support.h"
#include "core/runtime/quick_exit.h"
#include "core/text/tests/support/eventually.h"

// Xlib defines macros (Bool, None, Status) that clash with project names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace quor::appcore {
namespace {

// ---- key mapper -------------------------------------------------------------------------------

TEST(GLFWKeyMapperTest, MapsBothWaysAndArrowsBackToTheirFirstCodes) {
  struct Case {
    std::uint8_t framework;
    int glfw;
    std::uint8_t back;  // what the GLFW key maps back to
  };
  const Case cases[] = {
      {1, GLFW_KEY_BACKSPACE, 1},     {17, GLFW_KEY_ESCAPE, 17},
      {27, GLFW_KEY_LEFT, 27},        {28, GLFW_KEY_UP, 28},
      {29, GLFW_KEY_RIGHT, 29},       {30, GLFW_KEY_DOWN, 30},
      {94, GLFW_KEY_LEFT, 27},        {95, GLFW_KEY_UP, 28},
      {96, GLFW_KEY_RIGHT, 29},       {97, GLFW_KEY_DOWN, 30},
      {38, GLFW_KEY_0, 38},           {47, GLFW_KEY_9, 47},
      {48, GLFW_KEY_A, 48},           {73, GLFW_KEY_Z, 73},
      {78, GLFW_KEY_KP_0, 78},        {93, GLFW_KEY_KP_DIVIDE, 93},
      {102, GLFW_KEY_KP_ENTER, 102},  {131, GLFW_KEY_KP_EQUAL, 131},
      {105, GLFW_KEY_F1, 105},        {128, GLFW_KEY_F24, 128},
      {142, GLFW_KEY_RIGHT_ALT, 142}, {171, GLFW_KEY_APOSTROPHE, 171},
  };
  GLFWKeyMapper mapper;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.framework));
    EXPECT_EQ(mapper.ToNativeKey(c.framework), c.glfw);
    EXPECT_EQ(mapper.ToFrameworkKey(c.glfw), c.back);
  }
}

TEST(GLFWKeyMapperTest, KnowsExactly120CodesAndNothingElse) {
  GLFWKeyMapper mapper;
  int known = 0;
  for (int code = 0; code < 256; ++code) {
    const auto native = mapper.ToNativeKey(static_cast<std::uint8_t>(code));
    if (!native) continue;
    ++known;
    // Every mapped code comes back to itself, except the second row of arrows.
    if (code < 94 || code > 97) {
      EXPECT_EQ(mapper.ToFrameworkKey(*native), code);
    }
  }
  EXPECT_EQ(known, 120);
  for (const int native :
       {GLFW_KEY_UNKNOWN, GLFW_KEY_WORLD_1, GLFW_KEY_MENU, GLFW_KEY_KP_EQUAL + 1, GLFW_KEY_F25}) {
    EXPECT_EQ(mapper.ToFrameworkKey(native), std::nullopt) << native;
  }
  EXPECT_EQ(mapper.ToNativeKey(0), std::nullopt);
  EXPECT_EQ(mapper.ToNativeKey(255), std::nullopt);
}

// ---- monitor choice ---------------------------------------------------------------------------

TEST(MonitorChoiceTest, TheFirstWorkAreaHoldingTheCentreWins) {
  using Areas = std::vector<std::optional<ScreenRect>>;
  const Areas one = {ScreenRect{0, 0, 1920, 1080}};
  const Areas side_by_side = {ScreenRect{0, 0, 1920, 1080}, ScreenRect{1920, 0, 1280, 1024}};
  const Areas stacked = {ScreenRect{0, 0, 1280, 1024}, ScreenRect{0, 1024, 1280, 1024}};
  const Areas first_missing = {std::nullopt, ScreenRect{0, 0, 800, 600}};
  const Areas left_of_primary = {ScreenRect{0, 0, 1920, 1080}, ScreenRect{-1280, 0, 1280, 1024}};
  struct Case {
    const char* name;
    const Areas* areas;
    ScreenRect window;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"inside", &one, {100, 100, 400, 300}, 0},
      {"centre on the right edge", &one, {1720, 100, 400, 300}, 0},
      {"centre on the bottom edge", &one, {100, 930, 400, 300}, 0},
      {"centre one past the right edge", &one, {1722, 100, 400, 300}, std::nullopt},
      {"centre one past the bottom edge", &one, {100, 932, 400, 300}, std::nullopt},
      {"shared vertical edge", &side_by_side, {1720, 100, 400, 300}, 0},
      {"one past the shared edge", &side_by_side, {1722, 100, 400, 300}, 1},
      {"shared horizontal edge", &stacked, {100, 874, 400, 300}, 0},
      {"lower monitor", &stacked, {100, 900, 400, 300}, 1},
      {"missing area skipped", &first_missing, {0, 0, 2, 2}, 1},
      {"negative coordinates", &left_of_primary, {-700, 10, 200, 100}, 1},
      {"no monitors", nullptr, {0, 0, 10, 10}, std::nullopt},
  };
  const Areas none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MonitorIndexAt(c.areas ? *c.areas : none, WindowCentre(c.window)), c.expected);
  }
}

TEST(MonitorChoiceTest, TheCentreUsesIntegerHalves) {
  EXPECT_EQ(WindowCentre({10, 20, 5, 7}), std::make_pair(12, 23));
  EXPECT_EQ(WindowCentre({-10, -20, 5, 7}), std::make_pair(-8, -17));
}

// ---- real windows on the private Xvfb ---------------------------------------------------------

GuiContextDescription SmallWindow() {
  GuiContextDescription description;
  description.title = "window test";
  description.width = 320;
  description.height = 200;
  description.vsync = false;
  return description;
}

// A second connection to the server, as a window manager or another client has.
class Observer {
 public:
  Observer() : display_(XOpenDisplay(nullptr)) {}
  ~Observer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  ::Display* get() const { return display_; }

  int MapState(::Window window) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    return attributes.map_state;
  }

  // _NET_WM_ICON as 32-bit values: width, height, then ARGB pixels, for each image.
  std::vector<unsigned long> Icon(::Window window) const {
    const Atom icon = XInternAtom(display_, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                       &count, &after, &data);
    std::vector<unsigned long> values;
    if (data != nullptr) {
      // Xlib hands format-32 properties back as longs.
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      // GLFW stores ARGB in signed longs, so only the low 32 bits are the value.
      for (unsigned long i = 0; i < count; ++i) values.push_back(longs[i] & 0xFFFFFFFFul);
      XFree(data);
    }
    return values;
  }

  void SendDeleteWindow(::Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

 private:
  ::Display* display_;
};

class WindowGlfwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
    observer_ = std::make_unique<Observer>();
    ASSERT_NE(observer_->get(), nullptr);
  }

  std::unique_ptr<WindowGLFW> Open(const GuiContextDescription& description = SmallWindow()) {
    auto window = WindowGLFW::Create(description, false);
    if (window) native_ = glfwGetX11Window(static_cast<GLFWwindow*>(window->GetHandle()));
    return window;
  }

  // Pumps the window's events until the condition holds; the bound only guards against a hang.
  static bool PumpUntil(WindowGLFW& window, const std::function<bool()>& condition) {
    return testing_support::Eventually([&] {
      if (condition()) return true;
      window.PollEvents();
      return false;
    });
  }

  // Requests of two connections reach the server in no fixed order: a round trip on GLFW's own
  // connection makes sure its requests were handled before the observer looks.
  static void SyncGlfw() { XSync(glfwGetX11Display(), False); }

  std::unique_ptr<Observer> observer_;
  ::Window native_ = 0;
};

TEST_F(WindowGlfwTest, StartsHiddenWithItsContextCurrentAndShowsOnRequest) {
  auto window = Open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(glfwGetCurrentContext(), window->GetHandle());
  EXPECT_EQ(window->GetFramebufferSize(), std::make_pair(320, 200));
  EXPECT_FALSE(window->IsVSync());
  EXPECT_FALSE(window->IsIconified(window->GetHandle()));
  SyncGlfw();
  EXPECT_EQ(observer_->MapState(native_), IsUnmapped);
  window->Show(window->GetHandle());
  EXPECT_TRUE(PumpUntil(*window, [&] { return observer_->MapState(native_) == IsViewable; }));
  window->Hide(window->GetHandle());
  EXPECT_TRUE(PumpUntil(*window, [&] { return observer_->MapState(native_) == IsUnmapped; }));
}

TEST_F(WindowGlfwTest, EachCloseRequestOfTheWindowManagerIsAnsweredOnce) {
  auto window = Open();
  ASSERT_NE(window, nullptr);
  window->Show(window->GetHandle());
  window->PollEvents();
  EXPECT_FALSE(window->IsCloseRequested());
  for (int request = 0; request < 2; ++request) {
    SCOPED_TRACE(request);
    observer_->SendDeleteWindow(native_);
    EXPECT_TRUE(PumpUntil(*window, [&] { return window->ShouldClose(); }));
    EXPECT_TRUE(window->IsCloseRequested());
    EXPECT_FALSE(window->IsCloseRequested());
    window->PollEvents();
    EXPECT_FALSE(window->IsCloseRequested());
  }
}

// Runs xrdb on the private server with the given input; true when it succeeded.
bool RunXrdb(const std::string& arguments, const std::string& input) {
  FILE* pipe = ::popen(("xrdb " + arguments).c_str(), "w");
  if (pipe == nullptr) return false;
  std::fputs(input.c_str(), pipe);
  return ::pclose(pipe) == 0;
}

TEST_F(WindowGlfwTest, TheScaleFollowsXftDpiReadWhenTheWindowIsCreated) {
  struct Case {
    const char* dpi;  // null: no resources at all
    float scale;
  };
  const Case cases[] = {
      {nullptr, 1.0f}, {"144", 1.5f}, {"192", 2.0f}, {"120", 1.25f}, {"96", 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi ? c.dpi : "none");
    ASSERT_TRUE(c.dpi ? RunXrdb("-merge", std::string("Xft.dpi: ") + c.dpi + "\n")
                      : RunXrdb("-remove", ""));
    auto window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(window->GetWindowScale(window->GetHandle()), c.scale);
  }
  // Later tests in this process share the server.
  EXPECT_TRUE(RunXrdb("-remove", ""));
}

TEST_F(WindowGlfwTest, ANullHandleForTheScaleIsAMisuse) {
  auto window = Open();
  ASSERT_NE(window, nullptr);
  try {
    window->GetWindowScale(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const ApiMisuse& error) {
    EXPECT_STREQ(error.what(), "GetWindowScale: передан нулевой хэндл окна!");
  }
}

TEST_F(WindowGlfwTest, MovesAndResizesAndLeavesFullScreenForItsWindowedFrame) {
  auto window = Open();
  ASSERT_NE(window, nullptr);
  GLFWwindow* handle = static_cast<GLFWwindow*>(window->GetHandle());
  auto frame = [handle] {
    ScreenRect rect;
    glfwGetWindowPos(handle, &rect.x, &rect.y);
    glfwGetWindowSize(handle, &rect.width, &rect.height);
    return std::vector<int>{rect.x, rect.y, rect.width, rect.height};
  };
  window->Show(handle);
  window->SetPositionAndSize(handle, 100, 80, 640, 480);
  ASSERT_TRUE(PumpUntil(*window,
                        [&] {
                          return frame() == std::vector<int>{100, 80, 640, 480};
                        }))
      << frame()[0] << "," << frame()[1] << " " << frame()[2] << "x" << frame()[3];

  window->SetFullScreen(handle, true, std::nullopt);
  EXPECT_TRUE(PumpUntil(*window, [&] { return frame() == std::vector<int>{0, 0, 1280, 1024}; }));
  EXPECT_NE(glfwGetWindowMonitor(handle), nullptr);
  // Switching on again must not forget the windowed frame.
  window->SetFullScreen(handle, true, std::make_pair(5, 5));
  window->SetFullScreen(handle, false, std::nullopt);
  EXPECT_TRUE(PumpUntil(*window, [&] { return frame() == std::vector<int>{100, 80, 640, 480}; }));
  EXPECT_EQ(glfwGetWindowMonitor(handle), nullptr);
  // Off while windowed keeps the window where it is.
  window->SetFullScreen(handle, false, std::nullopt);
  window->PollEvents();
  EXPECT_EQ(frame(), (std::vector<int>{100, 80, 640, 480}));
  // A null handle is refused without touching anything.
  window->SetFullScreen(nullptr, true, std::nullopt);
  EXPECT_EQ(glfwGetWindowMonitor(handle), nullptr);
}

TEST_F(WindowGlfwTest, TheMonitorOfTheWindowIsTheXvfbScreen) {
  auto window = Open();
  ASSERT_NE(window, nullptr);
  GLFWmonitor* monitor = WindowGLFW::GetCurrentGLFWMonitor(window->GetHandle());
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor, glfwGetPrimaryMonitor());
  // Far outside every monitor the primary one answers.
  EXPECT_EQ(WindowGLFW::GetGLFWMonitorAt({100000, 100000}), glfwGetPrimaryMonitor());
  int x = -1;
  int y = -1;
  glfwGetWindowPos(static_cast<GLFWwindow*>(window->GetHandle()), &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 0));
  EXPECT_TRUE(window->IsTransparent(nullptr) == window->IsTransparent(window->GetHandle()));
}

TEST_F(WindowGlfwTest, IconsReachTheWindowManagerAsArgbWhateverTheirChannelOrder) {
  auto window = Open();
  ASSERT_NE(window, nullptr);
  // Two pixels: (r, g, b, a) = (0x10, 0x20, 0x30, 0x40) and (0xA0, 0xB0, 0xC0, 0xD0).
  const unsigned char rgba[] = {0x10, 0x20, 0x30, 0x40, 0xA0, 0xB0, 0xC0, 0xD0};
  const unsigned char bgra[] = {0x30, 0x20, 0x10, 0x40, 0xC0, 0xB0, 0xA0, 0xD0};
  const unsigned char rgb[] = {0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0};
  const unsigned char bgr[] = {0x30, 0x20, 0x10, 0xC0, 0xB0, 0xA0};
  // One pixel a row, two rows, each row padded to eight bytes.
  const unsigned char rgb_padded[] = {0x10, 0x20, 0x30, 0, 0, 0, 0, 0, 0xA0, 0xB0, 0xC0};
  const unsigned char rgba_padded[] = {0x10, 0x20, 0x30, 0x40, 9, 9, 9, 9, 0xA0, 0xB0, 0xC0, 0xD0};
  struct Case {
    const char* name;
    WindowIconImage image;
    std::vector<unsigned long> expected;
  };
  const std::vector<unsigned long> translucent = {2, 1, 0x40102030, 0xD0A0B0C0};
  const std::vector<unsigned long> opaque = {2, 1, 0xFF102030, 0xFFA0B0C0};
  const Case cases[] = {
      {"rgba", {2, 1, rgba, PixelFormat::kRgba, 0}, translucent},
      {"bgra", {2, 1, bgra, PixelFormat::kBgra, 0}, translucent},
      {"rgb", {2, 1, rgb, PixelFormat::kRgb, 0}, opaque},
      {"bgr", {2, 1, bgr, PixelFormat::kBgr, 0}, opaque},
      {"rgb padded", {1, 2, rgb_padded, PixelFormat::kRgb, 8}, {1, 2, 0xFF102030, 0xFFA0B0C0}},
      {"rgba padded", {1, 2, rgba_padded, PixelFormat::kRgba, 8}, {1, 2, 0x40102030, 0xD0A0B0C0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->SetIcons(window->GetHandle(), &c.image, 1);
    SyncGlfw();
    EXPECT_EQ(observer_->Icon(native_), c.expected);
  }
  // Several candidates go out together, in order; a format without an RGBA form is left out.
  // So is a row stride shorter than a row.
  const WindowIconImage several[] = {{2, 1, rgb, PixelFormat::kRgb, 0},
                                     {2, 1, rgb, PixelFormat::kPlanar420, 0},
                                     {2, 2, rgb, PixelFormat::kRgb, 3},
                                     {1, 1, bgra, PixelFormat::kBgra, 0}};
  window->SetIcons(window->GetHandle(), several, 4);
  SyncGlfw();
  EXPECT_EQ(observer_->Icon(native_),
            (std::vector<unsigned long>{2, 1, 0xFF102030, 0xFFA0B0C0, 1, 1, 0x40102030}));
  window->SetIcons(window->GetHandle(), nullptr, 0);
  SyncGlfw();
  EXPECT_TRUE(observer_->Icon(native_).empty());
}

class CountingHandler final : public MessageHandlerGlfw {
 public:
  CountingHandler(int& processed, int& destroyed) : processed_(processed), destroyed_(destroyed) {}
  ~CountingHandler() override { ++destroyed_; }
  void ProcessMessages() override { ++processed_; }

 private:
  int& processed_;
  int& destroyed_;
};

class PlainHandler final : public MessageHandler {
 public:
  explicit PlainHandler(int& destroyed) : destroyed_(destroyed) {}
  ~PlainHandler() override { ++destroyed_; }

 private:
  int& destroyed_;
};

TEST_F(WindowGlfwTest, PumpingEventsCallsTheGlfwHandlersAndAWakeUpEndsTheWait) {
  auto window = Open();
  ASSERT_NE(window, nullptr);
  int processed = 0;
  int destroyed = 0;
  window->AddMessageHandler(std::make_unique<CountingHandler>(processed, destroyed));
  window->AddMessageHandler(std::make_unique<PlainHandler>(destroyed));
  window->AddMessageHandler(std::make_unique<CountingHandler>(processed, destroyed));
  window->PollEvents();
  EXPECT_EQ(processed, 2);
  // The wake-up posted from another thread stays queued, so the wait that follows returns.
  std::thread waker([&] { window->PostEmptyEvent(); });
  waker.join();
  window->WaitEvents();
  EXPECT_EQ(processed, 4);
  window->ClearMessageHandlers();
  EXPECT_EQ(destroyed, 3);
  window->PollEvents();
  EXPECT_EQ(processed, 4);
}

TEST_F(WindowGlfwTest, RedrawCallsTheLatestCallbackAndReleasesTheOneItReplaced) {
  auto window = Open();
  ASSERT_NE(window, nullptr);
  window->Redraw();  // none yet: nothing happens
  auto first_state = std::make_shared<int>(0);
  window->SetRedrawCallback([first_state] { ++*first_state; });
  window->Redraw();
  EXPECT_EQ(*first_state, 1);
  int second = 0;
  window->SetRedrawCallback([&second] { ++second; });
  EXPECT_EQ(first_state.use_count(), 1);
  window->Redraw();
  window->Redraw();
  EXPECT_EQ(*first_state, 1);
  EXPECT_EQ(second, 2);
}

// An exposed window lost its picture: the window system's expose reaches the redraw callback,
// which is how the frame loop learns that the next frame must be presented even unchanged.
TEST_F(WindowGlfwTest, AnExposeOfTheWindowCallsTheRedrawCallback) {
  auto window = Open();
  ASSERT_NE(window, nullptr);
  std::atomic<int> redraws{0};
  window->SetRedrawCallback([&redraws] { ++redraws; });
  window->Show(window->GetHandle());
  ASSERT_TRUE(PumpUntil(*window, [&] { return observer_->MapState(native_) == IsViewable; }));
  for (int expose = 1; expose <= 2; ++expose) {
    const int before = redraws;
    XClearArea(observer_->get(), native_, 0, 0, 0, 0, True);
    XSync(observer_->get(), False);
    EXPECT_TRUE(PumpUntil(*window, [&] { return redraws > before; })) << expose;
  }
}

// A client owning the screen's compositing-manager selection, as a compositing desktop has.
class CompositorStandIn {
 public:
  explicit CompositorStandIn(::Display* display) : display_(display) {
    owner_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, Selection(), owner_, CurrentTime);
    XSync(display_, False);
  }
  ~CompositorStandIn() {
    XSetSelectionOwner(display_, Selection(), None, CurrentTime);
    XDestroyWindow(display_, owner_);
    XSync(display_, False);
  }
  CompositorStandIn(const CompositorStandIn&) = delete;
  CompositorStandIn& operator=(const CompositorStandIn&) = delete;

 private:
  Atom Selection() const {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    return XInternAtom(display_, name.c_str(), False);
  }

  ::Display* display_;
  ::Window owner_ = 0;
};

// A window that cannot be transparent takes its opaque size before anything is drawn: the first
// frame presented fills it (a resize after the context met the drawable shows only after a swap,
// so that frame would be drawn for the old size and leave the window's top rows unpainted).
TEST_F(WindowGlfwTest, AWindowThatCannotBeTransparentHasItsOpaqueSizeForTheFirstFrame) {
  GuiContextDescription description = SmallWindow();
  description.width = 356;
  description.height = 236;
  description.opaque_width = 320;
  description.opaque_height = 200;
  for (const bool composited : {false, true}) {
    SCOPED_TRACE(composited ? "compositing desktop" : "no compositing");
    std::optional<CompositorStandIn> compositor;
    if (composited) compositor.emplace(observer_->get());
    auto window = Open(description);
    ASSERT_NE(window, nullptr);
    GLFWwindow* handle = static_cast<GLFWwindow*>(window->GetHandle());
    const bool transparent = glfwGetWindowAttrib(handle, GLFW_TRANSPARENT_FRAMEBUFFER) == GLFW_TRUE;
    EXPECT_EQ(transparent, composited) << "the server offers a visual with alpha";
    const std::pair<int, int> size =
        transparent ? std::make_pair(356, 236) : std::make_pair(320, 200);
    EXPECT_EQ(window->GetFramebufferSize(), size);
    SyncGlfw();
    XWindowAttributes attributes{};
    XGetWindowAttributes(observer_->get(), native_, &attributes);
    EXPECT_EQ(std::make_pair(attributes.width, attributes.height), size);
    // The context's first viewport is the drawable's size when the context first met it: the
    // buffers it made then are of the window's final size.
    const auto get_integers =
        reinterpret_cast<void (*)(unsigned int, int*)>(glfwGetProcAddress("glGetIntegerv"));
    ASSERT_NE(get_integers, nullptr);
    int viewport[4] = {};
    get_integers(0x0BA2, viewport);  // GL_VIEWPORT
    EXPECT_EQ(std::make_pair(viewport[2], viewport[3]), size);

    // One white frame: every corner of the window shows it.
    window->Show(handle);
    ASSERT_TRUE(PumpUntil(*window, [&] { return observer_->MapState(native_) == IsViewable; }));
    const auto clear_color =
        reinterpret_cast<void (*)(float, float, float, float)>(glfwGetProcAddress("glClearColor"));
    const auto clear = reinterpret_cast<void (*)(unsigned int)>(glfwGetProcAddress("glClear"));
    ASSERT_TRUE(clear_color != nullptr && clear != nullptr);
    clear_color(1.0f, 1.0f, 1.0f, 1.0f);
    clear(0x00004000);  // GL_COLOR_BUFFER_BIT
    glfwSwapBuffers(handle);
    SyncGlfw();
    const int right = size.first - 1;
    const int bottom = size.second - 1;
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{right, 0}, std::pair{0, bottom}, std::pair{right, bottom}}) {
      XImage* image = XGetImage(observer_->get(), native_, x, y, 1, 1, AllPlanes, ZPixmap);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
      XDestroyImage(image);
    }
  }
}

TEST_F(WindowGlfwTest, TheEglKindMakesItsContextCurrentToo) {
  auto window = WindowGLFW::CreateWithEgl(SmallWindow());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(glfwGetCurrentContext(), window->GetHandle());
  EXPECT_EQ(
      glfwGetWindowAttrib(static_cast<GLFWwindow*>(window->GetHandle()), GLFW_CONTEXT_CREATION_API),
      GLFW_EGL_CONTEXT_API);
}

// Mesa's llvmpipe under Xvfb gives an EGL context, and the EGL device refuses it: the device is
// for Intel and AMD drivers with DMA-BUF import, and the window falls back to the plain one.
TEST_F(WindowGlfwTest, TheEglDeviceRefusesMesaUnderXvfb) {
  auto window = WindowGLFW::CreateWithEgl(SmallWindow());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GraphicsDeviceOpenGL2WithEGL::Create(static_cast<GLFWwindow*>(window->GetHandle())),
            nullptr);
  EXPECT_FALSE(GraphicsDeviceOpenGL2WithEGL::IsVendorAllowed());
}

// ---- GLFW errors ------------------------------------------------------------------------------

TEST_F(WindowGlfwTest, AGlfwErrorGoesToTheLogAndNotToStandardError) {
  // GLFW refuses a window of width 0 with GLFW_INVALID_VALUE; the log pipeline is process-wide,
  // so the child owns it.
  const std::wstring expected_log = L"ERROR <SWindowGLFW::glfw_error_callback> Glfw Error " +
                                    std::to_wstring(GLFW_INVALID_VALUE) +
                                    L": Invalid window size 0x200";
  const auto result = log::testing::RunInChildCapturingStderr([&] {
    auto captured = std::make_shared<testing::CapturedLog>();
    auto pipeline = std::make_shared<log::Pipeline>();
    pipeline->Add(std::make_unique<testing::CaptureSink>(captured));
    log::GetLogPipelineHolder().Replace(pipeline);
    GuiContextDescription description = SmallWindow();
    description.width = 0;
    if (WindowGLFW::Create(description, false) != nullptr) std::_Exit(10);
    if (!captured->Has(expected_log)) {
      for (const auto& line : captured->Texts())
        std::fprintf(stderr, "logged: %ls\n", line.c_str());
      std::_Exit(11);
    }
  });
  EXPECT_EQ(result.code, 0) << result.stderr_text;
  EXPECT_EQ(result.stderr_text.find("Glfw Error"), std::string::npos) << result.stderr_text;
}

// ---- a lost X server ---------------------------------------------------------------------------

// The X server goes away under the window (in a child run with a screen of its own): the process
// ends through its exit routine with code 1, its quick-exit handlers run (Xlib's own exit() would
// skip them); and when another thread has begun the process's end already, the window's thread
// waits and that end is the one that counts.
TEST(WindowGlfwLostServerTest, TheProcessEndsThroughItsExitRoutineOnlyOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool claimed : {false, true}) {
    SCOPED_TRACE(claimed);
    EXPECT_EXIT(
        {
          auto captured = std::make_shared<testing::CapturedLog>();
          auto pipeline = std::make_shared<log::Pipeline>();
          pipeline->Add(std::make_unique<testing::CaptureSink>(captured));
          log::GetLogPipelineHolder().Replace(pipeline);
          test::XTestScreen screen;
          if (!screen.Started()) std::_Exit(20);
          ::setenv("DISPLAY", screen.Display().c_str(), 1);
          AtQuickExit([] {
            const char line[] = "quick exit\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
          });
          auto window = WindowGLFW::Create(SmallWindow(), false);
          if (window == nullptr) std::_Exit(21);
          if (claimed) {
            // The window's thread meets the lost server while another thread holds the end.
            std::atomic<bool> holds{false};
            std::thread([captured, &holds] {
              holds = ClaimExit();
              testing_support::Eventually([&] {
                return captured->Has(L"ERROR <WindowGLFW> The connection to the X server was lost");
              });
              QuickExit(7);
            }).detach();
            if (!testing_support::Eventually([&] { return holds.load(); })) std::_Exit(23);
          }
          ::kill(screen.ServerPid(), SIGKILL);
          testing_support::Eventually([&] {
            window->PollEvents();
            return false;
          });
          std::_Exit(22);
        },
        ::testing::ExitedWithCode(claimed ? 7 : 1), "quick exit");
  }
}

}  // namespace
}  // namespace quor::appcore
