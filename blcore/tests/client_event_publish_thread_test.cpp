// Publish threads against the fake broker driver: the order events go out in, failures and
// requeues, stops, shutdown, broker names in logs, and a stress run with failing brokers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "blcore/events/client_event_publisher.h"
#include "blcore/tests/support/client_event_support.h"
#include "blcore/tests/support/fake_broker_driver.h"
#include "blcore/tests/support/record_capture.h"
#include "blcore/tests/support/waiting.h"

namespace quor::event {
namespace {

using blcore::testing::ClientEventFor;
using blcore::testing::FakeBrokerDriver;
using blcore::testing::FakePublishCall;
using blcore::testing::kOverflowDelayParameter;
using blcore::testing::kQueueCountParameter;
using blcore::testing::kTotalCountParameter;
using blcore::testing::RecordCapture;
using blcore::testing::ScopedClientEventBrokers;
using blcore::testing::ScopedParameter;
using blcore::testing::ScopedRequestNumber;
using blcore::testing_support::Eventually;
using Probe = ClientEventPublisherProbe;

// The request ids of the delivered events, the probes left out.
std::vector<std::wstring> DeliveredIds(FakeBrokerDriver& driver) {
  std::vector<std::wstring> ids;
  for (const FakePublishCall& call : driver.Delivered()) {
    if (call.snapshot.Text(L"event-type") != L"test.event") {
      ids.push_back(call.snapshot.Text(L"X-RequestUUID"));
    }
  }
  return ids;
}

void AddEvent(ClientEventAsyncPublisher& publisher, const std::wstring& requestId) {
  publisher.Add(ClientEventFor(1), requestId, L"u", L"billing.paid", L"");
}

// A publisher whose threads start only when the test has queued its events.
struct ThreadRig {
  explicit ThreadRig(std::vector<std::wstring> names) : driver(L"hf-thread") {
    for (const auto& name : names) driver.Add(name);
    connectionStrings = std::move(names);
    publisher.SetRetryDelay(std::chrono::milliseconds(20));
  }
  void StartThreads() {
    ScopedClientEventBrokers brokers(connectionStrings);
    publisher.Reload({});
  }

