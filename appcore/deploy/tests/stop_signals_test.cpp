// Stop signals sent to a child process of the test while a real package script runs there in a
// session of its own: the signal reaches the script's group, and the run ends once the group has
// ended, a second signal came, or the (shortened) wait limit passed, naming what still runs. The
// run really ends: each scenario runs in a death test, whose exit status and standard error (what
// the child told as it ended, stop_child.h) are the oracles.
#include "appcore/deploy/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "appcore/deploy/detail/process_tree.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/stop_child.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/child_process.h"
#include "core/runtime/quick_exit.h"

namespace quor::remotehelper {
namespace {

using deployers::PackageType;
using test_support::ChildAwait;
using test_support::ChildAwaitEnd;
using test_support::Into;
using test_support::ReadFile;
using test_support::Tell;
using test_support::TellAtChildEnd;
using test_support::Told;
using ::testing::ExitedWithCode;

// The child's stop report: one line for the stop, one for each process left.
void TellReport(int signal, const std::vector<LeftProcess>& left) {
  Tell("report", "stopped by signal " + std::to_string(signal));
  for (const LeftProcess& process : left) {
    Tell("left", std::to_string(process.pid) + " " + process.name);
  }
}

bool GroupGone(int group) { return ::kill(-group, 0) == -1 && errno == ESRCH; }

class StopSignalsTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogCaptureTest::SetUp();
  }

  // In the child: a folder of its own for the package, removed as the child ends.
  static std::string ChildFolder() {
    auto* folder = new test_support::TempFolder;  // the run ends without destructors
    return folder->Path();
  }

  // In the child: starts the stops with the limit and installs the script on a thread of its
  // own, as the pipeline does; should the install return, that thread goes on as the product's
  // failure path would, with a failure line and exit code 2, `delay` later.
  void StartInstall(const std::string& script, std::chrono::milliseconds limit,
                    std::chrono::milliseconds delay = {}) {
    StopOnSignals({.wait_limit = limit});
    SetStopReport(&TellReport);
    std::thread([script, delay] {
      const deployers::DeployResult result =
          test_support::InstallPackage(PackageType::kSh, script, {}, true, std::nullopt,
                                       std::filesystem::path(script).parent_path() / "install.log");
      Tell("failure", result.Succeeded() ? "none" : "Install finished with error");
      std::this_thread::sleep_for(delay);
      QuickExit(2);
    }).detach();
  }

  // In the child, as it ends: the stop's log lines.
  void TellStopLog() {
    for (const std::wstring& line : Log().Matching(L"<StopOnSignals>")) Tell("log", ToUtf8(line));
  }
};

// A script whose helper lives on after it, and a rollback that takes a while: the run may end only
// when both are over. The helper gets the default disposition of every signal back (a background
// job starts with SIGINT ignored) and is ready before the script says it has started.
std::string RollingBackScript(int signal) {
  const std::string number = std::to_string(signal);
  return "#!/bin/sh\n"
         "trap 'sleep 1; echo done > rolled-back; exit 1' " +
         number +
         "\n"
         "cut -d' ' -f5 /proc/$$/stat > group\n"
         "env --default-signal sh -c 'trap \"sleep 1; echo done > helper-ended; exit 0\" " +
         number +
         "; : > helper-ready; while :; do sleep 0.05; done' &\n"
         "while [ ! -e helper-ready ]; do sleep 0.01; done\n"
         "echo started > started\n"
         "while :; do sleep 0.05; done\n";
}

TEST_F(StopSignalsTest, ASignalDuringThePackageReachesItsGroupAndEndsTheRunAfterTheGroup) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::string told;
    EXPECT_EXIT(
        {
          const std::string record = ChildFolder();
          const std::string script = record + "/install.sh";
          test_support::WriteFile(script, RollingBackScript(signal), 0700);
          StartInstall(script, kStopWaitLimit);
          ChildAwait([&] { return std::filesystem::exists(record + "/started"); }, "started");
          const int group = std::stoi(ReadFile(record + "/group"));
          TellAtChildEnd([this, group, record] {
            Tell("group", GroupGone(group) ? "gone" : "runs");
            Tell("rolled back", std::filesystem::exists(record + "/rolled-back") ? "yes" : "no");
            Tell("helper ended", std::filesystem::exists(record + "/helper-ended") ? "yes" : "no");
            TellStopLog();
            ::kill(-group, SIGKILL);
            std::filesystem::remove_all(record);
          });
          ::kill(::getpid(), signal);
          ChildAwaitEnd();
        },
        ExitedWithCode(128 + signal), Into(told));
    EXPECT_EQ(Told(told, "group"), std::vector<std::string>{"gone"})
        << "the run ended while the group still ran\n"
        << told;
    EXPECT_EQ(Told(told, "rolled back"), std::vector<std::string>{"yes"}) << told;
    EXPECT_EQ(Told(told, "helper ended"), std::vector<std::string>{"yes"}) << told;
    EXPECT_EQ(Told(told, "log"),
              std::vector<std::string>{"INFO <StopOnSignals> stopped by signal " +
                                       std::to_string(signal) +
                                       "; waiting up to 30 s for the package's processes"})
        << told;
    // Nothing of the package was left to name, and the install never returned into the run.
    EXPECT_EQ(Told(told, "report"), std::vector<std::string>{}) << told;
    EXPECT_EQ(Told(told, "failure"), std::vector<std::string>{}) << told;
  }
}

