// Cost of one log-style message (a text, an int and a double) through the positional formatter,
// compared with boost::format, snprintf and fmt on the same message. The narrow message with a
// float argument is also timed in turns with fmt appending the same text ("{:.7g}" writes the
// float as the formatter's 7 significant digits do) to the same string (ratio counter).
#include <benchmark/benchmark.h>

#include <boost/format.hpp>
#include <cstdio>
#include <cwchar>
#include <string>

#include "bench/yardstick_ratio.h"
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

// Floats of several magnitudes and digit counts, each appended in turn.
constexpr float kFloats[] = {12.345678f, 0.5f, 1234567.0f, 3.0e-5f, 98765.43f, 1.0e20f, 7.0f, 0.1f};
constexpr int kFloatCount = sizeof kFloats / sizeof kFloats[0];

void QuorNarrowFloats(std::string& s) {
  for (const float value : kFloats) {
    s.clear();
    quor::FormatAppend(s, "Request from %1% failed with code %2% after %3% s",
                       std::string_view(kUserNarrow), kCode, value);
    benchmark::DoNotOptimize(s.data());
  }
}

void FmtNarrowFloats(std::string& s) {
  for (const float value : kFloats) {
    s.clear();
    fmt::format_to(std::back_inserter(s), "Request from {} failed with code {} after {:.7g} s",
                   std::string_view(kUserNarrow), kCode, value);
    benchmark::DoNotOptimize(s.data());
  }
}

// Both append the same texts (checked first); the time is the formatter's, per message.
void BM_QuorFormatAppendNarrowFloatOverFmt(benchmark::State& state) {
  for (const float value : kFloats) {
    std::string ours;
    quor::FormatAppend(ours, "%1%", value);
    if (ours != fmt::format("{:.7g}", value)) {
      state.SkipWithError(("the texts differ: " + ours).c_str());
      return;
    }
  }
  std::string own;
  std::string theirs;
  quor::bench::MeasureAgainstYardstick(
      state,
      [&] {
        for (int k = 0; k < 16; ++k) QuorNarrowFloats(own);
      },
      [&] {
        for (int k = 0; k < 16; ++k) FmtNarrowFloats(theirs);
      });
  state.SetItemsProcessed(state.iterations() * 16 * kFloatCount);
}
BENCHMARK(BM_QuorFormatAppendNarrowFloatOverFmt)->UseManualTime();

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
