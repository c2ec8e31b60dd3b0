// Stop signals: logged, passed on to a running package tool's process group, and turned into the
// run's end once nothing of the package runs any more.
#include "appcore/deploy/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "appcore/framework/generic_log.h"
#include "core/runtime/quick_exit.h"
#include "core/runtime/signals_manager.h"

namespace quor::remotehelper {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::LogFormatted;

constexpr char kScope[] = "StopOnSignals";
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How often the end of a package's process group is looked for: the kernel tells no one when a
// group it does not reap has gone.
constexpr std::chrono::milliseconds kGroupPoll{20};

void ExitProcess(int code) { QuickExit(code); }

std::atomic<testing::StopExit> g_exit{&ExitProcess};

// The package steps under way (a step may hold a shorter one, as rpm's run holds the making of
// its database), the group of the tool running now, and the first stop signal that came.
struct Step {
  std::mutex mutex;
  int depth = 0;
  int group = 0;
  int signal = 0;
};

Step& TheStep() {
  static Step* const step = new Step;  // the signal thread may use it while the process ends
  return *step;
}

bool GroupRuns(int group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

void OnStopSignal(int signal) {
  LogFormatted(GenericLogLevel::kInfo, kScope, L"stopped by signal %1%", signal);
  Step& step = TheStep();
  {
    std::lock_guard lock(step.mutex);
    if (step.depth > 0) {
      if (step.signal == 0) step.signal = signal;
      // Every stop signal is passed on, so a second Ctrl-C reaches the package too.
      if (step.group > 0) ::kill(-step.group, signal);
      return;
    }
  }
  g_exit.load()(128 + signal);
}

}  // namespace

void StopOnSignals() {
  static const bool installed = [] {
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

PackageStep::PackageStep() {
  Step& step = TheStep();
  std::lock_guard lock(step.mutex);
  ++step.depth;
  step.group = 0;
}

PackageStep::~PackageStep() { Ended(); }

void PackageStep::Started(int group) {
  Step& step = TheStep();
  std::lock_guard lock(step.mutex);
  step.group = group;
  // A stop that came while the tool was being started.
  if (step.signal != 0 && group > 0) ::kill(-group, step.signal);
}

void PackageStep::Ended() {
  if (ended_) return;
  ended_ = true;
  Step& step = TheStep();
  std::unique_lock lock(step.mutex);
  const int group = step.group;
  if (step.signal == 0) {
    --step.depth;
    step.group = 0;
    return;
  }
  // Stopped: what is left of the package finishes first. The step stays active meanwhile, so a
  // further signal goes to the group as well.
  lock.unlock();
  if (group > 0) {
    LogFormatted(GenericLogLevel::kInfo, kScope, L"waiting for the package's process group %1%",
                 group);
    while (GroupRuns(group)) std::this_thread::sleep_for(kGroupPoll);
  }
  lock.lock();
  const int signal = step.signal;
  --step.depth;
  step.group = 0;
  if (step.depth == 0) step.signal = 0;
  lock.unlock();
  g_exit.load()(128 + signal);
}

namespace testing {

void SetStopExit(StopExit exit) { g_exit = exit != nullptr ? exit : &ExitProcess; }

}  // namespace testing

}  // namespace quor::remotehelper
