// A private X server for the tests that open windows: one Xvfb per test process, started on first
// use and stopped when the process exits, so tests never touch the desktop of whoever runs them
// and parallel test processes never share a display.
//   TEST(Window, Opens) {
//     ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
//     ...   // DISPLAY now names the private server
//   }
// A test file may instead register PrivateXvfb::Environment() with
// ::testing::AddGlobalTestEnvironment to start the server before its first test. A test that
// needs a server of its own (with a window manager, say) starts an XvfbServer itself.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>

namespace quor::appcore::test {

// One Xvfb (1280x1024x24, no TCP, no reset when its last client leaves) on a display number it
// chooses itself (-displayfd); stopped by Stop or the destructor. The server asks the kernel to
// end it should the starting process die without running destructors (the kernel watches the
// thread that started it: start it from the main thread, or from a thread that outlives it).
//   XvfbServer server;
//   if (!server.Start()) FAIL() << server.Failure();
//   Run("xprop", {"-display", server.Display(), "-root"});
class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { Stop(); }

  // True once the server accepts clients; false (Failure says why) when it did not start.
  bool Start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      failure_ = "pipe failed";
      return false;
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
      failure_ = "could not start Xvfb";
      return false;
    }
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      // Xvfb reports font-path and keymap warnings nobody here needs.
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(write_fd);
    ::close(null_fd);
    pid_ = child;
    owner_ = parent;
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
      failure_ = "Xvfb did not report a display (is it installed?)";
      Stop();
      return false;
    }
    display_ = ":" + number;
    return true;
  }

  // Ends the server and waits for it. Children forked by tests run destructors too; only the
  // process that started the server stops it.
  void Stop() {
    if (pid_ <= 0 || ::getpid() != owner_) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // The display name (":N"), empty until the server started.
  const std::string& Display() const { return display_; }
  const std::string& Failure() const { return failure_; }
  // The server's process id while it runs, else -1.
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  pid_t owner_ = -1;
  std::string display_;
  std::string failure_;
};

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

  // GLFW loads Mesa with its first window and unloads it when the last one goes; kept loaded,
  // Mesa starts once per process instead of once per window, and the leak checker still sees
  // the driver's start-up allocations referenced (unloaded, they would be reported as leaks
  // of an unknown module). Libraries that are missing are simply not pinned.
  static void PinGlDrivers() {
    // Not libGLX_mesa: pinned, it kept the state of a closed display and refused the next one.
    const char* const libraries[] = {"libglapi.so.0", "libEGL_mesa.so.0"};
    constexpr int kPinned = RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE;
    for (const char* library : libraries) ::dlopen(library, kPinned);
    std::string folders = "/usr/lib/x86_64-linux-gnu/dri:/usr/lib64/dri:/usr/lib/dri";
    if (const char* path = std::getenv("LIBGL_DRIVERS_PATH")) {
      folders = std::string(path) + ":" + folders;
    }
    std::size_t start = 0;
    while (start <= folders.size()) {
      const std::size_t end = std::min(folders.find(':', start), folders.size());
      const std::string driver = folders.substr(start, end - start) + "/swrast_dri.so";
      if (::dlopen(driver.c_str(), kPinned) != nullptr) break;
      start = end + 1;
    }
  }

 private:
  // The server lives as long as the process: the destructor of this static stops it.
  struct Server {
    std::mutex mutex;
    bool started = false;
    XvfbServer xvfb;
    std::string display;
    std::string failure;

    void Start() {
      if (!xvfb.Start()) {
        failure = xvfb.Failure();
        return;
      }
      display = xvfb.Display();
      ::setenv("DISPLAY", display.c_str(), 1);
      // Only the private server is wanted, never a compositor the session happens to run.
      ::unsetenv("WAYLAND_DISPLAY");
      PinGlDrivers();
    }
  };

  static Server& Instance() {
    static Server server;
    return server;
  }
};

}  // namespace quor::appcore::test
