// Stop signals: logged, passed on to a running package tool's process group, and turned into the
// run's end once nothing of the package runs any more, a second signal came or the wait limit
// passed.
#include "appcore/deploy/stop_signals.h"

#include <dirent.h>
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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "appcore/framework/generic_log.h"
#include "core/runtime/quick_exit.h"
#include "core/runtime/signals_manager.h"

namespace quor::remotehelper {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::LogFormatted;
using Clock = std::chrono::steady_clock;

constexpr char kScope[] = "StopOnSignals";
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How often the end of a package's process group is looked for: the kernel tells no one when a
// group it does not reap has gone.
constexpr std::chrono::milliseconds kGroupPoll{20};
// A line of /proc/<pid>/stat is far shorter; what is longer is no stat line.
constexpr std::size_t kStatLimit = 4096;

std::atomic<StopReport> g_report{nullptr};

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

// What the kernel tells of a process in its stat line.
struct ProcessState {
  int pid = 0;
  int parent = 0;
  char state = 0;
  unsigned long long start = 0;  // clock ticks after boot
  std::string name;
};

// The stat line's fields after the command name: "S ppid pgrp ... starttime", or nothing.
std::optional<ProcessState> ReadState(const std::string& pid_text) {
  // A file of the kernel's /proc, read once up to a bound: its open and read never wait.
  std::ifstream file("/proc/" + pid_text + "/stat", std::ios::binary);
  std::string line(kStatLimit, '\0');
  file.read(line.data(), static_cast<std::streamsize>(line.size()));
  line.resize(static_cast<std::size_t>(file.gcount()));
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessState process;
  if (std::sscanf(line.c_str() + close + 1,
                  " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &process.state, &process.parent, &process.start) != 3) {
    return std::nullopt;
  }
  process.pid = std::stoi(pid_text);
  process.name = line.substr(open + 1, close - open - 1);
  return process;
}

// The run's descendants that started at `since` or later, by pid, ended ones not yet reaped
// included. A package's process that left its group and session, or whose parent has ended (the
// run is its subreaper then), is still found: by its descent from the run.
std::vector<ProcessState> Descendants(unsigned long long since) {
  std::vector<ProcessState> all;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::optional<ProcessState> process = ReadState(name)) all.push_back(std::move(*process));
  }
  ::closedir(proc);
  std::unordered_map<int, int> parents;
  for (const ProcessState& process : all) parents[process.pid] = process.parent;
  const int self = ::getpid();
  std::vector<ProcessState> found;
  for (ProcessState& process : all) {
    if (process.pid == self || process.start < since) continue;
    // A chain longer than the table holds a loop that a pid's reuse made while it was read.
    int parent = process.parent;
    for (std::size_t step = 0; parent > 1 && parent != self && step < parents.size(); ++step) {
      const auto up = parents.find(parent);
      parent = up == parents.end() ? 0 : up->second;
    }
    if (parent == self) found.push_back(std::move(process));
  }
  std::sort(found.begin(), found.end(),
            [](const ProcessState& a, const ProcessState& b) { return a.pid < b.pid; });
  return found;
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
  for (const ProcessState& process : Descendants(since)) {
    const bool tool = std::find(tools.begin(), tools.end(), process.pid) != tools.end();
    if (!tool && process.parent == ::getpid()) {
      if (!Running(process)) {
        ::waitpid(process.pid, nullptr, WNOHANG);
      } else if (hand_over) {
        SignalsManager::Instance().SetSigChldHandler(SigChldHandler(process.pid, [](int, int) {}));
      }
    }
    if (Running(process)) left.push_back({process.pid, process.name});
  }
  return left;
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
// exits with 128 + N. Called with the lock held; never returns. The end is claimed first, so a
// thread that ends the process another way meanwhile blocks, and one that claimed it already
// makes this one block.
[[noreturn]] void EndRun(std::unique_lock<std::mutex>& lock) {
  Step& step = TheStep();
  step.run_ended = true;
  if (!ClaimExit()) Halt(lock);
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
  while (true) {
    step.changed.wait(lock, [&] { return step.signal != 0 && !step.run_ended; });
    while (step.signal != 0 && !step.run_ended && step.more_signals == 0 &&
           Clock::now() < step.deadline) {
      step.changed.wait_until(lock, step.deadline);
    }
    if (step.signal != 0 && !step.run_ended) EndRun(lock);
  }
}

void OnStopSignal(int signal) {
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  if (step.depth == 0) {
    // Another thread is ending the process: nothing to add. This thread returns rather than
    // blocks, since the exit handlers stop the signal manager and wait for it. The end is
    // claimed under the step's lock, so no thread begins a package step once it is.
    if (step.run_ended || !ClaimExit()) return;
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

PackageStep::PackageStep() {
  // Once, before any package tool starts: what a package's process leaves behind when it ends
  // (a child that called setsid, a double fork) becomes the run's child, not init's.
  static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)subreaper;
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  const CommitPoint commit{CommitPoint::NoWait{}};
  if (step.run_ended || commit.Refused()) Halt(lock);
  if (step.depth == 0) step.tools.clear();
  ++step.depth;
  step.group = 0;
}

PackageStep::~PackageStep() { Ended(); }

void PackageStep::Started(int group) {
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  const CommitPoint commit{CommitPoint::NoWait{}};
  if (step.run_ended || commit.Refused()) Halt(lock);
  step.group = group;
  // The package's processes are the run's descendants that started with its first tool or later.
  if (step.tools.empty()) {
    const std::optional<ProcessState> tool = ReadState(std::to_string(group));
    step.since = tool ? tool->start : 0;
  }
  step.tools.push_back(group);
  // A stop that came while the tool was being started.
  if (step.signal != 0) PassOn(group, step.signal);
}

void PackageStep::Ended() {
  if (ended_) return;
  ended_ = true;
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  if (step.signal != 0) {
    // Stopped: what is left of the package finishes first, within the limit that the watching
    // thread keeps. The step stays active meanwhile, so a further signal goes to the group too.
    while (!step.run_ended && !PackageProcesses(step.since, step.tools).empty()) {
      step.changed.wait_for(lock, kGroupPoll);
    }
    // The watching thread ends the run: this one goes no further.
    if (step.run_ended) Halt(lock);
    EndRun(lock);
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
