// Stop signals: logged, passed on to a running package tool's process group, and turned into the
// run's end once nothing of the package runs any more, a second signal came or the wait limit
// passed.
#include "appcore/deploy/stop_signals.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "appcore/deploy/detail/process_tree.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/quick_exit.h"
#include "core/runtime/signals_manager.h"

namespace quor::remotehelper {

namespace {

using appcore::generic::logging::GenericLogLevel;
using detail::Descendants;
using detail::PackageTree;
using detail::ProcessState;
using appcore::generic::logging::LogFormatted;
using Clock = std::chrono::steady_clock;

constexpr char kScope[] = "StopOnSignals";
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How often the end of a package's processes is looked for while a stop waits: the kernel tells
// no one when a process it does not reap has gone. Soon at first, as most tools end at once, then
// less often, so that a long wait costs little.
constexpr std::chrono::milliseconds kFirstLook{20};
constexpr std::chrono::milliseconds kLongestLook{320};

std::atomic<StopReport> g_report{nullptr};
// ClaimEndWhenInstalled was called, and the run's end was claimed for a tool's success.
std::atomic<bool> g_claim_when_installed{false};
std::atomic<bool> g_installed{false};
// The installing tool that runs or has ended unreaped: its pid is not looked at once reaped, when
// it may belong to another process.
std::atomic<int> g_installer{0};

// The package steps under way (a step may hold a shorter one, as rpm's run holds the making of
// its database), the group of the tool running now, the stop that came and its folders.
struct Step {
  std::mutex mutex;
  // Wakes the waits when a group may have ended, a second signal came or the run was ended.
  std::condition_variable changed;
  int depth = 0;
  int group = 0;
  // The first stop signal of the steps under way, the signals after it, and when the wait ends.
  int signal = 0;
  int more_signals = 0;
  Clock::time_point deadline;
  // Set once, by StopOnSignals.
  std::chrono::milliseconds wait_limit = kStopWaitLimit;
  // A stop is ending the run: nothing of the run goes on.
  bool run_ended = false;
  bool watching = false;
  // When the first tool of the steps under way started (clock ticks after boot), and the tools
  // they started (their Process reaps them).
  unsigned long long since = 0;
  std::vector<int> tools;
  // The line saying that the package's success outranks the stop is written.
  bool installed_told = false;
  std::vector<std::string> folders;
};

Step& TheStep() {
  static Step* const step = new Step;  // the signal thread may use it while the process ends
  return *step;
}

// The run's temporaries outside package steps (RemoveOnStop).
struct Noted {
  std::mutex mutex;
  std::vector<std::string> paths;
};
Noted& TheNoted() {
  static Noted* const noted = new Noted;  // as TheStep
  return *noted;
}
// Removes a temporary the stop takes, whole. Other threads go on until the process is gone, and
// one may still be writing into the folder through a descriptor of it (the unpacking does): an
// entry it makes while the folder is emptied keeps the folder, so it is emptied again. Once the
// folder itself is gone, nothing can be made in it any more. The tries only end a writer that
// outpaces every pass.
void RemoveWhole(const std::string& path) {
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) return;
  }
}

void RemoveNoted() {
  Noted& noted = TheNoted();
  std::lock_guard lock(noted.mutex);
  for (const std::string& path : noted.paths) RemoveWhole(path);
  noted.paths.clear();
}

bool Running(const ProcessState& process) { return process.state != 'Z' && process.state != 'X'; }

