// Stop signals: logged, passed on to a running self-installing package's process group (never to
// a package manager's transaction), and turned into the run's end once nothing of the package
// runs any more, a second signal came or the wait limit passed: 0 when the run has succeeded or
// its last package is installed, else 128 + N.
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
#include "core/text/encoding.h"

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
// InstallingLastPackage was called: a transaction's installed package is the run's success.
std::atomic<bool> g_last_package{false};
// The installing tool that runs or has ended unreaped: its pid is not looked at once reaped, when
// it may belong to another process.
std::atomic<int> g_installer{0};
// The last tool of a transaction that ended: its pid in the high half, its wait status in the low
// (set on the signal manager's thread, which may take no lock).
std::atomic<std::uint64_t> g_tool_end{0};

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
  // The steps under way run a package manager's transaction: a stop is not passed on and no
  // tool starts after it; the tool's own end decides the stop's.
  bool transaction = false;
  // The tool started last: its pid, its command and what it does.
  int tool_pid = 0;
  std::wstring tool_command;
  PackageStep::Tool tool_kind = PackageStep::Tool::kPrepares;
  // A stop handed to a transaction tool's failure: the run ends as that failure does, and no
  // package step begins after it.
  int failed_stop = 0;
  // The run knows its failure (RunFailed, or a transaction's tool that failed): a stop that comes
  // while no package step runs is handed to it.
  bool failure_known = false;
  std::vector<std::string> folders;
  // Told when a stop is handed to a failure the run knew already (SetStopAfterFailure).
  std::function<void()> after_failure;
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
// Removes a temporary the stop takes, whole. Other threads go on until the process is gone; the
// run's own writers make nothing once the end is claimed (the commit point), but one that did
// not ask it would keep the folder with an entry it made while the folder was emptied, so it is
// emptied again. Once the folder itself is gone, nothing can be made in it any more. The tries
// only end a writer that outpaces every pass.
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
    if (Running(process)) left.push_back({process.pid, process.name, {}, false});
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

// Ends the run 0 for a stop that came once the run had succeeded (its end claimed for success,
// or its last package read installed): the end is taken from the run's own ending, so nothing
// more is started (no launch, reboot or opener), and the run's temporaries go. No lock held.
[[noreturn]] void EndSucceeded(int signal, const wchar_t* text,
                               const std::vector<std::string>& folders = {}) {
  if (!TakeEnd()) WaitForExit();
  LogFormatted(GenericLogLevel::kInfo, kScope, L"signal %1%: %2%", signal, text);
  for (const std::string& folder : folders) RemoveWhole(folder);
  RemoveNoted();
  QuickExit(0);
}

// What a stop that finds the run's end claimed for success logs.
const wchar_t* SucceededText() {
  return g_installed.load() ? kInstalledStopText : L"the run ends as it succeeded";
}

// The command name of a tool's command line: its program's file name, as the kernel keeps it.
std::string ToolName(const std::wstring& command) {
  const std::wstring program = command.substr(0, command.find(L' '));
  return ToUtf8(program.substr(program.rfind(L'/') + 1)).substr(0, 15);
}

void OnToolEnded(int pid, int status) {
  g_tool_end = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) << 32) |
               static_cast<std::uint32_t>(status);
}

// The wait status of the step's last tool once it has ended: as its end was seen, or (ended but
// not reaped yet) as the kernel keeps it for its Process.
std::optional<int> ToolEnd(const Step& step) {
  if (step.tool_pid <= 0) return std::nullopt;
  const std::uint64_t end = g_tool_end.load();
  if (static_cast<int>(end >> 32) == step.tool_pid) return static_cast<int>(end & 0xffffffffu);
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(step.tool_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != step.tool_pid) {
    return std::nullopt;
  }
  return info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : info.si_status & 0x7f;
}

[[noreturn]] void EndRun(std::unique_lock<std::mutex>& lock, bool tool_ended = false);

