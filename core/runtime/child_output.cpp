// Polling a child's two pipes against a bound and a deadline.
#include "core/runtime/child_output.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"

namespace quor {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds to the deadline for poll: -1 for no limit, at least 0.
int PollTimeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Rounded up, so a wait that ends early is not taken for the deadline.
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
}

}  // namespace

ChildOutput ReadChildOutput(Process& child, const ChildOutputRead& read) {
  // Past the bound the whole command goes, never the reader's own group: a child that leads no
  // group of its own would leave what it started running. (A child already reaped has nothing
  // left to ask.)
  if (const pid_t group = child.HasEnded() ? -1 : ::getpgid(child.Pid());
      group >= 0 && group != child.Pid()) {
    ThrowInternalError(-1, Format(L"the output of process %1% is read within a bound, but it "
                                  L"leads no process group of its own",
                                  child.Pid()));
  }
  ChildOutput output;
  pollfd streams[2] = {{child.StdOutDescriptor(), POLLIN, 0},
                       {child.StdErrDescriptor(), POLLIN, 0}};
  std::string* kept[2] = {read.keep_out ? &output.out : nullptr,
                          read.keep_err ? &output.err : nullptr};
  char buffer[65536];
  for (;;) {
    // A stream that has ended (or never was) is left out: poll ignores negative descriptors.
    if (streams[0].fd < 0 && streams[1].fd < 0) {
      output.end = ChildOutputEnd::Ended;
      return output;
    }
    if (read.deadline != Clock::time_point::max() && Clock::now() >= read.deadline) {
      output.end = ChildOutputEnd::TimedOut;
      output.reason = L"the output did not end in time";
      return output;
    }
    const int ready = ::poll(streams, 2, PollTimeout(read.deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      output.end = ChildOutputEnd::Failed;
      output.reason = LastErrorText(errno);
      return output;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      // Never more than one byte past the bound: that byte is what tells the bound was passed.
      const std::size_t room = static_cast<std::size_t>(
          std::min<std::uint64_t>(sizeof buffer, read.bound - output.read + 1));
      const ssize_t got = ::read(streams[i].fd, buffer, room);
      if (got > 0) {
        output.read += static_cast<std::uint64_t>(got);
        if (output.read > read.bound) {
          // A group's number is not reused while the group lives, even once its leader is
          // reaped: what the child started goes with it.
          ::kill(-child.Pid(), SIGKILL);
          child.CloseOutputs();
          output.end = ChildOutputEnd::TooLong;
          output.reason = Format(L"the output passed %1% bytes", read.bound);
          return output;
        }
        if (kept[i] != nullptr) kept[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        streams[i].fd = -1;
      }
    }
  }
}

}  // namespace quor
