// The exit routine, run in real child processes: the code reaches the parent, quick-exit handlers
// run in reverse order and see the exiting flag, static destructors and atexit handlers do not run.
#include "core/runtime/quick_exit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/runtime/signals_manager.h"

namespace {

int g_report_fd = -1;

void Report(char c) {
  if (g_report_fd >= 0) {
    [[maybe_unused]] ssize_t n = write(g_report_fd, &c, 1);
  }
}

struct StaticWitness {
  ~StaticWitness() { Report('S'); }
};

void FirstHandler() { Report('1'); }
void SecondHandler() { Report(quor::IsExiting() && quor::IsLoggingOff() ? '2' : 'x'); }
void AtExitHandler() { Report('A'); }

struct ChildResult {
  int exit_code = -1;
  std::string reports;
};

// Reads a forked child's reports from `reports` (closing it) to the end and reaps the child: its
// exit code, or -1 when it did not exit.
ChildResult Collect(pid_t pid, int reports) {
  ChildResult result;
  char buffer[64];
  ssize_t n;
  while ((n = read(reports, buffer, sizeof buffer)) > 0) result.reports.append(buffer, n);
  close(reports);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// Forks a child that sets up the witnesses and ends through QuickExit(code), or through the
// ordinary exit when `quick` is false (the control that shows the witnesses work).
ChildResult RunChild(int code, bool quick = true) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(nullptr);  // the ordinary exit in the child must not repeat our buffered output
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_report_fd = fds[1];
    static StaticWitness witness;  // made now, so its destructor would run at a normal exit
    (void)witness;
    std::atexit(AtExitHandler);
    quor::AtQuickExit(FirstHandler);
    quor::AtQuickExit(SecondHandler);
    Report(quor::IsExiting() ? 'e' : 'b');
    if (quick) quor::QuickExit(code);
    std::exit(code);
  }
  close(fds[1]);
  const ChildResult result = Collect(pid, fds[0]);
  EXPECT_NE(result.exit_code, -1) << "the child did not exit";
  return result;
}

TEST(QuickExitTest, EndsChildWithCodeRunningOnlyQuickExitHandlers) {
  for (int code : {0, 1, 3, 42, 255}) {
    SCOPED_TRACE(code);
    const ChildResult result = RunChild(code);
    EXPECT_EQ(result.exit_code, code);
    // 'b': the flag was clear before; '2' then '1': reverse registration order, flag set;
    // no 'S' (static destructor) and no 'A' (atexit handler).
    EXPECT_EQ(result.reports, "b21");
  }
}

TEST(QuickExitTest, OrdinaryExitWouldHaveRunTheWitnesses) {
  const ChildResult result = RunChild(5, false);
  EXPECT_EQ(result.exit_code, 5);
  EXPECT_EQ(result.reports, "bAS");  // atexit handler, then the static destructor; no handler
}

// One thread claims the end and does its work; another that exits meanwhile (as a run's failure
// path would) blocks, and the process ends with the first thread's code, its handlers run once.
TEST(QuickExitTest, AThreadThatFindsTheEndClaimedBlocksAndTheClaimantsCodeEndsTheProcess) {
  for (const int pause_ms : {0, 3}) {
    SCOPED_TRACE(pause_ms);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      g_report_fd = fds[1];
      quor::AtQuickExit(FirstHandler);
      Report(quor::ClaimExit() && quor::ClaimExit() ? 'c' : 'x');
      std::thread other([] {
        Report(quor::ClaimExit() ? 'x' : 'o');
        quor::QuickExit(2);
      });
      other.detach();
      usleep(pause_ms * 1000);
      quor::QuickExit(7);
    }
    close(fds[1]);
    std::string reports;
    char buffer[64];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) reports.append(buffer, n);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // The other thread may not have run at all before the end; its claim failed when it did, and
    // it may say so while the exit handlers run, since it blocks only after the failed claim.
    EXPECT_TRUE(reports == "c1" || reports == "co1" || reports == "c1o") << reports;
  }
}

// Forks a child that runs `scenario` with reports going to the parent; the child's exit code (or
// -1 when it did not exit) and its reports.
template <class Scenario>
ChildResult RunScenario(Scenario scenario) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_report_fd = fds[1];
    scenario();
    _exit(90);
  }
  close(fds[1]);
  return Collect(pid, fds[0]);
}

