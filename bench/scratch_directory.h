// The folder a benchmark writes its files into: fresh and private under $TMPDIR (else /tmp), and
// removed with everything in it when the object goes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

namespace quor::bench {

// The folder benchmark files go under: TMPDIR when it names one, else /tmp.
inline std::string ScratchRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

//   static const ScratchDirectory scratch("quor-log-bench");
//   scratch.Path()  // "/tmp/quor-log-bench-Xa81Qz"; empty when no folder could be made
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string_view prefix) {
    std::string pattern = ScratchRoot() + "/";
    pattern.append(prefix).append("-XXXXXX");
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // Never a fall-back folder: only what this object made goes.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    if (watcher_ >= 0) ::close(watcher_);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool Ready() const { return !path_.empty(); }

  // Removes the folder also when the process ends without its destructors (a crash, a signal, a
  // failed check of the benchmark library): a watcher process waits for the end of a pipe that
  // only this process holds open, and removes the folder then. Children started later (exec'd)
  // do not inherit the pipe.
  void RemoveAtAnyEnd() {
    if (path_.empty() || watcher_ >= 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A Ctrl-C or a stop of the whole group ends the benchmark, never its clean-up.
      std::signal(SIGINT, SIG_IGN);
      std::signal(SIGTERM, SIG_IGN);
      std::signal(SIGHUP, SIG_IGN);
      ::close(fds[1]);
      char byte = 0;
      while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
      }
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
      ::_exit(0);
    }
    ::close(fds[0]);
    if (pid < 0) {
      ::close(fds[1]);
      return;
    }
    watcher_ = fds[1];
  }
  const std::string& Path() const { return path_; }
  // Path(); without a folder the run ends with 1, as the files would otherwise land in "/".
  const std::string& RequiredPath() const {
    if (path_.empty()) {
      std::fprintf(stderr, "no scratch folder could be made under the temporary directory\n");
      std::exit(1);
    }
    return path_;
  }
  // RequiredPath() + "/" + name.
  std::string File(std::string_view name) const { return RequiredPath() + "/" + std::string(name); }

  // The named folders inside made empty and closed to others, as a first run finds its HOME and
  // log folder.
  bool Renew(std::initializer_list<const char*> names) const {
    for (const char* name : names) {
      const std::string folder = File(name);
      std::error_code error;
      std::filesystem::remove_all(folder, error);
      if (error || ::mkdir(folder.c_str(), 0700) != 0) return false;
    }
    return true;
  }

 private:
  std::string path_;
  // The pipe's end the watcher waits on, or -1 without a watcher.
  int watcher_ = -1;
};

}  // namespace quor::bench
