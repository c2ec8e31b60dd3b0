// The viewport capture: clamp, scale to framebuffer pixels, read back, flip and average.
#include "appcore/graphics/screen_capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/gl_entry_points.h"
#include "appcore/graphics/viewport_window.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

namespace quor::appcore {

// Copies the rectangle out by value. A null window is passed on as it is, so that
// ScreenCapture_Func can tell a viewport without a window from an unknown id.
std::optional<CaptureViewport> FindCaptureViewport(std::uint32_t id) {
  ImGuiViewport* viewport = FindViewportById(id);
  if (viewport == nullptr) return std::nullopt;
  return CaptureViewport{viewport->Pos.x, viewport->Pos.y, viewport->Size.x, viewport->Size.y,
                         GetViewportWindow(viewport)};
}

namespace ImGuiScreenCapture {

namespace {

namespace logging = generic::logging;
using logging::GenericLogLevel;

// Log scope of the failures up to finding the viewport; those after it, and the debug line, carry
// kReadScope.
constexpr char kFuncScope[] = "ImGuiScreenCapture::ScreenCapture_Func";
constexpr char kReadScope[] = "appcore::ImGuiApp_ImplGlfwGL3_CaptureFramebuffer";

bool Fail(const wchar_t* text, const char* scope) {
  logging::Log(GenericLogLevel::kError, text, scope);
  return false;
}

// The mean of each byte over the block [column0, column1) × [row0, row1) of the read-back
// buffer, whose first row and column are those of the framebuffer rectangle's origin.
std::uint32_t BlockMean(const std::vector<std::uint32_t>& buffer, std::uint32_t buffer_width,
                        std::uint32_t column0, std::uint32_t column1, std::uint32_t row0,
                        std::uint32_t row1) {
  // 64 bits wide, because a 32-bit sum of bytes of 255 would overflow at about 16.8 million
  // pixels.
  std::uint64_t sums[4] = {0, 0, 0, 0};
  for (std::uint32_t row = row0; row < row1; ++row) {
    for (std::uint32_t column = column0; column < column1; ++column) {
      const std::uint32_t value = buffer[std::size_t{row} * buffer_width + column];
      for (int byte = 0; byte < 4; ++byte) sums[byte] += (value >> (8 * byte)) & 0xFFu;
    }
  }
  // The caller must pass a block of at least one row and one column, or the division below is by
  // zero.
  const std::uint64_t count = std::uint64_t{row1 - row0} * (column1 - column0);
  std::uint32_t mean = 0;
  for (int byte = 0; byte < 4; ++byte) {
    // Integer division rounds down: bytes 10 and 11 average to 10.
    mean |= static_cast<std::uint32_t>(sums[byte] / count) << (8 * byte);
  }
  return mean;
}

}  // namespace

// Works through three spaces: the caller's interface units, units relative to the viewport's
// corner (rx, ry, rw, rh) and framebuffer pixels (px0 to py1). Every check that can fail comes
// before the first write to `pixels`.
bool ScreenCapture_Func(std::uint32_t, int x, int y, int width, int height, std::uint32_t* pixels,
                        void* capture_data) {
  if (capture_data == nullptr) {
    return Fail(L"Unable to capture frame buffer. No capture data.", kFuncScope);
  }
  const auto& data = *static_cast<const ScreenCaptureData*>(capture_data);
  // An empty lookup counts as a viewport not found; calling it would throw.
  const std::optional<CaptureViewport> viewport =
      data.viewports ? data.viewports(data.viewport_id) : std::nullopt;
  if (!viewport) return Fail(L"Unable to capture frame buffer. Viewport not found.", kFuncScope);
  if (viewport->window == nullptr) return Fail(L"Viewport has no window", kReadScope);
  GLFWwindow* window = viewport->window;
  // glReadPixels reads from the current context, so this window's must be current first.
  glfwMakeContextCurrent(window);

  const float left = viewport->left;
  const float top = viewport->top;
  const float right = left + viewport->width;
  const float bottom = top + viewport->height;
  // Edges are clamped, not the size: with a viewport from 0 to 800, x = -10 and width 100 give 0
  // to 90.
  const float x0 = std::clamp(static_cast<float>(x), left, right);
  const float x1 = std::clamp(static_cast<float>(x) + static_cast<float>(width), left, right);
  const float y0 = std::clamp(static_cast<float>(y), top, bottom);
  const float y1 = std::clamp(static_cast<float>(y) + static_cast<float>(height), top, bottom);
  // Also catches negative sizes, and keeps the casts below from yielding an empty rectangle.
  if (x1 - x0 < 1.0f || y1 - y0 < 1.0f) {
    return Fail(L"Capture rect is outside the viewport", kReadScope);
  }
  const auto rx = static_cast<std::uint32_t>(x0 - left);
  const auto ry = static_cast<std::uint32_t>(y0 - top);
  const auto rw = static_cast<std::uint32_t>(x1 - x0);
  const auto rh = static_cast<std::uint32_t>(y1 - y0);

  int fbw = 0;
  int fbh = 0;
  glfwGetFramebufferSize(window, &fbw, &fbh);
  const float sx = viewport->width > 0.0f ? static_cast<float>(fbw) / viewport->width : 1.0f;
  const float sy = viewport->height > 0.0f ? static_cast<float>(fbh) / viewport->height : 1.0f;
  logging::LogFormatted(GenericLogLevel::kDebug, kReadScope,
                        L"Capture rect in viewport{x:%1%, y:%2%, width:%3%, height:%4%}, "
                        L"viewport size {%5%x%6%}, frame buffer {%7%x%8%}",
                        rx, ry, rw, rh, viewport->width, viewport->height, fbw, fbh);

  // Scaling both edges keeps the end exact: at scale 1.5, units 3 to 6 become pixels 4 to 9, while
  // a scaled width of 4.5 would stop at 8.
  const auto px0 = static_cast<std::uint32_t>(static_cast<float>(rx) * sx);
  const auto py0 = static_cast<std::uint32_t>(static_cast<float>(ry) * sy);
  const auto px1 = static_cast<std::uint32_t>(static_cast<float>(rx + rw) * sx);
  const auto py1 = static_cast<std::uint32_t>(static_cast<float>(ry + rh) * sy);
  const std::uint32_t pw = px1 - px0;
  const std::uint32_t ph = py1 - py0;
  // A framebuffer of size 0 makes the scale 0 and ends here too.
  if (pw == 0 || ph == 0 || px1 > static_cast<std::uint32_t>(std::max(fbw, 0)) ||
      py1 > static_cast<std::uint32_t>(std::max(fbh, 0))) {
    return Fail(L"Capture rect does not fit the frame buffer", kReadScope);
  }

  // Gives the driver a moment to finish the frame being read.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<std::uint32_t> buffer(std::size_t{pw} * ph, 0);
  // Rows must be packed without gaps: an alignment of 8 would pad rows of odd width and overrun
  // the buffer.
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // OpenGL counts rows from the bottom: for height 600 and rows 100 to 150 from the top, reading
  // starts at 450.
  gl.glReadPixels(static_cast<GLint>(px0), fbh - static_cast<GLint>(py1), static_cast<GLsizei>(pw),
                  static_cast<GLsizei>(ph), GL_RGBA, GL_UNSIGNED_BYTE, buffer.data());
  // OpenGL's rows run bottom to top.
  for (std::uint32_t row = 0; row < ph / 2; ++row) {
    // Swaps each row with its mirror; the middle one of an odd count stays.
    std::swap_ranges(buffer.begin() + std::ptrdiff_t{row} * pw,
                     buffer.begin() + std::ptrdiff_t{row + 1} * pw,
                     buffer.begin() + std::ptrdiff_t{ph - 1 - row} * pw);
  }

  if (pw == rw && ph == rh) {
    std::memcpy(pixels, buffer.data(), buffer.size() * sizeof(std::uint32_t));
    return true;
  }
  // Source blocks are found in framebuffer coordinates; the buffer starts at (px0, py0).
  for (std::uint32_t i = 0; i < rh; ++i) {
    // At scale 1.5 from row 0, the output rows cover source rows 0, 1 to 2, and 3. Below scale 1
    // neighbours may share a source row, since each block keeps at least one.
    const std::uint32_t row0 = std::min(static_cast<std::uint32_t>((ry + i) * sy), py1 - 1);
    const std::uint32_t row1 =
        std::min(std::max(static_cast<std::uint32_t>((ry + i + 1) * sy), row0 + 1), py1);
    for (std::uint32_t j = 0; j < rw; ++j) {
      const std::uint32_t column0 = std::min(static_cast<std::uint32_t>((rx + j) * sx), px1 - 1);
      const std::uint32_t column1 =
          std::min(std::max(static_cast<std::uint32_t>((rx + j + 1) * sx), column0 + 1), px1);
      pixels[std::size_t{i} * rw + j] =
          BlockMean(buffer, pw, column0 - px0, column1 - px0, row0 - py0, row1 - py0);
    }
  }
  return true;
}

}  // namespace ImGuiScreenCapture

}  // namespace quor::appcore
