// A large file from a local HTTP server (python3 -m http.server over a sparse file) through the
// SOCKS5 server danted: curl through the HTTP-to-SOCKS5 bridge (CONNECT, then the tunnel) against
// the yardstick, curl speaking SOCKS5 to danted itself; the bridge copying through its own buffer
// instead of splicing, and curl straight to the server, are beside them.
// Run: build/bench/socks5_bridge_bench [--size_mib=1024] --benchmark_repetitions=9
//        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_settings/http_to_socks5_proxy.h"
#include "rpc/tests/support/test_servers.h"
#include "bench/sized_bench_main.h"

namespace {

namespace testing = quor::shared::setup::web::testing;

std::uint64_t g_size_mib = 1024;

std::int64_t Bytes() { return static_cast<std::int64_t>(g_size_mib) << 20; }

struct Bench {
  Bench() {
    const std::string file = dir.Path() + "/big.bin";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, Bytes()) != 0) std::abort();
    ::close(fd);
    http_port = testing::FreePort();
    http = testing::ChildProcess({testing::FindTool("python3"), "-m", "http.server",
                                  std::to_string(http_port), "--bind", "127.0.0.1", "--directory",
                                  dir.Path()},
                                 dir.Path() + "/http.log");
    if (!testing::WaitForPort(http_port, http, std::chrono::seconds(30))) std::abort();
    if (!danted.Started()) std::abort();
    const std::wstring socks = L"socks5://127.0.0.1:" + std::to_wstring(danted.Port());
    bridge = std::make_unique<quor::shared::HttpToSocks5Proxy>(socks);
    quor::shared::BridgeOptions buffered;
    buffered.splice = false;
    buffered_bridge = std::make_unique<quor::shared::HttpToSocks5Proxy>(socks, std::nullopt,
                                                                        std::nullopt, buffered);
    url = "http://127.0.0.1:" + std::to_string(http_port) + "/big.bin";
  }
  testing::TempDir dir;
  int http_port = 0;
  testing::ChildProcess http;
  testing::Danted danted;
  std::unique_ptr<quor::shared::HttpToSocks5Proxy> bridge;
  // The same, copying through its own buffer.
  std::unique_ptr<quor::shared::HttpToSocks5Proxy> buffered_bridge;
  std::string url;
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

void Fetch(benchmark::State& state, const std::vector<std::string>& proxy) {
  Bench& bench = Shared();
  std::vector<std::string> argv = {testing::FindTool("curl"), "-sS", "--fail", "--noproxy", "",
                                   "-o", "/dev/null"};
  argv.insert(argv.end(), proxy.begin(), proxy.end());
  argv.push_back(bench.url);
  for (auto _ : state) {
    if (testing::RunTool(argv) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * Bytes());
}

void FetchThrough(benchmark::State& state, const quor::shared::HttpToSocks5Proxy& bridge) {
  Fetch(state, {"-p", "-x", bridge.GetHttpServerUrl(), "--proxy-user",
                quor::shared::HttpToSocks5Proxy::ClientLogin() + ":" + bridge.ClientToken()});
}

void CurlThroughBridge(benchmark::State& state) { FetchThrough(state, *Shared().bridge); }

// The tunnel copying through the process's buffer, as it does when no pipe can be made.
void CurlThroughBridgeWithoutSplice(benchmark::State& state) {
  FetchThrough(state, *Shared().buffered_bridge);
}

void CurlSocks5ToDanted(benchmark::State& state) {
  Fetch(state, {"-x", "socks5://127.0.0.1:" + std::to_string(Shared().danted.Port())});
}

void CurlDirect(benchmark::State& state) { Fetch(state, {}); }

BENCHMARK(CurlThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CurlThroughBridgeWithoutSplice)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(CurlSocks5ToDanted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(CurlDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return RunSizedBenchmarks(argc, argv, "--size_mib=", g_size_mib, [] { Shared(); });  // the servers and the file first
}
