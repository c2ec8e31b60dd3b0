// The exit routine, the claim on the process's end and the process-wide exiting flag.
#include "core/runtime/quick_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace quor {

namespace {

// Constant-initialised (no constructor runs), so they are valid before and after static
// destruction.
std::atomic<bool> g_exiting{false};
std::atomic<bool> g_claimed{false};
thread_local bool t_claimed = false;

}  // namespace

bool ClaimExit() noexcept {
  if (t_claimed) return true;
  bool expected = false;
  if (!g_claimed.compare_exchange_strong(expected, true)) return false;
  t_claimed = true;
  return true;
}

void WaitForExit() noexcept {
  // pause returns after each handled signal only.
  for (;;) ::pause();
}

void QuickExit(int code) noexcept {
  if (!ClaimExit()) WaitForExit();
  g_exiting.exchange(true);
  std::quick_exit(code);
}

bool IsExiting() noexcept { return g_exiting.load(); }

bool IsLoggingOff() noexcept { return g_exiting.load(); }

void AtQuickExit(void (*function)()) noexcept { std::at_quick_exit(function); }

}  // namespace quor
