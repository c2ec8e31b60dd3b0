// The end of a run is owned once: a stop that has claimed it shuts every later package step and
// step folder out (at any depth), a run that claimed its own end first is not stopped, and a
// package's processes are found by their descent from the run, whatever session they made. Each
// scenario runs in a death test (a child process that really ends); its exit status and what it
// told as it ended (stop_child.h) are the oracles, and every run must end one way only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "appcore/deploy/detail/process_tree.h"
#include "appcore/deploy/opener.h"
#include "appcore/deploy/stop_signals.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/stop_child.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/child_process.h"
#include "core/runtime/quick_exit.h"
#include "core/runtime/signals_manager.h"

namespace quor::remotehelper {
namespace {

using deployers::PackageType;
using test_support::ChildAwait;
using test_support::ChildAwaitEnd;
using test_support::Into;
using test_support::ReadFile;
using test_support::Tell;
using test_support::TellAtChildEnd;
using test_support::TellLeft;
using test_support::Told;
using ::testing::ExitedWithCode;
namespace fs = std::filesystem;

// The names in the folder that start with the prefix.
std::size_t CountNamed(const std::string& folder, const std::string& prefix) {
  std::size_t count = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    count += entry.path().filename().string().starts_with(prefix);
  }
  return count;
}

// The parent and state the kernel tells of a process, or nothing once it is gone (reaped).
std::optional<std::pair<int, char>> ParentAndState(int pid) {
  const std::optional<detail::ProcessState> state = detail::ReadState(pid);
  if (!state) return std::nullopt;
  return std::pair{state->parent, state->state};
}

// How many children the kernel lists for this process, over all its threads.
int OwnChildCount() {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (int pid = 0; list >> pid;) ++count;
  }
  return count;
}

class StopCommitTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogCaptureTest::SetUp();
  }

  // In the child: a folder of its own, removed as the child ends.
  static std::string ChildFolder() {
    auto* folder = new test_support::TempFolder;  // the run ends without destructors
    return folder->Path();
  }

  // In the child: a temporary of the run with many files, so that the stop takes a while to
  // remove it after it has claimed the end.
  static std::string SlowTemporary(const std::string& record, int files) {
    const std::string noted = record + "/noted";
    fs::create_directories(noted);
    for (int i = 0; i < files; ++i) std::ofstream(noted + "/" + std::to_string(i)) << i;
    RemoveOnStop(noted);
    return noted;
  }

  bool StopLogged(int signal) {
    return Log().Count(test_support::Wide("stopped by signal " + std::to_string(signal))) > 0;
  }
};

// A thread reaches a package step while a stop at depth 0 ends the run: in the runs where it
// waits for the stop's line, the stop is ending the run already and the thread must never enter;
// in the others the two race, and whichever comes first, the run ends 143 with no step folder
// left and the temporary gone. A thread that did enter starts its tool, which the stop reaches.
TEST_F(StopCommitTest, NoPackageStepBeginsOnceAStopAtDepthZeroEndsTheRun) {
  constexpr int kRuns = 6;
  for (int run = 0; run < kRuns; ++run) {
    const bool after_line = run % 2 == 0;
    const std::chrono::microseconds delay(run * 300);
    SCOPED_TRACE("run " + std::to_string(run));
    std::string told;
    EXPECT_EXIT(
        {
          StopOnSignals();
          const std::string record = ChildFolder();
          const std::string noted = SlowTemporary(record, 3000);
          TellAtChildEnd([record, noted] {
            Tell("step folders", std::to_string(CountNamed(record, "step-")));
            Tell("temporary", fs::exists(noted) ? "kept" : "gone");
            fs::remove_all(record);
          });
          std::thread([this, record, after_line, delay] {
            if (after_line) {
              ChildAwait([this] { return StopLogged(SIGTERM); }, "the stop's line");
            } else {
              std::this_thread::sleep_for(delay);
            }
            PackageStep step;
            MakeStepFolder(record + "/step-XXXXXX");
            Tell("entered", "yes");
            Process tool = step.Start(ProcessStartOptions(L"/bin/sleep", {L"3600"}).SetFlags(0));
            if (!tool.Wait(testing_support::kHangLimit)) ::kill(tool.Pid(), SIGKILL);
            step.Ended();
            Tell("returned", "yes");
            ::_exit(2);
          }).detach();
          ::kill(::getpid(), SIGTERM);
          ChildAwaitEnd();
        },
        ExitedWithCode(143), Into(told));
    EXPECT_EQ(Told(told, "step folders"), std::vector<std::string>{"0"}) << told;
    EXPECT_EQ(Told(told, "temporary"), std::vector<std::string>{"gone"}) << told;
    EXPECT_EQ(Told(told, "returned"), std::vector<std::string>{}) << told;
    if (after_line) {
      EXPECT_EQ(Told(told, "entered"), std::vector<std::string>{}) << told;
    }
  }
}