// The package's processes that still run; `since` is when the first tool of the steps under way
// started. The processes the run adopted that have ended are reaped on the way, and with
// `hand_over` the living ones are handed to the child reaping, so that none stays a zombie; a
// tool's own end is its Process's to collect.
std::vector<LeftProcess> PackageProcesses(unsigned long long since, const std::vector<int>& tools,
                                          bool hand_over = false) {
  std::vector<LeftProcess> left;
  if (tools.empty()) return left;
  const std::vector<ProcessState> descendants = Descendants(::getpid());
  // What the run adopted is its own to reap; a child a Process started is left to its handle.
  for (const ProcessState& process : descendants) {
    if (process.parent != ::getpid() || IsStartedChild(process.pid)) continue;
    if (!Running(process)) {
      ReapIfAdopted(process.pid);
    } else if (hand_over) {
      SignalsManager::Instance().SetSigChldHandler(SigChldHandler(process.pid, [](int, int) {}));
    }
  }
  for (const ProcessState& process : PackageTree(descendants, since, tools)) {
    if (Running(process)) left.push_back({process.pid, process.name});
  }
  return left;
}

// Claims the run's end for a silent run's package, once its installing tool exited with 0; on
// the signal manager's thread as the tool is reaped, or on a stop's, which looks first.
void ClaimIfSucceeded(int status) {
  if (!g_claim_when_installed.load() || status == -1 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return;
  }
  if (ClaimRunEnd() && RunOwnsEnd()) g_installed = true;
}

void OnInstallerEnded(int status) {
  ClaimIfSucceeded(status);
  g_installer = 0;
}

// A stop looks at the installing tool before it acts: one that has exited but is not reaped yet
// has succeeded or not all the same. The status stays for its Process to collect.
void LookAtInstaller(int pid) {
  if (pid <= 0 || g_installed.load()) return;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
  if (info.si_pid == pid && info.si_code == CLD_EXITED && info.si_status == 0) {
    ClaimIfSucceeded(0);
  }
}

// Says once, for the steps under way, that the package's success outranks a stop.
void TellInstalled(Step& step, int signal) {
  if (step.installed_told) return;
  step.installed_told = true;
  LogFormatted(GenericLogLevel::kInfo, kScope, L"signal %1%: %2%", signal, kInstalledStopText);
}

// Passes the signal on to the group; a member stopped (by SIGTSTP, or SIGTTIN in a group of the
// caller's terminal) is let go on, so that it can act on the signal.
void PassOn(int group, int signal) {
  if (group <= 0) return;
  ::kill(-group, signal);
  ::kill(-group, SIGCONT);
}

// Blocks a thread that found the run being ended by a stop, the step's lock released first (the
// ending takes it).
[[noreturn]] void Halt(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  WaitForExit();
}

// Ends the run of the stop: names what still runs of the package, removes the step's folders and
// exits with 128 + N. Called with the lock held. The end is claimed first, so a thread that ends
// the process another way meanwhile blocks, and one that claimed it already makes this one block.
// Returns only when the run's own ending holds the end (a package installed): the run goes on.
void EndRun(std::unique_lock<std::mutex>& lock) {
  Step& step = TheStep();
  if (!ClaimExit()) {
    if (RunOwnsEnd()) return;
    step.run_ended = true;
    Halt(lock);
  }
  step.run_ended = true;
  const int signal = step.signal;
  const unsigned long long since = step.since;
  const std::vector<int> tools = step.tools;
  const std::vector<std::string> folders = std::move(step.folders);
  step.folders.clear();
  step.changed.notify_all();
  lock.unlock();
  const std::vector<LeftProcess> left = PackageProcesses(since, tools);
  for (const LeftProcess& process : left) {
    LogFormatted(GenericLogLevel::kError, kScope, L"the package's process %1% (%2%) still runs",
                 process.pid, process.name);
  }
  for (const std::string& folder : folders) RemoveWhole(folder);
  RemoveNoted();
  if (const StopReport report = g_report.load(); report != nullptr && !left.empty()) {
    report(signal, left);
  }
  QuickExit(128 + signal);
}

// Ends the run of a stop when its limit passes or a second signal comes, whatever the package's
// tool is doing (the thread that waits for it may wait on its output for ever).
[[noreturn]] void WatchStops() {
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  const auto stopping = [&step] { return step.signal != 0 && !step.run_ended && !RunOwnsEnd(); };
  while (true) {
    step.changed.wait(lock, stopping);
    while (stopping() && step.more_signals == 0 && Clock::now() < step.deadline) {
      step.changed.wait_until(lock, std::min(step.deadline, Clock::now() + kLongestLook));
    }
    if (stopping()) EndRun(lock);
  }
}