// The run's own end, claimed by one thread, is carried out by another: that thread's code ends
// the process, and a later stop's claim (ClaimExit) finds the end owned.
TEST(QuickExitTest, TheRunsOwnEndClaimedOnOneThreadIsEndedByAnother) {
  const ChildResult result = RunScenario([] {
    std::thread claimer([] { Report(quor::ClaimRunEnd() && quor::ClaimRunEnd() ? 'r' : 'x'); });
    claimer.join();
    std::thread stop([] { Report(quor::ClaimExit() ? 'x' : 's'); });
    stop.join();
    Report(quor::CommitPoint(quor::CommitPoint::NoWait{}).Refused() ? 'x' : 'c');
    quor::QuickExit(4);
  });
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.reports, "rsc");
}

// A stop that takes the end from the run's own ending ends the process with its code: after it,
// no commit begins on the run's threads and their QuickExit blocks; a thread that holds the end
// alone keeps it.
TEST(QuickExitTest, TakingTheRunsOwnEndLetsNoCommitBeginAndEndsWithTheTakersCode) {
  const ChildResult taken = RunScenario([] {
    std::thread claimer([] { Report(quor::ClaimRunEnd() ? 'r' : 'x'); });
    claimer.join();
    std::thread stop([] {
      Report(quor::TakeEnd() && quor::TakeEnd() ? 't' : 'x');
      usleep(20000);
      quor::QuickExit(0);
    });
    stop.detach();
    while (quor::RunOwnsEnd()) usleep(100);
    Report(quor::CommitPoint(quor::CommitPoint::NoWait{}).Refused() ? 'n' : 'x');
    quor::QuickExit(5);
  });
  EXPECT_EQ(taken.exit_code, 0);
  EXPECT_EQ(taken.reports, "rtn");

  const ChildResult kept = RunScenario([] {
    Report(quor::ClaimExit() ? 'e' : 'x');
    std::thread other([] { Report(quor::TakeEnd() ? 'x' : 'k'); });
    other.join();
    quor::QuickExit(9);
  });
  EXPECT_EQ(kept.exit_code, 9);
  EXPECT_EQ(kept.reports, "ek");
}

// Once another thread holds the end, a commit never begins; a commit under way finishes before a
// claim of the end returns, so the ending acts after it.
TEST(QuickExitTest, ACommitNeverBeginsAfterTheClaimAndOneUnderWayFinishesFirst) {
  const ChildResult refused = RunScenario([] {
    Report(quor::ClaimExit() ? 'e' : 'x');
    std::atomic<bool> asked{false};
    std::thread committer([&asked] {
      Report(quor::CommitPoint(quor::CommitPoint::NoWait{}).Refused() ? 'n' : 'x');
      asked = true;
      const quor::CommitPoint commit;  // blocks until the process is gone
      Report('x');
    });
    committer.detach();
    while (!asked) usleep(100);
    // A moment in which a commit that did not block would report.
    usleep(20000);
    quor::QuickExit(6);
  });
  EXPECT_EQ(refused.exit_code, 6);
  EXPECT_EQ(refused.reports, "en");

  const ChildResult waited = RunScenario([] {
    std::atomic<bool> inside{false};
    std::thread committer([&inside] {
      const quor::CommitPoint commit;
      Report('c');
      inside = true;
      usleep(50000);
      Report('d');
    });
    while (!inside) usleep(100);
    Report(quor::ClaimExit() ? 'e' : 'x');
    committer.join();
    quor::QuickExit(3);
  });
  EXPECT_EQ(waited.exit_code, 3);
  EXPECT_EQ(waited.reports, "cde") << "the claim returned while a commit was under way";
}

// A stop signal that comes while the exit handlers run, after the signal manager has stopped
// serving it, does not turn the end into a kill: the process ends with its own code.
void RaiseTermWhileEnding() {
  ::kill(::getpid(), SIGTERM);
  const char told[] = "handler ran after the signal\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, told, sizeof told - 1);
}

TEST(QuickExitTest, AStopSignalDuringTheExitHandlersLeavesTheCodeAsItIs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the manager's own handler, so it runs after the manager has stopped.
        quor::AtQuickExit(RaiseTermWhileEnding);
        quor::SignalsManager::Instance().AddSignalHandler(SIGTERM, [](int) {});
        quor::QuickExit(5);
      },
      ::testing::ExitedWithCode(5), "handler ran after the signal");
}

TEST(QuickExitTest, FlagIsClearInARunningProcess) {
  EXPECT_FALSE(quor::IsExiting());
  EXPECT_FALSE(quor::IsLoggingOff());
}

}  // namespace
