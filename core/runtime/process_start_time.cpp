// Reading a process's start time from /proc without heap allocation.
#include "core/runtime/process_start_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quor {

std::uint64_t ProcessStartTime(int pid) noexcept {
  if (pid < 1) return 0;
  char path[256];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  // A /proc file is the kernel's own file: its read never waits. One bounded read, no stream, so
  // that nothing is allocated; the first line is all that counts.
  const int file = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file < 0) return 0;
  char line[2048];
  ssize_t read = 0;
  do {
    read = ::read(file, line, sizeof line - 1);
  } while (read < 0 && errno == EINTR);
  ::close(file);
  if (read <= 0) return 0;
  line[read] = '\0';
  if (char* newline = std::strchr(line, '\n')) newline[1] = '\0';
  // The command name may hold blanks and parentheses: fields are counted after its last ")".
  const char* name_end = std::strrchr(line, ')');
  if (name_end == nullptr || name_end[1] == '\0') return 0;
  // Skip the nineteen fields from the state (field 3) to the interval timer (field 21).
  const char* p = name_end + 2;
  for (int field = 3; field < 22; ++field) {
    while (*p != '\0' && *p != ' ') ++p;
    if (*p == '\0') return 0;
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  char* end = nullptr;
  const unsigned long long start_time = std::strtoull(p, &end, 10);
  const bool converted = end != p && (*end == ' ' || *end == '\n' || *end == '\0');
  return converted ? start_time : 0;
}

}  // namespace quor
