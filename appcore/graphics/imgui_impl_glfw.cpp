// The GLFW platform back-end; the single-window layer's OS-window side is in
// viewport_window_glfw.cpp.
#include "appcore/graphics/imgui_impl_glfw.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "appcore/graphics/detail/imgui_glfw_backend.h"
#include "appcore/graphics/x11_window_manager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
// glfw3native brings Xlib's macros; the names below do not need them.
#undef None
#undef Status
#undef Bool

namespace quor::appcore {
namespace imgui_glfw {
namespace {

// The monitor list outlives a back-end (tests read it after a stop) and is read from any thread.
std::mutex g_monitor_mutex;
// Guarded by g_monitor_mutex. UpdateMonitors replaces it as a whole, SetScale rewrites the DPI
// scales in place, and Monitors hands out a copy.
std::vector<Monitor> g_monitors;
// Counts completed rebuilds; one that finds no monitors returns early and is not counted. Being
// atomic, it is read without the mutex.
std::atomic<std::uint64_t> g_monitor_updates{0};
// The back-end whose watcher may call in; set and cleared on the window thread under the mutex.
std::mutex g_backend_mutex;
// Needed beside Current() because the root watcher and GLFW's monitor callback have no window or
// interface context to find the back-end by.
Backend* g_backend = nullptr;

// user_data is the window Start stored in ClipboardUserData. The returned string belongs to GLFW
// and must not be freed.
const char* GetClipboardText(void* user_data) {
  return glfwGetClipboardString(static_cast<GLFWwindow*>(user_data));
}
void SetClipboardText(void* user_data, const char* text) {
  glfwSetClipboardString(static_cast<GLFWwindow*>(user_data), text);
}

// Window coordinates to interface units: at scale 2 the point (300, 150) becomes (150, 75).
// SetScale refuses values that would make this a division by zero.
ImVec2 ToInterface(const Backend& backend, double x, double y) {
  return ImVec2(static_cast<float>(x) / backend.scale, static_cast<float>(y) / backend.scale);
}

// ---- cursors ----------------------------------------------------------------------------------

// The interface's own cursor image from the font atlas: white fill with a two-pixel shadow and a
// black border. Null while the atlas has no pixels.
GLFWcursor* CursorFromAtlas(ImGuiMouseCursor cursor) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Until the atlas has pixels there is nothing to draw from; UpdateCursor tries again later.
  if (atlas == nullptr || atlas->TexPixelsAlpha8 == nullptr) return nullptr;
  const unsigned char* alpha = atlas->TexPixelsAlpha8;
  const int atlas_width = atlas->TexWidth;
  const int atlas_height = atlas->TexHeight;
  if (atlas_width <= 0 || atlas_height <= 0) return nullptr;
  ImVec2 offset;
  ImVec2 size;
  ImVec2 border[2];
  ImVec2 fill[2];
  if (!atlas->GetMouseCursorTexData(cursor, &offset, &size, border, fill)) return nullptr;
  const int width = static_cast<int>(size.x);
  const int height = static_cast<int>(size.y);
  if (width <= 0 || height <= 0) return nullptr;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height) * 4, 0);
  // TexUvScale is one over the texture size, so the division turns texture coordinates into
  // texels: u = 0.25 in a 512-wide atlas is column 128.
  const int fill_x = static_cast<int>(fill[0].x / atlas->TexUvScale.x);
  const int fill_y = static_cast<int>(fill[0].y / atlas->TexUvScale.y);
  const int border_x = static_cast<int>(border[0].x / atlas->TexUvScale.x);
  const int border_y = static_cast<int>(border[0].y / atlas->TexUvScale.y);
  // Outside the atlas counts as transparent, which lets the shadow look one and two texels to the
  // left without an edge case.
  const auto at = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= atlas_width || y >= atlas_height) return 0;
    return int{alpha[y * atlas_width + x]};
  };
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      unsigned char* p = &pixels[static_cast<std::size_t>(r * width + c) * 4];
      const auto set = [p](unsigned char v, unsigned char a) {
        p[0] = p[1] = p[2] = v;
        p[3] = a;
      };
      // Later lines overwrite earlier ones, so the order is shadow, fill, border. A fill texel in
      // column 5 darkens columns 6 and 7 unless fill or border lands there too. Both shadow lines
      // write the same value, so an overlap gets no darker.
      if (at(fill_x + c - 1, fill_y + r) != 0) set(0, 48);
      if (at(fill_x + c - 2, fill_y + r) != 0) set(0, 48);
      if (at(fill_x + c, fill_y + r) != 0) set(255, 255);
      if (at(border_x + c, border_y + r) != 0) set(0, 255);
    }
  }
  GLFWimage image{width, height, pixels.data()};
  // GLFW copies the pixels, so the vector may go when this returns.
  return glfwCreateCursor(&image, static_cast<int>(offset.x), static_cast<int>(offset.y));
}

