// Reads per second of cached configuration options on 1 and 8 threads, next to a plain typed read
// of the same parameter (which converts its text on every call).
#include <benchmark/benchmark.h>

#include <string>

#include "core/config/cached_option.h"
#include "core/config/config.h"

namespace {

const wchar_t kParts[] = L"Ядро.Логирование.ЧастейФайловыхЛоговВДень";
const wchar_t kVerbose[] = L"Ядро.Бенчмарк.Подробно";

void Prepare() {
  static const bool prepared = [] {
    quor::Config::Instance().Set(kParts, L"42", quor::ConfigLayer::Runtime);
    quor::Config::Instance().Set(kVerbose, L"true", quor::ConfigLayer::Runtime);
    return true;
  }();
  (void)prepared;
}

void BM_CachedIntOption(benchmark::State& state) {
  Prepare();
  // One option shared by every thread, as a function-local static of the reading code would be.
  static quor::Value<int> parts(kParts, 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(*parts.Get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedIntOption)->Threads(1)->Threads(8)->UseRealTime();

void BM_CachedBoolOption(benchmark::State& state) {
  Prepare();
  static quor::Value<bool> verbose(kVerbose, false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(*verbose.Get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedBoolOption)->Threads(1)->Threads(8)->UseRealTime();

void BM_TypedIntRead(benchmark::State& state) {
  Prepare();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quor::Config::Instance().GetIntOr(kParts, 20));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypedIntRead)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