// A stop races the run's own end, claimed by one thread (as the archive's rename claims it) and
// carried out by another (as the main thread ends the run): the run ends 0 once the end was
// claimed (by the main thread, the temporary in place, or by the stop at once, which says so and
// takes the temporary), or 143 with the stop's line and the temporary gone, never a mix.
TEST_F(StopCommitTest, AStopAndTheRunsOwnEndEndTheRunOneWayOnly) {
  constexpr int kRuns = 12;
  std::mt19937 random(20261217);
  for (int run = 0; run < kRuns; ++run) {
    const std::chrono::microseconds delay(random() % 3000);
    SCOPED_TRACE("run " + std::to_string(run) + ", " + std::to_string(delay.count()) + " us");
    std::string told;
    int code = -1;
    EXPECT_EXIT(
        {
          StopOnSignals();
          const std::string record = ChildFolder();
          const std::string noted = SlowTemporary(record, 200);
          TellAtChildEnd([this, record, noted] {
            Tell("stop line", StopLogged(SIGTERM) ? "yes" : "no");
            Tell("success line",
                 Log().Count(L"signal 15: the run ends as it succeeded") > 0 ? "yes" : "no");
            Tell("temporary", fs::exists(noted) ? "kept" : "gone");
            fs::remove_all(record);
          });
          std::thread claimer([delay] {
            std::this_thread::sleep_for(delay);
            if (!ClaimRunEnd()) WaitForExit();
            Tell("claimed", "yes");
          });
          std::this_thread::sleep_for(std::chrono::microseconds(1500));
          ::kill(::getpid(), SIGTERM);
          claimer.join();
          QuickExit(0);
        },
        [&code](int status) {
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
          return code == 0 || code == 143;
        },
        Into(told));
    const bool claimed = Told(told, "claimed") == std::vector<std::string>{"yes"};
    const bool ended_by_stop = Told(told, "success line") == std::vector<std::string>{"yes"};
    EXPECT_EQ(code, claimed ? 0 : 143) << told;
    EXPECT_EQ(Told(told, "stop line"), std::vector<std::string>{claimed ? "no" : "yes"}) << told;
    EXPECT_TRUE(claimed || !ended_by_stop) << told;
    EXPECT_EQ(Told(told, "temporary"),
              std::vector<std::string>{claimed && !ended_by_stop ? "kept" : "gone"})
        << told;
  }
}

// A package's process that left the tool's session (setsid) is not reached by the stop, which
// goes to the tool's group; it is the package's all the same: the stop waits for it up to the
// limit and names it.
TEST_F(StopCommitTest, AProcessThatLeftThePackagesSessionIsWaitedForAndNamed) {
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals({.wait_limit = std::chrono::seconds(1)});
        SetStopReport(&TellLeft);
        const std::string record = ChildFolder();
        const std::string script = record + "/install.sh";
        test_support::WriteFile(
            script,
            "#!/bin/sh\n"
            "setsid sh -c 'echo $$ > escaped; exec sleep 90' >/dev/null 2>&1 &\n"
            "while [ ! -s escaped ]; do sleep 0.01; done\n"
            "echo started > started\n"
            "exec sleep 300\n",
            0700);
        std::thread([script, record] {
          test_support::InstallPackage(PackageType::kSh, script, {}, true, std::nullopt,
                                       record + "/install.log");
          ::_exit(2);
        }).detach();
        ChildAwait([&] { return fs::exists(record + "/started"); }, "started");
        const int escaped = std::stoi(ReadFile(record + "/escaped"));
        Tell("escaped", std::to_string(escaped));
        Tell("own session", ::getsid(escaped) == escaped ? "yes" : "no");
        TellAtChildEnd([escaped, record] {
          ::kill(escaped, SIGKILL);
          fs::remove_all(record);
        });
        ::kill(::getpid(), SIGTERM);
        ChildAwaitEnd();
      },
      ExitedWithCode(143), Into(told));
  ASSERT_EQ(Told(told, "escaped").size(), 1u) << told;
  EXPECT_EQ(Told(told, "own session"), std::vector<std::string>{"yes"}) << told;
  EXPECT_EQ(Told(told, "left"), std::vector<std::string>{Told(told, "escaped")[0] + " sleep"})
      << told;
}

