// Preloaded into a process under test: every setlocale call that sets a locale appends the
// number of the process's threads at that moment, one per line, to the file named by
// QUOR_SETLOCALE_PROBE_OUT, then does what the C library's setlocale does.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

int CountThreads() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

void Record(int threads) {
  const char* out = std::getenv("QUOR_SETLOCALE_PROBE_OUT");
  if (out == nullptr) return;
  const int fd = ::open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%d\n", threads);
  if (length > 0) (void)!::write(fd, line, static_cast<std::size_t>(length));
  ::close(fd);
}

}  // namespace

extern "C" char* setlocale(int category, const char* locale) noexcept {
  using Real = char* (*)(int, const char*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "setlocale"));
  if (locale != nullptr) Record(CountThreads());
  return real(category, locale);
}