// What a stop signal does, on the thread that serves them (ServeStops).
void ActOnStop(int signal) {
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  LookAtInstaller(g_installer.load());
  if (g_installed.load()) {
    // The package is installed: the stop changes nothing, and reaches nothing of the package.
    if (step.depth > 0) {
      TellInstalled(step, signal);
    } else {
      LogFormatted(GenericLogLevel::kInfo, kScope, L"signal %1%: %2%", signal, kInstalledStopText);
    }
    return;
  }
  if (step.depth == 0) {
    // Another thread is ending the process: nothing to add, and a later signal is still told.
    // The end is claimed under the step's lock, so no thread begins a package step once it is.
    if (step.run_ended) return;
    if (!ClaimExit()) {
      if (RunOwnsEnd()) {
        LogFormatted(GenericLogLevel::kInfo, kScope, L"signal %1%: the run ends as it succeeded",
                     signal);
      }
      return;
    }
    step.run_ended = true;
    step.changed.notify_all();
    lock.unlock();
    LogFormatted(GenericLogLevel::kInfo, kScope, L"stopped by signal %1%", signal);
    RemoveNoted();
    QuickExit(128 + signal);
  }
  // Every stop signal is passed on, so a second Ctrl-C reaches the package too.
  PassOn(step.group, signal);
  if (step.run_ended) return;
  if (step.signal != 0) {
    ++step.more_signals;
    LogFormatted(GenericLogLevel::kInfo, kScope,
                 L"stopped by signal %1% again; the wait for the package's processes ends", signal);
    step.changed.notify_all();
    return;
  }
  const std::chrono::milliseconds limit = step.wait_limit;
  step.signal = signal;
  step.deadline = Clock::now() + limit;
  LogFormatted(GenericLogLevel::kInfo, kScope,
               L"stopped by signal %1%; waiting up to %2% s for the package's processes", signal,
               std::chrono::ceil<std::chrono::seconds>(limit).count());
  if (!step.watching) {
    step.watching = true;
    std::thread(&WatchStops).detach();
  }
  step.changed.notify_all();
}

// The stop signals that came, in their order, for the thread that acts on them. The signal
// manager's thread only hands them on: a fork stops that thread and waits for it (its fork hooks),
// and a stop must wait for what a thread that is starting a package's tool holds across its fork
// (the step's lock, the commit point).
struct Arrivals {
  std::mutex mutex;
  std::condition_variable came;
  std::deque<int> signals;
  bool serving = false;
};
Arrivals& TheArrivals() {
  static Arrivals* const arrivals = new Arrivals;  // as TheStep
  return *arrivals;
}

[[noreturn]] void ServeStops() {
  Arrivals& arrivals = TheArrivals();
  std::unique_lock lock(arrivals.mutex);
  while (true) {
    arrivals.came.wait(lock, [&arrivals] { return !arrivals.signals.empty(); });
    const int signal = arrivals.signals.front();
    arrivals.signals.pop_front();
    lock.unlock();
    ActOnStop(signal);
    lock.lock();
  }
}

// On the signal manager's thread: holds no lock but the hand-over's own.
void OnStopSignal(int signal) {
  Arrivals& arrivals = TheArrivals();
  std::lock_guard lock(arrivals.mutex);
  arrivals.signals.push_back(signal);
  if (!arrivals.serving) {
    // Noted once it runs: a thread that could not be made is tried again with the next signal.
    std::thread(&ServeStops).detach();
    arrivals.serving = true;
  }
  arrivals.came.notify_one();
}

}  // namespace

void StopOnSignals(StopOptions options) {
  static const bool installed = [&options] {
    {
      Step& step = TheStep();
      std::lock_guard lock(step.mutex);
      step.wait_limit = options.wait_limit;
    }
    for (const int signal : kStopSignals) {
      // A signal ignored from the start (nohup's SIGHUP, a background job's SIGINT) stays so.
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      SignalsManager::Instance().AddSignalHandler(signal, &OnStopSignal);
    }
    return true;
  }();
  (void)installed;
}