void CreateCursors(Backend& backend) {
  // Missing shapes are expected on some themes: no error line for them.
  GLFWerrorfun previous = glfwSetErrorCallback(nullptr);
  // A shape the theme lacks stays null, and UpdateCursor then falls back to the arrow.
  backend.cursors[ImGuiMouseCursor_Arrow] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
  backend.cursors[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
  backend.cursors[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
  backend.cursors[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
  backend.cursors[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
  backend.cursors[kCrossHairCursor] = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
  // This GLFW has no standard shape for these: they are the interface's own images.
  for (const ImGuiMouseCursor cursor : {ImGuiMouseCursor_ResizeAll, ImGuiMouseCursor_ResizeNESW,
                                        ImGuiMouseCursor_ResizeNWSE, ImGuiMouseCursor_NotAllowed}) {
    // Marks the shape for another try in UpdateCursor, because the atlas may not be built yet at
    // this point.
    backend.cursor_from_atlas[cursor] = true;
    backend.cursors[cursor] = CursorFromAtlas(cursor);
  }
  glfwSetErrorCallback(previous);
  // Discards the error a missing shape left behind, so that a later glfwGetError does not report
  // it.
  glfwGetError(nullptr);
}

// ---- monitors and shapes ----------------------------------------------------------------------

void UpdateMonitors(Backend& backend) {
  // Cleared before the monitors are read, so a change reported during the read sets it again and
  // is not lost.
  backend.monitors_dirty = false;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  // With no monitors reported the previous list stays in place.
  if (monitors == nullptr || count == 0) return;
  // GLFW reads Xft.dpi once at start; the server's current value wins.
  const std::optional<float> xft_scale = x11::ReadXftScale(XDisplay());
  std::vector<Monitor> list;
  const float s = backend.scale;
  for (int i = 0; i < count; ++i) {
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    // A monitor without a current video mode has no size to report and is left out.
    if (mode == nullptr) continue;
    Monitor monitor;
    int x = 0;
    int y = 0;
    glfwGetMonitorPos(monitors[i], &x, &y);
    // Positions and sizes are kept in interface units: a 3840-pixel width at scale 2 is stored as
    // 1920.
    monitor.main = {x / s, y / s, mode->width / s, mode->height / s};
    monitor.work = monitor.main;
    int wx = 0;
    int wy = 0;
    int ww = 0;
    int wh = 0;
    glfwGetMonitorWorkarea(monitors[i], &wx, &wy, &ww, &wh);
    // An empty work area is not taken over; the whole monitor stands in for it.
    if (ww > 0 && wh > 0) monitor.work = {wx / s, wy / s, ww / s, wh / s};
    float x_scale = 1.0f;
    float y_scale = 1.0f;
    glfwGetMonitorContentScale(monitors[i], &x_scale, &y_scale);
    monitor.dpi_scale = RoundDpiScale(xft_scale.value_or(x_scale));
    monitor.handle = monitors[i];
    list.push_back(monitor);
  }
  // The lock covers just the swap. The GLFW and X server queries above run without it, so readers
  // on other threads do not wait for them.
  std::lock_guard<std::mutex> lock(g_monitor_mutex);
  g_monitors = std::move(list);
  ++g_monitor_updates;
}

// A negative count gives no value, meaning no shape at all, which differs from the empty list that
// a count of zero gives. A count beyond the stored rectangles is cut to their number.
std::optional<std::vector<x11::ShapeRect>> ToShape(const Backend& backend,
                                                   const std::vector<ViewportRect>& rects,
                                                   std::int32_t count) {
  if (count < 0) return std::nullopt;
  std::vector<x11::ShapeRect> shape;
  const float s = backend.scale;
  for (std::int32_t i = 0; i < count && i < static_cast<std::int32_t>(rects.size()); ++i) {
    const ViewportRect& r = rects[static_cast<std::size_t>(i)];
    // Origins are cut down and sizes rounded up. At scale 1.25 a span from 1 to 4.5 starts at 1
    // (from 1.25) and is 5 wide (from 4.375).
    shape.push_back({static_cast<int>(r.x0 * s), static_cast<int>(r.y0 * s),
                     static_cast<int>(std::ceil((r.x1 - r.x0) * s)),
                     static_cast<int>(std::ceil((r.y1 - r.y0) * s))});
  }
  return shape;
}

void ApplyBoundingShape(const Backend& backend, const ViewportWindowRecord& record) {
  x11::SetBoundingShape(XDisplay(), XWindow(record.Window),
                        ToShape(backend, record.BoundingShape, record.BoundingShapeCount));
}

// ---- input callbacks --------------------------------------------------------------------------

void UpdateKeyModifiers(ImGuiIO& io) {
  // Derived from KeysDown and not from the modifier bits GLFW passes to its callbacks: those
  // describe the moment of the event, while the interface may see that event some frames later.
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

// Reflects buttons already shown to the interface by ApplyInputEvents. A press still waiting in
// the queue does not count, which is why callers look through the queue as well.
bool AnyButtonDown(const Backend& backend) {
  return std::any_of(backend.button_down.begin(), backend.button_down.end(),
                     [](bool down) { return down; });
}

// Like the other window callbacks, it finds the back-end through the current interface context and
// passes the event on to the callback it replaced. The position is queued, not applied, so that
// its order relative to clicks survives until ApplyInputEvents.
void CursorPosCallback(GLFWwindow* window, double x, double y) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  if (backend->previous_cursor_pos != nullptr) backend->previous_cursor_pos(window, x, y);
  // The raw window coordinates are kept for CursorEnterCallback, which needs the last position
  // GLFW reported even after other code has changed last_valid_mouse_pos.
  backend->reported_x = x;
  backend->reported_y = y;
  const ImVec2 pos = ToInterface(*backend, x, y);
  backend->last_valid_mouse_pos = pos;
  backend->input_events.push_back({.pos = pos});
}

void MouseButtonCallback(GLFWwindow* window, int button, int action, int mods) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  // A button changes where the last move left the pointer. Only a press with no move known
  // inside the window asks the server, which tells where the pointer is now (perhaps past
  // moves still queued).
  if (action == GLFW_PRESS &&
      (backend->mouse_window == nullptr || backend->last_valid_mouse_pos.x == -FLT_MAX)) {
    double x = 0;
    double y = 0;
    glfwGetCursorPos(window, &x, &y);
    // The replaced callback hears of this position too, before it hears of the press.
    if (backend->previous_cursor_pos != nullptr) backend->previous_cursor_pos(window, x, y);
    backend->last_valid_mouse_pos = ToInterface(*backend, x, y);
  }
  if (backend->previous_mouse_button != nullptr) {
    backend->previous_mouse_button(window, button, action, mods);
  }
  // A release is dropped when the focus was lost under ignore_button_up_until_focus_loss. The flag
  // lasts until the next NewFrame.
  if (action == GLFW_RELEASE && backend->ignore_next_button_up) return;
  if (button < 0 || button >= kButtons || (action != GLFW_PRESS && action != GLFW_RELEASE)) return;
  // The event carries its own position, so the click lands where the pointer was even if the
  // pointer has moved on when the event is shown.
  backend->input_events.push_back(
      {.pos = backend->last_valid_mouse_pos, .button = button, .pressed = action == GLFW_PRESS});
}

void CursorEnterCallback(GLFWwindow* window, int entered) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  if (backend->previous_cursor_enter != nullptr) backend->previous_cursor_enter(window, entered);
  if (entered != 0) {
    backend->mouse_window = window;
    // GLFW reports the entry's position right after this call unless it is the one it reported
    // last: a pointer that left and came back to that spot (a warp, a tap) stands there, and a
    // press that came with it lands there, not where the pointer was seen outside.
    backend->last_valid_mouse_pos = ToInterface(*backend, backend->reported_x, backend->reported_y);
    backend->input_events.push_back({.pos = backend->last_valid_mouse_pos});
  } else if (backend->mouse_window == window) {
    backend->mouse_window = nullptr;
    // A held button keeps its moves coming (also the window manager's grab on a click ends
    // no press): the pointer stays with the events.
    if (AnyButtonDown(*backend) ||
        std::any_of(backend->input_events.begin(), backend->input_events.end(),
                    [](const Backend::InputEvent& e) { return e.button >= 0; })) {
      return;
    }
    // Kept as a position rather than "no mouse", so hover states settle where it left.
    double x = 0;
    double y = 0;
    glfwGetCursorPos(backend->window, &x, &y);
    backend->input_events.push_back({.pos = ImVec2(static_cast<float>(x), static_cast<float>(y))});
  }
}

void WindowFocusCallback(GLFWwindow* window, int focused) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  if (backend->previous_focus != nullptr) backend->previous_focus(window, focused);
  backend->focused = focused != 0;
  // Without the input callbacks only the focus state is kept; the interface is not told.
  if (!backend->installed_callbacks) return;
  // Set on a focus loss that was announced beforehand, and cleared by any other focus change. The
  // announcement serves one focus change and is then dropped.
  backend->ignore_next_button_up = focused == 0 && backend->ignore_button_up_until_focus_loss;
  backend->ignore_button_up_until_focus_loss = false;
  ImGui::GetIO().AddFocusEvent(focused != 0);
}

void ScrollCallback(GLFWwindow* window, double x, double y) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  if (backend->previous_scroll != nullptr) backend->previous_scroll(window, x, y);
  ImGuiIO& io = ImGui::GetIO();
  // Added up directly rather than queued, so several wheel steps between two frames reach the
  // interface as one sum.
  io.MouseWheelH += static_cast<float>(x);
  io.MouseWheel += static_cast<float>(y);
}

void KeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  if (backend->previous_key != nullptr) backend->previous_key(window, key, scancode, action, mods);
  // GLFW reports a key it does not know as -1, which would index outside the key arrays.
  if (key < 0 || key >= kKeys) return;
  // GLFW's repeats are dropped: the library produces its own from how long a key stays down.
  if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
  backend->input_events.push_back({.pressed = action == GLFW_PRESS, .key = key});
}

void CharCallback(GLFWwindow* window, unsigned int c) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  if (backend->previous_char != nullptr) backend->previous_char(window, c);
  if (c == 0) return;
  backend->input_events.push_back({.character = c});
}

void MonitorCallback(GLFWmonitor* monitor, int event) {
  {
    // The lock ends with this block because MarkMonitorsDirty takes the same mutex, which is not
    // recursive. For the same reason the replaced callback, called with the lock held, must not
    // call MarkMonitorsDirty.
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    if (g_backend != nullptr && g_backend->previous_monitor != nullptr && monitor != nullptr) {
      g_backend->previous_monitor(monitor, event);
    }
  }
  MarkMonitorsDirty();
}

void WindowSizeCallback(GLFWwindow* window, int width, int height) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  if (backend->previous_size != nullptr) backend->previous_size(window, width, height);
  // NewFrame works from these cached sizes instead of asking for them each frame.
  backend->width = width;
  backend->height = height;
}

