// Reading what a child process writes, within a bound its caller states: the one reader of a
// child's output, so that a command that prints without end never grows the run.
//   ChildOutput got = ReadChildOutput(child, {.bound = 64 << 10});
//   if (got.end == ChildOutputEnd::TooLong) Log(got.reason);  // "the output passed 65536 bytes"
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/runtime/child_process.h"

namespace quor {

struct ChildOutputRead {
  std::uint64_t bound = 0;  // bytes of both streams together that may be read
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool keep_out = true;   // standard output is kept in `out`, else read away
  bool keep_err = false;  // standard error is kept in `err`, else read away
};

enum class ChildOutputEnd {
  Ended,     // both streams ended within the bound and the deadline
  TooLong,   // more than the bound: the child's group was killed and its streams closed
  TimedOut,  // the deadline passed first; the child is left as it is
  Failed,    // poll failed
};

struct ChildOutput {
  ChildOutputEnd end = ChildOutputEnd::Failed;
  std::string out;
  std::string err;
  std::uint64_t read = 0;  // bytes read from both streams
  std::wstring reason;     // why the read did not end with the streams: "the output passed N bytes"
};

// Reads both streams of `child` (started with ProcessStartOptions::kPipeStreams and as the leader
// of its own process group or session) at the same time, so that neither fills up while the
// other is read, until both end. A child that writes more than `read.bound` bytes is killed with
// its process group, everything it started included, and its streams are closed. A child that
// leads no group of its own is refused with an internal error before anything is read: killing
// it alone would leave what it started running.
ChildOutput ReadChildOutput(Process& child, const ChildOutputRead& read);

}  // namespace quor
