// Side-by-side timing of a benchmark's own work and its yardstick: both run in every iteration, in
// turns, so that a load that comes and goes on a shared machine falls on both alike. The
// iteration's time is the own side's; the counter "ratio" is the median over the iterations of the
// own side's time over the yardstick's beside it (below 1 is faster than the yardstick).
//   void BM_OursOverYardstick(benchmark::State& state) {
//     MeasureAgainstYardstick(state, [] { ParseOurs(); }, [] { ParseTheirs(); });
//   }
//   BENCHMARK(BM_OursOverYardstick)->UseManualTime();
// Each side is a callable run once per iteration; a side that returns bool ends the run with an
// error when it returns false. Short work should do a batch per call, so that the clock's own cost
// stays small beside it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <vector>

namespace quor::bench {

// Seconds the call took, or a negative number when it reported a failure.
template <class F>
double TimeCall(F& side) {
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  if constexpr (std::is_same_v<std::invoke_result_t<F&>, bool>) {
    ok = side();
  } else {
    side();
  }
  const auto end = std::chrono::steady_clock::now();
  return ok ? std::chrono::duration<double>(end - start).count() : -1.0;
}

// The median of the values; 0 for none. Reorders them.
inline double Median(std::vector<double>& values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

template <class Ours, class Yardstick>
void MeasureAgainstYardstick(benchmark::State& state, Ours&& ours, Yardstick&& yardstick) {
  std::vector<double> ratios;
  bool yardstick_first = true;
  for (auto _ : state) {
    double theirs = 0;
    double own = 0;
    if (yardstick_first) {
      theirs = TimeCall(yardstick);
      own = theirs < 0 ? theirs : TimeCall(ours);
    } else {
      own = TimeCall(ours);
      theirs = own < 0 ? own : TimeCall(yardstick);
    }
    if (own < 0 || theirs < 0) {
      state.SkipWithError(own < 0 ? "the measured side failed" : "the yardstick failed");
      break;
    }
    state.SetIterationTime(own);
    if (theirs > 0) ratios.push_back(own / theirs);
    yardstick_first = !yardstick_first;
  }
  if (!ratios.empty()) state.counters["ratio"] = Median(ratios);
}

}  // namespace quor::bench
