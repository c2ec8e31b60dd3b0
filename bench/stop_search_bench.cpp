// One pass of a stop's search for the package's processes while it waits: the run's tree walked
// down the kernel's lists of children, against the yardstick of the same tree made from every
// process's stat line (what the search did on every pass before, and still does where the kernel
// keeps no lists). A tree of a package tool with eight children sleeps under the benchmark; items
// are passes. The counter "same_package" is 1 when both found the same package processes. A stop
// makes one pass at once, then after 20, 40, ... and at most every 320 ms: the share of a core a
// wait costs is the pass's time over 320 ms.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appcore/deploy/detail/process_tree.h"
#include "core/runtime/child_process.h"

namespace {

using quor::remotehelper::detail::ProcessState;

// A tool in a session of its own with eight sleeping children, as a package's run has; ended
// with the benchmark.
struct PackageUnderWay {
  PackageUnderWay()
      : tool(quor::Process::Start(
            quor::ProcessStartOptions(
                L"/bin/sh", {L"-c", L"for i in 1 2 3 4 5 6 7 8; do sleep 600 & done; wait"})
                .SetFlags(0)
                .SetNewSession(true))) {
    // The children are there once the tree shows them.
    while (Pids(quor::remotehelper::detail::Descendants(::getpid())).size() < 9) ::usleep(1000);
  }
  ~PackageUnderWay() { ::kill(-tool.Pid(), SIGKILL); }

  static std::vector<int> Pids(const std::vector<ProcessState>& processes) {
    std::vector<int> pids;
    for (const ProcessState& process : processes) pids.push_back(process.pid);
    return pids;
  }

  std::vector<int> Package(const std::vector<ProcessState>& descendants) const {
    return Pids(quor::remotehelper::detail::PackageTree(descendants, 0, {tool.Pid()}));
  }

  quor::Process tool;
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
  state.counters["same_package"] = found == yardstick && found.size() == 9 ? 1 : 0;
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
  state.counters["same_package"] = found.size() == 9 ? 1 : 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YardstickStopSearchByWholeScan)->Unit(benchmark::kMicrosecond);

}  // namespace
