// The main function of benchmarks over large files whose size in MiB the command line may set
// through the benchmark's own flag ("--size_mib=N"); the rest goes to Google Benchmark. A size
// that is not a whole number above 0 ends the run with 1. `prepare`, when given, makes the
// servers and files before any timing starts.
//   int main(int argc, char** argv) {
//     return RunSizedBenchmarks(argc, argv, "--size_mib=", g_size_mib, [] { Shared(); });
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

inline int RunSizedBenchmarks(int argc, char** argv, std::string_view flag, std::uint64_t& sizeMib,
                              const std::function<void()>& prepare = nullptr) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i == 0 || std::string_view(argv[i]).substr(0, flag.size()) != flag) {
      rest.push_back(argv[i]);
      continue;
    }
    const char* digits = argv[i] + flag.size();
    char* end = nullptr;
    sizeMib = std::strtoull(digits, &end, 10);
    if (end == digits || *end != '\0' || sizeMib == 0) {
      std::fprintf(stderr, "%.*s takes a size in MiB\n", static_cast<int>(flag.size()),
                   flag.data());
      return 1;
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  if (prepare) prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
