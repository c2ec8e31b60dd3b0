// A verified download of a large file over loopback HTTPS from nginx, each side in a fresh
// process: ours is this program run with "--download_once", whose DownloadFile fetches the
// ".sha256" side file and the file, computing the SHA-256 while it writes the file; the yardstick
// is the shell pipeline `curl <side file>; curl <file> | tee <file> | openssl dgst -sha256`, which
// also hashes while it writes, its digest compared with the side file's.
// Both leave a verified file on disk (each side's earlier file is removed before its turn, outside
// the timing), and once per run both files are checked with sha256sum against the side file.
// DownloadFileOverCurlReadBack keeps the older yardstick for context: curl writes the file, then
// "openssl dgst -sha256" reads it back. Each alternates which side goes first; its counters are
// medians over the rounds: "ratio" (our wall time over curl's), "cpu_ratio" (user+system time of
// the processes, ours over curl's: on a loaded machine the steadier figure), "cpu_s_per_gib" and
// "curl_cpu_s_per_gib", "curl_mib_s" (MiB/s; ours is the bytes_per_second). The memory counters are
// the largest over the rounds, from our fresh process, which first fetches the small ".sha256" file
// over HTTPS as the installer fetches its versions file before a package: "rss_growth_kib" is the
// download's peak resident size minus the resident size just before it (the peak reset after the
// first request), "rss_anon_growth_kib" the private part alone (anonymous resident size, sampled at
// every percent of the download, over the same before), and "first_request_rss_growth_kib" the
// peak over both requests minus the resident size before the first, which adds the TLS, HTTP and
// digest code the first request pages in.
// DownloadFileInOneByteChunksOverCurl is the same race over an answer whose body comes in chunks of
// one byte each ("1\r\nX\r\n", six bytes on the wire for every byte of the file), from a small
// HTTPS server in this process (its CPU is nobody's side), of min(--size_mib, 60) MiB: every byte
// of it goes through the answer's reader on our side and through curl's chunk decoder on the
// other.
// Run: taskset -c 0-2 build/bench/download_bench [--size_mib=1024] --benchmark_filter=OverCurl
//        --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//        --benchmark_report_aggregates_only=true
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// What a row downloads: the server's base, the served file (with its ".sha256") and its size.
struct Source {
  std::string base;
  std::string served;
  std::int64_t bytes = 0;
};

// An HTTPS server on 127.0.0.1 with the test CA's certificate, one connection at a time: "/big.bin"
// as a chunked body of one-byte chunks, "/big.bin.sha256" whole, anything else 404.
class OneByteChunkServer {
 public:
  explicit OneByteChunkServer(std::string file) : file_(std::move(file)) {
    const testing::Certificates* certificates = testing::TestCertificates();
    context_ = ::SSL_CTX_new(::TLS_server_method());
    ::SSL_CTX_use_certificate_chain_file(context_, certificates->server_cert.c_str());
    ::SSL_CTX_use_PrivateKey_file(context_, certificates->server_key.c_str(), SSL_FILETYPE_PEM);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  static bool WriteAll(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = ::SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void Answer(SSL* ssl) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = ::SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t space = head.find(' ');
    const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    if (path == "/big.bin.sha256") {
      const std::string digest = testing::ReadFile(file_ + ".sha256");
      WriteAll(ssl, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(digest.size()) + "\r\n\r\n" + digest);
      return;
    }
    if (head.rfind("HEAD ", 0) == 0) {
      WriteAll(ssl, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      return;
    }
    if (path != "/big.bin") {
      WriteAll(ssl, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (!WriteAll(ssl,
                  "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n")) {
      return;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file_.c_str(), "rb"),
                                                       &std::fclose);
    std::string block(64 * 1024, '\0');
    std::string wire;
    for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), in.get())) > 0;) {
      wire.clear();
      for (std::size_t i = 0; i < n; ++i) {
        wire += "1\r\n";
        wire += block[i];
        wire += "\r\n";
      }
      if (!WriteAll(ssl, wire)) return;
    }
    WriteAll(ssl, "0\r\n\r\n");
  }

  void Serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SSL* ssl = ::SSL_new(context_);
      ::SSL_set_fd(ssl, fd);
      if (::SSL_accept(ssl) == 1) {
        Answer(ssl);
        ::SSL_shutdown(ssl);
      }
      ::SSL_free(ssl);
      ::close(fd);
    }
  }

  std::string file_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
};

