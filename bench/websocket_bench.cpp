// One 1 KiB text message echoed on loopback, round trip by round trip: through the platform's
// client handle (pool, service thread, handle) against a bare websocketpp client endpoint (the
// yardstick), on the same echo server in the same run; and through the framework connection,
// whose message reaches the logic thread as an event: the extra time over the client handle is
// the hand-off. Each reports its median and 90th percentile in microseconds.
//   build/bench/websocket_bench --benchmark_repetitions=9 \
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/coroutine.h"
#include "bench/websocket_bench_yardstick.h"
#include "websocket/client_handle.h"
#include "websocket/connection_info.h"
#include "websocket/framework_connection.h"
#include "websocket/tests/support/websocket_servers.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& Payload() {
  static const std::string payload(1024, 'q');
  return payload;
}

quor::websocket::testing::WebsocketEchoServer& Server() {
  static quor::websocket::testing::WebsocketEchoServer server([] {
    quor::websocket::testing::EchoServerOptions options;
    options.record_messages = false;
    return options;
  }());
  return server;
}

// The next message of a connection, handed from the thread that receives it to the one that
// waits, the same way for every contender.
class Mailbox {
 public:
  void Put(std::string message) {
    {
      std::lock_guard lock(mutex_);
      message_ = std::move(message);
    }
    arrived_.notify_one();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    message_.reset();
  }
  std::string Take() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return message_.has_value(); });
    return *std::exchange(message_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<std::string> message_;
};

// Times each round trip and reports the median and the 90th percentile.
template <class RoundTrip>
void MeasureRoundTrips(benchmark::State& state, RoundTrip round_trip) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string echoed = round_trip();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (echoed.size() != Payload().size()) state.SkipWithError("wrong echo");
    benchmark::DoNotOptimize(echoed.data());
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

quor::websocket::ConnectionInfo EchoConnection() {
  quor::websocket::ConnectionInfo info;
  const std::string url = Server().Url();
  info.Url.assign(url.begin(), url.end());
  return info;
}

void BM_ClientHandleRoundTrip(benchmark::State& state) {
  Mailbox mailbox;
  std::promise<void> opened;
  quor::websocket::Client::Handlers handlers;
  handlers.OnOpen = [&] { opened.set_value(); };
  handlers.OnTextMessage = [&](const std::string& payload) { mailbox.Put(payload); };
  quor::websocket::Client client(handlers, {});
  client.Connect(EchoConnection());
  opened.get_future().wait();
  MeasureRoundTrips(state, [&] {
    mailbox.Clear();
    client.Send(Payload());
    return mailbox.Take();
  });
  client.Disconnect();
}
BENCHMARK(BM_ClientHandleRoundTrip)->UseRealTime();

void BM_BareWebsocketppRoundTrip(benchmark::State& state) {
  quor::bench::BareWebsocketClient client(Server().Url());
  MeasureRoundTrips(state, [&] { return client.RoundTrip(Payload()); });
}
BENCHMARK(BM_BareWebsocketppRoundTrip)->UseRealTime();

// A logic thread that drains its queue until the object goes.
class BenchLogicThread {
 public:
  BenchLogicThread() {
    thread_ = std::thread([this] {
      while (!stop_) {
        queue_.Wait();
        queue_.ProcessTasks();
      }
    });
  }
  ~BenchLogicThread() {
    stop_ = true;
    queue_.WakeUp();
    thread_.join();
  }
  template <class Work>
  void Run(Work work) {
    std::promise<void> done;
    queue_.Post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  quor::appcore::AppContext Context() {
    return quor::appcore::AppContext{bus_, holder_, coroutines_, queue_};
  }
  quor::appcore::EventBus& Bus() { return bus_; }

 private:
  quor::appcore::EventBus bus_;
  quor::appcore::task_queue::TaskQueueSystem queue_;
  quor::appcore::task_queue::TaskQueueSystem* holder_ = &queue_;
  quor::appcore::CoroutineStack coroutines_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_FrameworkConnectionRoundTrip(benchmark::State& state) {
  using quor::appcore::QuorWebSocketConnection;
  BenchLogicThread logic;
  Mailbox mailbox;
  std::promise<void> opened;
  std::unique_ptr<quor::appcore::ScopedConnections> subscriptions;
  std::unique_ptr<QuorWebSocketConnection> connection;
  logic.Run([&] {
    subscriptions = std::make_unique<quor::appcore::ScopedConnections>(logic.Bus());
    quor::appcore::Subscribe<QuorWebSocketConnection::Open>(
        *subscriptions, [&](const QuorWebSocketConnection::Open&) { opened.set_value(); });
    quor::appcore::Subscribe<QuorWebSocketConnection::MessageString>(
        *subscriptions,
        [&](const QuorWebSocketConnection::MessageString& e) { mailbox.Put(e.message); });
    connection = std::make_unique<QuorWebSocketConnection>(logic.Context(), Server().Url(),
                                                           std::nullopt);
  });
  opened.get_future().wait();
  MeasureRoundTrips(state, [&] {
    mailbox.Clear();
    connection->Send(Payload());
    return mailbox.Take();
  });
  logic.Run([&] {
    connection.reset();
    subscriptions.reset();
  });
}
BENCHMARK(BM_FrameworkConnectionRoundTrip)->UseRealTime();

}  // namespace
