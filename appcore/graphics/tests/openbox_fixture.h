// A window manager (openbox) on the test process's private Xvfb, for the tests that need one to
// answer window-manager requests; stopped when the object goes.
//   ASSERT_TRUE(test::PrivateXvfb::Ensure());
//   test::PrivateOpenbox openbox;
//   ASSERT_TRUE(openbox.Ready()) << openbox.Failure();
// Suites drawing in a real window derive from OpenboxSuite<> instead: one window manager for the
// suite on the process's private screen (under CTest each test has its own process, so its own
// screen and window manager).
//   class MyWindowTest : public test::OpenboxSuite<> {
//     void SetUp() override { ASSERT_NO_FATAL_FAILURE(AssertScreenReady()); ... }
//   };
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "appcore/graphics/tests/support/x_test_screen.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "core/text/tests/support/eventually.h"

namespace quor::appcore::test {

class PrivateOpenbox {
 public:
  // DISPLAY must name the private server already.
  PrivateOpenbox() {
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_ = null_fd < 0 ? -1 : ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (null_fd >= 0) ::close(null_fd);
    if (pid_ < 0) {
      failure_ = "could not start openbox";
      return;
    }
    // Ready once it announces itself on the root window.
    const char* display = std::getenv("DISPLAY");
    const auto deadline = std::chrono::steady_clock::now() + testing_support::kHangLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (HasWindowManager(display != nullptr ? display : "")) {
        ready_ = ManagesNewWindows(display != nullptr ? display : "");
        if (!ready_) failure_ = "openbox announced itself but never framed a window";
        break;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        failure_ = "openbox ended at start (is it installed?)";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ready_ && failure_.empty()) failure_ = "openbox did not announce itself";
  }

  ~PrivateOpenbox() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    const char* display = std::getenv("DISPLAY");
    ForgetWindowManager(display != nullptr ? display : "");
  }

  PrivateOpenbox(const PrivateOpenbox&) = delete;
  PrivateOpenbox& operator=(const PrivateOpenbox&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string failure_;
};

template <class Base = ::testing::Test>
class OpenboxSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    Base::SetUpTestSuite();
    if (!PrivateXvfb::Ensure()) return;
    openbox_ = new PrivateOpenbox();
  }
  static void TearDownTestSuite() {
    delete openbox_;
    openbox_ = nullptr;
    Base::TearDownTestSuite();
  }

  // Fails the current test unless the screen and its window manager are up.
  static void AssertScreenReady() {
    ASSERT_TRUE(PrivateXvfb::Ensure()) << PrivateXvfb::Failure();
    ASSERT_NE(openbox_, nullptr);
    ASSERT_TRUE(openbox_->Ready()) << openbox_->Failure();
  }

  static inline PrivateOpenbox* openbox_ = nullptr;
};

}  // namespace quor::appcore::test