// The one-byte-chunk row's file: the first min(--size_mib, 60) MiB of the served one.
struct ChunkedBench {
  ChunkedBench() : server(Shared().dir.Path() + "/chunked/big.bin") {
    const std::string folder = Shared().dir.Path() + "/chunked";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/big.bin";
    bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(g_size_mib, 60)) << 20;
    std::filesystem::copy_file(Shared().served, path);
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(bytes));
    std::string digest;
    testing::RunTool({testing::FindTool("sha256sum"), path}, &digest);
    testing::WriteFile(path + ".sha256", digest);
  }
  OneByteChunkServer server;
  std::int64_t bytes = 0;
};

Source NginxSource() { return {Shared().nginx.Base(), Shared().served, Bytes()}; }
Source OneByteChunkSource() {
  static ChunkedBench bench;
  return {bench.server.Base(), Shared().dir.Path() + "/chunked/big.bin", bench.bytes};
}

constexpr char kDownloadOnceFlag[] = "--download_once";

// A figure in KiB of /proc/self/status ("VmRSS:", "VmHWM:", "RssAnon:"); 0 when it is missing.
long StatusKib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

// The child's side: one verified download into `target`. On standard output, in KiB: the growth
// of the peak resident size and of the anonymous resident size over the download, measured after
// one small HTTPS request on the same manager (as the installer fetches its versions file before
// any package), with the peak reset after it; then the peak's growth over the same download
// counted from before that first request, which adds the TLS and HTTP code it pages in. Exit code
// 0 when both requests succeeded.
int DownloadOnceInThisProcess(const std::string& base, const std::string& target) {
  DownloadManager manager;
  const long firstRss = StatusKib("VmRSS:");
  if (!manager.DownloadFile(Wide(base), L"/big.bin.sha256", Wide(target + ".first"), {}, nullptr,
                            quor::shared::setup::web::kSmallDocument)) {
    return 1;
  }
  std::filesystem::remove(target + ".first");
  const long firstPeak = StatusKib("VmHWM:");
  // "5" resets the peak resident size to the present one.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rss = StatusKib("VmRSS:");
  const long anon = StatusKib("RssAnon:");
  long anonPeak = anon;
  const quor::shared::setup::web::DownloadProgress progress = [&](const std::string&, std::uint64_t,
                                                                  std::uint64_t) {
    anonPeak = std::max(anonPeak, StatusKib("RssAnon:"));
    return true;
  };
  if (!manager.DownloadFile(Wide(base), L"/big.bin", Wide(target), {}, &progress,
                            quor::shared::setup::web::kVerifyHash)) {
    return 1;
  }
  const long peak = StatusKib("VmHWM:");
  std::printf("%ld %ld %ld\n", peak - rss, anonPeak - anon, std::max(peak, firstPeak) - firstRss);
  return 0;
}

// User and system seconds of the children waited for so far.
double ChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One side's turn: wall seconds (negative when it failed) and the CPU seconds of its processes.
template <class Side>
std::pair<double, double> Turn(Side& side) {
  const double cpu = ChildrenCpuSeconds();
  const double wall = quor::bench::TimeCall(side);
  return {wall, ChildrenCpuSeconds() - cpu};
}

// The yardstick's two ways: streaming through tee into openssl, or writing, then reading back.
enum class Yardstick { kStreaming, kReadBack };

// True when the file's SHA-256, by sha256sum, is the published one.
bool MatchesPublished(const std::string& file, const std::string& published) {
  const std::string digest = testing::ToolDigest("sha256sum", file);
  return digest.size() == 64 && published.compare(0, 64, digest) == 0;
}