void SetStopReport(StopReport report) { g_report = report; }

void ClaimEndWhenInstalled() { g_claim_when_installed = true; }

bool InstalledClaimedEnd() noexcept { return g_installed.load(); }

PackageStep::PackageStep() {
  // Once, before any package tool starts: what a package's process leaves behind when it ends
  // (a child that called setsid, a double fork) becomes the run's child, not init's.
  static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)subreaper;
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  const CommitPoint commit{CommitPoint::NoWait{}};
  if (step.run_ended || commit.Refused()) Halt(lock);
  if (step.depth == 0) {
    step.tools.clear();
    step.installed_told = false;
  }
  ++step.depth;
  step.group = 0;
}

PackageStep::~PackageStep() { Ended(); }

Process PackageStep::Start(ProcessStartOptions options, Tool tool) {
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  if (step.run_ended) Halt(lock);
  options.SetNewSession(true);
  // Runs inside the start's commit point, on this thread, which holds the step's lock until the
  // tool is registered: what follows (the exec's outcome) keeps no stop waiting.
  options.on_started = [&step, &lock, tool](int pid, std::uint64_t start_time) {
    step.group = pid;
    // The package's processes are what started with its first tool or later.
    if (step.tools.empty()) step.since = start_time;
    step.tools.push_back(pid);
    if (tool == Tool::kInstalls) g_installer = pid;
    // A stop that came while the tool was being started.
    if (step.signal != 0 && !RunOwnsEnd()) PassOn(pid, step.signal);
    lock.unlock();
  };
  if (tool == Tool::kInstalls) options.on_ended = &OnInstallerEnded;
  std::optional<Process> started = Process::StartUnlessEnding(options);
  if (!started) Halt(lock);
  return std::move(*started);
}

void PackageStep::Ended() {
  if (ended_) return;
  ended_ = true;
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  if (step.signal != 0) {
    // Stopped: what is left of the package finishes first, within the limit that the watching
    // thread keeps. The step stays active meanwhile, so a further signal goes to the group too.
    std::chrono::milliseconds look = kFirstLook;
    while (!step.run_ended && !RunOwnsEnd() &&
           !PackageProcesses(step.since, step.tools).empty()) {
      step.changed.wait_for(lock, look);
      look = std::min(look * 2, kLongestLook);
    }
    // The watching thread ends the run: this one goes no further.
    if (step.run_ended) Halt(lock);
    // Returns only when the package's success came first: the run then goes on to its end.
    if (!RunOwnsEnd()) LookAtInstaller(g_installer.load());
    EndRun(lock);
    if (g_installed.load()) TellInstalled(step, step.signal);
  }
  // No stop came (a stop never lets the run past this point).
  --step.depth;
  step.group = 0;
  if (step.depth == 0) {
    step.folders.clear();
    // What the package left running is the run's to reap once it ends.
    PackageProcesses(step.since, step.tools, true);
  }
}

std::string MakeStepFolder(std::string pattern) {
  Step& step = TheStep();
  // Made and noted under the lock: a stop that ends the run meanwhile finds it noted.
  std::unique_lock lock(step.mutex);
  const CommitPoint commit{CommitPoint::NoWait{}};
  if (step.run_ended || commit.Refused()) Halt(lock);
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), pattern);
  }
  if (step.depth > 0) step.folders.push_back(pattern);
  return pattern;
}

void RemoveOnStop(const std::string& path) {
  Noted& noted = TheNoted();
  std::lock_guard lock(noted.mutex);
  noted.paths.push_back(path);
}

void KeepOnStop(const std::string& path) {
  Noted& noted = TheNoted();
  std::lock_guard lock(noted.mutex);
  std::erase(noted.paths, path);
}

}  // namespace quor::remotehelper
