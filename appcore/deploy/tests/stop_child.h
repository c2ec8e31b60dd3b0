// Running a stop in a child process of the test, so that the run really ends: a death test (run
// "threadsafe": the test binary is started again and runs the test up to the statement) runs the
// scenario, and as the child ends its exit handler writes what the parent needs to see on
// standard error, one "name: value" line each; the parent reads the child's exit status and
// those lines.
//   std::string told;
//   EXPECT_EXIT(RunScenario(), ::testing::ExitedWithCode(143), test_support::Into(told));
//   EXPECT_EQ(test_support::Told(told, "group"), std::vector<std::string>{"gone"});
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appcore/deploy/stop_signals.h"
#include "core/runtime/quick_exit.h"
#include "core/text/tests/support/eventually.h"

namespace quor::remotehelper::test_support {

// The codes a child ends with when its scenario never got where it waited.
inline constexpr int kChildGaveUp = 90;
inline constexpr int kChildHung = 91;

// A matcher of the child's standard error that keeps it for the checks after the death test.
inline ::testing::Matcher<const std::string&> Into(std::string& told) {
  return ::testing::Truly([&told](const std::string& err) {
    told = err;
    return true;
  });
}

// The values of the lines "name: value" the child told, in order.
inline std::vector<std::string> Told(const std::string& told, const std::string& name) {
  std::vector<std::string> values;
  std::istringstream lines(told);
  const std::string head = name + ": ";
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(head)) values.push_back(line.substr(head.size()));
  }
  return values;
}

// How many lines of the child's standard error hold the text.
inline std::size_t LinesWith(const std::string& told, const std::string& text) {
  std::size_t count = 0;
  std::istringstream lines(told);
  for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
  return count;
}

// Writes one "name: value" line on standard error at once (one write, unbuffered).
inline void Tell(const std::string& name, const std::string& value) {
  const std::string line = name + ": " + value + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// A stop report (SetStopReport) that tells each process left as a "left" line: "<pid> <name>".
inline void TellLeft(int, const std::vector<LeftProcess>& left) {
  for (const LeftProcess& process : left) {
    Tell("left", std::to_string(process.pid) + " " + process.name);
  }
}

// What the child tells as it ends through the exit routine, however it ends; set in the child.
// Under a lock: the run may end on a thread of its own (a stop's), which only a signal sent after
// the setting orders after it, and ThreadSanitizer sees no signal as an order.
struct ChildEnd {
  std::mutex mutex;
  std::function<void()> tell;
};
inline ChildEnd& AtChildEnd() {
  static auto* const at_end = new ChildEnd;  // used while the process ends
  return *at_end;
}
inline void TellAtChildEnd(std::function<void()> tell) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    AtQuickExit([] {
      std::function<void()> tell;
      {
        std::lock_guard lock(AtChildEnd().mutex);
        tell = AtChildEnd().tell;
      }
      if (tell) tell();
    });
  });
  std::lock_guard lock(AtChildEnd().mutex);
  AtChildEnd().tell = std::move(tell);
}

// In the child: waits until the condition holds; the child ends with kChildGaveUp when it never
// does, naming what it waited for.
template <class Predicate>
void ChildAwait(Predicate&& condition, const char* what) {
  if (testing_support::Eventually(std::forward<Predicate>(condition))) return;
  Tell("gave up waiting for", what);
  ::_exit(kChildGaveUp);
}

// In the child: the scenario has done its part; the run must end it. A run that never ends is
// ended with kChildHung after the hang limit.
[[noreturn]] inline void ChildAwaitEnd() {
  // sleep_for goes on after the signals that come meanwhile.
  std::this_thread::sleep_for(testing_support::kHangLimit * 2);
  Tell("hung", "the run never ended");
  ::_exit(kChildHung);
}

}  // namespace quor::remotehelper::test_support