void FramebufferSizeCallback(GLFWwindow* window, int width, int height) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  if (backend->previous_framebuffer_size != nullptr) {
    backend->previous_framebuffer_size(window, width, height);
  }
  backend->framebuffer = {width, height};
}

void WindowRefreshCallback(GLFWwindow* window) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  if (backend->previous_refresh != nullptr) backend->previous_refresh(window);
  // Makes the next NewFrame ask for the visibility and, if the window is shown, treat it as newly
  // shown, so that its shapes are applied again.
  backend->visible_known = false;
  backend->was_visible = false;
}

void WindowIconifyCallback(GLFWwindow* window, int iconified) {
  Backend* backend = Current();
  if (backend == nullptr) return;
  if (backend->previous_iconify != nullptr) backend->previous_iconify(window, iconified);
  // was_visible is kept here, so shapes are reapplied only if a frame saw the window hidden in
  // between.
  backend->visible_known = false;
}

// The window's state as the server has it now, and the callbacks that keep it from then on,
// whether or not the input callbacks are installed.
void TrackWindowState(Backend& backend) {
  GLFWwindow* w = backend.window;
  backend.previous_focus = glfwSetWindowFocusCallback(w, WindowFocusCallback);
  backend.previous_size = glfwSetWindowSizeCallback(w, WindowSizeCallback);
  backend.previous_framebuffer_size = glfwSetFramebufferSizeCallback(w, FramebufferSizeCallback);
  backend.previous_refresh = glfwSetWindowRefreshCallback(w, WindowRefreshCallback);
  backend.previous_iconify = glfwSetWindowIconifyCallback(w, WindowIconifyCallback);
  glfwGetWindowSize(w, &backend.width, &backend.height);
  glfwGetFramebufferSize(w, &backend.framebuffer.first, &backend.framebuffer.second);
  backend.focused = glfwGetWindowAttrib(w, GLFW_FOCUSED) != 0;
  backend.visible_known = false;
}

// Remembers each replaced callback, both to pass events on and for RestoreCallbacks to put back.
// The back-end must already be reachable through Current(), or the new callbacks would ignore
// their events.
void InstallCallbacks(Backend& backend) {
  GLFWwindow* w = backend.window;
  backend.previous_cursor_enter = glfwSetCursorEnterCallback(w, CursorEnterCallback);
  backend.previous_cursor_pos = glfwSetCursorPosCallback(w, CursorPosCallback);
  backend.previous_mouse_button = glfwSetMouseButtonCallback(w, MouseButtonCallback);
  backend.previous_scroll = glfwSetScrollCallback(w, ScrollCallback);
  backend.previous_key = glfwSetKeyCallback(w, KeyCallback);
  backend.previous_char = glfwSetCharCallback(w, CharCallback);
  backend.installed_callbacks = true;
}

