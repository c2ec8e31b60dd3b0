// What to build a GUI context from: the window's look, the back-end choices and the UI scale.
//   GuiContextSettings settings;
//   settings.forced_window_backend_type = 2;   // the null back-end, no display needed
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor::appcore {

struct GuiIcon {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // RGBA, 8 bits a channel, rows packed; empty for no icon.
  std::vector<unsigned char> pixels;
};

struct UiTestingSettings {
  bool enabled = false;
  std::int32_t mode = 0;
};

struct GuiContextSettings {
  std::string application_name = "Gui Context Window";
  // The window title, UTF-8.
  std::string title = "Gui Context Window";
  std::int32_t width = 1024;
  std::int32_t height = 768;
  // The size instead when the window cannot be transparent (no compositing desktop), set before
  // anything is drawn; 0 keeps width and height.
  std::int32_t opaque_width = 0;
  std::int32_t opaque_height = 0;
  bool vsync = true;
  GuiIcon icon;
  // Keep only candidates with this rendering type (RenderingType's values).
  std::optional<std::int32_t> forced_rendering_type;
  // Keep only candidates with this window type; when absent the null window is never chosen.
  std::optional<std::int32_t> forced_window_backend_type;
  // Absent or 0: hardware rendering is not tried.
  std::optional<std::int64_t> gpu_count;
  std::optional<bool> gpus_detected;
  // The UI scale with constant scaling; when absent the window's scale is used.
  std::optional<float> fixed_ui_scale;
  bool per_monitor_scaling = false;
  UiTestingSettings ui_testing;
};

// The name the graphics back-ends use for the same record.
using GuiContextDescription = GuiContextSettings;

}  // namespace quor::appcore