TEST_F(StopSignalsTest, ASignalWithNoPackageRunningEndsTheRunAtOnce) {
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals();
        TellAtChildEnd([this] { TellStopLog(); });
        ::kill(::getpid(), SIGHUP);
        ChildAwaitEnd();
      },
      ExitedWithCode(128 + SIGHUP), Into(told));
  EXPECT_EQ(Told(told, "log"),
            std::vector<std::string>{"INFO <StopOnSignals> stopped by signal 1"});
}

// A signal that comes after the step has begun but before its tool has started waits for it.
TEST_F(StopSignalsTest, ASignalBeforeTheToolHasStartedReachesItOnceItHas) {
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals();
        PackageStep step;
        ::kill(::getpid(), SIGTERM);
        ChildAwait([this] { return Log().Count(L"stopped by signal 15") == 1; }, "the stop");
        Process tool = step.Start(ProcessStartOptions(L"/bin/sleep", {L"3600"}).SetFlags(0));
        if (!tool.Wait(testing_support::kHangLimit)) ::kill(tool.Pid(), SIGKILL);
        Tell("tool", std::to_string(tool.ExitCode()));
        step.Ended();
        Tell("ended", "returned");
        ::_exit(2);
      },
      ExitedWithCode(128 + SIGTERM), Into(told));
  EXPECT_EQ(Told(told, "tool"), std::vector<std::string>{std::to_string(1000 + SIGTERM)})
      << "the signal never reached the tool\n"
      << told;
  EXPECT_EQ(Told(told, "ended"), std::vector<std::string>{}) << told;
}

// The number of tasks (threads) of this process.
int OwnTaskCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// Lets the process's account run at most `tasks` tasks.
void AllowTasks(int tasks) {
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(tasks);
  ::setrlimit(RLIMIT_NPROC, &limit);
}

// A stop whose waiting thread cannot be made (the account may run no more tasks) still ends the
// run with 128 + N, naming what still runs, rather than aborting it. The run acts as an account
// of its own, whose only tasks are its threads and the tool, and may make one more thread: the
// one that acts on the stops.
TEST_F(StopSignalsTest, AStopWhoseWaitingThreadCannotBeMadeStillEndsTheRun) {
  // An account no other run uses: what an earlier one left (a zombie not reaped yet) would count.
  const uid_t account = 60000 + static_cast<uid_t>(::getpid() % 5000);
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals();
        SetStopReport(&TellReport);
        if (::setresgid(account, account, account) != 0 ||
            ::setresuid(account, account, account) != 0) {
          Tell("gave up waiting for", "an account of the run's own");
          ::_exit(test_support::kChildGaveUp);
        }
        PackageStep step;
        // The tool ignores the stop signals, so that it runs on when the stop is passed on.
        Process tool = step.Start(
            ProcessStartOptions(L"/bin/sh", {L"-c", L"trap '' TERM INT HUP; exec sleep 60"})
                .SetFlags(0));
        ChildAwait([&] { return detail::ReadState(tool.Pid()).value_or(detail::ProcessState{})
                                    .name == "sleep"; },
                   "the tool's sleep");
        const int tool_pid = tool.Pid();
        TellAtChildEnd([this, tool_pid] {
          TellStopLog();
          ::kill(tool_pid, SIGKILL);
        });
        // What the account runs now (this process's threads and the tool), and one more.
        AllowTasks(OwnTaskCount() + 2);
        ::kill(::getpid(), SIGTERM);
        ChildAwaitEnd();
      },
      ExitedWithCode(143), Into(told));
  const std::vector<std::string> log = Told(told, "log");
  ASSERT_EQ(log.size(), 3u) << told;
  EXPECT_EQ(log[0],
            "INFO <StopOnSignals> stopped by signal 15; waiting up to 30 s for the package's "
            "processes");
  EXPECT_EQ(log[1],
            "ERROR <StopOnSignals> stopped by signal 15: the wait cannot be kept; the run ends now");
  EXPECT_TRUE(log[2].ends_with(" (sleep) still runs")) << log[2];
  EXPECT_EQ(Told(told, "report"), std::vector<std::string>{"stopped by signal 15"}) << told;
}