// The window-state callbacks, and the input ones when they were installed.
void RestoreCallbacks(Backend& backend) {
  GLFWwindow* w = backend.window;
  glfwSetWindowFocusCallback(w, backend.previous_focus);
  glfwSetWindowSizeCallback(w, backend.previous_size);
  glfwSetFramebufferSizeCallback(w, backend.previous_framebuffer_size);
  glfwSetWindowRefreshCallback(w, backend.previous_refresh);
  glfwSetWindowIconifyCallback(w, backend.previous_iconify);
  // When Start was told not to install the input callbacks nothing was replaced, and writing the
  // empty saved pointers would remove the application's own.
  if (!backend.installed_callbacks) return;
  glfwSetCursorEnterCallback(w, backend.previous_cursor_enter);
  glfwSetCursorPosCallback(w, backend.previous_cursor_pos);
  glfwSetMouseButtonCallback(w, backend.previous_mouse_button);
  glfwSetScrollCallback(w, backend.previous_scroll);
  glfwSetKeyCallback(w, backend.previous_key);
  glfwSetCharCallback(w, backend.previous_char);
  backend.installed_callbacks = false;
}

// The map holds indices into io.KeysDown. ApplyKeys fills that array by GLFW key code, so the GLFW
// constants are the indices.
void SetKeyMap(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

// GLFW numbers the eight modifier keys consecutively, from left shift to right super, so a range
// test is enough.
bool IsModifier(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

// The input events this frame shows, in their order (see Backend::input_events). What is left
// asks for the next frame.
void ApplyInputEvents(Backend& backend, ImGuiIO& io) {
  // Buttons that have changed in this frame; each may change once, or the interface would miss the
  // state in between.
  std::array<bool, kButtons> changed{};
  std::array<bool, kKeys> pressed{};
  bool any_changed = false;
  bool key_pressed = false;
  std::size_t taken = 0;
  for (const Backend::InputEvent& e : backend.input_events) {
    if (e.IsMove()) {
      // A move after a click waits for the next frame. For move A, press, move B, release, the
      // first frame shows the press at A and the next shows the release at B.
      if (any_changed) break;
      io.MousePos = e.pos;
    } else if (e.button >= 0) {
      const auto b = static_cast<std::size_t>(e.button);
      // A press and release of one button in a single frame would cancel out and the click would
      // be lost. A different button may share the frame if it changed at the same spot.
      if (key_pressed || changed[b] ||
          (any_changed && (e.pos.x != io.MousePos.x || e.pos.y != io.MousePos.y))) {
        break;
      }
      io.MousePos = e.pos;
      backend.button_down[b] = e.pressed;
      changed[b] = true;
      any_changed = true;
    } else if (e.key >= 0) {
      const auto k = static_cast<std::size_t>(e.key);
      // After a press of a key that is no modifier, only the characters it typed: a modifier
      // pressed or let go after it must not change what the press meant.
      if (any_changed || key_pressed || pressed[k]) break;
      backend.key_down[k] = e.pressed;
      pressed[k] = e.pressed;
      // Modifiers do not close the frame. For Ctrl down, C down, C up, Ctrl up, the first frame
      // shows Ctrl and C held together, and the next takes both releases.
      key_pressed |= e.pressed && !IsModifier(e.key);
    } else {
      // Text may follow a key press in the same frame, but not a button change: a click can move
      // the focus, and the text belongs to what is focused after it.
      if (any_changed) break;
      io.AddInputCharacter(e.character);
    }
    ++taken;
  }
  // Only the events shown are removed; the one that stopped the loop comes first next time.
  backend.input_events.erase(backend.input_events.begin(),
                             backend.input_events.begin() + static_cast<std::ptrdiff_t>(taken));
  // Wakes a loop that sleeps in glfwWaitEvents, which would otherwise hold the remaining events
  // back until new input arrives.
  if (!backend.input_events.empty()) glfwPostEmptyEvent();
  for (std::size_t b = 0; b < kButtons; ++b) io.MouseDown[b] = backend.button_down[b];
}

// The held keys, as the events this frame took left them.
void ApplyKeys(const Backend& backend, ImGuiIO& io) {
  // Copied whole, so a key stays down across frames until its release is taken from the queue.
  for (std::size_t k = 0; k < kKeys; ++k) io.KeysDown[k] = backend.key_down[k];
  UpdateKeyModifiers(io);
}

void UpdateMouse(Backend& backend, ImGuiIO& io) {
  const bool focused = backend.focused;
  if (focused && io.WantSetMousePos) {
    // The library asks for the pointer to be moved; the position goes back from interface units to
    // window coordinates, the reverse of ToInterface.
    glfwSetCursorPos(backend.window, static_cast<double>(io.MousePos.x * backend.scale),
                     static_cast<double>(io.MousePos.y * backend.scale));
  }
  // Outside the window and with nothing held or queued, the server tells where the pointer is.
  if (focused && backend.mouse_window == nullptr && !AnyButtonDown(backend) &&
      std::none_of(backend.input_events.begin(), backend.input_events.end(),
                   [](const Backend::InputEvent& e) { return !e.IsKeyboard(); })) {
    double x = 0;
    double y = 0;
    glfwGetCursorPos(backend.window, &x, &y);
    backend.last_valid_mouse_pos = ToInterface(backend, x, y);
    io.MousePos = backend.last_valid_mouse_pos;
  }
}

void UpdateCursor(Backend& backend, ImGuiIO& io) {
  // Leaves the cursor alone when the application has claimed it, through the configuration flag or
  // by capturing the pointer.
  if ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0 ||
      glfwGetInputMode(backend.window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED) {
    return;
  }
  const ImGuiMouseCursor wanted = ImGui::GetMouseCursor();
  // The system cursor is hidden too when the interface draws its own, or both would show.
  if (wanted == ImGuiMouseCursor_None || io.MouseDrawCursor) {
    glfwSetInputMode(backend.window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    return;
  }
  const auto index = static_cast<std::size_t>(wanted);
  // The image could not be made while the atlas had no pixels. It is tried here when the shape is
  // wanted, and the mark is dropped once it succeeds.
  if (index < kCursors && backend.cursors[index] == nullptr && backend.cursor_from_atlas[index]) {
    backend.cursors[index] = CursorFromAtlas(wanted);
    if (backend.cursors[index] != nullptr) backend.cursor_from_atlas[index] = false;
  }
  GLFWcursor* cursor = index < kCursors && backend.cursors[index] != nullptr
                           ? backend.cursors[index]
                           : backend.cursors[ImGuiMouseCursor_Arrow];
  // Set only when it differs from the one shown, which spares a call per frame.
  if (cursor != backend.shown_cursor) {
    glfwSetCursor(backend.window, cursor);
    backend.shown_cursor = cursor;
  }
  glfwSetInputMode(backend.window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
}

}  // namespace

// ---- what the single-window layer shares -------------------------------------------------

Backend* Current() {
  // GetIO may not be called without a context, so this test has to come first.
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  return static_cast<Backend*>(ImGui::GetIO().BackendPlatformUserData);
}

// Gives the back-end only if its cached values belong to the library frame in progress, or to the
// one just rendered when after_render is set; otherwise the caller gets null and must not rely on
// them.
const Backend* FrameStart(GLFWwindow* window, bool after_render) {
  const Backend* backend = Current();
  if (backend == nullptr || window == nullptr || backend->window != window) return nullptr;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // NewFrame stores the count it expects. At count 41 it stores 42, and the library's own NewFrame
  // then reaches 42, so the two match until another frame begins.
  return (g.WithinFrameScope || after_render) && g.FrameCount == backend->frame ? backend : nullptr;
}

x11::DisplayHandle XDisplay() { return glfwGetX11Display(); }
x11::WindowId XWindow(GLFWwindow* window) {
  // Zero stands for no X11 window: either none was given or GLFW has no X display.
  return window != nullptr && glfwGetX11Display() != nullptr ? glfwGetX11Window(window) : 0;
}

// GLFW allows this call from any thread, which the watcher's notice depends on.
void RequestFrame() { glfwPostEmptyEvent(); }

void ApplyInputShape(const Backend& backend, const ViewportWindowRecord& record) {
  x11::SetInputShape(XDisplay(), XWindow(record.Window),
                     ToShape(backend, record.InputShape, record.InputShapeCount));
}

// Rounds to the nearest quarter: 1.3 * 4 = 5.2 becomes 5, so 1.25, and 1.4 becomes 1.5.
float RoundDpiScale(float scale) { return std::round(scale * 4.0f) / 4.0f; }

// Needs a current interface context, to which it attaches the back-end. The order matters: the
// back-end is stored in the context before callbacks are installed, because they look it up there,
// and published in g_backend before the watcher starts, because the watcher's notices go through
// it. Stop undoes this and frees the back-end.
bool Start(GLFWwindow* window, bool install_callbacks, const std::string& title) {
  ImGuiIO& io = ImGui::GetIO();
  auto* backend = new Backend();
  io.BackendPlatformUserData = backend;
  io.BackendPlatformName = "imgui_impl_glfw";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos;
  backend->window = window;
  backend->monitors_dirty = true;
  io.SetClipboardTextFn = SetClipboardText;
  io.GetClipboardTextFn = GetClipboardText;
  io.ClipboardUserData = window;
  SetKeyMap(io);
  CreateCursors(*backend);
  TrackWindowState(*backend);
  if (install_callbacks) InstallCallbacks(*backend);
  UpdateMonitors(*backend);
  {
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    g_backend = backend;
  }
  backend->previous_monitor = glfwSetMonitorCallback(MonitorCallback);

  ImGuiViewport* main = ImGui::GetMainViewport();
  // The record may exist already, with a resize setting or shapes requested before there was a
  // window; they are applied below.
  ViewportWindowRecord& record = GetOrCreateViewportRecord(main);
  record.Window = window;
  record.Transparent = glfwGetWindowAttrib(window, GLFW_TRANSPARENT_FRAMEBUFFER) == 1;
  // The one window is the installer's card: no frame of the window manager, and resizable
  // only when the view says so.
  glfwSetWindowAttrib(window, GLFW_DECORATED, GLFW_FALSE);
  glfwSetWindowAttrib(window, GLFW_RESIZABLE, record.Resizable.value_or(false) ? 1 : 0);
  // The title carries both the text to show and an identifier, which becomes the window's X11
  // class and role.
  const auto [shown, identifier] = x11::SplitTitle(title);
  glfwSetWindowTitle(window, shown.c_str());
  x11::SetClassAndRole(XDisplay(), XWindow(window), identifier);
  if (record.InputShapeCount >= 0) ApplyInputShape(*backend, record);
  if (record.BoundingShapeCount >= 0) ApplyBoundingShape(*backend, record);

  // Comes after g_backend is set: a notice arriving earlier would find no back-end and be dropped.
  backend->watcher = std::make_unique<x11::RootWatcher>([] { MarkMonitorsDirty(); });
  backend->atoms = std::make_unique<x11::AtomCache>(XDisplay());
  return true;
}

// Does nothing when no back-end is attached, so a second call is harmless. Callbacks are handed
// back and the watcher is joined before the back-end is deleted, because both can reach it.
void Stop() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  Backend* backend = Current();
  if (backend == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  backend->atoms.reset();
  RestoreCallbacks(*backend);
  glfwSetMonitorCallback(backend->previous_monitor);
  for (GLFWcursor*& cursor : backend->cursors) {
    if (cursor != nullptr) glfwDestroyCursor(cursor);
    cursor = nullptr;
  }
  // Joined before the back-end goes, so it never calls into a freed one.
  backend->watcher.reset();
  {
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    // The mutex was not held during the join above: the watcher's notice takes it in
    // MarkMonitorsDirty, so joining under it could wait for ever.
    if (g_backend == backend) g_backend = nullptr;
  }
  ForgetViewportRecord(ImGui::GetMainViewport());
  io.BackendPlatformName = nullptr;
  io.BackendPlatformUserData = nullptr;
  io.BackendFlags &= ~(ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos |
                       ImGuiBackendFlags_HasGamepad);
  io.SetClipboardTextFn = nullptr;
  io.GetClipboardTextFn = nullptr;
  io.ClipboardUserData = nullptr;
  delete backend;
}

// Must run before the library's own NewFrame, for which it prepares display size, time and input.
// Without a back-end it does nothing.
void NewFrame() {
  Backend* backend = Current();
  if (backend == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  const int width = backend->width;
  const int height = backend->height;
  const auto [fb_width, fb_height] = backend->framebuffer;
  bool visible = backend->was_visible;
  if (!backend->visible_known) {
    visible = glfwGetWindowAttrib(backend->window, GLFW_VISIBLE) != 0;
    // Remembered only when the window is visible, so a hidden one is asked about every frame until
    // it appears.
    backend->visible_known = visible;
  }
  // The library frame that follows this call.
  backend->frame = ImGui::GetFrameCount() + 1;
  io.DisplaySize = ImVec2(width / backend->scale, height / backend->scale);
  // A minimised window can report zero sizes; the previous framebuffer scale then stays, and
  // nothing is divided by zero.
  if (width > 0 && height > 0 && fb_width > 0 && fb_height > 0) {
    // Interface units to framebuffer pixels. At scale 2 an 800-pixel window with an 800-pixel
    // framebuffer is 400 units wide with a factor of 2, which gives 800 again.
    io.DisplayFramebufferScale =
        ImVec2(backend->scale * static_cast<float>(fb_width) / static_cast<float>(width),
               backend->scale * static_cast<float>(fb_height) / static_cast<float>(height));
    if (ViewportWindowRecord* record = FindViewportRecord(ImGui::GetMainViewport())) {
      record->FramebufferScale =
          std::max(io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y);
    }
  }
  if (backend->monitors_dirty) UpdateMonitors(*backend);
  // The window has just become visible, so the recorded shapes are given to the server again.
  if (visible && !backend->was_visible) {
    if (ViewportWindowRecord* record = FindViewportRecord(ImGui::GetMainViewport());
        record != nullptr && record->Window != nullptr) {
      if (record->InputShapeCount >= 0) ApplyInputShape(*backend, *record);
      if (record->BoundingShapeCount >= 0) ApplyBoundingShape(*backend, *record);
    }
  }
  backend->was_visible = visible;
  const double now = glfwGetTime();
  // The first frame has no predecessor and counts as a sixtieth of a second. Later ones last at
  // least ten microseconds, since the library rejects a time step of zero.
  io.DeltaTime = backend->time > 0.0 ? static_cast<float>(std::max(now - backend->time, 0.00001))
                                     : 1.0f / 60.0f;
  backend->time = now;
  backend->ignore_next_button_up = false;
  // The events come first because the steps after them read their results: UpdateMouse looks at
  // what is still queued and which buttons are held, and ApplyKeys copies the key states the
  // events left.
  ApplyInputEvents(*backend, io);
  UpdateMouse(*backend, io);
  ApplyKeys(*backend, io);
  UpdateCursor(*backend, io);
}

// Gives the size recorded by the callbacks, also after rendering, and no value when NewFrame has
// not prepared the current frame for this window.
std::optional<std::pair<int, int>> FrameFramebufferSize(GLFWwindow* window) {
  const Backend* backend = FrameStart(window, /*after_render=*/true);
  if (backend == nullptr) return std::nullopt;
  return backend->framebuffer;
}

void SetScale(float scale) {
  Backend* backend = Current();
  // Written as a negation so that NaN is refused along with zero and negative scales.
  if (backend == nullptr || !(scale > 0)) return;
  backend->scale = scale;
  backend->monitors_dirty = true;
  {
    std::lock_guard<std::mutex> lock(g_monitor_mutex);
    // Readers see the new scale at once; the list itself is rebuilt by the next NewFrame.
    for (Monitor& monitor : g_monitors) monitor.dpi_scale = scale;
  }
  // The shapes are kept in interface units: they follow the new scale.
  if (ViewportWindowRecord* record = FindViewportRecord(ImGui::GetMainViewport())) {
    if (record->InputShapeCount >= 0) ApplyInputShape(*backend, *record);
    if (record->BoundingShapeCount >= 0) ApplyBoundingShape(*backend, *record);
  }
}

float Scale() {
  const Backend* backend = Current();
  return backend != nullptr ? backend->scale : 1.0f;
}

bool SetRedrawFunction(UniqueFunction<void()> function) {
  Backend* backend = Current();
  if (backend == nullptr) return false;
  backend->redraw = std::move(function);
  return true;
}

void Redraw() {
  Backend* backend = Current();
  // The in_redraw flag stops a redraw that triggers another one from recursing.
  if (backend == nullptr || !backend->redraw || backend->in_redraw) return;
  backend->in_redraw = true;
  backend->redraw();
  backend->in_redraw = false;
}

std::vector<Monitor> Monitors() {
  // The lock is held while the copy is made, so a caller on another thread gets a complete list,
  // either old or new.
  std::lock_guard<std::mutex> lock(g_monitor_mutex);
  return g_monitors;
}

bool WaitUntilWatching() {
  Backend* backend = Current();
  return backend != nullptr && backend->watcher != nullptr && backend->watcher->WaitUntilWatching();
}

std::uint64_t MonitorListUpdates() { return g_monitor_updates.load(); }

// Called from the watcher as well as from GLFW's monitor callback, so it merely sets the flag and
// wakes the loop; the window thread rebuilds the list in NewFrame.
void MarkMonitorsDirty() {
  {
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    // Once Stop has cleared the pointer a late notice ends here, without waking the loop.
    if (g_backend == nullptr) return;
    g_backend->monitors_dirty = true;
  }
  RequestFrame();
}

}  // namespace imgui_glfw

}  // namespace quor::appcore
