// The GLFW window.
#include "appcore/graphics/window_glfw.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <array>
#include <string_view>

#include "appcore/framework/api_misuse.h"
#include "appcore/framework/generic_log.h"
#include "appcore/graphics/x11_window_manager.h"
#include "core/runtime/quick_exit.h"
#include "core/text/encoding.h"

namespace quor::appcore {
namespace {

using generic::logging::GenericLogLevel;
using generic::logging::Log;
using generic::logging::LogFormatted;

// Xlib ends the process with exit() once the connection to the X server is lost: static
// destructors would run under the threads still working, beside an end another thread may have
// begun (a stop's). The process ends through its one exit routine instead, with Xlib's code 1.
int OnLostXServer(::Display*) {
  Log(GenericLogLevel::kError, L"The connection to the X server was lost", "WindowGLFW");
  QuickExit(1);
}

struct KeyPair {
  std::uint8_t framework;
  int glfw;
};

// Ascending framework codes: the reverse look-up takes the first match, so the arrows listed a
// second time (94 to 97) map back to 27 to 30.
constexpr std::array<KeyPair, 120> kKeys = {{
    {1, GLFW_KEY_BACKSPACE},    {2, GLFW_KEY_TAB},           {4, GLFW_KEY_ENTER},
    {8, GLFW_KEY_PAUSE},        {9, GLFW_KEY_CAPS_LOCK},     {17, GLFW_KEY_ESCAPE},
    {22, GLFW_KEY_SPACE},       {27, GLFW_KEY_LEFT},         {28, GLFW_KEY_UP},
    {29, GLFW_KEY_RIGHT},       {30, GLFW_KEY_DOWN},         {32, GLFW_KEY_PRINT_SCREEN},
    {38, GLFW_KEY_0},           {39, GLFW_KEY_1},            {40, GLFW_KEY_2},
    {41, GLFW_KEY_3},           {42, GLFW_KEY_4},            {43, GLFW_KEY_5},
    {44, GLFW_KEY_6},           {45, GLFW_KEY_7},            {46, GLFW_KEY_8},
    {47, GLFW_KEY_9},           {48, GLFW_KEY_A},            {49, GLFW_KEY_B},
    {50, GLFW_KEY_C},           {51, GLFW_KEY_D},            {52, GLFW_KEY_E},
    {53, GLFW_KEY_F},           {54, GLFW_KEY_G},            {55, GLFW_KEY_H},
    {56, GLFW_KEY_I},           {57, GLFW_KEY_J},            {58, GLFW_KEY_K},
    {59, GLFW_KEY_L},           {60, GLFW_KEY_M},            {61, GLFW_KEY_N},
    {62, GLFW_KEY_O},           {63, GLFW_KEY_P},            {64, GLFW_KEY_Q},
    {65, GLFW_KEY_R},           {66, GLFW_KEY_S},            {67, GLFW_KEY_T},
    {68, GLFW_KEY_U},           {69, GLFW_KEY_V},            {70, GLFW_KEY_W},
    {71, GLFW_KEY_X},           {72, GLFW_KEY_Y},            {73, GLFW_KEY_Z},
    {74, GLFW_KEY_LEFT_SUPER},  {75, GLFW_KEY_RIGHT_SUPER},  {78, GLFW_KEY_KP_0},
    {79, GLFW_KEY_KP_1},        {80, GLFW_KEY_KP_2},         {81, GLFW_KEY_KP_3},
    {82, GLFW_KEY_KP_4},        {83, GLFW_KEY_KP_5},         {84, GLFW_KEY_KP_6},
    {85, GLFW_KEY_KP_7},        {86, GLFW_KEY_KP_8},         {87, GLFW_KEY_KP_9},
    {88, GLFW_KEY_KP_MULTIPLY}, {89, GLFW_KEY_KP_ADD},       {91, GLFW_KEY_KP_SUBTRACT},
    {92, GLFW_KEY_KP_DECIMAL},  {93, GLFW_KEY_KP_DIVIDE},    {94, GLFW_KEY_LEFT},
    {95, GLFW_KEY_UP},          {96, GLFW_KEY_RIGHT},        {97, GLFW_KEY_DOWN},
    {98, GLFW_KEY_HOME},        {99, GLFW_KEY_END},          {100, GLFW_KEY_PAGE_UP},
    {101, GLFW_KEY_PAGE_DOWN},  {102, GLFW_KEY_KP_ENTER},    {103, GLFW_KEY_INSERT},
    {104, GLFW_KEY_DELETE},     {105, GLFW_KEY_F1},          {106, GLFW_KEY_F2},
    {107, GLFW_KEY_F3},         {108, GLFW_KEY_F4},          {109, GLFW_KEY_F5},
    {110, GLFW_KEY_F6},         {111, GLFW_KEY_F7},          {112, GLFW_KEY_F8},
    {113, GLFW_KEY_F9},         {114, GLFW_KEY_F10},         {115, GLFW_KEY_F11},
    {116, GLFW_KEY_F12},        {117, GLFW_KEY_F13},         {118, GLFW_KEY_F14},
    {119, GLFW_KEY_F15},        {120, GLFW_KEY_F16},         {121, GLFW_KEY_F17},
    {122, GLFW_KEY_F18},        {123, GLFW_KEY_F19},         {124, GLFW_KEY_F20},
    {125, GLFW_KEY_F21},        {126, GLFW_KEY_F22},         {127, GLFW_KEY_F23},
    {128, GLFW_KEY_F24},        {129, GLFW_KEY_NUM_LOCK},    {130, GLFW_KEY_SCROLL_LOCK},
    {131, GLFW_KEY_KP_EQUAL},   {137, GLFW_KEY_LEFT_SHIFT},  {138, GLFW_KEY_RIGHT_SHIFT},
    {139, GLFW_KEY_LEFT_CONTROL}, {140, GLFW_KEY_RIGHT_CONTROL}, {141, GLFW_KEY_LEFT_ALT},
    {142, GLFW_KEY_RIGHT_ALT},  {161, GLFW_KEY_SEMICOLON},   {162, GLFW_KEY_EQUAL},
    {163, GLFW_KEY_COMMA},      {164, GLFW_KEY_MINUS},       {165, GLFW_KEY_PERIOD},
    {166, GLFW_KEY_SLASH},      {167, GLFW_KEY_GRAVE_ACCENT}, {168, GLFW_KEY_LEFT_BRACKET},
    {169, GLFW_KEY_BACKSLASH},  {170, GLFW_KEY_RIGHT_BRACKET}, {171, GLFW_KEY_APOSTROPHE},
}};

GLFWwindow* AsWindow(IWindow::Handle handle) { return static_cast<GLFWwindow*>(handle); }

// The monitor whose work area holds the point, else the primary one.
GLFWmonitor* MonitorAt(std::pair<int, int> point, const char* scope) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  if (monitors == nullptr) {
    Log(GenericLogLevel::kError, L"::glfwGetMonitors error", scope);
    return nullptr;
  }
  std::vector<std::optional<ScreenRect>> areas;
  areas.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (monitors[i] == nullptr) {
      LogFormatted(GenericLogLevel::kWarning, scope, L"::glfwGetMonitors[%1%] is null!", i);
      areas.emplace_back();
      continue;
    }
    ScreenRect area;
    glfwGetMonitorWorkarea(monitors[i], &area.x, &area.y, &area.width, &area.height);
    areas.emplace_back(area);
  }
  const std::optional<std::size_t> index = MonitorIndexAt(areas, point);
  return index ? monitors[*index] : glfwGetPrimaryMonitor();
}

}  // namespace

