// Cost of one log-style message (a text, an int and a double) through the positional formatter,
// compared with boost::format, snprintf and fmt on the same message.
#include <benchmark/benchmark.h>

#include <boost/format.hpp>
#include <cstdio>
#include <cwchar>
#include <string>

#include "core/text/format.h"

#if __has_include(<fmt/format.h>) && __has_include(<fmt/xchar.h>)
#include <fmt/format.h>
#include <fmt/xchar.h>
#define QUOR_BENCH_HAVE_FMT 1
#endif

namespace {

const std::wstring kUser = L"installer-service";
const std::string kUserNarrow = "installer-service";
constexpr int kCode = 404;
constexpr double kSeconds = 12.345678;

void BM_QuorFormat(benchmark::State& state) {
  for (auto _ : state) {
    std::wstring s =
        quor::Format(L"Request from %1% failed with code %2% after %3% s", kUser, kCode, kSeconds);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_QuorFormat);

// The same message with a repeated reference: the second use is a copy, not a conversion.
void BM_QuorFormatRepeated(benchmark::State& state) {
  for (auto _ : state) {
    std::wstring s = quor::Format(L"Request from %1% failed with code %2% after %3% s (%1%)", kUser,
                                  kCode, kSeconds);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_QuorFormatRepeated);

void BM_QuorFormatAppendNarrow(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    quor::FormatAppend(s, "Request from %1% failed with code %2% after %3% s",
                       std::string_view(kUserNarrow), kCode, static_cast<float>(kSeconds));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_QuorFormatAppendNarrow);

void BM_BoostFormat(benchmark::State& state) {
  for (auto _ : state) {
    std::wstring s = (boost::wformat(L"Request from %1% failed with code %2% after %3% s") % kUser %
                      kCode % kSeconds)
                         .str();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_BoostFormat);

void BM_Snprintf(benchmark::State& state) {
  for (auto _ : state) {
    char buf[256];
    const int n =
        std::snprintf(buf, sizeof buf, "Request from %s failed with code %d after %.15g s",
                      kUserNarrow.c_str(), kCode, kSeconds);
    std::string s(buf, n);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Snprintf);

void BM_Swprintf(benchmark::State& state) {
  for (auto _ : state) {
    wchar_t buf[256];
    const int n = std::swprintf(buf, 256, L"Request from %ls failed with code %d after %.15g s",
                                kUser.c_str(), kCode, kSeconds);
    std::wstring s(buf, n);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Swprintf);

#ifdef QUOR_BENCH_HAVE_FMT
void BM_Fmt(benchmark::State& state) {
  for (auto _ : state) {
    std::wstring s =
        fmt::format(L"Request from {} failed with code {} after {} s", kUser, kCode, kSeconds);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Fmt);

// fmt with the formatter's own precision, for a like-for-like double.
void BM_FmtPrecision15(benchmark::State& state) {
  for (auto _ : state) {
    std::wstring s =
        fmt::format(L"Request from {} failed with code {} after {:.15g} s", kUser, kCode, kSeconds);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FmtPrecision15);
#endif

}  // namespace
