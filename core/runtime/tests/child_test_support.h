// Test support for child processes of a test: forked children (also as a user who owns none of
// the test's files) and fresh runs of the test executable on its child-only entry points.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/text/tests/support/temp_dir.h"

namespace quor::testing_support {

// Runs body in a forked child; a failed expectation or an escaping exception gives exit code 1,
// and a child killed by a signal (std::terminate included) fails the test too. The child's
// failures print as usual.
//   InChild([] { SetLang(L"RU"); EXPECT_EQ(CurrentLanguage(), L"ru"); });  // not in the test
inline void InChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only this child's own failures count, not those the test had before the fork.
    const ::testing::TestResult& result =
        *::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result.total_part_count();
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "exception: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "unknown exception";
    }
    bool failed = false;
    for (int i = before; i < result.total_part_count(); ++i) {
      failed = failed || result.GetTestPartResult(i).failed();
    }
    std::fflush(nullptr);
    std::_Exit(failed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's expectations failed (see above)";
}

// The user and group an unprivileged child runs as ("nobody" on Debian).
inline constexpr uid_t kUnprivilegedId = 65534;

// InChild as a user who owns none of the test's files: a root child first becomes user and
// group kUnprivilegedId without supplementary groups (root would read every file); any other
// user stays who it is. So the body runs, and asserts, whoever runs the tests.
//   InUnprivilegedChild([&] { EXPECT_FALSE(std::ifstream(closed_file).is_open()); });
inline void InUnprivilegedChild(const std::function<void()>& body) {
  InChild([&] {
    if (::geteuid() == 0) {
      ASSERT_EQ(::setgroups(0, nullptr), 0);
      ASSERT_EQ(::setgid(kUnprivilegedId), 0);
      ASSERT_EQ(::setuid(kUnprivilegedId), 0);
    }
    ASSERT_NE(::geteuid(), 0u) << "still root";
    body();
  });
}

// Runs this test executable again on the child-only entry points that `filter` selects (their
// suite names end in "Child"); `prefix` goes before the program on the shell's command line:
// variable assignments, `setpriv ...`. Succeeds when the run exits with 0 after running at least
// one test and skipping none, so an entry point that did not run never passes for one that did.
// A failure shows the run's output.
//   EXPECT_TRUE(RunChildTests("SomethingChild.*", "TMPDIR='/tmp/x'"));
inline ::testing::AssertionResult RunChildTests(const std::string& filter,
                                                const std::string& prefix = "") {
  std::string output_name = ::quor::testing_support::ScratchPattern("quor_child_tests");
  const int output_fd = ::mkstemp(output_name.data());
  if (output_fd < 0) return ::testing::AssertionFailure() << "no file for the child's output";
  ::close(output_fd);
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) < 0) {
    ::unlink(output_name.c_str());
    return ::testing::AssertionFailure() << "this program's file is unknown";
  }
  const std::string command =
      prefix + " '" + self + "' --gtest_filter='" + filter + "' >'" + output_name + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(output_name);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(output_name.c_str());

  const std::string passed_mark = "[  PASSED  ] ";
  const std::string skipped_mark = "[  SKIPPED ]";
  const std::size_t passed = output.rfind(passed_mark);
  const int passed_count =
      passed == std::string::npos ? 0 : std::atoi(output.c_str() + passed + passed_mark.size());
  const bool exited_0 = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!exited_0 || passed_count == 0 || output.find(skipped_mark) != std::string::npos) {
    // Its skip marks reworded: CTest would take the parent's failure for a skip.
    std::string quoted = output;
    for (std::size_t at = 0; (at = quoted.find(skipped_mark, at)) != std::string::npos;) {
      quoted.replace(at, skipped_mark.size(), "[  skipped ]");
    }
    return ::testing::AssertionFailure()
           << command << (exited_0 ? "\nran no child test to its end:\n" : "\nfailed:\n") << quoted;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quor::testing_support
