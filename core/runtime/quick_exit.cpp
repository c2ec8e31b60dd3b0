// The exit routine and the process-wide exiting flag.
#include "core/runtime/quick_exit.h"

#include <atomic>
#include <cstdlib>

namespace quor {

namespace {

// Constant-initialised (no constructor runs), so it is valid before and after static destruction.
std::atomic<bool> g_exiting{false};

}  // namespace

void QuickExit(int code) noexcept {
  g_exiting.exchange(true);
  std::quick_exit(code);
}

bool IsExiting() noexcept { return g_exiting.load(); }

bool IsLoggingOff() noexcept { return g_exiting.load(); }

void AtQuickExit(void (*function)()) noexcept { std::at_quick_exit(function); }

}  // namespace quor
