// The future-invoke executor's round trip on a pooled worker (Execute, then the future's Get)
// against the yardstick: a hand-off to a waiting std::thread through a mutex and a condition
// variable, and the result handed back the same way.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "blcore/loops/event_loop_service.h"
#include "blcore/executor/future_invoke_thread_manager_impl.h"
#include "blcore/tests/support/promise_task.h"

namespace {

using quor::blcore::FutureInvokeSettings;
using quor::blcore::FutureInvokeThreadManager;

int Work(int x) { return x * 3 + 1; }

void BM_FutureInvokeRoundTrip(benchmark::State& state) {
  quor::EventLoopService loop(L"BenchLoop");
  FutureInvokeSettings settings;
  settings.maxThreads = 1;
  FutureInvokeThreadManager::Impl impl(settings, loop);
  int x = 0;
  for (auto _ : state) {
    auto [task, future] = quor::blcore::testing::MakePromiseTask<int>([x] { return Work(x); });
    impl.Execute(std::move(task), FutureInvokeThreadManager::PooledThread);
    x = future.Get();
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_FutureInvokeRoundTrip)->UseRealTime();

// One worker thread waiting for a job under a mutex and a condition variable.
class Handoff {
 public:
  Handoff()
      : worker_([this] {
          std::unique_lock lock(mutex_);
          for (;;) {
            wake_.wait(lock, [this] { return has_job_ || stop_; });
            if (!has_job_) return;
            std::function<int()> job = std::move(job_);
            has_job_ = false;
            lock.unlock();
            const int result = job();
            lock.lock();
            result_ = result;
            has_result_ = true;
            done_.notify_one();
          }
        }) {}
  ~Handoff() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }

  int Call(std::function<int()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    has_job_ = true;
    wake_.notify_one();
    done_.wait(lock, [this] { return has_result_; });
    has_result_ = false;
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<int()> job_;
  bool has_job_ = false;
  bool has_result_ = false;
  bool stop_ = false;
  int result_ = 0;
  std::thread worker_;
};

void BM_ThreadHandoffYardstick(benchmark::State& state) {
  Handoff handoff;
  int x = 0;
  for (auto _ : state) {
    x = handoff.Call([x] { return Work(x); });
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_ThreadHandoffYardstick)->UseRealTime();

}  // namespace