std::optional<std::uint8_t> GLFWKeyMapper::ToFrameworkKey(int native_key) const {
  for (const KeyPair& pair : kKeys) {
    if (pair.glfw == native_key) return pair.framework;
  }
  return std::nullopt;
}

std::optional<int> GLFWKeyMapper::ToNativeKey(std::uint8_t framework_key) const {
  for (const KeyPair& pair : kKeys) {
    if (pair.framework == framework_key) return pair.glfw;
  }
  return std::nullopt;
}

std::optional<std::size_t> MonitorIndexAt(const std::vector<std::optional<ScreenRect>>& work_areas,
                                          std::pair<int, int> point) {
  const auto [x, y] = point;
  for (std::size_t i = 0; i < work_areas.size(); ++i) {
    if (!work_areas[i]) continue;
    const ScreenRect& area = *work_areas[i];
    if (area.x <= x && x <= area.x + area.width && area.y <= y && y <= area.y + area.height) {
      return i;
    }
  }
  return std::nullopt;
}

std::unique_ptr<WindowGLFW> WindowGLFW::Create(const GuiContextDescription& description,
                                               bool debug_context) {
  return CreateWindow(description, debug_context, ContextApi::kNative);
}

std::unique_ptr<WindowGLFW> WindowGLFW::CreateWithEgl(const GuiContextDescription& description) {
  return CreateWindow(description, false, ContextApi::kEgl);
}

