// The OS window's screen rectangle, through GLFW.
#include "appcore/graphics/viewport_screen_rect.h"

#include <cmath>

#include "appcore/graphics/imgui_impl_glfw.h"
#include "appcore/graphics/viewport_window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace quor::appcore {

// Reads and changes the OS window behind a viewport in the coordinates GLFW itself uses. The
// window calls look the GLFW window up through the viewport's record, and a viewport without one
// gives an empty result or false. The work area comes from the layer in interface units and is
// multiplied back by the scale.
std::optional<ScreenRect> GetViewportScreenRect(ImGuiViewport* viewport) {
  GLFWwindow* window = GetViewportWindow(viewport);
  if (window == nullptr) return std::nullopt;
  ScreenRect rect;
  glfwGetWindowPos(window, &rect.x, &rect.y);
  glfwGetWindowSize(window, &rect.width, &rect.height);
  return rect;
}

std::optional<ScreenRect> GetViewportScreenWorkArea(ImGuiViewport* viewport) {
  const std::optional<ViewportArea> area = GetViewportWorkArea(viewport);
  if (!area) return std::nullopt;
  // At scale 1.5 a work area 1920 wide arrives as 1280 and leaves as 1920. Rounding keeps a
  // quotient that fell just under a whole number from losing a pixel.
  const float s = GetViewportScreenScale();
  return ScreenRect{static_cast<int>(std::lround(area->x * s)),
                    static_cast<int>(std::lround(area->y * s)),
                    static_cast<int>(std::lround(area->width * s)),
                    static_cast<int>(std::lround(area->height * s))};
}

bool SetViewportScreenPosition(ImGuiViewport* viewport, int x, int y) {
  GLFWwindow* window = GetViewportWindow(viewport);
  if (window == nullptr) return false;
  glfwSetWindowPos(window, x, y);
  return true;
}

bool SetViewportScreenSize(ImGuiViewport* viewport, int width, int height) {
  GLFWwindow* window = GetViewportWindow(viewport);
  if (window == nullptr || width <= 0 || height <= 0) return false;
  glfwSetWindowSize(window, width, height);
  return true;
}

float GetViewportScreenScale() {
  const float scale = imgui_glfw::Scale();
  return scale > 0.0f ? scale : 1.0f;
}

}  // namespace quor::appcore
