// Which window system the process can talk to: a Wayland compositor, an X server, or none. Only a
// connection really made counts; the environment variables alone decide nothing.
//   if (informers::WindowSystemCollector::Collect() == informers::WindowSystemType::kWayland) ...
#pragma once

#include <cstdint>
#include <string>

namespace quor::appcore::informers {

enum class WindowSystemType : std::int32_t {
  kUndefined = 0,
  kDesktopWindowManager = 1,
  kQuartzCompositor = 2,
  kXOrgServer = 3,
  kWayland = 4,
  kAndroidWindowManager = 5,
};

// "Undefined", ..., "Wayland Compositor"; "Unsupported window system type!" for other values.
std::wstring WindowSystemTypeToString(WindowSystemType type);

class WindowSystemCollector {
 public:
  // Tries WAYLAND_DISPLAY, then DISPLAY; never fails for detection reasons.
  static WindowSystemType Collect();
};

}  // namespace quor::appcore::informers