std::unique_ptr<WindowGLFW> WindowGLFW::CreateWindow(const GuiContextDescription& description,
                                                     bool debug_context, ContextApi api) {
  glfwSetErrorCallback(&WindowGLFW::ErrorCallback);
  XSetIOErrorHandler(&OnLostXServer);
  if (glfwInit() != GLFW_TRUE) return nullptr;
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, debug_context ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  if (api == ContextApi::kNative) {
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_NATIVE_CONTEXT_API);
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_COCOA_GRAPHICS_SWITCHING, GLFW_TRUE);
  } else {
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
  }
  const bool has_opaque_size = description.opaque_width > 0 && description.opaque_height > 0;
  // Without a compositing manager no framebuffer is transparent: the window is made at its opaque
  // size at once. Made at the other size, its context would keep buffers of that size until the
  // first swap.
  const bool opaque_at_once =
      has_opaque_size && !x11::CompositingManagerPresent(glfwGetX11Display());
  GLFWwindow* window =
      glfwCreateWindow(opaque_at_once ? description.opaque_width : description.width,
                       opaque_at_once ? description.opaque_height : description.height,
                       description.title.c_str(), nullptr, nullptr);
  if (window == nullptr) {
    glfwTerminate();
    return nullptr;
  }
  // Sized before the first frame: a resize shows only after a swap, which would present one frame
  // laid out for the old size.
  if (has_opaque_size && !opaque_at_once &&
      glfwGetWindowAttrib(window, GLFW_TRANSPARENT_FRAMEBUFFER) != GLFW_TRUE) {
    glfwSetWindowSize(window, description.opaque_width, description.opaque_height);
  }
  if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) {
    int x = 0;
    int y = 0;
    glfwGetMonitorPos(primary, &x, &y);
    glfwSetWindowPos(window, x, y);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(description.vsync ? 1 : 0);
  std::unique_ptr<WindowGLFW> made(new WindowGLFW(window, description.vsync));
  // An exposed window has lost what it showed: the redraw callback hears of it.
  glfwSetWindowUserPointer(window, made.get());
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* exposed) {
    if (auto* owner = static_cast<WindowGLFW*>(glfwGetWindowUserPointer(exposed))) owner->Redraw();
  });
  return made;
}

WindowGLFW::~WindowGLFW() {
  glfwSetWindowRefreshCallback(window_, nullptr);
  glfwDestroyWindow(window_);
  glfwTerminate();
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.clear();
}

void WindowGLFW::Show(Handle handle) { glfwShowWindow(AsWindow(handle)); }

void WindowGLFW::Hide(Handle handle) { glfwHideWindow(AsWindow(handle)); }

bool WindowGLFW::IsIconified(Handle handle) {
  return glfwGetWindowAttrib(AsWindow(handle), GLFW_ICONIFIED) != 0;
}

void WindowGLFW::RequestAttention(Handle handle) { glfwRequestWindowAttention(AsWindow(handle)); }

bool WindowGLFW::ShouldClose() { return glfwWindowShouldClose(window_) != 0; }

bool WindowGLFW::IsCloseRequested() {
  // Cleared on reading, so that one close request of the window manager is answered once and
  // the application may decide to stay open.
  if (glfwWindowShouldClose(window_) == 0) return false;
  glfwSetWindowShouldClose(window_, GLFW_FALSE);
  return true;
}

