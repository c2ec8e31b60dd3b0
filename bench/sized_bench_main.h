// The main function of benchmarks over a large file whose size the command line may set:
// "--size_mib=N" (the rest goes to Google Benchmark). The servers and the file are made before any
// timing starts.
//   int main(int argc, char** argv) { return RunSizedBenchmarks(argc, argv, g_size_mib, [] { Shared(); }); }
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

inline int RunSizedBenchmarks(int argc, char** argv, std::size_t& sizeMib,
                              const std::function<void()>& prepare) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size_mib=", 11) == 0) {
      sizeMib = std::strtoull(argv[i] + 11, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
