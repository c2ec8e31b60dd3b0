// Log lines per second into a file: the platform's file pipeline against spdlog's synchronous
// file logger writing lines of the same columns and width (time, process and thread ids, memory,
// level, text), on 1 and 8 threads. Neither side asks the system for its process id per line:
// spdlog's pattern holds it as fixed text instead of %P, as the platform's line takes it from the
// global context once. BM_QuorFileLogOverSpdlog writes batches on both in turns (ratio counter).
// Run build*/bench/log_bench.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <string>

#include "bench/scratch_directory.h"
#include "bench/yardstick_ratio.h"
#include "core/config/config.h"
#include "core/log/log.h"
#include "core/runtime/process_info.h"

namespace {

// Removed with the gigabytes written into it when the run ends.
const std::string& BenchDirectory() {
  static const quor::bench::ScratchDirectory directory("quor-log-bench");
  static const std::string path = directory.Ready() ? directory.Path() : "/tmp";
  return path;
}

void SetUpQuorLog() {
  static const bool done = [] {
    quor::Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных",
                                 std::wstring(BenchDirectory().begin(), BenchDirectory().end()),
                                 quor::ConfigLayer::Runtime);
    quor::Config::Instance().Set(L"Ядро.Логирование.Уровень", L"стандартный",
                                 quor::ConfigLayer::Runtime);
    quor::log::ReconfigurePipeline();
    return true;
  }();
  (void)done;
}

void BM_QuorFileLog(benchmark::State& state) {
  SetUpQuorLog();
  const std::wstring item = L"installer.msi";
  int i = 0;
  for (auto _ : state) {
    quor::log::Log(2, L"Downloaded part %1% of %2%", ++i, item);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuorFileLog)->Threads(1)->Threads(8)->UseRealTime();

void BM_QuorDisabledLevel(benchmark::State& state) {
  SetUpQuorLog();
  const std::wstring item = L"installer.msi";
  int i = 0;
  for (auto _ : state) {
    quor::log::Log(4, L"Downloaded part %1% of %2%", ++i, item);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuorDisabledLevel)->Threads(1)->UseRealTime();

std::shared_ptr<spdlog::logger> SpdLogger() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto made = spdlog::basic_logger_mt("bench", BenchDirectory() + "/spdlog.log", true);
    // The process id and the memory column are fixed text, as the platform's line takes its
    // process id from the global context once: spdlog's %P would call getpid() per line.
    made->set_pattern("%H:%M:%S.%e\t[" + std::to_string(quor::GetPid()) + "][%t]\t" +
                      std::to_string(quor::GetResidentMemory()) + "\t%l\t%v");
    return made;
  }();
  return logger;
}

void BM_SpdlogFileLog(benchmark::State& state) {
  auto logger = SpdLogger();
  const std::string item = "installer.msi";
  int i = 0;
  for (auto _ : state) {
    logger->info("Downloaded part {} of {}", ++i, item);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogFileLog)->Threads(1)->Threads(8)->UseRealTime();

// Records per timed call of the side-by-side benchmark.
constexpr int kBatch = 1000;

void BM_QuorFileLogOverSpdlog(benchmark::State& state) {
  SetUpQuorLog();
  auto logger = SpdLogger();
  const std::wstring item = L"installer.msi";
  const std::string narrow_item = "installer.msi";
  int i = 0;
  quor::bench::MeasureAgainstYardstick(
      state,
      [&] {
        for (int k = 0; k < kBatch; ++k)
          quor::log::Log(2, L"Downloaded part %1% of %2%", ++i, item);
      },
      [&] {
        for (int k = 0; k < kBatch; ++k) logger->info("Downloaded part {} of {}", ++i, narrow_item);
      });
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_QuorFileLogOverSpdlog)->UseManualTime();

}  // namespace