void WindowGLFW::PollEvents() {
  FocusPending();
  glfwPollEvents();
  DispatchMessages();
}

void WindowGLFW::WaitEvents() {
  FocusPending();
  glfwWaitEvents();
  DispatchMessages();
}

void WindowGLFW::PostEmptyEvent() { glfwPostEmptyEvent(); }

void WindowGLFW::DispatchMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& handler : handlers_) {
    if (auto* glfw_handler = dynamic_cast<MessageHandlerGlfw*>(handler.get())) {
      glfw_handler->ProcessMessages();
    }
  }
}

void WindowGLFW::Iconify(Handle handle) { glfwIconifyWindow(AsWindow(handle)); }

void WindowGLFW::SetFullScreen(Handle handle, bool on, std::optional<std::pair<int, int>> point) {
  constexpr const char* kScope = "WindowGLFW::SetFullScreen";
  if (handle == nullptr) {
    Log(GenericLogLevel::kError, L"window_handle is null!", kScope);
    return;
  }
  GLFWwindow* window = AsWindow(handle);
  GLFWmonitor* monitor = point ? GetGLFWMonitorAt(*point) : GetCurrentGLFWMonitor(handle);
  if (monitor == nullptr) {
    Log(GenericLogLevel::kError, L"GetCurrentGLFWMonitor is null!", kScope);
    return;
  }
  const GLFWvidmode* mode = glfwGetVideoMode(monitor);
  if (mode == nullptr) {
    Log(GenericLogLevel::kError, L"glfwGetVideoMode is null", kScope);
    return;
  }
  if (on) {
    // A window already full screen keeps the frame it had before the first switch.
    if (glfwGetWindowMonitor(window) == nullptr) {
      ScreenRect frame;
      glfwGetWindowPos(window, &frame.x, &frame.y);
      glfwGetWindowSize(window, &frame.width, &frame.height);
      windowed_frames_[handle] = frame;
    }
    int x = 0;
    int y = 0;
    glfwGetMonitorPos(monitor, &x, &y);
    glfwSetWindowMonitor(window, monitor, x, y, mode->width, mode->height, GLFW_DONT_CARE);
    return;
  }
  ScreenRect frame;
  if (const auto saved = windowed_frames_.find(handle); saved != windowed_frames_.end()) {
    frame = saved->second;
    windowed_frames_.erase(saved);
  } else {
    // Never switched on here: stay where the window is.
    glfwGetWindowPos(window, &frame.x, &frame.y);
    glfwGetWindowSize(window, &frame.width, &frame.height);
  }
  glfwSetWindowMonitor(window, nullptr, frame.x, frame.y, frame.width, frame.height,
                       GLFW_DONT_CARE);
}

void WindowGLFW::ShowAndFocus(Handle handle) {
  // The server shows the window while the frame goes on being made: waiting for it, as GLFW's
  // show does, costs a round trip behind the server's whole map. Focus needs the window
  // viewable, so it comes with the next pump of events, after the frame is on screen.
  // Only this object's own window is known to outlive the next pump.
  GLFWwindow* window = AsWindow(handle);
  if (window != window_ || !x11::MapWithoutWaiting(glfwGetX11Display(), glfwGetX11Window(window))) {
    glfwShowWindow(window);
    Focus(handle);
    return;
  }
  focus_pending_ = true;
}

void WindowGLFW::Focus(Handle handle) {
  glfwFocusWindow(AsWindow(handle));
  RequestAttentionIfIconified(handle);
}

void WindowGLFW::FocusPending() {
  if (!focus_pending_) return;
  focus_pending_ = false;
  Focus(window_);
}

void WindowGLFW::SetFloating(Handle handle) {
  glfwSetWindowAttrib(AsWindow(handle), GLFW_FLOATING, GLFW_TRUE);
}

void WindowGLFW::SetPositionAndSize(Handle handle, int x, int y, int width, int height) {
  // Shrinking first lets the move succeed where the old size would not fit at the new place.
  GLFWwindow* window = AsWindow(handle);
  glfwSetWindowSize(window, 1, 1);
  glfwSetWindowPos(window, x, y);
  glfwSetWindowSize(window, width, height);
}

