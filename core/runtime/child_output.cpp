// Polling a child's two pipes against a bound and a time limit.
#include "core/runtime/child_output.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"

namespace quor {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::chrono::milliseconds::rep> limit_cap{0};

// The stated limit within [0, a century], so that the deadline cannot overflow the clock; shorter
// when a test has capped it.
std::chrono::milliseconds EffectiveLimit(std::chrono::milliseconds stated) {
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365 * 100);
  const std::chrono::milliseconds cap(limit_cap.load());
  return std::clamp(cap.count() > 0 ? std::min(stated, cap) : stated, std::chrono::milliseconds(0),
                    kLongest);
}

// Milliseconds to the deadline for poll, at least 0 and at most a minute.
int PollTimeout(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Rounded up, so a wait that ends early is not taken for the deadline.
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
}

// Ends the read without the streams: the whole command goes, as a group's number is not reused
// while the group lives, even once its leader is reaped.
void EndGroup(Process& child, ChildOutput& output, ChildOutputEnd end, std::wstring reason) {
  ::kill(-child.Pid(), SIGKILL);
  child.CloseOutputs();
  output.end = end;
  output.reason = std::move(reason);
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
  const std::chrono::milliseconds limit = EffectiveLimit(read.limit.Get());
  const Clock::time_point deadline = Clock::now() + limit;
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
    if (Clock::now() >= deadline) {
      EndGroup(child, output, ChildOutputEnd::TimedOut,
               Format(L"it did not end within %1% ms", static_cast<std::int64_t>(limit.count())));
      return output;
    }
    const int ready = ::poll(streams, 2, PollTimeout(deadline));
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
          EndGroup(child, output, ChildOutputEnd::TooLong,
                   Format(L"the output passed %1% bytes", read.bound));
          return output;
        }
        if (kept[i] != nullptr) kept[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        streams[i].fd = -1;
      }
    }
  }
}

void CapChildOutputLimitsForTests(std::chrono::milliseconds cap) { limit_cap.store(cap.count()); }

}  // namespace quor
