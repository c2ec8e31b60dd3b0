// Screenshots of a viewport, or of a rectangle inside it, read back from the OpenGL framebuffer
// of its window and resampled to interface units: a capture has the same size whatever the
// window's framebuffer scale is.
//   ScreenCaptureData data{kMainViewportId, &FindCaptureViewport};
//   std::vector<std::uint32_t> rgba(w * h);   // R in the lowest byte
//   if (ImGuiScreenCapture::ScreenCapture_Func(0, x, y, w, h, rgba.data(), &data)) Save(rgba);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

struct GLFWwindow;

namespace quor::appcore {

// A viewport as the capture sees it: its rectangle in interface units and the window whose
// framebuffer shows it (null when the viewport has no window).
struct CaptureViewport {
  float left = 0.0f;
  float top = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  GLFWwindow* window = nullptr;
};

// The viewport with the identifier, or nothing.
using CaptureViewportLookup = std::function<std::optional<CaptureViewport>(std::uint32_t id)>;

// The lookup of the single-window layer: the current ImGui context's main viewport (id 0) with
// its OS window. Window thread.
std::optional<CaptureViewport> FindCaptureViewport(std::uint32_t id);

// What the caller of a capture hands over; the viewport identifier comes first, as the test
// engine's capture arguments have it.
struct ScreenCaptureData {
  std::uint32_t viewport_id = 0;
  CaptureViewportLookup viewports;
};

namespace ImGuiScreenCapture {

// Fills `pixels` with the rectangle (interface units, clamped to the viewport) as
// width × height RGBA values row by row, top row first; each value is the mean of the framebuffer
// pixels it covers. The viewport is the one `capture_data` (a ScreenCaptureData) names; the
// first argument is not used. A failure logs one ERROR line, leaves `pixels` untouched and
// answers false. The window's context is left current. Window thread.
bool ScreenCapture_Func(std::uint32_t unused_viewport_id, int x, int y, int width, int height,
                        std::uint32_t* pixels, void* capture_data);

}  // namespace ImGuiScreenCapture

}  // namespace quor::appcore
