// The window, graphics and rendering kinds one GUI context is built for, and the list of those
// this system can build.
//   ToString({WindowBackendType::kNone, GraphicsBackendType::kNone, RenderingType::kSoftware})
//   == L"[window=NONE, graphics=NONE, render=SOFTWARE]"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quor::appcore {

enum class WindowBackendType : std::int32_t { kGlfw = 0, kWinApi = 1, kNone = 2 };
enum class GraphicsBackendType : std::int32_t { kOpenGl2 = 0, kDx11 = 1, kGdi = 2, kNone = 3 };
enum class RenderingType : std::int32_t { kHardware = 0, kSoftware = 1 };

struct GUIContextBackend {
  WindowBackendType window = WindowBackendType::kGlfw;
  GraphicsBackendType graphics = GraphicsBackendType::kOpenGl2;
  RenderingType render = RenderingType::kHardware;

  friend bool operator==(const GUIContextBackend&, const GUIContextBackend&) = default;
};

// "[window=%1%, graphics=%2%, render=%3%]"; a value outside its table prints as "?".
std::wstring ToString(const GUIContextBackend& backend);

// GLFW/OPENGL_2/HARDWARE, GLFW/OPENGL_2/SOFTWARE, NONE/NONE/SOFTWARE.
std::vector<GUIContextBackend> GetGuiBackendCandidates();

}  // namespace quor::appcore
