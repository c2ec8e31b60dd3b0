// One publish thread taking queued client events out and publishing them through the fake
// broker, against the yardstick: the fake broker's own publish loop, the same event published
// by PublishClientMessages on the calling thread. Also Add at steady state, where queues and
// request records come from the spare lists. Logging is off on every side. The publishing
// benchmarks also report the CPU time of the publishing thread per event; the paired one runs
// a batch of each in turn and reports the ratio of their CPU times, which a machine shared with
// noisy neighbours blurs far less than two runs apart.
//   build/bench/client_event_bench --benchmark_repetitions=9 \
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

#include "blcore/brokers/amqp_brokers.h"
#include "blcore/events/client_event_publisher.h"
#include "blcore/events/event_broker_messages.h"
#include "blcore/events/queued_client_event.h"
#include "blcore/tests/support/client_event_support.h"
#include "blcore/tests/support/fake_broker_driver.h"
#include "core/config/config.h"

namespace {

using quor::blcore::testing::ClientEventFor;
using quor::blcore::testing::FakeBrokerDriver;
using quor::blcore::testing::ScopedClientEventBrokers;
using quor::blcore::testing::ScopedRequestNumber;

constexpr int kBatch = 1000;
constexpr wchar_t kBenchBroker[] = L"fake-bench://broker";

void QuietSettings() {
  auto& config = quor::Config::Instance();
  config.Set(L"Ядро.Логирование.Уровень", L"выключен", quor::ConfigLayer::Runtime);
  // Room for a whole batch in one queue, nothing discarded.
  config.Set(L"Ядро.Асинхронные сообщения.МаксимальноеКоличествоКлиентскихСобытийДляВызова",
             L"100000", quor::ConfigLayer::Runtime);
  config.Set(L"Ядро.Асинхронные сообщения.МаксимальноеКоличествоКлиентскихСобытий", L"100000",
             quor::ConfigLayer::Runtime);
}

FakeBrokerDriver& QuietDriver() {
  QuietSettings();
  static FakeBrokerDriver driver(L"hf-bench");
  driver.Add(kBenchBroker);
  driver.SetRecording(false);
  return driver;
}

// A publisher with its one publish thread stopped.
struct BenchRig {
  BenchRig() : driver(QuietDriver()), brokers({kBenchBroker}) { publisher.Stop(); }
  // Starts the thread and waits until it has published `count` more (and its probe); returns
  // the CPU time the thread used, which a loaded machine does not inflate as it does wall time.
  // The thread is stopped and joined with the benchmark's clock paused, when there is one.
  std::chrono::nanoseconds PublishAll(std::int64_t count, benchmark::State* timed = nullptr) {
    const std::int64_t expected = driver.Published() + count + 1;
    publisher.Start();
    while (driver.Published() < expected) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::chrono::nanoseconds used{0};
    for (pthread_t thread : quor::event::ClientEventPublisherProbe::ThreadIds(publisher)) {
      clockid_t clock;
      timespec cpu{};
      if (pthread_getcpuclockid(thread, &clock) == 0 && clock_gettime(clock, &cpu) == 0) {
        used += std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
      }
    }
    if (timed != nullptr) timed->PauseTiming();
    publisher.Stop();
    if (timed != nullptr) timed->ResumeTiming();
    return used;
  }

