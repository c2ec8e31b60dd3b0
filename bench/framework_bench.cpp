// Framework core costs against plain baselines: tasks posted and run through the task queue, on
// one thread, while the queue's thread drains, and as a round trip (against a deque of
// std::function under a mutex and a condition variable), one event emission (against a direct
// call) and one coroutine yield-and-resume (against a raw Boost.Context fiber switch). Tasks
// posted with handles are measured side by side (ratio counter) against the same locked deque and
// condition variable holding shared handles of cancellable work: on both sides the caller makes
// one shared handle per task, which it could keep to cancel the task, posts it and drains the
// batch, which skips cancelled work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "appcore/framework/coroutine.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "bench/yardstick_ratio.h"

namespace {

using namespace quor::appcore;

constexpr int kBatch = 1000;

// Posts work the way callers post it when they need no handle.
template <class F>
void PostWork(task_queue::TaskQueueSystem& queue, F&& work) {
  queue.Post(std::forward<F>(work));
}

// The yardstick: a deque of std::function under one mutex with a condition variable, drained in
// one swap.
class PlainQueue {
 public:
  void Post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    condition_.notify_one();
  }
  void WaitAndProcess() {
    std::deque<std::function<void()>> batch;
    {
      std::unique_lock lock(mutex_);
      condition_.wait(lock, [this] { return !tasks_.empty(); });
      batch.swap(tasks_);
    }
    for (auto& task : batch) task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<std::function<void()>> tasks_;
};

// The yardstick of posting with a handle: the same locked deque and condition variable holding
// shared handles of cancellable work, which the caller makes and keeps as it makes a Task.
class HandleQueue {
 public:
  struct Handle {
    explicit Handle(std::function<void()> f) : work(std::move(f)) {}
    std::function<void()> work;
    std::atomic<bool> cancelled{false};
  };

