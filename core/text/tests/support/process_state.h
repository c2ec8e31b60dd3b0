// What a test sees of another process through /proc: whether it still runs, or waits as a zombie
// to be reaped.
//   EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::ProcessGone(pid); }));
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace quor::testing_support {

// The state letter of the process ('S', 'R', 'Z' for a zombie, ...), or 0 when there is none. A
// process that ends while its stat is read fails the read, and reads as none.
inline char ProcessState(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return 0;
  // The name in parentheses may hold anything, ')' too: the state follows the last one.
  const std::string stat(buffer, static_cast<std::size_t>(got));
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// True when no process of that id runs any more: gone, or ended and waiting to be reaped.
inline bool ProcessGone(pid_t pid) {
  const char state = ProcessState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// True while the thread `tid` of this process waits in the kernel for a lock or for good (the
// futex and pause calls): where a thread that found the run's end claimed blocks.
inline bool ThreadBlocked(pid_t tid) {
  const int fd =
      ::open(("/proc/self/task/" + std::to_string(tid) + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[32] = {};
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  // The call's number on x86-64.
  const std::string call(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  return call.starts_with("202 ") || call.starts_with("34 ");
}

}  // namespace quor::testing_support