void OverCurl(benchmark::State& state, Yardstick kind, const Source& source) {
  Bench& bench = Shared();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string own = bench.dir.Path() + "/own.bin";
  const std::string theirs = bench.dir.Path() + "/curl.bin";
  const std::string url = source.base + "/big.bin";
  const std::string curl = testing::FindTool("curl");
  const std::string openssl = testing::FindTool("openssl");
  const std::string bash = testing::FindTool("bash");
  const std::string tee = testing::FindTool("tee");
  const std::string ca = testing::TestCertificates()->ca;
  long rssGrowth = 0;
  long anonGrowth = 0;
  long firstGrowth = 0;
  const auto ours = [&] {
    std::string output;
    if (testing::RunTool({self, kDownloadOnceFlag, source.base, own}, &output) != 0) {
      return false;
    }
    char* rest = nullptr;
    rssGrowth = std::max(rssGrowth, std::strtol(output.c_str(), &rest, 10));
    anonGrowth = std::max(anonGrowth, std::strtol(rest, &rest, 10));
    firstGrowth = std::max(firstGrowth, std::strtol(rest, nullptr, 10));
    return true;
  };
  const auto yardstick = [&] {
    std::string digest;
    if (kind == Yardstick::kStreaming) {
      // Arguments after the script are $0.. so that no path is ever parsed by the shell.
      if (testing::RunTool({bash, "-c",
                            "set -o pipefail; \"$1\" -s --fail --cacert \"$3\" -o \"$5.sha256\" "
                            "\"$4.sha256\" && \"$1\" -s --fail --cacert \"$3\" \"$4\" | "
                            "\"$6\" \"$5\" | \"$2\" dgst -sha256 -r",
                            "yardstick", curl, openssl, ca, url, theirs, tee},
                           &digest) != 0) {
        return false;
      }
    } else if (testing::RunTool({curl, "-s", "--fail", "--cacert", ca, "-o", theirs, url, "-o",
                                 theirs + ".sha256", url + ".sha256"}) != 0 ||
               testing::RunTool({openssl, "dgst", "-sha256", "-r", theirs}, &digest) != 0) {
      return false;
    }
    const std::string published = testing::ReadFile(theirs + ".sha256");
    return digest.size() >= 64 && published.compare(0, 64, digest, 0, 64) == 0;
  };
  std::vector<double> ratios;
  std::vector<double> cpuRatios;
  std::vector<double> cpuOurs;
  std::vector<double> cpuTheirs;
  std::vector<double> speedTheirs;
  bool oursFirst = false;
  for (auto _ : state) {
    std::filesystem::remove(own);
    std::filesystem::remove(theirs);
    std::pair<double, double> mine;
    std::pair<double, double> other;
    if (oursFirst) {
      mine = Turn(ours);
      other = Turn(yardstick);
    } else {
      other = Turn(yardstick);
      mine = Turn(ours);
    }
    oursFirst = !oursFirst;
    if (mine.first <= 0 || other.first <= 0) {
      state.SkipWithError(mine.first <= 0 ? "our download failed" : "curl's download failed");
      break;
    }
    if (ratios.empty()) {
      // Once per run: both files are the published one.
      const std::string published = testing::ReadFile(source.served + ".sha256");
      if (!MatchesPublished(own, published) || !MatchesPublished(theirs, published)) {
        state.SkipWithError(MatchesPublished(own, published) ? "curl's file differs"
                                                             : "our file differs");
        break;
      }
    }
    state.SetIterationTime(mine.first);
    const double gib = static_cast<double>(source.bytes) / (1 << 30);
    ratios.push_back(mine.first / other.first);
    cpuRatios.push_back(mine.second / other.second);
    cpuOurs.push_back(mine.second / gib);
    cpuTheirs.push_back(other.second / gib);
    speedTheirs.push_back(static_cast<double>(source.bytes) / (1 << 20) / other.first);
  }
  state.counters["ratio"] = quor::bench::Median(ratios);
  state.counters["cpu_ratio"] = quor::bench::Median(cpuRatios);
  state.counters["cpu_s_per_gib"] = quor::bench::Median(cpuOurs);
  state.counters["curl_cpu_s_per_gib"] = quor::bench::Median(cpuTheirs);
  state.counters["curl_mib_s"] = quor::bench::Median(speedTheirs);
  state.counters["rss_growth_kib"] = static_cast<double>(rssGrowth);
  state.counters["rss_anon_growth_kib"] = static_cast<double>(anonGrowth);
  state.counters["first_request_rss_growth_kib"] = static_cast<double>(firstGrowth);
  state.SetBytesProcessed(state.iterations() * source.bytes);
}

void DownloadFileOverCurl(benchmark::State& state) {
  OverCurl(state, Yardstick::kStreaming, NginxSource());
}
void DownloadFileOverCurlReadBack(benchmark::State& state) {
  OverCurl(state, Yardstick::kReadBack, NginxSource());
}
void DownloadFileInOneByteChunksOverCurl(benchmark::State& state) {
  OverCurl(state, Yardstick::kStreaming, OneByteChunkSource());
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

// Two rounds per repetition: curl goes first in one and second in the other.
BENCHMARK(DownloadFileOverCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(DownloadFileOverCurlReadBack)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK(DownloadFileInOneByteChunksOverCurl)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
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