  void Post(std::shared_ptr<Handle> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    condition_.notify_one();
  }
  void WaitAndProcess() {
    std::deque<std::shared_ptr<Handle>> batch;
    {
      std::unique_lock lock(mutex_);
      condition_.wait(lock, [this] { return !tasks_.empty(); });
      batch.swap(tasks_);
    }
    for (auto& task : batch) {
      if (!task->cancelled.load(std::memory_order_acquire)) task->work();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<std::shared_ptr<Handle>> tasks_;
};

void Drain(task_queue::TaskQueueSystem& queue) {
  queue.Wait();
  queue.ProcessTasks();
}
void Drain(PlainQueue& queue) { queue.WaitAndProcess(); }
template <class F>
void PostWork(PlainQueue& queue, F&& work) {
  queue.Post(std::forward<F>(work));
}

// A thread that drains the queue until it is destroyed.
template <class Queue>
class DrainingThread {
 public:
  explicit DrainingThread(Queue& queue)
      : queue_(queue), thread_([this] {
          while (!stop_) Drain(queue_);
        }) {}
  ~DrainingThread() {
    PostWork(queue_, [this] { stop_ = true; });
    thread_.join();
  }

 private:
  Queue& queue_;
  bool stop_ = false;  // the draining thread's own
  std::thread thread_;
};

// Waits for a value set by the draining thread.
class ResultSlot {
 public:
  void Set(std::int64_t value) {
    value_.store(value);
    value_.notify_one();
  }
  std::int64_t Take() {
    std::int64_t value;
    while ((value = value_.load()) == kEmpty) value_.wait(kEmpty);
    value_.store(kEmpty);
    return value;
  }

 private:
  static constexpr std::int64_t kEmpty = -1;
  std::atomic<std::int64_t> value_{kEmpty};
};

// One thread posts a batch, then drains it.
template <class Queue>
void PostAndProcess(benchmark::State& state) {
  Queue queue;
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) PostWork(queue, [&sum, i] { sum += i; });
    Drain(queue);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
void BM_TaskQueuePostAndProcess(benchmark::State& state) {
  PostAndProcess<task_queue::TaskQueueSystem>(state);
}
BENCHMARK(BM_TaskQueuePostAndProcess);
void BM_BaselinePlainQueuePostAndProcess(benchmark::State& state) {
  PostAndProcess<PlainQueue>(state);
}
BENCHMARK(BM_BaselinePlainQueuePostAndProcess);

// A batch of tasks posted with their handles, then drained, as callers that may cancel them do.
void PostHandlesAndDrain(task_queue::TaskQueueSystem& queue, std::int64_t& sum) {
  for (int i = 0; i < kBatch; ++i) {
    queue.Post(std::make_shared<task_queue::Task>([&sum, i] { sum += i; }));
  }
  Drain(queue);
}

// Tasks posted with their handles, as callers that may cancel them do.
void BM_TaskQueuePostHandleAndProcess(benchmark::State& state) {
  task_queue::TaskQueueSystem queue;
  std::int64_t sum = 0;
  for (auto _ : state) PostHandlesAndDrain(queue, sum);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TaskQueuePostHandleAndProcess);

// Tasks posted with their handles and a yardstick's batch of the same work posted and drained on
// one thread, in turns; the time is the task queue's.
template <class Yardstick>
void PostHandlesOver(benchmark::State& state, Yardstick&& yardstick) {
  task_queue::TaskQueueSystem queue;
  std::int64_t sum = 0;
  quor::bench::MeasureAgainstYardstick(
      state, [&] { PostHandlesAndDrain(queue, sum); }, [&] { yardstick(sum); });
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The yardstick posts shared handles of cancellable work, as the task queue's callers post tasks.
void BM_TaskQueuePostHandleOverHandleQueue(benchmark::State& state) {
  HandleQueue handles;
  PostHandlesOver(state, [&handles](std::int64_t& sum) {
    for (int i = 0; i < kBatch; ++i) {
      handles.Post(std::make_shared<HandleQueue::Handle>([&sum, i] { sum += i; }));
    }
    handles.WaitAndProcess();
  });
}
BENCHMARK(BM_TaskQueuePostHandleOverHandleQueue)->UseManualTime();

// This thread posts a batch while the queue's own thread drains; the batch's last task reports
// the sum back.
template <class Queue>
void PostWhileDraining(benchmark::State& state) {
  Queue queue;
  ResultSlot result;
  std::int64_t sum = 0;  // the draining thread's
  {
    DrainingThread<Queue> drainer(queue);
    for (auto _ : state) {
      for (int i = 0; i < kBatch; ++i) PostWork(queue, [&sum, i] { sum += i; });
      PostWork(queue, [&sum, &result] { result.Set(sum); });
      benchmark::DoNotOptimize(result.Take());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
void BM_TaskQueuePostWhileDraining(benchmark::State& state) {
  PostWhileDraining<task_queue::TaskQueueSystem>(state);
}
BENCHMARK(BM_TaskQueuePostWhileDraining)->UseRealTime();
void BM_BaselinePlainQueuePostWhileDraining(benchmark::State& state) {
  PostWhileDraining<PlainQueue>(state);
}
BENCHMARK(BM_BaselinePlainQueuePostWhileDraining)->UseRealTime();

// One task posted to the queue's thread and its result awaited.
template <class Queue>
void RoundTrip(benchmark::State& state) {
  Queue queue;
  ResultSlot result;
  {
    DrainingThread<Queue> drainer(queue);
    std::int64_t i = 0;
    for (auto _ : state) {
      PostWork(queue, [&result, i] { result.Set(i * 2); });
      benchmark::DoNotOptimize(result.Take());
      ++i;
    }
  }
}
void BM_TaskQueueRoundTrip(benchmark::State& state) {
  RoundTrip<task_queue::TaskQueueSystem>(state);
}
BENCHMARK(BM_TaskQueueRoundTrip)->UseRealTime();
void BM_BaselinePlainQueueRoundTrip(benchmark::State& state) { RoundTrip<PlainQueue>(state); }
BENCHMARK(BM_BaselinePlainQueueRoundTrip)->UseRealTime();

// Posting from several threads at once while one thread drains.
void BM_TaskQueueContendedPosting(benchmark::State& state) {
  const int posters = static_cast<int>(state.range(0));
  for (auto _ : state) {
    task_queue::TaskQueueSystem queue;
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < posters; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kBatch; ++i) PostWork(queue, [&ran] { ran.fetch_add(1); });
      });
    }
    while (ran.load() < posters * kBatch) Drain(queue);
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