  FakeBrokerDriver driver;
  std::vector<std::wstring> connectionStrings;
  ClientEventAsyncPublisher publisher;
};

TEST(ClientEventPublishThreadTest, NewerRequestsFirstGeneralQueuesLast) {
  ThreadRig rig({L"fake-thread://order"});
  AddEvent(rig.publisher, L"g1");
  {
    ScopedRequestNumber request(1);
    AddEvent(rig.publisher, L"a1");
    AddEvent(rig.publisher, L"a2");
  }
  AddEvent(rig.publisher, L"g2");
  {
    ScopedRequestNumber request(2);
    AddEvent(rig.publisher, L"b1");
    AddEvent(rig.publisher, L"b2");
  }
  rig.StartThreads();
  ASSERT_TRUE(Eventually([&] { return DeliveredIds(rig.driver).size() == 6; }));
  EXPECT_EQ(DeliveredIds(rig.driver),
            (std::vector<std::wstring>{L"b1", L"b2", L"a1", L"a2", L"g1", L"g2"}));
  // Emptied queues go, and the totals are back to nothing.
  ASSERT_TRUE(Eventually([&] { return Probe::Active(rig.publisher).empty(); }));
  EXPECT_EQ(Probe::Totals(rig.publisher), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(Probe::Counts(rig.publisher, 1), std::make_pair(2u, 2u));
  EXPECT_EQ(Probe::Counts(rig.publisher, 2), std::make_pair(2u, 2u));
  // The connection was probed first.
  EXPECT_EQ(rig.driver.Delivered().front().snapshot.Text(L"event-type"), L"test.event");
}

TEST(ClientEventPublishThreadTest, SecondQueueOfARequestDrainsBeforeTheRestOfItsFirst) {
  ScopedParameter queueCount(kQueueCountParameter, L"2", L"100");
  ScopedParameter delay(kOverflowDelayParameter, L"10", L"1000");
  ThreadRig rig({L"fake-thread://second"});
  {
    ScopedRequestNumber request(1);
    for (const wchar_t* id : {L"a1", L"a2", L"a3", L"a4"}) AddEvent(rig.publisher, id);
  }
  ASSERT_EQ(Probe::Active(rig.publisher).size(), 2u);
  rig.StartThreads();
  ASSERT_TRUE(Eventually([&] { return DeliveredIds(rig.driver).size() == 4; }));
  EXPECT_EQ(DeliveredIds(rig.driver), (std::vector<std::wstring>{L"a3", L"a4", L"a1", L"a2"}));
}

TEST(ClientEventPublishThreadTest, FailedPublicationIsRequeuedAndSentOnceAfterTheRetryDelay) {
  ThreadRig rig({L"fake-thread://fails"});
  rig.publisher.SetRetryDelay(std::chrono::milliseconds(100));
  rig.driver.Add(L"fake-thread://fails").failNextEvents = 1;
  {
    ScopedRequestNumber request(4);
    AddEvent(rig.publisher, L"first");
    AddEvent(rig.publisher, L"second");
  }
  RecordCapture capture(1);
  rig.StartThreads();
  ASSERT_TRUE(Eventually([&] { return DeliveredIds(rig.driver).size() == 2; }));
  EXPECT_EQ(DeliveredIds(rig.driver), (std::vector<std::wstring>{L"second", L"first"}));

  // The calls for "first" in their order: refused once, then sent once, after the retry.
  std::vector<bool> firstCallsFailed;
  for (const auto& call : rig.driver.Calls()) {
    if (call.snapshot.Text(L"X-RequestUUID") == L"first") firstCallsFailed.push_back(call.failed);
  }
  EXPECT_EQ(firstCallsFailed, (std::vector<bool>{true, false}));
  const auto warnings = capture.Starting(
      L"[client_event] unable to publish event site@billing.paid ruuid first queue ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].type, log::kWarning);
  EXPECT_TRUE(warnings[0].text.ends_with(L"@4: refused by fake-thread://fails"));
  ASSERT_TRUE(Eventually([&] { return Probe::Counts(rig.publisher, 4)->second == 2u; }));
  EXPECT_EQ(Probe::Counts(rig.publisher, 4), std::make_pair(2u, 2u));
}

TEST(ClientEventPublishThreadTest, BrokerNamesInLogsShowNoCredentials) {
  struct Row {
    std::wstring connectionString;
    std::wstring shown;
  };
  const Row rows[] = {
      {L"amqp://u:p@h/", L"h"},
      {L"amqp://h:5672/vhost", L"h"},
      {L"AMQP://u:p@h", L"AMQP://h"},
      {L"amqps://u:p@h:5671/v", L"amqps://h:5671/v"},
      {L"amqp://bad host", L"<<unknown>>"},
      {L"amqp://u:p@", L"<<unknown>>"},
      {L"fake://broker", L"fake://broker"},
      {L"plain-name", L"plain-name"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(BrokerDisplayName(row.connectionString), row.shown) << row.connectionString;
  }
}

TEST(ClientEventPublishThreadTest, UnreachableBrokerIsLoggedByItsDisplayName) {
  ThreadRig rig({});
  rig.connectionStrings = {L"nodriver://u:secret@nowhere"};
  RecordCapture capture(1);
  rig.StartThreads();
  ASSERT_TRUE(Eventually([&] {
    return !capture.Starting(L"[client_event] broker nodriver://nowhere is unavailable: ").empty();
  }));
  for (const auto& record : capture.All()) {
    EXPECT_EQ(record.text.find(L"secret"), std::wstring::npos) << record.text;
  }
}

TEST(ClientEventPublishThreadTest, StopEndsThreadsAtTheirWaitOrSleepAndKeepsEvents) {
  ThreadRig rig({L"fake-thread://stop"});
  // An hour: a sleeper Stop did not wake would hold it past the test's limit.
  rig.publisher.SetRetryDelay(std::chrono::hours(1));
  rig.connectionStrings.push_back(L"nodriver://sleeping");
  rig.StartThreads();
  ASSERT_TRUE(Eventually([&] { return rig.driver.Delivered().size() == 1; }));  // the probe
  rig.publisher.Stop();
  {
    ScopedRequestNumber request(9);
    AddEvent(rig.publisher, L"kept");
  }
  // One thread was waiting for work, the other sleeping its retry delay.
  auto stopped = std::async(std::launch::async, [&] { rig.publisher.Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(Probe::ThreadCount(rig.publisher), 0u);
  const auto queues = Probe::Active(rig.publisher);
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_EQ(queues[0].requestIds, std::vector<std::wstring>{L"kept"});
}

TEST(ClientEventPublishThreadTest, ShutdownWaitsForTheFirstBusyRequest) {
  ThreadRig rig({L"fake-thread://slow"});
  rig.driver.Add(L"fake-thread://slow").publishDelay = std::chrono::milliseconds(10);
  {
    ScopedRequestNumber request(5);
    for (int i = 0; i < 5; ++i) AddEvent(rig.publisher, L"s" + std::to_wstring(i));
  }
  rig.StartThreads();
  rig.publisher.Shutdown(std::chrono::seconds(10));
  EXPECT_EQ(Probe::Counts(rig.publisher, 5), std::make_pair(5u, 5u));
  EXPECT_EQ(DeliveredIds(rig.driver).size(), 5u);
  EXPECT_EQ(Probe::ThreadCount(rig.publisher), 0u);
  EXPECT_FALSE(rig.publisher.IsSubscribed());
}

TEST(ClientEventPublishThreadTest, StressEveryEventPublishedExactlyOnce) {
  ScopedParameter queueCount(kQueueCountParameter, L"16", L"100");
  ScopedParameter delay(kOverflowDelayParameter, L"5", L"1000");
  // No event may be discarded here.
  ScopedParameter totalCount(kTotalCountParameter, L"100000", L"1000");
  ThreadRig rig({L"fake-thread://stress-a", L"fake-thread://stress-b", L"fake-thread://stress-c"});
  rig.publisher.SetRetryDelay(std::chrono::milliseconds(2));
  for (const auto& name : rig.connectionStrings) rig.driver.Add(name).failPercent = 20;
  rig.StartThreads();

  constexpr int kProducers = 8;
  constexpr int kRequestsPerProducer = 6;
  constexpr int kEventsPerRequest = 40;
  std::atomic<bool> producing{true};
  std::thread reloader([&] {
    ScopedClientEventBrokers brokers(rig.connectionStrings);
    for (int i = 0; i < 5 && producing; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      rig.publisher.Reload({});
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int r = 0; r < kRequestsPerProducer; ++r) {
        const std::int64_t number = 100 * (p + 1) + r;
        ScopedRequestNumber request(number);
        for (int e = 0; e < kEventsPerRequest; ++e) {
          AddEvent(rig.publisher, std::to_wstring(number) + L"-" + std::to_wstring(e));
        }
      }
    });
  }
  for (auto& producer : producers) producer.join();
  producing = false;
  reloader.join();

  constexpr std::size_t kTotal = kProducers * kRequestsPerProducer * kEventsPerRequest;
  // Every request's events taken out: then every event has been published.
  const auto allTakenOut = [&] {
    for (int p = 0; p < kProducers; ++p) {
      for (int r = 0; r < kRequestsPerProducer; ++r) {
        const auto counts = Probe::Counts(rig.publisher, 100 * (p + 1) + r);
        if (!counts || counts->second < counts->first) return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(Eventually(allTakenOut)) << DeliveredIds(rig.driver).size() << " of " << kTotal;
  rig.publisher.Stop();

  std::map<std::wstring, int> times;
  for (const auto& id : DeliveredIds(rig.driver)) ++times[id];
  EXPECT_EQ(times.size(), kTotal);
  for (const auto& [id, count] : times) EXPECT_EQ(count, 1) << id;
  for (int p = 0; p < kProducers; ++p) {
    for (int r = 0; r < kRequestsPerProducer; ++r) {
      const std::int64_t number = 100 * (p + 1) + r;
      EXPECT_EQ(Probe::Counts(rig.publisher, number),
                std::make_pair(std::uint32_t{kEventsPerRequest}, std::uint32_t{kEventsPerRequest}))
          << number;
    }
  }
}

}  // namespace
}  // namespace quor::event
