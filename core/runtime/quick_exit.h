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

// Claims the end for the run's own ending, as its last visible act begins (the archive's rename
// into place): a stop that comes later finds the end owned and does nothing, and whichever
// thread of the run then calls QuickExit ends it. False when a stop (ClaimExit) holds the end:
// the caller must then do nothing more and call WaitForExit.
//   if (!ClaimRunEnd()) WaitForExit();
//   ::rename(temporary, target);
bool ClaimRunEnd() noexcept;

// True once the run's own ending holds the end (ClaimRunEnd).
bool RunOwnsEnd() noexcept;

// Claims the end for the calling thread as ClaimExit does, also when the run's own ending holds
// it: a stop after the run's success ends it at once, and no commit begins on another thread
// after it (one under way finishes first). False when another thread holds it alone, or when the
// run's own ending has begun to exit.
//   if (!TakeEnd()) WaitForExit();
//   QuickExit(0);
bool TakeEnd() noexcept;

// The one commit point of a run: an action with an effect outside the run's own temporaries
// (renaming a result into place, starting any process, making a step folder) is taken while
// one is held. Once another thread holds the end (ClaimExit), making one blocks the calling thread
// until the process is gone; while one is held, a claim of the end waits for it, so a commit
// that has begun finishes before the ending acts. Keep it short, and never end the process
// inside one.
//   { CommitPoint commit; ::rename(temporary, target); }
class CommitPoint {
 public:
  CommitPoint() noexcept;
  // Refused() instead of blocking, for a caller that must first release a lock of its own.
  struct NoWait {};
  explicit CommitPoint(NoWait) noexcept;
  ~CommitPoint();
  bool Refused() const noexcept { return !held_; }
  CommitPoint(const CommitPoint&) = delete;
  CommitPoint& operator=(const CommitPoint&) = delete;

 private:
  bool held_ = false;
};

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
