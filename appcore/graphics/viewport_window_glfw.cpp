// The single-window layer's OS-window side over the GLFW back-end: shapes, options, the work
// area, focus, hit tests and moves of the one window.
#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "appcore/graphics/detail/imgui_glfw_backend.h"
#include "appcore/graphics/imgui_impl_glfw.h"
#include "appcore/graphics/viewport_window.h"
#include "appcore/graphics/x11_window_manager.h"

namespace quor::appcore {

// Carries what a viewport's record says to the one GLFW window, and answers questions about that
// window in interface units. Setters write the record first and touch the window only when one is
// registered, so they also work before it exists. Once a frame DeclareViewportFillingWindow
// matches the OS window to the library window's size and position and turns a background drag into
// BeginViewportMove, which passes the pointer to the window manager. The back-end shares its
// scale, stored size and input state with these functions.
float GetViewportScale(ImGuiViewport* viewport) {
  const ViewportWindowRecord* record = FindViewportRecord(viewport);
  return record != nullptr ? record->FramebufferScale : 1.0f;
}

bool SetViewportRects(ImGuiViewport* viewport, const ViewportRect* rects, std::int32_t count) {
  ViewportWindowRecord& record = GetOrCreateViewportRecord(viewport);
  // A positive count without an array is treated as no shape, while a count of 0 is a real shape
  // that takes no input.
  const bool none = count < 0 || (count > 0 && rects == nullptr);
  if (none) {
    if (record.InputShapeCount < 0) return true;
    record.InputShapeCount = -1;
    record.InputShape.clear();
  } else {
    std::vector<ViewportRect> shape(rects, rects + count);
    // The count is compared as well because -1 and 0 both leave an empty vector; by the rectangles
    // alone, a change from the whole window to no input would be missed.
    if (record.InputShapeCount == count && record.InputShape == shape) return true;
    record.InputShapeCount = count;
    record.InputShape = std::move(shape);
  }
  if (const imgui_glfw::Backend* backend = imgui_glfw::Current();
      backend != nullptr && record.Window != nullptr) {
    imgui_glfw::ApplyInputShape(*backend, record);
  }
  return true;
}

void SetViewportOption(ImGuiViewport* viewport, bool resizable) {
  ViewportWindowRecord& record = GetOrCreateViewportRecord(viewport);
  record.Resizable = resizable;
  if (record.Window != nullptr) {
    glfwSetWindowAttrib(record.Window, GLFW_RESIZABLE, resizable ? GLFW_TRUE : GLFW_FALSE);
  }
}

// Makes the record when there is none, so the answer is then the default, true.
bool IsViewportTransparent(ImGuiViewport* viewport) {
  return GetOrCreateViewportRecord(viewport).Transparent;
}

GLFWwindow* GetViewportWindow(ImGuiViewport* viewport) {
  const ViewportWindowRecord* record = FindViewportRecord(viewport);
  return record != nullptr ? record->Window : nullptr;
}

std::uint64_t GetViewportNativeHandle(ImGuiViewport* viewport) {
  return imgui_glfw::XWindow(GetViewportWindow(viewport));
}

std::optional<ViewportArea> GetViewportWorkArea(ImGuiViewport* viewport) {
  GLFWwindow* window = GetViewportWindow(viewport);
  if (window == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  glfwGetWindowPos(window, &x, &y);
  glfwGetWindowSize(window, &width, &height);
  // The centre decides: a window at x 1800 and 400 wide has its centre at 2000, so it belongs to a
  // monitor whose area starts at 1920.
  const int cx = x + width / 2;
  const int cy = y + height / 2;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  GLFWmonitor* chosen = nullptr;
  for (int i = 0; i < count && chosen == nullptr; ++i) {
    int mx = 0;
    int my = 0;
    int mw = 0;
    int mh = 0;
    glfwGetMonitorWorkarea(monitors[i], &mx, &my, &mw, &mh);
    // Both edges count as inside, so a centre on a shared edge goes to the monitor GLFW lists
    // first.
    if (mx <= cx && cx <= mx + mw && my <= cy && cy <= my + mh) chosen = monitors[i];
  }
  // A centre outside the work areas, over a desktop panel for instance, falls back to the primary
  // monitor.
  if (chosen == nullptr) chosen = glfwGetPrimaryMonitor();
  if (chosen == nullptr) return std::nullopt;
  int mx = 0;
  int my = 0;
  int mw = 0;
  int mh = 0;
  glfwGetMonitorWorkarea(chosen, &mx, &my, &mw, &mh);
  const float s = imgui_glfw::Scale();
  return ViewportArea{mx / s, my / s, mw / s, mh / s};
}

bool IsViewportFocused(ImGuiViewport* viewport) {
  GLFWwindow* window = GetViewportWindow(viewport);
  if (const imgui_glfw::Backend* backend = imgui_glfw::FrameStart(window)) return backend->focused;
  return window != nullptr && glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
}

int HitTestViewport(ImGuiViewport* viewport, float x, float y) {
  ViewportWindowRecord* record = FindViewportRecord(viewport);
  if (record == nullptr) return 1;
  const float s = imgui_glfw::Scale();
  const std::pair<float, float> point{x / s, y / s};
  // A custom hit test replaces the input shape altogether. It gets interface units: at scale 2 the
  // window point (300, 100) arrives as (150, 50).
  if (record->HitTest) return record->HitTest(viewport, point) == 2 ? 1 : 0;
  if (record->InputShapeCount < 0) return 1;
  for (const ViewportRect& r : record->InputShape) {
    // The right and bottom edges are excluded, so rectangles that touch do not both claim the
    // shared edge.
    if (r.x0 <= point.first && point.first < r.x1 && r.y0 <= point.second && point.second < r.y1) {
      return 1;
    }
  }
  return 0;
}

bool BeginViewportMove(ImGuiViewport* viewport) {
  imgui_glfw::Backend* backend = imgui_glfw::Current();
  GLFWwindow* window = GetViewportWindow(viewport);
  if (backend == nullptr || window == nullptr || backend->atoms == nullptr) return false;
  // Nothing is changed until the move has begun; after a refusal the press still belongs to the
  // interface.
  if (!x11::BeginMoveLoop(imgui_glfw::XDisplay(), *backend->atoms, imgui_glfw::XWindow(window))) {
    return false;
  }
  // The window manager has the pointer now: the press ends here for the interface.
  backend->button_down[0] = false;
  // Queued pointer events go as well, or an old press could reach the interface after the button
  // was cleared. Keystrokes stay queued.
  std::erase_if(backend->input_events, [](const imgui_glfw::Backend::InputEvent& e) {
    return !e.IsKeyboard();
  });
  ImGuiIO& io = ImGui::GetIO();
  io.MouseDown[0] = false;
  // ImGui reads this position as no mouse, so no item stays hovered during the move.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  return true;
}

void DeclareViewportFillingWindow() {
  imgui_glfw::Backend* backend = imgui_glfw::Current();
  if (backend == nullptr) return;
  GLFWwindow* window = backend->window;
  const float s = backend->scale;
  const ImVec2 size = ImGui::GetWindowSize();
  // Truncated to whole pixels before the comparison: 400.5 units at scale 1.5 give 600, not 601.
  const int want_width = static_cast<int>(size.x * s);
  const int want_height = static_cast<int>(size.y * s);
  int width = backend->width;
  int height = backend->height;
  if (imgui_glfw::FrameStart(window) == nullptr) glfwGetWindowSize(window, &width, &height);
  if (want_width > 0 && want_height > 0 && (want_width != width || want_height != height)) {
    glfwSetWindowSize(window, want_width, want_height);
    // This frame was laid out for the old size; the drawable takes the new one at the swap, so
    // one more frame is due even when no event follows.
    imgui_glfw::RequestFrame();
  }
  // A position the view set moves the OS window; the library window stays at its corner.
  const ImVec2 pos = ImGui::GetWindowPos();
  // The position is an offset from where the OS window is now: 20 units at scale 1.5 move a window
  // from x 100 to 130. Without the reset to (0, 0), the same offset would be added again next
  // frame.
  if (pos.x != 0 || pos.y != 0) {
    int x = 0;
    int y = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwSetWindowPos(window, x + static_cast<int>(pos.x * s), y + static_cast<int>(pos.y * s));
    ImGui::SetWindowPos(ImVec2(0, 0));
    imgui_glfw::RequestFrame();
  }
  // A press on the window's background that turns into a drag moves the OS window, through the
  // window manager so that it snaps and stays on screen as the desktop wants.
  const bool on_background = ImGui::IsWindowHovered() && !ImGui::IsAnyItemHovered();
  // Decided only at the moment of the press, so a drag that starts on an item and slides onto the
  // background does not move the window.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) backend->drag_armed = on_background;
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) backend->drag_armed = false;
  if (backend->drag_armed && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    // Disarmed before the attempt, so one press is offered once, even if the window manager
    // refuses it.
    backend->drag_armed = false;
    BeginViewportMove(ImGui::GetMainViewport());
  }
}

}  // namespace quor::appcore
