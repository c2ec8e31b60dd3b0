// A verified download of a large file over loopback HTTPS from nginx: DownloadFile (SHA-256
// computed while the file is written, checked against the ".sha256" side file) against the curl
// program fetching the same file from the same server into a file of its own; and the read-back
// digest against sha256sum.
// DownloadFileOverCurl runs both in turns (ratio counter); each repetition times two rounds, one
// with curl first and one with the platform first, so neither always follows the other's disk
// writes. The memory figures come from a fresh process per download: the benchmark starts itself
// with "--download_once", which downloads the file once and prints how far its peak resident size
// grew, so no earlier step of this process (writing the file, starting nginx) has raised the peak
// before: "rss_growth_cold_kib" from a process that has made no request yet (so it also counts
// the TLS and HTTP code paged in by the first request), "rss_growth_kib" over the download after
// one HEAD request to the same server has paged that code in (the buffers the download holds).
// Run: build/bench/download_bench [--size_mib=1024] --benchmark_repetitions=5
//        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sized_bench_main.h"
#include "bench/yardstick_ratio.h"
#include "installer/stages/download_manager.h"
#include "installer/stages/file_digest.h"
#include "rpc/tests/support/test_servers.h"

namespace {

namespace testing = quor::shared::setup::web::testing;
using quor::shared::setup::web::DownloadManager;

std::uint64_t g_size_mib = 1024;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

struct Bench {
  Bench() : nginx() {
    std::string block(1 << 20, '\0');
    const std::string path = nginx.Root() + "/big.bin";
    {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"),
                                                          &std::fclose);
      for (std::size_t i = 0; i < g_size_mib; ++i) {
        block = testing::MakeBytes(block.size(), static_cast<std::uint32_t>(i));
        std::fwrite(block.data(), 1, block.size(), out.get());
      }
    }
    std::string digest;
    testing::RunTool({testing::FindTool("sha256sum"), path}, &digest);
    testing::WriteFile(path + ".sha256", digest);
    served = path;
  }
  testing::TempDir dir;
  testing::Nginx nginx;
  std::string served;
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

std::int64_t Bytes() { return static_cast<std::int64_t>(g_size_mib) << 20; }

constexpr char kDownloadOnceFlag[] = "--download_once";

// The process's peak resident size in KiB (VmHWM), 0 when /proc does not tell.
long PeakRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

bool DownloadOnce(DownloadManager& manager, const std::string& base, const std::string& target) {
  std::filesystem::remove(target);
  return manager.DownloadFile(Wide(base), L"/big.bin", Wide(target), {}, nullptr,
                              quor::shared::setup::web::kVerifyHash);
}

bool CurlOnce(const std::string& base, const std::string& target) {
  static const std::string curl = testing::FindTool("curl");
  std::filesystem::remove(target);
  return testing::RunTool({curl, "-s", "--cacert", testing::TestCertificates()->ca, "-o", target,
                           base + "/big.bin"}) == 0;
}

// The child's side of the memory figures: a HEAD request, then one verified download; on standard
// output the growth of the peak resident size in KiB over the download, then over both. Exit code
// 0 when both succeeded.
int DownloadOnceInThisProcess(const std::string& base, const std::string& target) {
  DownloadManager manager;
  const long cold = PeakRssKib();
  if (!manager.ContentLength(Wide(base), L"/big.bin")) return 1;
  const long warm = PeakRssKib();
  if (!DownloadOnce(manager, base, target)) return 1;
  const long peak = PeakRssKib();
  std::printf("%ld %ld\n", peak - warm, peak - cold);
  return 0;
}

void DownloadFileVerified(benchmark::State& state) {
  Bench& bench = Shared();
  const std::string target = bench.dir.Path() + "/own.bin";
  DownloadManager manager;
  for (auto _ : state) {
    if (!DownloadOnce(manager, bench.nginx.Base(), target)) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * Bytes());
}

void CurlProgram(benchmark::State& state) {
  Bench& bench = Shared();
  const std::string target = bench.dir.Path() + "/curl.bin";
  for (auto _ : state) {
    if (!CurlOnce(bench.nginx.Base(), target)) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * Bytes());
}

// The platform's download and curl's in turns; the time is the platform's. Two iterations: the
// yardstick goes first in one and second in the other.
void DownloadFileOverCurl(benchmark::State& state) {
  Bench& bench = Shared();
  const std::string own = bench.dir.Path() + "/own.bin";
  const std::string theirs = bench.dir.Path() + "/curl.bin";
  DownloadManager manager;
  quor::bench::MeasureAgainstYardstick(
      state, [&] { return DownloadOnce(manager, bench.nginx.Base(), own); },
      [&] { return CurlOnce(bench.nginx.Base(), theirs); });
  state.SetBytesProcessed(state.iterations() * Bytes());
}

// Each iteration downloads in a fresh process of this program; the counters are the largest
// growths of the child's peak resident size (see the top of this file).
void DownloadFileVerifiedMemory(benchmark::State& state) {
  Bench& bench = Shared();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string target = bench.dir.Path() + "/fresh.bin";
  long growth = 0;
  long cold = 0;
  for (auto _ : state) {
    std::string output;
    if (testing::RunTool({self, kDownloadOnceFlag, bench.nginx.Base(), target}, &output) != 0) {
      state.SkipWithError("the download in a fresh process failed");
      break;
    }
    char* rest = nullptr;
    growth = std::max(growth, std::strtol(output.c_str(), &rest, 10));
    cold = std::max(cold, std::strtol(rest, nullptr, 10));
  }
  state.counters["rss_growth_kib"] = static_cast<double>(growth);
  state.counters["rss_growth_cold_kib"] = static_cast<double>(cold);
  state.SetBytesProcessed(state.iterations() * Bytes());
}

void DigestReadBack(benchmark::State& state) {
  Bench& bench = Shared();
  for (auto _ : state) {
    std::string hex;
    quor::shared::setup::web::DigestFile(bench.served, quor::shared::setup::web::HashType::SHA256,
                                         hex);
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(state.iterations() * Bytes());
}

void Sha256sumProgram(benchmark::State& state) {
  Bench& bench = Shared();
  const std::string tool = testing::FindTool("sha256sum");
  for (auto _ : state) {
    std::string output;
    testing::RunTool({tool, bench.served}, &output);
    benchmark::DoNotOptimize(output);
  }
  state.SetBytesProcessed(state.iterations() * Bytes());
}

BENCHMARK(DownloadFileVerified)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(DownloadFileOverCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(DownloadFileVerifiedMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(DigestReadBack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Sha256sumProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == kDownloadOnceFlag) {
    return DownloadOnceInThisProcess(argv[2], argv[3]);
  }
  return RunSizedBenchmarks(argc, argv, "--size_mib=", g_size_mib,
                            [] { Shared(); });  // the server and the file first
}
