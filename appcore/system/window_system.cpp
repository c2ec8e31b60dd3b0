// Window-system detection through a real connection attempt.
#include "appcore/system/window_system.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <exception>

#include "appcore/framework/generic_log.h"

namespace quor::appcore::informers {

namespace {

namespace logging = generic::logging;
// Tries the display servers named by the environment in a fixed order, Wayland before X, and takes
// the first that accepts a connection, which is closed again at once. Detect wraps that answer in
// a record, and the static Collect takes just the type out of such a record. No result is kept
// here, so each call reads the environment and connects anew.
constexpr char kScope[] = "WindowSystemCollector::Collect";

void Trace(const wchar_t* text) { logging::Log(logging::GenericLogLevel::kTrace, text, kScope); }

// The client library is loaded at run time, so a machine without Wayland needs nothing of it.
bool ConnectsToWayland(const char* display) {
  using Connect = void* (*)(const char*);
  using Disconnect = void (*)(void*);
  try {
    void* library = ::dlopen("libwayland-client.so.0", RTLD_NOW);
    if (library == nullptr) return false;
    // dlsym returns an untyped pointer, so nothing checks these casts: the two aliases must match
    // the C signatures of the library.
    auto connect = reinterpret_cast<Connect>(::dlsym(library, "wl_display_connect"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "wl_display_disconnect"));
    // Both entry points are required before connecting, so a connection is never opened without
    // the means to close it.
    if (connect == nullptr || disconnect == nullptr) return false;
    void* connection = connect(display);
    if (connection == nullptr) return false;
    disconnect(connection);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

WindowSystemType DetectType() {
  // Order matters when both variables are set, as is usual where a Wayland session also runs an X
  // server for older programs. If Wayland refuses and X accepts, the result is kXOrgServer.
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY")) {
    Trace(L"WAYLAND_DISPLAY env is set");
    if (ConnectsToWayland(wayland)) {
      Trace(L"Connection to wayland is success");
      return WindowSystemType::kWayland;
    }
  }
  if (const char* x_display = std::getenv("DISPLAY")) {
    Trace(L"DISPLAY env is set");
    if (Display* display = ::XOpenDisplay(x_display)) {
      ::XCloseDisplay(display);
      Trace(L"Connection to XOrg is success");
      return WindowSystemType::kXOrgServer;
    }
  }
  return WindowSystemType::kUndefined;
}

}  // namespace

std::wstring WindowSystemTypeToString(WindowSystemType type) {
  switch (type) {
    case WindowSystemType::kUndefined:
      return L"Undefined";
    case WindowSystemType::kDesktopWindowManager:
      return L"Desktop Window Manager";
    case WindowSystemType::kQuartzCompositor:
      return L"Quartz Compositor";
    case WindowSystemType::kXOrgServer:
      return L"XOrg server";
    case WindowSystemType::kWayland:
      return L"Wayland Compositor";
    case WindowSystemType::kAndroidWindowManager:
      return L"Android Window Manager";
  }
  // Without a default label in the switch, compilers can warn about an enumerator that has no
  // case.
  return L"Unsupported window system type!";
}

std::wstring WindowSystemInfo::ToString() const {
  return L"[WindowSystemInfoData]\n   Window system type: " + WindowSystemTypeToString(type_) +
         L"\n";
}

std::unique_ptr<WindowSystemInfo> WindowSystemInformationCollectorBase::Detect() const {
  return std::make_unique<WindowSystemInfo>(DetectType());
}

WindowSystemType WindowSystemCollector::Collect(TypeOnly) {
  return WindowSystemCollector().Detect()->Type();
}

}  // namespace quor::appcore::informers