// What a package leaves running in a session of its own becomes the run's child once its parent
// has ended, and the run reaps it when it ends: no zombie stays.
TEST_F(StopCommitTest, AProcessThePackageLeftIsAdoptedAndReaped) {
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals();
        const std::string record = ChildFolder();
        const std::string script = record + "/install.sh";
        test_support::WriteFile(script,
                                "#!/bin/sh\n"
                                "setsid sh -c 'echo $$ > left; while [ ! -e go ]; do sleep 0.01; "
                                "done' >/dev/null 2>&1 &\n"
                                "while [ ! -s left ]; do sleep 0.01; done\n",
                                0700);
        const deployers::DeployResult result = test_support::InstallPackage(
            PackageType::kSh, script, {}, true, std::nullopt, record + "/install.log");
        Tell("installed", result.Succeeded() ? "yes" : "no");
        const int left = std::stoi(ReadFile(record + "/left"));
        ChildAwait(
            [&] {
              const auto seen = ParentAndState(left);
              return !seen || seen->first == ::getpid();
            },
            "the adoption");
        const auto seen = ParentAndState(left);
        Tell("adopted", seen && seen->first == ::getpid() ? "yes" : "no");
        test_support::WriteFile(record + "/go", "");
        const bool reaped = testing_support::Eventually([&] { return !ParentAndState(left); });
        Tell("reaped", reaped ? "yes" : "no");
        fs::remove_all(record);
        ::_exit(0);
      },
      ExitedWithCode(0), Into(told));
  EXPECT_EQ(Told(told, "installed"), std::vector<std::string>{"yes"}) << told;
  EXPECT_EQ(Told(told, "adopted"), std::vector<std::string>{"yes"}) << told;
  EXPECT_EQ(Told(told, "reaped"), std::vector<std::string>{"yes"}) << told;
}

// Another thread claims the end (as a lost X server's QuickExit(1) does) while a thread is about to
// start a process: a package tool whose step began before the claim, or an opener. Nothing is
// started: the step's tool and its registration for the stop are one act inside the gate, and the
// opener's programs ("which", then "gio") pass it too. The thread never returns into its work.
TEST_F(StopCommitTest, NoProcessStartsOnceAnotherThreadHoldsTheEnd) {
  for (const bool step_tool : {true, false}) {
    SCOPED_TRACE(step_tool ? "a package tool" : "an opener");
    std::string told;
    EXPECT_EXIT(
        {
          StopOnSignals();
          const std::string record = ChildFolder();
          // Stand-ins that would outlive the run, alone on PATH.
          test_support::WriteFile(record + "/which", "#!/bin/sh\necho " + record + "/gio\n", 0755);
          test_support::WriteFile(record + "/gio", "#!/bin/sh\nexec sleep 30\n", 0755);
          ::setenv("PATH", record.c_str(), 1);
          TellAtChildEnd([record] {
            Tell("children", std::to_string(OwnChildCount()));
            fs::remove_all(record);
          });
          std::atomic<bool> began{false};
          std::atomic<bool> claimed{false};
          std::atomic<bool> asking{false};
          std::thread([&] {
            std::optional<PackageStep> step;
            if (step_tool) step.emplace();
            began = true;
            while (!claimed) ::usleep(100);
            asking = true;
            if (step_tool) {
              step->Start(ProcessStartOptions(L"/bin/sleep", {L"30"}).SetFlags(0));
            } else {
              appcore::Opener::OpenWithResult(L"https://example.org/");
            }
            Tell("started", "yes");
          }).detach();
          while (!began) ::usleep(100);
          Tell("claimed", ClaimExit() ? "yes" : "no");
          claimed = true;
          while (!asking) ::usleep(100);
          // A moment in which a start past the gate would have made its child.
          ::usleep(100000);
          QuickExit(1);
        },
        ExitedWithCode(1), Into(told));
    EXPECT_EQ(Told(told, "claimed"), std::vector<std::string>{"yes"}) << told;
    EXPECT_EQ(Told(told, "started"), std::vector<std::string>{}) << told;
    EXPECT_EQ(Told(told, "children"), std::vector<std::string>{"0"}) << told;
  }
}

