// Framework core costs against plain baselines: tasks posted and run through the task queue
// (against a mutex-guarded deque of std::function), one event emission (against a direct call)
// and one coroutine yield-and-resume (against a raw Boost.Context fiber switch).
#include <benchmark/benchmark.h>

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "appcore/framework/coroutine.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"

namespace {

using namespace quor::appcore;

constexpr int kBatch = 1000;

void BM_TaskQueuePostAndProcess(benchmark::State& state) {
  task_queue::TaskQueueSystem queue;
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      queue.Post(std::make_shared<task_queue::Task>([&sum, i] { sum += i; }));
    }
    queue.Wait();
    queue.ProcessTasks();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TaskQueuePostAndProcess);

// The plain baseline: a deque of std::function under one mutex, drained in one swap.
void BM_BaselineMutexDequePostAndProcess(benchmark::State& state) {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      std::lock_guard lock(mutex);
      tasks.emplace_back([&sum, i] { sum += i; });
    }
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(tasks);
    }
    for (auto& task : batch) task();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BaselineMutexDequePostAndProcess);

// Posting from several threads at once while one thread drains.
void BM_TaskQueueContendedPosting(benchmark::State& state) {
  const int posters = static_cast<int>(state.range(0));
  for (auto _ : state) {
    task_queue::TaskQueueSystem queue;
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < posters; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kBatch; ++i) {
          queue.Post(std::make_shared<task_queue::Task>([&ran] { ran.fetch_add(1); }));
        }
      });
    }
    while (ran.load() < posters * kBatch) {
      queue.Wait();
      queue.ProcessTasks();
    }
    for (auto& thread : threads) thread.join();
  }
  state.SetItemsProcessed(state.iterations() * posters * kBatch);
}
BENCHMARK(BM_TaskQueueContendedPosting)->Arg(1)->Arg(8)->UseRealTime();

struct Tick {
  int value;
};

void BM_EventEmit(benchmark::State& state) {
  EventBus bus;
  ScopedConnections connections(bus);
  std::int64_t sum = 0;
  Subscribe<Tick>(connections, [&sum](const Tick& tick) { sum += tick.value; });
  GetConnectionList<Tick>(bus).SetLogging(false);
  int i = 0;
  for (auto _ : state) Emit(bus, Tick{++i});
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_EventEmit);

// The plain baseline: calling the handler directly through a std::function.
void BM_BaselineDirectCall(benchmark::State& state) {
  std::int64_t sum = 0;
  std::function<void(const Tick&)> handler = [&sum](const Tick& tick) { sum += tick.value; };
  benchmark::DoNotOptimize(handler);
  int i = 0;
  for (auto _ : state) handler(Tick{++i});
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BaselineDirectCall);

// One iteration is a yield out of the coroutine and a resume back into it.
void BM_CoroutineYieldResume(benchmark::State& state) {
  CoroutineStack stack;
  Coroutine coroutine(stack, L"bench", false, nullptr);
  bool done = false;
  coroutine.Start([&] {
    CoroutineHandle& yield = GetYield(stack);
    while (!done) yield();
  });
  for (auto _ : state) coroutine.Resume();
  done = true;
  coroutine.Resume();
}
BENCHMARK(BM_CoroutineYieldResume);

// The raw baseline: a Boost.Context fiber switched out and back in.
void BM_BaselineRawFiberSwitch(benchmark::State& state) {
  namespace ctx = boost::context;
  bool done = false;
  ctx::fiber fiber(std::allocator_arg, ctx::protected_fixedsize_stack(131072),
                   [&done](ctx::fiber&& caller) {
                     while (!done) caller = std::move(caller).resume();
                     return std::move(caller);
                   });
  fiber = std::move(fiber).resume();
  for (auto _ : state) fiber = std::move(fiber).resume();
  done = true;
  fiber = std::move(fiber).resume();
}
BENCHMARK(BM_BaselineRawFiberSwitch);

// Starting a coroutine: a fresh guarded stack each time.
void BM_CoroutineStart(benchmark::State& state) {
  CoroutineStack stack;
  Coroutine coroutine(stack, L"bench", false, nullptr);
  int runs = 0;
  for (auto _ : state) coroutine.Start([&runs] { ++runs; });
  benchmark::DoNotOptimize(runs);
}
BENCHMARK(BM_CoroutineStart);

}  // namespace
