// Polling a child's two pipes against a deadline.
#include "appcore/system/detail/child_output.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quor::appcore::informers::detail {

namespace {

// Milliseconds to the deadline for poll: -1 for no limit, at least 0.
int PollTimeout(Deadline deadline) {
  if (deadline == Deadline::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  // Rounded up, so a wait that ends early is not taken for the deadline.
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
}

}  // namespace

bool ReadChildOutput(Process& child, std::string* output, Deadline deadline) {
  pollfd streams[2] = {{child.StdOutDescriptor(), POLLIN, 0},
                       {child.StdErrDescriptor(), POLLIN, 0}};
  char buffer[65536];
  for (;;) {
    // A stream that has ended (or never was) is left out: poll ignores negative descriptors.
    if (streams[0].fd < 0 && streams[1].fd < 0) return true;
    if (deadline != Deadline::max() && std::chrono::steady_clock::now() >= deadline) return false;
    const int ready = ::poll(streams, 2, PollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        if (i == 0 && output != nullptr) output->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        streams[i].fd = -1;
      }
    }
  }
}

bool FinishByDeadline(Process& child, std::string* output, Deadline deadline) {
  if (!ReadChildOutput(child, output, deadline)) return false;
  if (deadline == Deadline::max()) return child.Wait();
  const auto left = deadline - std::chrono::steady_clock::now();
  return child.Wait(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                             std::chrono::milliseconds(0)));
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
