// Reading what a child process writes, within the two bounds its caller states: bytes and time.
// The one reader of a child's output, so that a command that prints without end, or never ends,
// never grows or holds the run.
//   ChildOutput got = ReadChildOutput(child, {.bound = 64 << 10, .limit = 10s});
//   if (got.end != ChildOutputEnd::Ended) Log(got.reason);  // "it did not end within 10000 ms"
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/runtime/child_process.h"

namespace quor {

// How long a read may take, from its start. It has no default: a read that does not state its
// limit does not compile.
class ChildOutputLimit {
 public:
  ChildOutputLimit() = delete;
  template <class Rep, class Period>
  constexpr ChildOutputLimit(std::chrono::duration<Rep, Period> limit)  // NOLINT: implicit
      : limit_(std::chrono::duration_cast<std::chrono::milliseconds>(limit)) {}
  constexpr std::chrono::milliseconds Get() const { return limit_; }

 private:
  std::chrono::milliseconds limit_;
};

struct ChildOutputRead {
  std::uint64_t bound = 0;  // bytes of both streams together that may be read
  ChildOutputLimit limit;   // time the read may take; required
  bool keep_out = true;     // standard output is kept in `out`, else read away
  bool keep_err = false;    // standard error is kept in `err`, else read away
};

enum class ChildOutputEnd {
  Ended,     // both streams ended within the bound and the limit
  TooLong,   // more than the bound: the child's group was killed and its streams closed
  TimedOut,  // the limit passed first: the child's group was killed and its streams closed
  Failed,    // poll failed
};

struct ChildOutput {
  ChildOutputEnd end = ChildOutputEnd::Failed;
  std::string out;
  std::string err;
  std::uint64_t read = 0;  // bytes read from both streams
  // Why the read did not end with the streams: "the output passed N bytes", "it did not
  // end within N ms".
  std::wstring reason;
};

// Reads both streams of `child` (started with ProcessStartOptions::kPipeStreams and as the leader
// of its own process group or session) at the same time, so that neither fills up while the
// other is read, until both end. A child that writes more than `read.bound` bytes, or whose
// streams are still open when `read.limit` has passed, is killed with its process group,
// everything it started included, and its streams are closed; the caller reaps it. A child that
// leads no group of its own is refused with an internal error before anything is read: killing
// it alone would leave what it started running.
ChildOutput ReadChildOutput(Process& child, const ChildOutputRead& read);

// A test's seam: from now on no read takes longer than `cap`, whatever its limit (zero: every
// read keeps its own). It shortens limits only, so that a test of a caller's limit ends soon.
void CapChildOutputLimitsForTests(std::chrono::milliseconds cap);

}  // namespace quor