// A package script stopped by a signal: one that ignores the stop signals with its helper and
// keeps running, and one that ends on the signal.
struct StopCase {
  const char* name;
  int signal;
  // The script catches TERM, INT and HUP and goes on; its helper (sleep) ignores them, and is
  // ready before the script says it has started.
  bool outlives;
  // Sent once the wait has begun; 0: none.
  int second_signal;
  std::chrono::milliseconds limit;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopWaitTest : public StopSignalsTest, public ::testing::WithParamInterface<StopCase> {};

std::string StopCaseScript(bool outlives) {
  if (!outlives) return "#!/bin/sh\necho $$ > sleeper\necho started > started\nexec sleep 300\n";
  return "#!/bin/sh\n"
         "trap 'echo caught >> caught' TERM INT HUP\n"
         "(trap '' TERM INT HUP; : > helper-ready; exec sleep 300) &\n"
         "sleeper=$!\n"
         "echo $sleeper > sleeper\n"
         "while [ ! -e helper-ready ]; do sleep 0.01; done\n"
         "echo started > started\n"
         "while kill -0 $sleeper 2>/dev/null; do wait $sleeper; done\n";
}

TEST_P(StopWaitTest, TheRunEndsWhenTheGroupEndsASecondSignalComesOrTheLimitPasses) {
  const StopCase& c = GetParam();
  const std::string waiting =
      "INFO <StopOnSignals> stopped by signal " + std::to_string(c.signal) + "; waiting up to " +
      std::to_string(std::chrono::ceil<std::chrono::seconds>(c.limit).count()) +
      " s for the package's processes";
  // The script caught every signal that came: they all reached it.
  const std::size_t caught = c.second_signal != 0 ? 2u : 1u;
  std::string told;
  EXPECT_EXIT(
      {
        const std::string record = ChildFolder();
        const std::string script = record + "/install.sh";
        test_support::WriteFile(script, StopCaseScript(c.outlives), 0700);
        StartInstall(script, c.limit);
        ChildAwait([&] { return std::filesystem::exists(record + "/started"); }, "started");
        const int sleeper = std::stoi(ReadFile(record + "/sleeper"));
        // The script leads its own session, and with it its process group.
        const int group = ::getpgid(sleeper);
        Tell("group id", std::to_string(group));
        Tell("session", ::getsid(group) == group ? "own" : "shared");
        Tell("sleeper", std::to_string(sleeper));
        TellAtChildEnd([this, group, record, outlives = c.outlives, caught] {
          Tell("group", GroupGone(group) ? "gone" : "runs");
          if (outlives) {
            testing_support::Eventually(
                [&] { return test_support::FileLines(record + "/caught").size() >= caught; });
            Tell("caught", std::to_string(test_support::FileLines(record + "/caught").size()));
          }
          TellStopLog();
          // The package's processes are the test's to end.
          ::kill(-group, SIGKILL);
          std::filesystem::remove_all(record);
        });
        ::kill(::getpid(), c.signal);
        if (c.second_signal != 0) {
          ChildAwait([&] { return Log().Count(test_support::Wide(waiting)) == 1; }, "the wait");
          ::kill(::getpid(), c.second_signal);
        }
        ChildAwaitEnd();
      },
      ExitedWithCode(128 + c.signal), Into(told));
  ASSERT_EQ(Told(told, "group id").size(), 1u) << told;
  const std::string group = Told(told, "group id")[0];
  const std::string sleeper = Told(told, "sleeper")[0];
  EXPECT_EQ(Told(told, "session"), std::vector<std::string>{"own"});

  std::vector<std::string> expected = {waiting};
  if (c.second_signal != 0) {
    expected.push_back("INFO <StopOnSignals> stopped by signal " + std::to_string(c.second_signal) +
                       " again; the wait for the package's processes ends");
  }
  std::vector<std::string> left;
  if (c.outlives) {
    EXPECT_EQ(Told(told, "group"), std::vector<std::string>{"runs"})
        << "the script was gone at the end\n"
        << told;
    EXPECT_EQ(Told(told, "caught"), std::vector<std::string>{std::to_string(caught)}) << told;
    left = {group + " install.sh", sleeper + " sleep"};
    for (const std::string& process : left) {
      const std::size_t space = process.find(' ');
      expected.push_back("ERROR <StopOnSignals> the package's process " + process.substr(0, space) +
                         " (" + process.substr(space + 1) + ") still runs");
    }
    EXPECT_EQ(Told(told, "report"),
              std::vector<std::string>{"stopped by signal " + std::to_string(c.signal)});
  } else {
    EXPECT_EQ(Told(told, "group"), std::vector<std::string>{"gone"})
        << "the run ended while the group still ran\n"
        << told;
    EXPECT_EQ(Told(told, "report"), std::vector<std::string>{}) << told;
  }
  EXPECT_EQ(Told(told, "log"), expected) << told;
  EXPECT_EQ(Told(told, "left"), left) << told;
  EXPECT_EQ(Told(told, "failure"), std::vector<std::string>{}) << told;
}

// The limits: a second, so that the wait ends soon; ten minutes where something else must end it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, StopWaitTest,
    ::testing::Values(
        StopCase{"OutlivesTermUntilTheLimit", SIGTERM, true, 0, std::chrono::seconds(1)},
        StopCase{"OutlivesHupUntilTheLimit", SIGHUP, true, 0, std::chrono::seconds(1)},
        StopCase{"EndsOnInt", SIGINT, false, 0, std::chrono::minutes(10)},
        StopCase{"ASecondSignalEndsTheWait", SIGTERM, true, SIGINT, std::chrono::minutes(10)}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The tool ends on SIGTERM while a member of its group ignores it and holds none of its output, so
// the install's thread reaches the wait for the group at once; a second SIGTERM then ends the wait
// on the stop's own thread. The install's thread must never come back into the run: were it
// released, it would write its failure line and end the process with 2 (at once, or a few
// milliseconds later, beside the stop's own end).
std::string EndsOnTermScript() {
  return "#!/bin/sh\n"
         "(trap '' TERM; exec >/dev/null 2>&1; : > member-ready; exec sleep 300) &\n"
         "echo $! > member\n"
         "while [ ! -e member-ready ]; do sleep 0.01; done\n"
         "echo $$ > tool\n"
         "echo started > started\n"
         "exec sleep 300\n";
}

TEST_F(StopSignalsTest, ASecondSignalWhileTheInstallWaitsForTheGroupEndsTheRunInOnePlace) {
  constexpr int kRuns = 24;
  for (int run = 0; run < kRuns; ++run) {
    // At once, or 2 to 4 ms after the install's thread would have been released.
    const std::chrono::milliseconds delay(run % 4 == 0 ? 0 : 1 + run % 4);
    SCOPED_TRACE("run " + std::to_string(run) + ", " + std::to_string(delay.count()) + " ms");
    std::string told;
    EXPECT_EXIT(
        {
          const std::string record = ChildFolder();
          const std::string script = record + "/install.sh";
          test_support::WriteFile(script, EndsOnTermScript(), 0700);
          StartInstall(script, std::chrono::minutes(10), delay);
          ChildAwait([&] { return std::filesystem::exists(record + "/started"); }, "started");
          const int tool = std::stoi(ReadFile(record + "/tool"));
          const int member = std::stoi(ReadFile(record + "/member"));
          TellAtChildEnd([this, tool, member, record] {
            TellStopLog();
            ::kill(member, SIGKILL);
            ::kill(-tool, SIGKILL);
            std::filesystem::remove_all(record);
          });
          ::kill(::getpid(), SIGTERM);
          // Gone once the install has reaped it: its thread is at the wait for the group.
          ChildAwait([&] { return ::kill(tool, 0) == -1 && errno == ESRCH; }, "the tool's end");
          ::kill(::getpid(), SIGTERM);
          ChildAwaitEnd();
        },
        ExitedWithCode(143), Into(told));
    EXPECT_EQ(test_support::LinesWith(told, "report: stopped by signal"), 1u) << told;
    EXPECT_EQ(Told(told, "report"), std::vector<std::string>{"stopped by signal 15"}) << told;
    EXPECT_EQ(Told(told, "failure"), std::vector<std::string>{}) << told;
    // No ASSERT here: the death test's child runs these lines too for the runs before its own.
    const std::vector<std::string> log = Told(told, "log");
    EXPECT_EQ(log.size(), 3u) << told;
    if (log.size() != 3u) continue;
    EXPECT_EQ(log[0],
              "INFO <StopOnSignals> stopped by signal 15; waiting up to 600 s for the package's "
              "processes");
    EXPECT_EQ(log[1],
              "INFO <StopOnSignals> stopped by signal 15 again; the wait for the package's "
              "processes ends");
    EXPECT_TRUE(log[2].ends_with(" (sleep) still runs")) << log[2];
  }
}

}  // namespace
}  // namespace quor::remotehelper
