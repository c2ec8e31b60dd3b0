// A verified download of a large file over loopback HTTPS from nginx: DownloadFile (SHA-256
// computed while the file is written, checked against the ".sha256" side file) against the curl
// program on the same server and file; and the read-back digest against sha256sum.
// Run: build/bench/download_bench [--size_mib=1024] --benchmark_repetitions=9
//        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// The RSS counter is the growth of the process's peak resident size over the downloads.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "installer/stages/download_manager.h"
#include "installer/stages/file_digest.h"
#include "rpc/tests/support/test_servers.h"
#include "bench/sized_bench_main.h"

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

long PeakRssKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void DownloadFileVerified(benchmark::State& state) {
  Bench& bench = Shared();
  const std::string target = bench.dir.Path() + "/own.bin";
  DownloadManager manager;
  const long before = PeakRssKib();
  for (auto _ : state) {
    std::filesystem::remove(target);
    const bool ok = manager.DownloadFile(Wide(bench.nginx.Base()), L"/big.bin", Wide(target), {},
                                         nullptr, quor::shared::setup::web::kVerifyHash);
    if (!ok) state.SkipWithError("download failed");
  }
  state.counters["rss_growth_kib"] = static_cast<double>(PeakRssKib() - before);
  state.SetBytesProcessed(state.iterations() * Bytes());
}

void CurlProgram(benchmark::State& state) {
  Bench& bench = Shared();
  const std::string target = bench.dir.Path() + "/curl.bin";
  const std::string ca = testing::TestCertificates()->ca;
  const std::string curl = testing::FindTool("curl");
  for (auto _ : state) {
    std::filesystem::remove(target);
    if (testing::RunTool(
            {curl, "-s", "--cacert", ca, "-o", target, bench.nginx.Base() + "/big.bin"}) != 0) {
      state.SkipWithError("curl failed");
    }
  }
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
BENCHMARK(DigestReadBack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Sha256sumProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return RunSizedBenchmarks(argc, argv, "--size_mib=", g_size_mib, [] { Shared(); });  // the server and the file first
}