  FakeBrokerDriver& driver;
  ScopedClientEventBrokers brokers;
  quor::event::ClientEventAsyncPublisher publisher;
};

void AddBatch(quor::event::ClientEventAsyncPublisher& publisher,
              const quor::event::Event& event) {
  for (int i = 0; i < kBatch; ++i) publisher.Add(event, L"req", L"uniq", L"billing.paid", L"");
}

// Time per event of the publish thread: a batch is queued with the clock stopped, then the
// thread starts (connection and probe included) and drains it; its stop is not timed.
void BM_PublishThread(benchmark::State& state) {
  BenchRig rig;
  const quor::event::Event event = ClientEventFor(255, 200);
  ScopedRequestNumber request(1);
  std::chrono::nanoseconds threadCpu{0};
  for (auto _ : state) {
    state.PauseTiming();
    AddBatch(rig.publisher, event);
    state.ResumeTiming();
    threadCpu += rig.PublishAll(kBatch, &state);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["thread_cpu_ns_per_event"] =
      static_cast<double>(threadCpu.count()) / static_cast<double>(state.iterations() * kBatch);
}
BENCHMARK(BM_PublishThread)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::chrono::nanoseconds ThisThreadCpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The yardstick's loop: one queued event's messages built and published on the calling thread,
// kBatch times.
struct YardstickLoop {
  YardstickLoop()
      : event(ClientEventFor(255, 200)),
        queued(event),
        broker(quor::rpc::amqp::GetBroker(kBenchBroker, true, 0)) {
    queued.requestId = L"req";
    queued.uniqueId = L"uniq";
    queued.eventType = L"billing.paid";
    queued.methodName = quor::event::CurrentMethodName();
    queued.channelInfo = quor::event::MakeChannelInfo(event);
  }
  void PublishBatch() {
    for (int i = 0; i < kBatch; ++i) quor::event::PublishClientMessages(*broker, queued);
  }

  const quor::event::Event event;
  quor::event::QueuedClientEvent queued;
  const std::shared_ptr<quor::rpc::amqp::IBroker> broker;
};

// The yardstick: the same event's messages built and published on the calling thread.
void BM_FakeBrokerPublishLoop(benchmark::State& state) {
  BenchRig rig;
  YardstickLoop loop;
  const std::chrono::nanoseconds before = ThisThreadCpu();
  for (auto _ : state) loop.PublishBatch();
  const std::chrono::nanoseconds used = ThisThreadCpu() - before;
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["thread_cpu_ns_per_event"] =
      static_cast<double>(used.count()) / static_cast<double>(state.iterations() * kBatch);
}
BENCHMARK(BM_FakeBrokerPublishLoop)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both side by side: each iteration drains a batch through the publish thread and runs a batch
// of the yardstick's loop, so that a machine slowed by its neighbours slows both alike. Reports
// the CPU time per event of each and their ratio.
void BM_PublishThreadAgainstYardstick(benchmark::State& state) {
  BenchRig rig;
  YardstickLoop loop;
  const quor::event::Event event = ClientEventFor(255, 200);
  ScopedRequestNumber request(3);
  std::chrono::nanoseconds threadCpu{0};
  std::chrono::nanoseconds yardstickCpu{0};
  for (auto _ : state) {
    AddBatch(rig.publisher, event);
    threadCpu += rig.PublishAll(kBatch);
    const std::chrono::nanoseconds before = ThisThreadCpu();
    loop.PublishBatch();
    yardstickCpu += ThisThreadCpu() - before;
  }
  const auto events = static_cast<double>(state.iterations() * kBatch);
  state.counters["thread_cpu_ns_per_event"] = static_cast<double>(threadCpu.count()) / events;
  state.counters["yardstick_cpu_ns_per_event"] =
      static_cast<double>(yardstickCpu.count()) / events;
  state.counters["ratio"] =
      static_cast<double>(threadCpu.count()) / static_cast<double>(yardstickCpu.count());
}
BENCHMARK(BM_PublishThreadAgainstYardstick)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Add at steady state: a batch is queued with the clock running, then drained with it stopped,
// so every batch takes its queue and request record from the spare lists.
void BM_AddSteadyState(benchmark::State& state) {
  BenchRig rig;
  const quor::event::Event event = ClientEventFor(255, 200);
  ScopedRequestNumber request(2);
  for (auto _ : state) {
    AddBatch(rig.publisher, event);
    state.PauseTiming();
    rig.PublishAll(kBatch);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AddSteadyState)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
