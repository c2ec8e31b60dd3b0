// Cost of printing a date-time by a placeholder format and of parsing it back, compared with the
// C library's strftime and strptime on the same text.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cwchar>
#include <string>

#include "core/values/date_names.h"
#include "core/values/date_time.h"
#include "core/values/date_time_make.h"
#include "core/values/date_time_parse.h"

namespace {

// Times printing and parsing of one moment, 2024-03-05 07:08:09, with the library's own routines
// and with their C counterparts. Inputs such as the name table and the tm are prepared before the
// loops, so they stay out of the measured time. Each pass hands its result to DoNotOptimize,
// without which the compiler could drop the work.
const quor::DateTime kValue = quor::MakeDateTime(2024, 3, 5, 7, 8, 9, 0);

struct tm MakeTm() {
  struct tm t {};
  // tm counts years from 1900 and months from 0, so 2024 is stored as 124 and March as 2.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  // Days count from Sunday as 0, and 5 March 2024 is a Tuesday. strftime does not work the weekday
  // out from the date.
  t.tm_wday = 2;
  return t;
}

void BM_QuorFormatDateTime(benchmark::State& state) {
  const quor::DateNames& names = quor::DateNames::Default();
  for (auto _ : state) {
    std::wstring text = quor::DateTime::Format(kValue, L"%Y-%m-%d %H:%M:%S", names);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_QuorFormatDateTime);

void BM_Strftime(benchmark::State& state) {
  const struct tm t = MakeTm();
  for (auto _ : state) {
    char buffer[64];
    const std::size_t n = strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &t);
    // The returned length leaves out the terminator, 19 characters here; the copy gives this side
    // an owned string too, like Format's.
    std::string text(buffer, n);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Strftime);

void BM_Wcsftime(benchmark::State& state) {
  const struct tm t = MakeTm();
  for (auto _ : state) {
    wchar_t buffer[64];
    // The limit counts wide characters, not bytes, so sizeof buffer would overstate the room.
    const std::size_t n = wcsftime(buffer, 64, L"%Y-%m-%d %H:%M:%S", &t);
    std::wstring text(buffer, n);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Wcsftime);

void BM_QuorFormatNamesAndFraction(benchmark::State& state) {
  const quor::DateTime value = quor::MakeDateTime(2024, 3, 5, 7, 8, 9, 120'000);
  const quor::DateNames& names = quor::DateNames::Default();
  for (auto _ : state) {
    std::wstring text = quor::DateTime::Format(value, L"%a, %d %b %Y %H:%M:%S%N", names);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_QuorFormatNamesAndFraction);

void BM_QuorParseByFormat(benchmark::State& state) {
  for (auto _ : state) {
    auto value =
        quor::TryParseDateTime(L"2024-03-05 07:08:09", L"%Y-%m-%d %H:%M:%S", {}, nullptr, {});
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_QuorParseByFormat);

void BM_QuorParseFixedLayout(benchmark::State& state) {
  for (auto _ : state) {
    auto value = quor::TryParseDateTime(L"2024-03-05 07:08:09", L"", {}, nullptr, {});
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_QuorParseFixedLayout);

void BM_Strptime(benchmark::State& state) {
  for (auto _ : state) {
    // strptime sets the fields its format mentions and may leave the rest alone, so each pass
    // starts from a zeroed tm; that clearing is part of the measured time.
    struct tm t {};
    const char* end = strptime("2024-03-05 07:08:09", "%Y-%m-%d %H:%M:%S", &t);
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Strptime);

void BM_QuorIsoText(benchmark::State& state) {
  const quor::DateTime value = quor::MakeDateTime(2024, 3, 5, 7, 8, 9, 120'000);
  for (auto _ : state) {
    wchar_t buffer[36];
    auto text = value.ToIsoString(buffer, 36);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_QuorIsoText);

}  // namespace
