// Every process start passes the run's commit point: once another thread holds the end, no kind of
// start makes a child (the blocking ones block, the telling one says so), and a start under way
// finishes, with its caller's registration, before a claim returns. Each scenario runs in a forked
// child that really ends; its reports and the children the kernel lists for it are the oracles.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "core/runtime/child_process.h"
#include "core/runtime/quick_exit.h"

namespace {

using quor::Process;
using quor::ProcessStartOptions;

int g_gate_report_fd = -1;
// The child a racing start made, ended before the scenario's process ends.
std::atomic<int> g_gate_started{0};

void GateReport(char c) {
  if (g_gate_report_fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_gate_report_fd, &c, 1);
  }
}

// How many children the kernel lists for this process, over all its threads.
int ChildCount() {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + entry->d_name + "/children");
    for (int pid = 0; list >> pid;) ++count;
  }
  ::closedir(tasks);
  return count;
}

// The thread of this process is parked at the gate: in pause(), where a start that found the end
// claimed by another thread waits for the process to go. A start that went past the gate never
// gets there.
bool ParkedAtTheGate(int tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return syscall >> number && number == std::to_string(SYS_pause);
}

// Waits until `settled` holds; a minute only ends a hang (the scenario then reports what it saw).
template <class Settled>
void AwaitSettled(const Settled& settled) {
  for (int i = 0; !settled() && i < 600000; ++i) ::usleep(100);
}

struct GateChildResult {
  int exit_code = -1;
  std::string reports;
};

// Forks a child that runs `scenario` with its reports going to the parent; its exit code (-1 when
// it did not exit) and its reports. A scenario ends the child itself.
GateChildResult RunGateScenario(const std::function<void()>& scenario) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_gate_report_fd = fds[1];
    scenario();
    ::_exit(90);
  }
  ::close(fds[1]);
  GateChildResult result;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.reports.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// The kinds of start a caller has; each starts a program that would outlive the scenario.
ProcessStartOptions LongSleep() { return ProcessStartOptions(L"/bin/sleep", {L"30"}).SetFlags(0); }

struct StartKind {
  const char* name;
  // Starts the program; true when it reports that it was refused instead (the telling start).
  std::function<bool()> start;
};

std::vector<StartKind> StartKinds() {
  return {
      {"Start", [] { return !Process::Start(LongSleep()).IsStarted(); }},
      {"Start with pipes",
       [] {
         return !Process::Start(L"/bin/sleep", {L"30"}, ProcessStartOptions::kPipeStreams)
                     .IsStarted();
       }},
      {"StartShell", [] { return !Process::StartShell(L"exec sleep 30", {}, 0).IsStarted(); }},
      {"Run", [] { return !Process::Run(L"/bin/sleep", {L"30"}); }},
      {"StartUnlessEnding", [] { return !Process::StartUnlessEnding(LongSleep()).has_value(); }},
  };
}

// Another thread holds the end (as a stop does while it removes its folders) when a thread asks
// for a start: nothing is started, whatever the kind; the telling start says so and its caller
// goes on, the others block until the process is gone.
TEST(ProcessGateTest, NoKindOfStartMakesAChildOnceAnotherThreadHoldsTheEnd) {
  for (const StartKind& kind : StartKinds()) {
    SCOPED_TRACE(kind.name);
    const GateChildResult result = RunGateScenario([&kind] {
      std::atomic<bool> claimed{false};
      std::atomic<bool> asking{false};
      std::atomic<bool> answered{false};
      std::atomic<int> tid{0};
      std::thread starter([&] {
        tid = static_cast<int>(::gettid());
        while (!claimed) ::usleep(100);
        asking = true;
        GateReport(kind.start() ? 'r' : 's');
        answered = true;
      });
      starter.detach();
      GateReport(quor::ClaimExit() ? 'c' : 'x');
      claimed = true;
      while (!asking) ::usleep(100);
      // The telling start answers; the blocking ones park at the gate. Either is waited for,
      // however loaded the machine: a start that went past the gate answers 's' instead, and one
      // that blocks where it should answer is found by its missing 'r'.
      AwaitSettled([&] { return answered || ParkedAtTheGate(tid); });
      GateReport(ChildCount() == 0 ? '0' : 'S');
      quor::QuickExit(143);
    });
    EXPECT_EQ(result.exit_code, 143);
    const bool tells = std::string(kind.name) == "StartUnlessEnding";
    EXPECT_EQ(result.reports, tells ? "cr0" : "c0") << "a start went past the claimed end";
  }
}