// A stop that met a package manager's transaction, once the tool has ended (`exit_code` as its
// Process tells it, or its wait status looked at here): its own word decides. 0 from the
// installation's last package ends the run 0; 0 with entries still to set up ends it 128 + N
// naming what was installed; a failure is the run's to end as it ends without a stop (the stop is
// handed to it and this returns, the lock still held). A tool that still runs, or none, ends the
// run with 128 + N (EndRun).
void EndByTool(std::unique_lock<std::mutex>& lock, std::optional<int> exit_code) {
  Step& step = TheStep();
  if (!exit_code) {
    if (const std::optional<int> status = ToolEnd(step)) {
      exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 1000 + WTERMSIG(*status);
    }
  }
  if (!exit_code || step.run_ended) EndRun(lock);
  const int signal = step.signal;
  if (*exit_code != 0) {
    LogFormatted(GenericLogLevel::kInfo, kScope,
                 L"signal %1%: %2% (pid %3%) failed with code %4%; the run ends as that failure",
                 signal, step.tool_command, step.tool_pid, *exit_code);
    step.failed_stop = signal;
    step.failure_known = true;
    step.signal = 0;
    step.more_signals = 0;
    step.changed.notify_all();
    return;
  }
  if (step.tool_kind == PackageStep::Tool::kInstalls && g_last_package.load()) {
    step.run_ended = true;
    const std::vector<std::string> folders = std::move(step.folders);
    step.folders.clear();
    step.changed.notify_all();
    lock.unlock();
    EndSucceeded(signal, kInstalledStopText, folders);
  }
  if (step.tool_kind == PackageStep::Tool::kInstalls) {
    LogFormatted(GenericLogLevel::kInfo, kScope,
                 L"signal %1%: %2% (pid %3%) ended 0: its package is installed; the entries after "
                 L"it are not set up",
                 signal, step.tool_command, step.tool_pid);
  }
  EndRun(lock, true);
}