// A shell that another thread starts while a package step runs ends while the signal thread is
// busy, so that it waits unreaped when the step ends and looks for what the package left: it is
// not the run's to reap, and its own handle gets its exit status.
TEST_F(StopCommitTest, AChildStartedDuringAPackageStepGetsItsOwnExitStatus) {
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals();
        std::atomic<bool> busy{false};
        std::atomic<bool> hold{true};
        SignalsManager::Instance().AddSignalHandler(SIGUSR1, [&](int) {
          busy = true;
          while (hold) ::usleep(1000);
        });
        PackageStep step;
        Process tool = step.Start(ProcessStartOptions(L"/bin/true", {}).SetFlags(0));
        tool.Wait(testing_support::kHangLimit);
        ::kill(::getpid(), SIGUSR1);
        ChildAwait([&] { return busy.load(); }, "the busy signal thread");
        Process shell = Process::Start(ProcessStartOptions(L"/bin/sh", {L"-c", L"exit 7"}).SetFlags(0));
        ChildAwait(
            [&] {
              const auto seen = ParentAndState(shell.Pid());
              return seen && seen->second == 'Z';
            },
            "the shell's end");
        step.Ended();
        hold = false;
        Tell("waited", shell.Wait(testing_support::kHangLimit) ? "yes" : "no");
        Tell("status", std::to_string(shell.ExitCode()));
        ::_exit(0);
      },
      ExitedWithCode(0), Into(told));
  EXPECT_EQ(Told(told, "waited"), std::vector<std::string>{"yes"}) << told;
  EXPECT_EQ(Told(told, "status"), std::vector<std::string>{"7"}) << told;
}

// What an opener leaves running (a browser, here a sleep whose shell has ended) becomes the run's
// child, in the run's own session: it is not the package's, so a stop neither waits for it nor
// names it.
TEST_F(StopCommitTest, WhatAnOpenerLeavesIsNotThePackages) {
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals({.wait_limit = std::chrono::seconds(3)});
        SetStopReport(&TellLeft);
        const std::string record = ChildFolder();
        std::thread([] {
          PackageStep step;
          Process tool = step.Start(ProcessStartOptions(L"/bin/sleep", {L"300"}).SetFlags(0));
          tool.Wait(testing_support::kHangLimit);
          step.Ended();
          ::_exit(2);
        }).detach();
        ChildAwait([] { return OwnChildCount() == 1; }, "the package tool");
        Process opener = Process::Start(
            ProcessStartOptions(L"/bin/sh", {L"-c", L"sleep 300 >/dev/null 2>&1 & echo $! > browser"})
                .SetFlags(0)
                .SetWorkingDirectory(test_support::Wide(record)));
        opener.Wait(testing_support::kHangLimit);
        const int browser = std::stoi(ReadFile(record + "/browser"));
        ChildAwait(
            [&] {
              const auto seen = ParentAndState(browser);
              return seen && seen->first == ::getpid();
            },
            "the adoption of the browser");
        TellAtChildEnd([browser, record] {
          Tell("browser", ::kill(browser, 0) == 0 ? "runs" : "gone");
          ::kill(browser, SIGKILL);
          fs::remove_all(record);
        });
        ::kill(::getpid(), SIGTERM);
        ChildAwaitEnd();
      },
      ExitedWithCode(143), Into(told));
  EXPECT_EQ(Told(told, "browser"), std::vector<std::string>{"runs"}) << told;
  EXPECT_EQ(Told(told, "left"), std::vector<std::string>{}) << "the browser was taken for the package's\n"
                                                             << told;
}

