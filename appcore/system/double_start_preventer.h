// Keeps a second copy of an application from running beside the first, and lets the second bring
// the first one's window to the front before it leaves. The guard is a per-user named mutex held
// for the instance's whole life; how the window is raised depends on the window system.
//   auto guard = CreateDoubleStartPreventer("Installer");
//   if (guard->IsDoubleStart()) { guard->ShowExistingWindow("Installer"); return 0; }
//   // ... run; the guard is held until `guard` is destroyed
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/runtime/named_mutex.h"

namespace quor::appcore {

namespace dbus {
class Dbus;
}

class DoubleStartPreventer {
 public:
  virtual ~DoubleStartPreventer() = default;
  // True when another instance holds the guard; otherwise this one now holds it, unless the guard
  // cannot be used at all (an untrusted lock folder, say): that is logged as a WARNING with its
  // reason and is no double start.
  virtual bool IsDoubleStart() = 0;
  // Asks the window system to raise the window with exactly this title (UTF-8). Never fails.
  virtual void ShowExistingWindow(std::string_view title) = 0;
  // Takes the guard, waiting for it; false when another process is setting it right now. A guard
  // that cannot be used is logged as IsDoubleStart does, and the answer is true (go on).
  virtual bool SetDoubleStartPrevention() = 0;
};

class MutexDoubleStartPreventer : public DoubleStartPreventer {
 public:
  // The name is UTF-8, read up to a NUL; invalid sequences become '?'.
  explicit MutexDoubleStartPreventer(std::string_view name);
  ~MutexDoubleStartPreventer() override;

  bool IsDoubleStart() override;
  bool SetDoubleStartPrevention() override;

  const std::wstring& MutexName() const noexcept { return mutex_name_; }
  const std::wstring& SystemMutexName() const noexcept { return system_mutex_name_; }
  bool HoldsGuard() const noexcept { return held_mutex_ != nullptr; }

 protected:
  void ReleaseGuard() noexcept;

 private:
  std::wstring mutex_name_;
  std::wstring system_mutex_name_;
  std::unique_ptr<NamedMutex> held_mutex_;
};

// Raises the window with `wmctrl -a <title>`, started directly (no shell sees the title).
class X11DoubleStartPreventer final : public MutexDoubleStartPreventer {
 public:
  using MutexDoubleStartPreventer::MutexDoubleStartPreventer;
  void ShowExistingWindow(std::string_view title) override;
};

// Raises the window through the GNOME Shell's Eval on the session bus.
class WaylandDoubleStartPreventer final : public MutexDoubleStartPreventer {
 public:
  // Opens a private session-bus connection named "com.quor.appcore.DoubleStart"; throws
  // std::runtime_error when the bus or the name request fails.
  explicit WaylandDoubleStartPreventer(std::string_view name);
  ~WaylandDoubleStartPreventer() override;
  void ShowExistingWindow(std::string_view title) override;

  // The script that activates the window with the title; the title is quoted as a script string.
  static std::string MakeActivationScript(std::string_view title);

 private:
  std::unique_ptr<dbus::Dbus> bus_;
};

// No window system: every start is a first start.
class NullDoubleStartPreventer final : public DoubleStartPreventer {
 public:
  bool IsDoubleStart() override { return false; }
  void ShowExistingWindow(std::string_view) override {}
  bool SetDoubleStartPrevention() override { return true; }
};

// The preventer for the window system in use: Wayland, X11, or the null one. A Wayland session
// whose session bus cannot be reached gets the null one (after a WARNING): start-up goes on.
std::unique_ptr<DoubleStartPreventer> CreateDoubleStartPreventer(std::string_view name);

}  // namespace quor::appcore
