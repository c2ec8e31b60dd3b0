// The install output pump: a child printing 1,000,000 short lines ("seq 1 1000000") pumped by
// LogProcess into the install log with a line callback, against the yardstick of the same child
// writing them straight into a file through its shell. Both run as children; items are lines.
// The counter "every_line_logged" is 1 when the log held each line, in order, as a record and the
// callback saw each one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "appcore/deploy/log_process.h"
#include "bench/scratch_directory.h"
#include "core/runtime/child_process.h"

namespace {

constexpr int kLines = 1'000'000;

// Whether the log holds the records of 1..kLines on standard output, in order.
bool EveryLineLogged(const std::string& log) {
  std::ifstream in(log);
  int expected = 1;
  for (std::string record; std::getline(in, record); ++expected) {
    const std::size_t at = record.find("] o: ");
    if (at == std::string::npos ||
        record.compare(at + 5, std::string::npos, std::to_string(expected)) != 0) {
      return false;
    }
  }
  return expected == kLines + 1;
}

void BM_LogProcessSeqLines(benchmark::State& state) {
  const quor::bench::ScratchDirectory folder("quor-deploy-bench");
  const std::string log = folder.File("install.log");
  bool all_logged = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(log);
    state.ResumeTiming();
    int calls = 0;
    quor::Process child = quor::Process::Start(L"/usr/bin/seq", {L"1", std::to_wstring(kLines)},
                                               quor::ProcessStartOptions::kPipeStreams);
    quor::remotehelper::LogProcess(child, std::filesystem::path(log),
                                   [&calls](int, const std::wstring&) { ++calls; });
    if (!child.Wait() || child.ExitCode() != 0) state.SkipWithError("seq failed");
    state.PauseTiming();
    all_logged = all_logged && calls == kLines && EveryLineLogged(log);
    state.ResumeTiming();
  }
  state.counters["every_line_logged"] = all_logged ? 1 : 0;
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_LogProcessSeqLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YardstickSeqToFile(benchmark::State& state) {
  const quor::bench::ScratchDirectory folder("quor-deploy-bench");
  const std::string file = folder.File("seq.txt");
  const std::wstring command =
      L"seq 1 " + std::to_wstring(kLines) + L" > " + std::wstring(file.begin(), file.end());
  for (auto _ : state) {
    quor::Process child = quor::Process::StartShell(command, {}, 0);
    if (!child.Wait() || child.ExitCode() != 0) state.SkipWithError("seq failed");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_YardstickSeqToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