// A stop that finds the run's own ending holding the end (ClaimRunEnd) ends the run 0 at once and
// says so: nothing the run would do after it is started (as a launch of what was installed).
TEST_F(StopCommitTest, AStopAfterTheRunClaimedItsEndEndsItAtOnceAndNothingStartsAfter) {
  std::string told;
  EXPECT_EXIT(
      {
        StopOnSignals();
        const std::string record = ChildFolder();
        TellAtChildEnd([this, record] {
          Tell("stop line", StopLogged(SIGTERM) ? "yes" : "no");
          Tell("launched", fs::exists(record + "/launched") ? "yes" : "no");
          fs::remove_all(record);
        });
        if (!ClaimRunEnd()) WaitForExit();
        ::kill(::getpid(), SIGTERM);
        ChildAwait([this] { return Log().Count(L"signal 15: the run ends as it succeeded") == 1; },
                   "the stop's line");
        // What the run's own ending would start next: it must never start.
        Process::Start(ProcessStartOptions(L"/bin/sh", {L"-c", L": > \"$0\"",
                                                        test_support::Wide(record + "/launched")})
                           .SetFlags(0))
            .Wait(kInfiniteWait);
        Tell("started", "yes");
        ChildAwaitEnd();
      },
      ExitedWithCode(0), Into(told));
  EXPECT_EQ(Told(told, "stop line"), std::vector<std::string>{"no"}) << told;
  EXPECT_EQ(Told(told, "launched"), std::vector<std::string>{"no"}) << told;
  EXPECT_EQ(Told(told, "started"), std::vector<std::string>{}) << told;
}

// A silent run's package tool exits with 0 but leaves a child holding its output, which the run
// reads on: a stop that comes now, or 0.02 to 0.3 s after the success, finds the package
// installed, says so, reaches nothing of the package, and ends the run 0 at once, while the
// install still reads the tool's output. The pumps read on for as long as the holder holds the
// output (their tail limit outlasts the holder), so the install is held by the holder alone, not
// by how soon the stop comes; the holder is ended only once the run has ended (by the test's
// parent), for its end would let the install return while the run exits.
TEST_F(StopCommitTest, AStopAfterTheInstallingToolSucceededEndsTheRunAsItSucceeded) {
  for (const int signal : {SIGTERM, SIGINT}) {
    for (const int delay_ms : {0, 20, 300}) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay_ms) +
                   " ms");
      std::string told;
      EXPECT_EXIT(
          {
            StopOnSignals();
            ClaimEndWhenInstalled();
            const test_support::SeamsGuard seams;
            seams.OutputTailLimit(std::chrono::hours(1));
            const std::string record = ChildFolder();
            const std::string script = record + "/install.sh";
            test_support::WriteFile(script,
                                    "#!/bin/sh\n"
                                    "(exec sleep 300) &\n"
                                    "echo $! > holder\n"
                                    ": > installed\n"
                                    "exit 0\n",
                                    0700);
            TellAtChildEnd([this, record] {
              Tell("stop line", std::to_string(Log().Count(kInstalledStopText)));
              // Killed, it would linger as the run's zombie until reaped.
              const auto holder = ParentAndState(std::stoi(ReadFile(record + "/holder")));
              Tell("holder", holder && holder->second != 'Z' ? "runs" : "gone");
              fs::remove_all(record);
            });
            std::thread([script, record] {
              const deployers::DeployResult result = test_support::InstallPackage(
                  PackageType::kSh, script, {}, true, std::nullopt, record + "/install.log");
              Tell("returned", result.Succeeded() ? "installed" : "failed");
            }).detach();
            ChildAwait([] { return InstalledClaimedEnd(); }, "the tool's success");
            // Written before the tool exited. The parent ends the holder through the tool's group,
            // which it shares whether or not it has become the sleep yet.
            const int holder = std::stoi(ReadFile(record + "/holder"));
            Tell("holder group", std::to_string(holder) + " " + std::to_string(::getpgid(holder)));
            ::usleep(delay_ms * 1000);
            ::kill(::getpid(), signal);
            ChildAwaitEnd();
          },
          ExitedWithCode(0), Into(told));
      bool holder_outlived_the_run = false;
      for (const std::string& held : Told(told, "holder group")) {
        int holder = 0;
        int group = 0;
        if (std::sscanf(held.c_str(), "%d %d", &holder, &group) == 2 && group > 1 &&
            ::getpgid(holder) == group) {
          const auto state = ParentAndState(holder);
          holder_outlived_the_run = state && state->second != 'Z';
          ::kill(-group, SIGKILL);
        }
      }
      EXPECT_TRUE(holder_outlived_the_run) << told;
      EXPECT_EQ(Told(told, "stop line"), std::vector<std::string>{"1"}) << told;
      // The stop reached nothing of the package, and did not wait for its output's end.
      EXPECT_EQ(Told(told, "holder"), std::vector<std::string>{"runs"}) << told;
      EXPECT_EQ(Told(told, "returned"), std::vector<std::string>{}) << told;
    }
  }
}

}  // namespace
}  // namespace quor::remotehelper
