// One pass of a stop's search for the package's processes while it waits: the run's tree walked
// down the kernel's lists of children, against the yardstick of the same tree made from every
// process's stat line (what the search did on every pass before, and still does where the kernel
// keeps no lists). A tree of a package tool with eight children sleeps under the benchmark, with
// what the run adopted outside its session: the package's setsid child, and a browser an opener
// left (whose environment each pass reads for the opener's mark); items are passes. The counter
// "same_package" is 1 when both found the same package processes, the browser not among them. A
// stop makes one pass at once, then after 20, 40, ... and at most every 320 ms: the share of a core
// a wait costs is the pass's time over 320 ms.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appcore/deploy/detail/process_tree.h"
#include "core/runtime/child_process.h"
#include "core/text/encoding.h"

namespace {

using quor::remotehelper::detail::ProcessState;

// A sleep in a session of its own whose parent has ended, so that the run adopts it; its pid.
// `environment` is its whole environment (empty: this process's).
int LeaveSetsidSleep(std::vector<std::wstring> environment) {
  quor::Process shell = quor::Process::Start(
      quor::ProcessStartOptions(L"/bin/sh",
                                {L"-c", L"setsid sh -c 'echo $$; exec sleep 600 >/dev/null' &"})
          .SetEnvironment(std::move(environment)));
  int pid = 0;
  shell.StdOut() >> pid;
  shell.Wait();
  return pid;
}

// A tool in a session of its own with eight sleeping children, as a package's run has, and what
// the run adopted outside its session: the package's setsid child and an opener's browser; ended
// with the benchmark.
struct PackageUnderWay {
  PackageUnderWay()
      : subreaper(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0),
        tool(quor::Process::Start(
            quor::ProcessStartOptions(
                L"/bin/sh", {L"-c", L"for i in 1 2 3 4 5 6 7 8; do sleep 600 & done; wait"})
                .SetFlags(0)
                .SetNewSession(true))),
        escaped(LeaveSetsidSleep({})),
        browser(
            LeaveSetsidSleep({quor::PathBytesToWide(quor::remotehelper::detail::OpenerMark())})) {
    // The children are there, and both sleeps adopted, once the tree shows them.
    while (Pids(quor::remotehelper::detail::Descendants(::getpid())).size() < 11) ::usleep(1000);
  }
  // The run reaps what it adopted, so that no zombie of this tree counts in the next one's.
  ~PackageUnderWay() {
    ::kill(-tool.Pid(), SIGKILL);
    ::kill(escaped, SIGKILL);
    ::kill(browser, SIGKILL);
    for (std::vector<ProcessState> left;
         !(left = quor::remotehelper::detail::Descendants(::getpid())).empty(); ::usleep(1000)) {
      for (const ProcessState& process : left) quor::ReapIfAdopted(process.pid);
    }
  }

  // The package's processes: the tool's tree and its setsid child, not the browser.
  bool Right(const std::vector<int>& found) const {
    return found.size() == 10 && std::count(found.begin(), found.end(), escaped) == 1 &&
           std::count(found.begin(), found.end(), browser) == 0;
  }

  static std::vector<int> Pids(const std::vector<ProcessState>& processes) {
    std::vector<int> pids;
    for (const ProcessState& process : processes) pids.push_back(process.pid);
    return pids;
  }

  std::vector<int> Package(const std::vector<ProcessState>& descendants) const {
    return Pids(quor::remotehelper::detail::PackageTree(descendants, 0, {tool.Pid()}));
  }

  bool subreaper;
  quor::Process tool;
  int escaped;
  int browser;
};

void BM_StopSearchByChildLists(benchmark::State& state) {
  PackageUnderWay package;
  const std::vector<int> yardstick =
      package.Package(quor::remotehelper::detail::DescendantsByScan(::getpid()));
  std::vector<int> found;
  for (auto _ : state) {
    found = package.Package(quor::remotehelper::detail::Descendants(::getpid()));
    benchmark::DoNotOptimize(found);
  }
  state.counters["same_package"] = found == yardstick && package.Right(found) ? 1 : 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StopSearchByChildLists)->Unit(benchmark::kMicrosecond);

void BM_YardstickStopSearchByWholeScan(benchmark::State& state) {
  PackageUnderWay package;
  std::vector<int> found;
  for (auto _ : state) {
    found = package.Package(quor::remotehelper::detail::DescendantsByScan(::getpid()));
    benchmark::DoNotOptimize(found);
  }
  state.counters["same_package"] = package.Right(found) ? 1 : 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YardstickStopSearchByWholeScan)->Unit(benchmark::kMicrosecond);

}  // namespace
