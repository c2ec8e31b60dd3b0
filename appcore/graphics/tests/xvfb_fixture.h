// A private X server for the tests that open windows: one Xvfb per test process, started on first
// use and stopped when the process exits, so tests never touch the desktop of whoever runs them
// and parallel test processes never share a display.
//   TEST(Window, Opens) {
//     ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
//     ...   // DISPLAY now names the private server
//   }
// A test file may instead register PrivateXvfb::Environment() with
// ::testing::AddGlobalTestEnvironment to start the server before its first test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

namespace quor::appcore::test {

class PrivateXvfb {
 public:
  // Starts the server unless it runs already; true once DISPLAY names it.
  static bool Ensure() {
    Server& server = Instance();
    std::lock_guard<std::mutex> lock(server.mutex);
    if (!server.started) {
      server.started = true;
      server.Start();
    }
    return !server.display.empty();
  }

  // The display name (":N") of the running server, empty when it did not start.
  static std::string Display() {
    Server& server = Instance();
    std::lock_guard<std::mutex> lock(server.mutex);
    return server.display;
  }

  // Why Ensure answered false.
  static std::string Failure() {
    Server& server = Instance();
    std::lock_guard<std::mutex> lock(server.mutex);
    return server.failure;
  }

  // A GoogleTest environment that starts the server before the first test of the process.
  class StartEnvironment : public ::testing::Environment {
   public:
    void SetUp() override { ASSERT_TRUE(Ensure()) << Failure(); }
  };
  static ::testing::Environment* Environment() { return new StartEnvironment(); }

 private:
  struct Server {
    std::mutex mutex;
    bool started = false;
    pid_t pid = -1;
    // Children forked by tests run this destructor too; only the process that started the
    // server stops it.
    pid_t owner = -1;
    std::string display;
    std::string failure;

    // The server lives as long as the process: the destructor of this static stops it, and the
    // server asks the kernel to end it should the test process die without running destructors
    // (the kernel watches the thread that started it: start it from the main thread).
    ~Server() {
      if (pid <= 0 || ::getpid() != owner) return;
      ::kill(pid, SIGTERM);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }

    void Start() {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure = "pipe failed";
        return;
      }
      // Everything the child needs is made before fork: the test process may run other threads,
      // so the child only calls what is safe between fork and exec.
      const int write_fd = ::dup(fds[1]);  // without close-on-exec: the server inherits it
      const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      const std::string fd_text = std::to_string(write_fd);
      const pid_t parent = ::getpid();
      const pid_t child = (write_fd < 0 || null_fd < 0) ? -1 : ::fork();
      if (child < 0) {
        for (const int fd : {fds[0], fds[1], write_fd, null_fd}) {
          if (fd >= 0) ::close(fd);
        }
        failure = "could not start Xvfb";
        return;
      }
      if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        // Xvfb reports font-path and keymap warnings nobody here needs.
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(write_fd);
      ::close(null_fd);
      pid = child;
      owner = parent;
      ::close(fds[1]);
      // The server writes its display number and a newline once it accepts clients; end of file
      // without a number means it failed to start.
      std::string number;
      char c = 0;
      for (;;) {
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
      }
      ::close(fds[0]);
      if (number.empty()) {
        failure = "Xvfb did not report a display (is it installed?)";
        int status = 0;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        pid = -1;
        return;
      }
      display = ":" + number;
      ::setenv("DISPLAY", display.c_str(), 1);
      // Only the private server is wanted, never a compositor the session happens to run.
      ::unsetenv("WAYLAND_DISPLAY");
    }
  };

  static Server& Instance() {
    static Server server;
    return server;
  }
};

}  // namespace quor::appcore::test
