// The exit routine that every run of the process ends through, and the exiting flag that
// the logging layer reads so that nothing is logged while the process ends.
#pragma once

namespace quor {

// Sets the exiting flag and ends the process with quick_exit(code): the functions registered
// with AtQuickExit run (last registered first), static destructors and atexit handlers do not.
// A process ends in one place: when another thread has claimed the end already (ClaimExit),
// the calling thread blocks until the process is gone instead.
[[noreturn]] void QuickExit(int code) noexcept;

// Claims the process's end for the calling thread, for an ending that has work to do before it
// calls QuickExit (naming what still runs, removing folders). True when the calling thread holds
// the claim now (also when it held it already); false when another thread holds it: the caller
// must then do nothing more of its own and call WaitForExit, or return at once where blocking
// would hold a lock the ending needs (the signal manager's thread).
//   if (!ClaimExit()) WaitForExit();
//   ... the ending's own work ...
//   QuickExit(code);
bool ClaimExit() noexcept;

// Blocks the calling thread until the process is gone; for a thread that found the end claimed
// by another. It must hold no lock that the ending or its exit handlers take.
[[noreturn]] void WaitForExit() noexcept;

// True once QuickExit has started; read from any thread.
bool IsExiting() noexcept;

// True once QuickExit has started: the level check and the record factory of logging read it.
bool IsLoggingOff() noexcept;

// Registers a function to run when the process ends through QuickExit.
void AtQuickExit(void (*function)()) noexcept;

}  // namespace quor
