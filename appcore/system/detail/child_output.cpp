// Ending a child by a deadline.
#include "appcore/system/detail/child_output.h"

#include <signal.h>

#include <algorithm>

namespace quor::appcore::informers::detail {

ChildOutputEnd FinishByDeadline(Process& child, std::string* output, Deadline deadline,
                                std::uint64_t bound, std::wstring* reason) {
  ChildOutput read =
      ReadChildOutput(child, {.bound = bound, .deadline = deadline, .keep_out = output != nullptr});
  if (reason != nullptr) *reason = std::move(read.reason);
  if (output != nullptr) *output += read.out;
  if (read.end == ChildOutputEnd::TooLong) KillProcessGroup(child);
  if (read.end != ChildOutputEnd::Ended) return read.end;
  if (deadline == Deadline::max()) {
    child.Wait();
    return ChildOutputEnd::Ended;
  }
  const auto left = deadline - std::chrono::steady_clock::now();
  return child.Wait(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                             std::chrono::milliseconds(0)))
             ? ChildOutputEnd::Ended
             : ChildOutputEnd::TimedOut;
}

void KillProcessGroup(Process& child) noexcept {
  if (child.Pid() <= 0) return;
  ::kill(-child.Pid(), SIGKILL);
  try {
    child.Wait();
  } catch (...) {
    // The child is reaped by the signal handling all the same.
  }
}

}  // namespace quor::appcore::informers::detail
