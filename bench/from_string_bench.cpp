// Strict text-to-value conversion against std::from_chars on the same numbers.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/text/from_string.h"

namespace {

// A fixed mix of short and long numbers, so both paths see the same texts.
struct Texts {
  // Both lists hold the same numbers at the same index, so the wide and narrow benchmarks walk
  // identical values in the same order.
  std::vector<std::string> narrow;
  std::vector<std::wstring> wide;
};

const Texts& Integers() {
  // Built once, on the first call. The benchmarks fetch the list before their timed loop, so
  // generating the texts stays out of the measurement.
  static const Texts texts = [] {
    Texts t;
    std::mt19937_64 rng(1);
    for (int i = 0; i < 1024; ++i) {
      // A right shift by 0 to 62 bits varies the length and keeps the sign. Unshifted values run
      // to about 19 digits, while a shift of 60 leaves only -8 to 7.
      const auto v = static_cast<std::int64_t>(rng()) >> (rng() % 63);
      t.narrow.push_back(std::to_string(v));
      t.wide.push_back(std::to_wstring(v));
    }
    return t;
  }();
  return texts;
}

const Texts& Doubles() {
  static const Texts texts = [] {
    Texts t;
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> mantissa(-1000.0, 1000.0);
    for (int i = 0; i < 1024; ++i) {
      char buffer[64];
      // Every third value is scaled below 1e-4 in magnitude, so the mix also holds very small
      // numbers, which to_chars writes with an exponent where that is shorter.
      const double v = mantissa(rng) * (i % 3 == 0 ? 1e-7 : 1.0);
      // to_chars writes no terminating zero, so the returned end pointer bounds both strings built
      // below. Its shortest form reads back as exactly the same double.
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
      t.narrow.emplace_back(buffer, end);
      t.wide.emplace_back(buffer, end);
    }
    return t;
  }();
  return texts;
}

void BM_FromStringInt64Wide(benchmark::State& state) {
  const auto& texts = Integers().wide;
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the 1024 texts: after 1023 comes 0 again. It works only while
    // the count is a power of two and must change together with it.
    benchmark::DoNotOptimize(quor::FromString<long>(texts[i++ & 1023]));
  }
}
BENCHMARK(BM_FromStringInt64Wide);

void BM_FromStringInt64Narrow(benchmark::State& state) {
  const auto& texts = Integers().narrow;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quor::FromString<long>(quor::BinaryStringView(texts[i++ & 1023])));
  }
}
BENCHMARK(BM_FromStringInt64Narrow);

void BM_FromCharsInt64(benchmark::State& state) {
  const auto& texts = Integers().narrow;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& s = texts[i++ & 1023];
    std::int64_t v = 0;
    // Both the returned status and the parsed value are kept alive, so the compiler cannot drop
    // either half of the parse.
    benchmark::DoNotOptimize(std::from_chars(s.data(), s.data() + s.size(), v));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_FromCharsInt64);

void BM_FromStringDouble(benchmark::State& state) {
  const auto& texts = Doubles().wide;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quor::FromString<double>(texts[i++ & 1023]));
  }
}
BENCHMARK(BM_FromStringDouble);

void BM_FromCharsDouble(benchmark::State& state) {
  const auto& texts = Doubles().narrow;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& s = texts[i++ & 1023];
    double v = 0;
    benchmark::DoNotOptimize(std::from_chars(s.data(), s.data() + s.size(), v));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_FromCharsDouble);

// The failing path: building the error text and unwinding dominate.
void BM_FromStringInt64Rejected(benchmark::State& state) {
  // The valid digits come first, so the conversion has to notice the trailing letter;
  // std::from_chars would accept 12 here and stop at the x.
  const std::wstring text = L"12x";
  for (auto _ : state) {
    try {
      // The try block sits inside the loop, so each iteration pays for its own throw and catch. An
      // exception of another type would leave the benchmark.
      benchmark::DoNotOptimize(quor::FromString<long>(text));
    } catch (const quor::DeStringifyError&) {
    }
  }
}
BENCHMARK(BM_FromStringInt64Rejected);

}  // namespace