void WindowGLFW::AddMessageHandler(std::unique_ptr<MessageHandler> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void WindowGLFW::ClearMessageHandlers() {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.clear();
}

bool WindowGLFW::IsTransparent(Handle handle) {
  if (handle == nullptr) handle = window_;
  if (handle == nullptr) return false;
  return glfwGetWindowAttrib(AsWindow(handle), GLFW_TRANSPARENT_FRAMEBUFFER) == 1;
}

float WindowGLFW::GetWindowScale(Handle handle) {
  if (fixed_scale_) return *fixed_scale_;
  if (handle == nullptr) throw ApiMisuse("GetWindowScale: передан нулевой хэндл окна!");
  GLFWmonitor* monitor = glfwGetWindowMonitor(AsWindow(handle));
  if (monitor == nullptr) monitor = GetCurrentGLFWMonitor(handle);
  if (monitor == nullptr) return 1.0f;
  float x_scale = 1.0f;
  float y_scale = 1.0f;
  glfwGetMonitorContentScale(monitor, &x_scale, &y_scale);
  return x_scale;
}

void WindowGLFW::SetIcons(Handle handle, const WindowIconImage* images, int count) {
  // GLFW reads four bytes a pixel without padding; other layouts are converted first and the
  // copies live until glfwSetWindowIcon has taken its own.
  std::vector<std::vector<std::uint8_t>> converted;
  std::vector<GLFWimage> glfw_images;
  converted.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    const WindowIconImage& icon = images[i];
    const bool packed_rgba = icon.format == PixelFormat::kRgba &&
                             (icon.stride == 0 || icon.stride == icon.width * 4);
    if (packed_rgba) {
      glfw_images.push_back(
          {icon.width, icon.height, const_cast<unsigned char*>(icon.pixels)});
      continue;
    }
    std::optional<ImageStrides> strides;
    if (icon.stride > 0) strides = ImageStrides{static_cast<std::uint32_t>(icon.stride)};
    const ImageByteArrayRef view({icon.width, icon.height}, icon.format, icon.pixels, strides);
    converted.push_back(ToPackedRgba(view));
    if (converted.back().empty()) {
      LogFormatted(GenericLogLevel::kError, "WindowGLFW::SetIcons",
                   L"icon %1% has no RGBA form (format %2%)", i,
                   static_cast<int>(icon.format));
      continue;
    }
    glfw_images.push_back({icon.width, icon.height, converted.back().data()});
  }
  glfwSetWindowIcon(AsWindow(handle), static_cast<int>(glfw_images.size()),
                    glfw_images.empty() ? nullptr : glfw_images.data());
}

void WindowGLFW::SetRedrawCallback(RedrawCallback callback) {
  redraw_callback_ = std::move(callback);
}

void WindowGLFW::Redraw() {
  if (redraw_callback_) redraw_callback_();
}

std::pair<int, int> WindowGLFW::GetFramebufferSize() const {
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  return {width, height};
}

void WindowGLFW::MakeContextCurrent() { glfwMakeContextCurrent(window_); }

void WindowGLFW::SwapBuffers() { glfwSwapBuffers(window_); }

GLFWmonitor* WindowGLFW::GetCurrentGLFWMonitor(Handle handle) {
  ScreenRect frame;
  glfwGetWindowPos(AsWindow(handle), &frame.x, &frame.y);
  glfwGetWindowSize(AsWindow(handle), &frame.width, &frame.height);
  return MonitorAt(WindowCentre(frame), "SWindowGLFW::GetCurrentGLFWMonitor");
}

GLFWmonitor* WindowGLFW::GetGLFWMonitorAt(std::pair<int, int> point) {
  return MonitorAt(point, "SWindowGLFW::GetGLFWMonitorAt");
}

// To the log only: a run's standard error holds its one line, which names this record.
void WindowGLFW::ErrorCallback(int code, const char* description) {
  const std::string_view text = description != nullptr ? description : "";
  LogFormatted(GenericLogLevel::kError, "SWindowGLFW::glfw_error_callback",
               L"Glfw Error %1%: %2%", code, FromUtf8(text));
}

}  // namespace quor::appcore
