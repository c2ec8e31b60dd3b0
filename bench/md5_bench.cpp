// MD5 of a 1 GiB file: the platform's own digest against OpenSSL's MD5 and the md5sum program.
// Run build/bench/md5_bench; the file is made once in the temporary directory and removed after.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scratch_directory.h"
#include "core/runtime/mapped_file.h"
#include "core/runtime/text_digest.h"
#include "core/text/encoding.h"

namespace {

// 1,073,741,824 bytes. Keep it a multiple of the 1 MiB block below: the file is written in whole
// blocks, and the throughput figures use this constant.
constexpr std::size_t kFileSize = std::size_t{1} << 30;

// Writes the file on the first call and then only returns its path. The process id in the name
// keeps parallel runs apart.
const std::string& BenchFile() {
  static const std::string path = [] {
    std::string file =
        quor::bench::ScratchRoot() + "/quor_md5_bench_" + std::to_string(::getpid()) + ".bin";
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint32_t x = 12345;
    for (std::size_t written = 0; written < kFileSize; written += block.size()) {
      // Each byte is the top eight bits of a 32-bit state that carries over between blocks, so the
      // content is the same in every run.
      for (char& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      out.write(block.data(), std::streamsize(block.size()));
    }
    // The stream closes as the lambda returns, so all data is flushed before a benchmark opens the
    // file.
    return file;
  }();
  return path;
}

void RemoveBenchFile() { std::remove(BenchFile().c_str()); }

void Md5Own(benchmark::State& state) {
  const quor::MappedFileChunk chunk(quor::FromUtf8(BenchFile()));
  for (auto _ : state) benchmark::DoNotOptimize(quor::Md5Hex(chunk.Data(), chunk.Size()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileSize));
}

void Md5OpenSsl(benchmark::State& state) {
  const quor::MappedFileChunk chunk(quor::FromUtf8(BenchFile()));
  for (auto _ : state) {
    // Room for the largest OpenSSL digest; MD5 fills 16 bytes.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(chunk.Data(), chunk.Size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileSize));
}

// Each pass also pays for starting a shell and the program, and for reading the file.
void Md5sumProgram(benchmark::State& state) {
  const std::string command = "md5sum '" + BenchFile() + "' > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileSize));
}

BENCHMARK(Md5Own)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Md5OpenSsl)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed here because the child's work does not count as this process's CPU time.
BENCHMARK(Md5sumProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Cleanup {
  ~Cleanup() { RemoveBenchFile(); }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Declared after the argument check, so a mistyped option exits without creating the file.
  Cleanup cleanup;
  BenchFile();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
