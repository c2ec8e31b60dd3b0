// Stops that come once the run knows its failure, and stops that meet a tool that only prepares:
// each scenario runs in a death test, so the run really ends; its exit status and what the child
// told as it ended (stop_child.h) are the oracles.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "appcore/deploy/stop_signals.h"
#include "appcore/deploy/tests/stop_child.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/child_process.h"
#include "core/runtime/quick_exit.h"

namespace quor::remotehelper {
namespace {

using test_support::ChildAwait;
using test_support::ChildAwaitEnd;
using test_support::Into;
using test_support::LinesWith;
using test_support::Tell;
using test_support::TellAtChildEnd;
using test_support::Told;
using ::testing::ExitedWithCode;

// The exit code the failure path of these scenarios ends the run with, as the pipeline's does.
constexpr int kFailureCode = 2;

class StopFailureTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogCaptureTest::SetUp();
  }

  // In the child, as it ends: the stop's log lines.
  void TellStopLog() {
    for (const std::wstring& line : Log().Matching(L"<StopOnSignals>")) Tell("log", ToUtf8(line));
  }
};

// Runs a transaction's tool, `sh -c 'exit <code>'`, to its end, as a deployer does.
void RunTransactionTool(int code) {
  PackageStep step(PackageStep::Transaction{});
  Process tool = step.Start(
      ProcessStartOptions(L"/bin/sh", {L"-c", L"exit " + std::to_wstring(code)}).SetFlags(0));
  tool.Wait(testing_support::kHangLimit);
  step.Ended(tool.ExitCode());
}

// A stop that comes while no package step runs: once the run knows its failure (an entry's error,
// or a transaction's tool that failed) the stop is handed to it, the run goes on to end as that
// failure, and whoever waits for the user is told; else, and once a Retry has forgotten the
// failure, or after a tool that succeeded, the stop ends the run 128 + N at once.
TEST_F(StopFailureTest, AStopOnceTheRunKnowsItsFailureEndsAsThatFailure) {
  enum class Before { kNothing, kRunFailed, kRetried, kToolFailed, kToolSucceeded };
  struct Case {
    const char* name;
    Before before;
    int code;
  };
  const Case cases[] = {
      {"nothing failed", Before::kNothing, 128 + SIGTERM},
      {"an entry's error", Before::kRunFailed, kFailureCode},
      {"an entry's error, then a Retry", Before::kRetried, 128 + SIGTERM},
      {"a transaction's tool ended 1", Before::kToolFailed, kFailureCode},
      {"a transaction's tool ended 0", Before::kToolSucceeded, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string told;
    EXPECT_EXIT(
        {
          StopOnSignals();
          static std::atomic<int> toldAfterFailure{0};
          SetStopAfterFailure([] { ++toldAfterFailure; });
          switch (c.before) {
            case Before::kNothing:
              break;
            case Before::kRunFailed:
              RunFailed();
              break;
            case Before::kRetried:
              RunFailed();
              RunRetried();
              break;
            case Before::kToolFailed:
              RunTransactionTool(1);
              break;
            case Before::kToolSucceeded:
              RunTransactionTool(0);
              break;
          }
          TellAtChildEnd([this] {
            Tell("handed", std::to_string(StopHandedToFailure()));
            Tell("told", std::to_string(toldAfterFailure.load()));
            TellStopLog();
          });
          ::kill(::getpid(), SIGTERM);
          ChildAwait([] { return StopHandedToFailure() != 0; }, "the stop handed to the failure");
          ChildAwait([] { return toldAfterFailure.load() > 0; }, "the page told");
          // The failure path goes on and ends the run as it would without a stop.
          QuickExit(kFailureCode);
        },
        ExitedWithCode(c.code), Into(told));
    if (c.code == kFailureCode) {
      EXPECT_EQ(Told(told, "handed"), std::vector<std::string>{std::to_string(SIGTERM)}) << told;
      EXPECT_EQ(Told(told, "told"), std::vector<std::string>{"1"}) << told;
      EXPECT_EQ(LinesWith(told, "stopped by signal 15; the run has failed and ends as that "
                                "failure"),
                1u)
          << told;
    } else {
      EXPECT_EQ(Told(told, "log"),
                std::vector<std::string>{"INFO <StopOnSignals> stopped by signal 15"})
          << told;
    }
  }
}

// A stop whose wait ends (a second signal) while a tool that only prepares runs (rpmdb --initdb
// inside rpm's transaction): the tool is named as still running, but not as deciding whether the
// package gets installed (no installing tool starts after a stop), and it is not listed among the
// package's processes.
TEST_F(StopFailureTest, AToolThatOnlyPreparesIsNeverSaidToDecideTheInstall) {
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals();
        SetStopReport([](int, const std::vector<LeftProcess>& left) {
          for (const LeftProcess& process : left) {
            Tell("left", process.name + " " + (process.tool_command.empty() ? "-" : "tool") + " " +
                             (process.installs ? "installs" : "prepares"));
          }
        });
        PackageStep transaction(PackageStep::Transaction{});
        PackageStep prepare;
        Process tool = prepare.Start(ProcessStartOptions(L"/bin/sleep", {L"3600"}).SetFlags(0),
                                     PackageStep::Tool::kPrepares);
        const int pid = tool.Pid();
        TellAtChildEnd([this, pid] {
          TellStopLog();
          ::kill(pid, SIGKILL);
        });
        ::kill(::getpid(), SIGTERM);
        ChildAwait([this] { return Log().Count(L"stopped by signal 15;") == 1; }, "the stop");
        ::kill(::getpid(), SIGTERM);
        ChildAwaitEnd();
      },
      ExitedWithCode(128 + SIGTERM), Into(told));
  EXPECT_EQ(Told(told, "left"), std::vector<std::string>{"sleep tool prepares"}) << told;
  EXPECT_EQ(LinesWith(told, "whether the package gets installed"), 0u) << told;
  // The one line that names what still runs names the tool.
  EXPECT_EQ(LinesWith(told, "still runs"), 1u) << told;
  EXPECT_EQ(LinesWith(told, "ERROR <StopOnSignals> signal 15: /bin/sleep 3600 (pid "), 1u) << told;
}

}  // namespace
}  // namespace quor::remotehelper