// Ends the run of the stop with 128 + N: a transaction's tool that still runs is named as such,
// what still runs of the package is named, the step's folders are removed. Called with the lock
// held; a success claimed by then (the run's own ending, or a tool's success) ends 0 instead.
[[noreturn]] void EndRun(std::unique_lock<std::mutex>& lock, bool tool_ended) {
  Step& step = TheStep();
  if (step.run_ended) Halt(lock);
  step.run_ended = true;
  const int signal = step.signal;
  const unsigned long long since = step.since;
  const std::vector<int> tools = step.tools;
  const std::vector<std::string> folders = std::move(step.folders);
  step.folders.clear();
  // A transaction's tool that still runs goes on to its own end: what it will give is not known.
  const int running = step.transaction && !tool_ended && !ToolEnd(step) ? step.tool_pid : 0;
  const std::wstring command = step.tool_command;
  const bool installs = step.tool_kind == PackageStep::Tool::kInstalls;
  step.changed.notify_all();
  lock.unlock();
  if (g_installed.load() || RunOwnsEnd()) EndSucceeded(signal, SucceededText(), folders);
  if (!ClaimExit()) {
    if (RunOwnsEnd()) EndSucceeded(signal, SucceededText(), folders);
    WaitForExit();
  }
  if (running != 0 && installs) {
    LogFormatted(GenericLogLevel::kError, kScope,
                 L"signal %1%: %2% (pid %3%) still runs; whether the package gets installed is "
                 L"not known yet",
                 signal, command, running);
  } else if (running != 0) {
    // A tool that only prepares (rpmdb --initdb): no installing tool starts after a stop.
    LogFormatted(GenericLogLevel::kError, kScope, L"signal %1%: %2% (pid %3%) still runs", signal,
                 command, running);
  }
  std::vector<LeftProcess> left = PackageProcesses(since, tools);
  if (running != 0) {
    std::erase_if(left, [running](const LeftProcess& process) { return process.pid == running; });
    left.insert(left.begin(), {running, ToolName(command), ToUtf8(command), installs});
  }
  for (const LeftProcess& process : left) {
    if (!process.tool_command.empty()) continue;  // named above as the tool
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
  const auto stopping = [&step] { return step.signal != 0 && !step.run_ended; };
  while (true) {
    step.changed.wait(lock, stopping);
    // A success claimed meanwhile ends the wait too: the run then ends 0 at once.
    while (stopping() && step.more_signals == 0 && Clock::now() < step.deadline &&
           !RunOwnsEnd()) {
      step.changed.wait_until(lock, std::min(step.deadline, Clock::now() + kLongestLook));
    }
    if (!stopping()) continue;
    // A transaction's tool that has ended decides; one that still runs is left to its end.
    if (step.transaction) {
      EndByTool(lock, std::nullopt);
    } else {
      EndRun(lock);
    }
  }
}

// A stop that comes once the run knows its failure, while no package step runs: the run ends as
// that failure, and a page up for the user is told to stop waiting.
void HandToFailure(std::unique_lock<std::mutex>& lock, int signal) {
  Step& step = TheStep();
  if (step.failed_stop == 0) step.failed_stop = signal;
  const std::function<void()> told = step.after_failure;
  lock.unlock();
  LogFormatted(GenericLogLevel::kInfo, kScope,
               L"stopped by signal %1%; the run has failed and ends as that failure", signal);
  if (told) told();
}

// What a stop signal does, on the thread that serves them (ServeStops).
void ActOnStop(int signal) {
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  LookAtInstaller(g_installer.load());
  if ((g_installed.load() || RunOwnsEnd()) && !step.run_ended) {
    // The run has succeeded: the stop reaches nothing of the package and ends it as it is.
    step.run_ended = true;
    const std::vector<std::string> folders = std::move(step.folders);
    step.folders.clear();
    step.changed.notify_all();
    lock.unlock();
    EndSucceeded(signal, SucceededText(), folders);
  }
  if (step.depth == 0 && step.failure_known && !step.run_ended) {
    HandToFailure(lock, signal);
    return;
  }
  if (step.depth == 0) {
    // Another thread is ending the process: nothing to add, and a later signal is still told.
    // The end is claimed under the step's lock, so no thread begins a package step once it is.
    if (step.run_ended || !ClaimExit()) return;
    step.run_ended = true;
    step.changed.notify_all();
    lock.unlock();
    LogFormatted(GenericLogLevel::kInfo, kScope, L"stopped by signal %1%", signal);
    RemoveNoted();
    QuickExit(128 + signal);
  }
  // Every stop signal is passed on to a self-installing package, so a second Ctrl-C reaches it
  // too; a package manager's transaction is let run to its end.
  if (!step.transaction) PassOn(step.group, signal);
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
    try {
      std::thread(&WatchStops).detach();
      step.watching = true;
    } catch (const std::system_error&) {
      // No thread keeps the limit: the stop ends the run now, as the limit would.
      LogFormatted(GenericLogLevel::kError, kScope,
                   L"stopped by signal %1%: the wait cannot be kept; the run ends now", signal);
      EndRun(lock);
    }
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
    try {
      std::thread(&ServeStops).detach();
      arrivals.serving = true;
    } catch (const std::system_error&) {
      return;
    }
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

void InstallingLastPackage() { g_last_package = true; }

void ClaimEndWhenInstalled() {
  g_last_package = true;
  g_claim_when_installed = true;
}

bool InstalledClaimedEnd() noexcept { return g_installed.load(); }

void RunFailed() {
  Step& step = TheStep();
  std::lock_guard lock(step.mutex);
  step.failure_known = true;
}

void RunRetried() {
  Step& step = TheStep();
  std::lock_guard lock(step.mutex);
  step.failure_known = false;
  g_last_package = false;
  g_tool_end = 0;
}

int StopHandedToFailure() noexcept {
  Step& step = TheStep();
  std::lock_guard lock(step.mutex);
  return step.failed_stop;
}

void SetStopAfterFailure(std::function<void()> told) {
  Step& step = TheStep();
  std::lock_guard lock(step.mutex);
  step.after_failure = std::move(told);
}

void EndStopOfPassedFailure() {
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  if (step.failed_stop == 0) return;
  step.signal = step.failed_stop;
  EndRun(lock);
}

PackageStep::PackageStep() : PackageStep(false) {}

PackageStep::PackageStep(Transaction) : PackageStep(true) {}

PackageStep::PackageStep(bool transaction) {
  // Once, before any package tool starts: what a package's process leaves behind when it ends
  // (a child that called setsid, a double fork) becomes the run's child, not init's.
  static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)subreaper;
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  const CommitPoint commit{CommitPoint::NoWait{}};
  if (step.run_ended || commit.Refused()) Halt(lock);
  if (step.failed_stop != 0) {
    // The stop was handed to a failure: nothing more is installed after it.
    step.signal = step.failed_stop;
    EndRun(lock);
  }
  if (step.depth == 0) {
    // The run goes on to install: a failure before this step was let pass.
    step.failure_known = false;
    step.tools.clear();
    step.transaction = false;
    step.tool_pid = 0;
    step.tool_command.clear();
  }
  if (transaction) step.transaction = true;
  ++step.depth;
  step.group = 0;
}

PackageStep::~PackageStep() { Ended(); }

void PackageStep::Ended() { Ended(std::nullopt); }

Process PackageStep::Start(ProcessStartOptions options, Tool tool) {
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  if (step.run_ended) Halt(lock);
  // A package manager's tool never starts after a stop: the run ends as the database is.
  if (step.transaction && step.signal != 0) EndRun(lock);
  options.SetNewSession(true);
  std::wstring command = options.path;
  for (const std::wstring& argument : options.arguments) command += L" " + argument;
  // Runs inside the start's commit point, on this thread, which holds the step's lock until the
  // tool is registered: what follows (the exec's outcome) keeps no stop waiting.
  const auto started_pid = std::make_shared<std::atomic<int>>(0);
  options.on_started = [&step, &lock, tool, &command, started_pid](int pid,
                                                                   std::uint64_t start_time) {
    started_pid->store(pid);
    // The end of an earlier tool is no word of this one's, whose pid may be the same.
    g_tool_end = 0;
    step.group = pid;
    step.tool_pid = pid;
    step.tool_command = std::move(command);
    step.tool_kind = tool;
    // The package's processes are what started with its first tool or later.
    if (step.tools.empty()) step.since = start_time;
    step.tools.push_back(pid);
    if (tool == Tool::kInstalls) g_installer = pid;
    // A stop that came while the tool was being started.
    if (step.signal != 0 && !step.transaction && !RunOwnsEnd()) PassOn(pid, step.signal);
    lock.unlock();
  };
  // on_started has run before the child's end can be seen.
  options.on_ended = [tool, started_pid](int status) {
    OnToolEnded(started_pid->load(), status);
    if (tool == Tool::kInstalls) OnInstallerEnded(status);
  };
  std::optional<Process> started = Process::StartUnlessEnding(options);
  if (!started) Halt(lock);
  return std::move(*started);
}

void PackageStep::Ended(std::optional<int> exit_code) {
  if (ended_) return;
  ended_ = true;
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  // A transaction's tool has ended: its own word decides the stop at once (a failure goes on as
  // the run's failure).
  if (step.signal != 0 && step.transaction) EndByTool(lock, exit_code);
  if (step.signal != 0) {
    // Stopped: what is left of the package finishes first, within the limit that the watching
    // thread keeps. The step stays active meanwhile, so a further signal goes to the group too.
    std::chrono::milliseconds look = kFirstLook;
    while (!step.run_ended && !RunOwnsEnd() &&
           !PackageProcesses(step.since, step.tools).empty()) {
      step.changed.wait_for(lock, look);
      look = std::min(look * 2, kLongestLook);
    }
    // The watching thread ends the run, or this one does: it goes no further either way.
    if (!RunOwnsEnd()) LookAtInstaller(g_installer.load());
    EndRun(lock);
  }
  // No stop came (a stop never lets the run past this point). A transaction's tool that failed
  // is the run's failure from now: a stop that comes before the run has ended is handed to it.
  if (step.transaction && exit_code && *exit_code != 0) step.failure_known = true;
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
