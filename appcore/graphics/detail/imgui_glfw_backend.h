// The GLFW platform back-end's record and what the single-window layer shares of it: the
// back-end (imgui_impl_glfw.cpp) keeps the record, the layer's OS-window side
// (viewport_window_glfw.cpp) reads and changes it.
#pragma once

#include <imgui.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <memory>
#include <utility>
#include <vector>

#include "appcore/framework/unique_function.h"
#include "appcore/graphics/viewport_window.h"
#include "appcore/graphics/x11_window_manager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace quor::appcore::imgui_glfw {

constexpr int kButtons = 5;
constexpr int kKeys = 512;
constexpr int kCursors = 10;
constexpr int kCrossHairCursor = 9;

struct Backend {
  GLFWwindow* window = nullptr;
  double time = 0;
  GLFWwindow* mouse_window = nullptr;
  std::array<GLFWcursor*, kCursors> cursors{};
  // Entries drawn from the atlas are tried again once the atlas has pixels.
  std::array<bool, kCursors> cursor_from_atlas{};
  ImVec2 last_valid_mouse_pos{-FLT_MAX, -FLT_MAX};
  // The last position GLFW reported, in the window's pixels (GLFW starts from the origin). GLFW
  // reports no move when the pointer enters where it last was, so an entry stands there.
  double reported_x = 0;
  double reported_y = 0;
  bool installed_callbacks = false;
  std::atomic<bool> monitors_dirty{true};
  float scale = 1.0f;
  UniqueFunction<void()> redraw;
  bool in_redraw = false;
  bool ignore_button_up_until_focus_loss = false;
  bool ignore_next_button_up = false;
  // Whether the window was shown at the last frame: window managers read a window's shapes from
  // their shape notifications once they manage it, so shapes set while it was hidden are set
  // again when it shows.
  bool was_visible = false;
  // The pointer's moves and button changes, the keys' presses and releases and the typed
  // characters, in the order the window got them, not yet shown to the interface. A frame takes
  // them up to the second change of one button, or a move after a change; no key or character
  // after a button's change, no button change after a key's press; after a press of a key that
  // is no modifier only the characters it typed, and never a press with its own release.
  // A click and the keys after it, polled together on a busy machine, are still seen one after
  // the other, each where and as it happened: a field the click opens gets the keys.
  struct InputEvent {
    ImVec2 pos{};
    int button = -1;  // -1: no button
    bool pressed = false;
    int key = -1;  // -1: no key
    unsigned character = 0;
    bool IsMove() const noexcept { return button < 0 && key < 0 && character == 0; }
    bool IsKeyboard() const noexcept { return key >= 0 || character != 0; }
  };
  std::vector<InputEvent> input_events;
  std::array<bool, kButtons> button_down{};
  std::array<bool, kKeys> key_down{};
  std::unique_ptr<x11::AtomCache> atoms;
  std::unique_ptr<x11::RootWatcher> watcher;

  GLFWwindowfocusfun previous_focus = nullptr;
  GLFWwindowsizefun previous_size = nullptr;
  GLFWframebuffersizefun previous_framebuffer_size = nullptr;
  GLFWwindowrefreshfun previous_refresh = nullptr;
  GLFWwindowiconifyfun previous_iconify = nullptr;
  GLFWcursorposfun previous_cursor_pos = nullptr;
  GLFWcursorenterfun previous_cursor_enter = nullptr;
  GLFWmousebuttonfun previous_mouse_button = nullptr;
  GLFWscrollfun previous_scroll = nullptr;
  GLFWkeyfun previous_key = nullptr;
  GLFWcharfun previous_char = nullptr;
  GLFWmonitorfun previous_monitor = nullptr;

  // Whether a background press of the filling window may become a window-manager drag.
  bool drag_armed = false;

  // The OS window as its events left it: its size, its framebuffer's and whether it has the input
  // focus, read once at the start and then kept by the window's callbacks, so that a frame asks
  // the server nothing; `frame` is the library frame whose start last handed them on.
  int frame = -1;
  int width = 0;
  int height = 0;
  std::pair<int, int> framebuffer{0, 0};
  bool focused = false;
  // Whether the window is known to be shown. GLFW reports no map or unmap, so the server is asked
  // once a frame until it is shown, and again after each event that may come with one: an
  // iconify or restore, and an expose (which every map brings; it counts as a new showing).
  bool visible_known = false;
  // The cursor last handed to GLFW (each hand-over flushes the connection).
  GLFWcursor* shown_cursor = nullptr;
};

// The current ImGui context's back-end, if any.
Backend* Current();
// The back-end, when `window` is its window and the current (or, `after_render`, the last)
// library frame started with the back-end's NewFrame; else null (the OS window must be asked).
const Backend* FrameStart(GLFWwindow* window, bool after_render = false);
x11::DisplayHandle XDisplay();
// 0 without an X display.
x11::WindowId XWindow(GLFWwindow* window);
// Wakes a waiting event loop, so that another frame is drawn.
void RequestFrame();
// Sets the record's input shape on its OS window.
void ApplyInputShape(const Backend& backend, const ViewportWindowRecord& record);

}  // namespace quor::appcore::imgui_glfw
