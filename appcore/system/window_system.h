// Which window system the process can talk to: a Wayland compositor, an X server, or none. Only a
// connection really made counts; the environment variables alone decide nothing.
//   auto record = WindowSystemCollector().Detect();  // a WindowSystemInfo
//   if (record->Type() == WindowSystemType::kWayland) ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "appcore/system/information_collector.h"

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

class WindowSystemInfo final : public InfoData {
 public:
  explicit WindowSystemInfo(WindowSystemType type) noexcept : type_(type) {}
  WindowSystemType Type() const noexcept { return type_; }
  std::wstring ToString() const override;

 private:
  const WindowSystemType type_;
};

// The registry's collector part: Collect through the interface yields the record.
class WindowSystemInformationCollectorBase : public IInformationCollector {
 public:
  std::unique_ptr<InfoData> Collect() final { return Detect(); }
  std::wstring GetName() const final { return L"WindowSystemInformationCollector"; }
  // Tries WAYLAND_DISPLAY, then DISPLAY (TRACE lines say what was tried); never fails for
  // detection reasons.
  std::unique_ptr<WindowSystemInfo> Detect() const;
};

class WindowSystemCollector final : public WindowSystemInformationCollectorBase {
 public:
  // The detected type alone, without a record: WindowSystemCollector::Collect() names it. Asked
  // through IInformationCollector, Collect gives the record.
  struct TypeOnly {};
  static WindowSystemType Collect(TypeOnly = {});
};

}  // namespace quor::appcore::informers