// A start and a claim at random instants: a start that got in runs its caller's registration
// (on_started) before the claim returns, and one that did not makes no child; never a child that
// was registered after the end was claimed.
TEST(ProcessGateTest, AStartAndAClaimAtRandomInstantsEndOneWayEach) {
  std::mt19937 random(20261217);
  for (int run = 0; run < 16; ++run) {
    const unsigned delay = random() % 2000;
    const bool telling = run % 2 == 1;
    SCOPED_TRACE("run " + std::to_string(run) + " after " + std::to_string(delay) + " us");
    const GateChildResult result = RunGateScenario([delay, telling] {
      std::atomic<int> tid{0};
      std::atomic<bool> done{false};
      std::thread starter([telling, &tid, &done] {
        tid = static_cast<int>(::gettid());
        ProcessStartOptions options = LongSleep();
        options.on_started = [](int pid, std::uint64_t) {
          g_gate_started = pid;
          GateReport('s');
        };
        if (telling) {
          if (!Process::StartUnlessEnding(options)) GateReport('r');
        } else {
          Process::Start(options);
        }
        done = true;
      });
      starter.detach();
      ::usleep(delay);
      GateReport(quor::ClaimExit() ? 'c' : 'x');
      // The start has got in (its registration ran before the claim returned), has been refused,
      // or is parked at the gate; nothing else ends the wait.
      // A start that got in is settled once its child shows among ours.
      AwaitSettled([&] {
        return (g_gate_started > 0 && ChildCount() > 0) || done ||
               (tid != 0 && ParkedAtTheGate(tid));
      });
      GateReport(ChildCount() == 0 ? '0' : '1');
      if (g_gate_started > 0) ::kill(g_gate_started, SIGKILL);
      quor::QuickExit(143);
    });
    EXPECT_EQ(result.exit_code, 143);
    const std::string& got = result.reports;
    EXPECT_TRUE(got == "sc1" || got == "c0" || (telling && got == "cr0")) << got;
  }
}

// The start time is the child's own, taken as it started: the kernel's, even once the child has
// ended and been reaped.
TEST(ProcessGateTest, TheStartTimeIsTakenAsTheChildStarts) {
  std::uint64_t told = 0;
  ProcessStartOptions options(L"/bin/true", {});
  options.SetFlags(0).on_started = [&told](int pid, std::uint64_t start) {
    EXPECT_GT(pid, 0);
    told = start;
  };
  Process child = Process::Start(options);
  ASSERT_TRUE(child.Wait());
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_GT(child.StartTime(), 0u);
  EXPECT_EQ(child.StartTime(), told);
}

// A child a Process started is never reaped as an adopted one: its handle gets its own status.
TEST(ProcessGateTest, AStartedChildIsLeftToItsHandle) {
  Process child = Process::Start(ProcessStartOptions(L"/bin/sh", {L"-c", L"exit 7"}).SetFlags(0));
  // Whether it has ended yet or not, it is not for the adopter to take.
  EXPECT_FALSE(quor::ReapIfAdopted(child.Pid()));
  ASSERT_TRUE(child.Wait());
  EXPECT_EQ(child.ExitCode(), 7);
  EXPECT_FALSE(quor::IsStartedChild(child.Pid()));
}

}  // namespace
