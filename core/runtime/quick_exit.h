// The exit routine that every run of the process ends through, and the exiting flag that
// the logging layer reads so that nothing is logged while the process ends.
#pragma once

namespace quor {

// Sets the exiting flag and ends the process with quick_exit(code): the functions registered
// with AtQuickExit run (last registered first), static destructors and atexit handlers do not.
[[noreturn]] void QuickExit(int code) noexcept;

// True once QuickExit has started; read from any thread.
bool IsExiting() noexcept;

// True once QuickExit has started: the level check and the record factory of logging read it.
bool IsLoggingOff() noexcept;

// Registers a function to run when the process ends through QuickExit.
void AtQuickExit(void (*function)()) noexcept;

}  // namespace quor
