// Preloaded into a process under test: every execve it makes (also in a vfork child, also an
// attempt that fails) appends one line to the file named by QUOR_EXEC_PROBE_OUT: the program's
// path and its arguments, separated by tabs. Then it does what the C library's execve does.
// Only system calls run here: a vfork child shares its parent's memory and may not allocate.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Taken once at load, before any thread or child exists.
const char* out_path = nullptr;

[[gnu::constructor]] void ReadOutPath() { out_path = std::getenv("QUOR_EXEC_PROBE_OUT"); }

void Append(char* line, std::size_t& used, std::size_t size, const char* text) {
  for (; text != nullptr && *text != '\0' && used + 2 < size; ++text) {
    line[used++] = *text == '\t' || *text == '\n' ? ' ' : *text;
  }
}

void Record(const char* path, char* const argv[]) {
  if (out_path == nullptr) return;
  char line[4096];
  std::size_t used = 0;
  Append(line, used, sizeof line, path);
  for (char* const* arg = argv; arg != nullptr && *arg != nullptr; ++arg) {
    if (used + 2 < sizeof line) line[used++] = '\t';
    Append(line, used, sizeof line, *arg);
  }
  line[used++] = '\n';
  const int fd = ::open(out_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line, used);
  ::close(fd);
}

}  // namespace

extern "C" int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
  Record(path, argv);
  return static_cast<int>(::syscall(SYS_execve, path, argv, envp));
}
