// The client-event publisher's queues and limits, with no publish thread taking events out
// unless a test starts one.
#include "blcore/events/client_event_publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "blcore/events/event_handoffs.h"
#include "blcore/tests/support/client_event_support.h"
#include "blcore/tests/support/fake_broker_driver.h"
#include "blcore/tests/support/record_capture.h"
#include "blcore/tests/support/waiting.h"

namespace quor::event {
namespace {

using blcore::testing::ClientEventFor;
using blcore::testing::FakeBrokerDriver;
using blcore::testing::kOverflowDelayParameter;
using blcore::testing::kQueueCountParameter;
using blcore::testing::kTotalCountParameter;
using blcore::testing::kTotalSizeParameter;
using blcore::testing::RecordCapture;
using blcore::testing::ScopedClientEventBrokers;
using blcore::testing::ScopedParameter;
using blcore::testing::ScopedRequestNumber;
using Probe = ClientEventPublisherProbe;

void AddNumbered(ClientEventAsyncPublisher& publisher, const std::wstring& requestId,
                 std::size_t bodySize = 4) {
  publisher.Add(ClientEventFor(1, bodySize), requestId, L"u", L"billing.paid", L"");
}

std::vector<std::int64_t> RequestNumbers(const std::vector<Probe::QueueView>& queues) {
  std::vector<std::int64_t> numbers;
  for (const auto& queue : queues) numbers.push_back(queue.requestNumber);
  return numbers;
}

TEST(ClientEventPublisherTest, FullQueueWaitsThenSpillsIntoASecondQueue) {
  ScopedParameter delay(kOverflowDelayParameter, L"50", L"1000");
  ClientEventAsyncPublisher publisher;
  ScopedRequestNumber request(7);
  for (int i = 0; i < 100; ++i) AddNumbered(publisher, L"e" + std::to_wstring(i));
  ASSERT_EQ(Probe::Active(publisher).size(), 1u);
  const std::wstring firstId = Probe::Active(publisher)[0].id;

  RecordCapture capture(1);
  const std::wstring waiting =
      L"[client_event] queue " + firstId + L"@7 capacity exceeded, waiting for 50ms";
  AddNumbered(publisher, L"e100");
  EXPECT_EQ(capture.WithText(waiting).size(), 1u);

  // A second queue at the end of the list; later events follow it without waiting.
  AddNumbered(publisher, L"e101");
  EXPECT_EQ(capture.WithText(waiting).size(), 1u);
  const auto queues = Probe::Active(publisher);
  ASSERT_EQ(queues.size(), 2u);
  EXPECT_EQ(queues[0].count, 100u);
  EXPECT_EQ(queues[1].requestNumber, 7);
  EXPECT_EQ(queues[1].requestIds, (std::vector<std::wstring>{L"e100", L"e101"}));
  EXPECT_EQ(Probe::Counts(publisher, 7), std::make_pair(102u, 0u));
  EXPECT_EQ(Probe::Totals(publisher), std::make_pair(std::uint64_t{408}, std::uint64_t{102}));
}

// With a ten-minute overflow delay, a requeue that waited would not end within the limit.
TEST(ClientEventPublisherTest, RequeueNeverWaitsForRoom) {
  ScopedParameter delay(kOverflowDelayParameter, L"600000", L"1000");
  ScopedParameter queueCount(kQueueCountParameter, L"2", L"100");
  ClientEventAsyncPublisher publisher;
  ScopedRequestNumber request(3);
  AddNumbered(publisher, L"a");
  AddNumbered(publisher, L"b");
  RecordCapture capture(1);
  auto again = std::make_unique<QueuedClientEvent>(ClientEventFor(1));
  again->requestId = L"again";
  auto requeued =
      std::async(std::launch::async, [&] { Probe::Requeue(publisher, 3, std::move(again)); });
  ASSERT_EQ(requeued.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  for (const auto& record : capture.All()) {
    EXPECT_EQ(record.text.find(L"capacity exceeded"), std::wstring::npos) << record.text;
  }
  const auto queues = Probe::Active(publisher);
  ASSERT_EQ(queues.size(), 2u);
  EXPECT_EQ(queues[1].requestIds, std::vector<std::wstring>{L"again"});
  // Put back, not newly counted.
  EXPECT_EQ(Probe::Counts(publisher, 3), std::make_pair(2u, 0u));
  EXPECT_EQ(capture.WithText(L"[client_event] event requeued to queue " + queues[1].id + L"@3")
                .size(),
            1u);
}

TEST(ClientEventPublisherTest, RequeueOfAnUnknownRequestGoesToTheGeneralQueue) {
  ClientEventAsyncPublisher publisher;
  RecordCapture capture(1);
  auto orphan = std::make_unique<QueuedClientEvent>(ClientEventFor(1));
  orphan->requestId = L"orphan";
  Probe::Requeue(publisher, 99, std::move(orphan));
  EXPECT_EQ(capture
                .WithText(L"[client_event] event orphan requeued after request data 99 "
                          L"deletion, moving to general queue")
                .size(),
            1u);
  const auto queues = Probe::Active(publisher);
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_EQ(queues[0].requestNumber, 0);
  EXPECT_EQ(Probe::Counts(publisher, 0), std::make_pair(1u, 0u));
}

TEST(ClientEventPublisherTest, CountLimitTrimsTheOldestEventsOfTheFullestQueue) {
  ScopedParameter queueCount(kQueueCountParameter, L"1000", L"100");
  ClientEventAsyncPublisher publisher;
  {
    ScopedRequestNumber request(1);
    for (int i = 0; i < 600; ++i) AddNumbered(publisher, L"r1-" + std::to_wstring(i));
  }
  RecordCapture capture(1);
  {
    ScopedRequestNumber request(2);
    for (int i = 0; i < 401; ++i) AddNumbered(publisher, L"r2-" + std::to_wstring(i));
  }
  const auto queues = Probe::Active(publisher);
  ASSERT_EQ(queues.size(), 2u);
  EXPECT_EQ(queues[0].count, 598u);
  EXPECT_EQ(queues[0].requestIds.front(), L"r1-2");
  EXPECT_EQ(queues[1].count, 401u);
  EXPECT_EQ(Probe::Totals(publisher).second, 999u);
  EXPECT_EQ(Probe::Counts(publisher, 1), std::make_pair(600u, 2u));
  const auto discarded = capture.Starting(L"[client_event] event site@billing.paid ruuid r1-");
  ASSERT_EQ(discarded.size(), 2u);
  EXPECT_EQ(discarded[0].type, log::kWarning);
  EXPECT_EQ(discarded[0].text, L"[client_event] event site@billing.paid ruuid r1-0 discarded");
  EXPECT_EQ(capture.WithText(L"[client_event] queue event count limit exceeded: 1001 > 1000").size(),
            1u);
}

TEST(ClientEventPublisherTest, SizeLimitTrimsStrictlyBelowItFromTheLargestQueue) {
  ScopedParameter totalSize(kTotalSizeParameter, L"1", L"100");
  ClientEventAsyncPublisher publisher;
  constexpr std::size_t kQuarter = 256 * 1024;
  {
    ScopedRequestNumber request(1);
    for (int i = 0; i < 3; ++i) AddNumbered(publisher, L"x" + std::to_wstring(i), kQuarter);
  }
  {
    ScopedRequestNumber request(2);
    AddNumbered(publisher, L"y0", kQuarter);
  }
  ScopedRequestNumber request(3);
  AddNumbered(publisher, L"z0", kQuarter);  // 1280 KiB in all
  const auto queues = Probe::Active(publisher);
  ASSERT_EQ(queues.size(), 3u);
  // Down to 1024 KiB is not yet below the limit: a second event goes.
  EXPECT_EQ(queues[0].requestIds, std::vector<std::wstring>{L"x2"});
  EXPECT_EQ(Probe::Totals(publisher), std::make_pair(std::uint64_t{3 * kQuarter}, std::uint64_t{3}));
}

TEST(ClientEventPublisherTest, SizeTrimRemovesEmptiedQueuesAndWakesTheirProducers) {
  ScopedParameter totalSize(kTotalSizeParameter, L"1", L"100");
  ScopedParameter queueCount(kQueueCountParameter, L"1", L"100");
  // Ten minutes: a producer that was not woken would not end within the limit.
  ScopedParameter delay(kOverflowDelayParameter, L"600000", L"1000");
  ClientEventAsyncPublisher publisher;
  {
    ScopedRequestNumber request(1);
    AddNumbered(publisher, L"big", 700 * 1024);
  }
  RecordCapture capture(1);
  auto producer = std::async(std::launch::async, [&] {
    ScopedRequestNumber request(1);
    AddNumbered(publisher, L"small", 1024);
  });
  ASSERT_TRUE(blcore::testing_support::Eventually(
      [&] { return !capture.Starting(L"[client_event] queue ").empty(); }));
  {
    ScopedRequestNumber request(2);
    AddNumbered(publisher, L"other", 400 * 1024);  // 1100 KiB in all
  }
  ASSERT_EQ(producer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto queues = Probe::Active(publisher);
  ASSERT_EQ(queues.size(), 2u);
  EXPECT_EQ(queues[0].requestIds, std::vector<std::wstring>{L"other"});
  EXPECT_EQ(queues[1].requestIds, std::vector<std::wstring>{L"small"});
  EXPECT_EQ(Probe::Counts(publisher, 1), std::make_pair(2u, 1u));
  EXPECT_EQ(Probe::Totals(publisher).first, std::uint64_t{401 * 1024});
}

TEST(ClientEventPublisherTest, EventsOutsideARequestGoToGeneralQueuesAtTheFront) {
  ClientEventAsyncPublisher publisher;
  {
    ScopedRequestNumber request(5);
    AddNumbered(publisher, L"r5");
  }
  AddNumbered(publisher, L"g1");
  {
    ScopedRequestNumber request(6);
    AddNumbered(publisher, L"r6");
  }
  AddNumbered(publisher, L"g2");
  const auto queues = Probe::Active(publisher);
  EXPECT_EQ(RequestNumbers(queues), (std::vector<std::int64_t>{0, 5, 6}));
  EXPECT_EQ(queues[0].requestIds, (std::vector<std::wstring>{L"g1", L"g2"}));
}

TEST(ClientEventPublisherTest, ReusedSpareQueueWithLeftoversIsReported) {
  ClientEventAsyncPublisher publisher;
  {
    ScopedRequestNumber request(3);
    AddNumbered(publisher, L"left");
  }
  const std::wstring oldId = Probe::Active(publisher)[0].id;
  Probe::RetireCurrentQueue(publisher, 3);
  EXPECT_EQ(Probe::SpareCount(publisher), 1u);
  RecordCapture capture(1);
  ScopedRequestNumber request(4);
  AddNumbered(publisher, L"new");
  const auto errors = capture.WithText(L"[client_event] queue " + oldId + L"@3 isn't empty");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, log::kError);
  const auto queues = Probe::Active(publisher);
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_NE(queues[0].id, oldId);
  EXPECT_EQ(queues[0].requestIds, (std::vector<std::wstring>{L"left", L"new"}));
}

TEST(ClientEventPublisherTest, ReloadJoinsAndRestartsOneThreadPerBroker) {
  FakeBrokerDriver driver(L"hf-publisher");
  driver.Add(L"fake-pub://reload-a");
  driver.Add(L"fake-pub://reload-b");
  ScopedClientEventBrokers brokers({L"fake-pub://reload-a", L"fake-pub://reload-b"});
  ClientEventAsyncPublisher publisher;
  const auto first = Probe::ThreadIds(publisher);
  ASSERT_EQ(first.size(), 2u);
  publisher.Reload({});
  const auto second = Probe::ThreadIds(publisher);
  publisher.Reload({});
  const auto third = Probe::ThreadIds(publisher);
  ASSERT_EQ(second.size(), 2u);
  ASSERT_EQ(third.size(), 2u);
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  publisher.Stop();
  EXPECT_EQ(Probe::ThreadCount(publisher), 0u);
}

TEST(ClientEventPublisherTest, BrokersWithoutAddressesStartNothingAndLimitsDiscard) {
  Config::Instance().Set(kClientEventBrokersSection, L"{\"a\":[],\"b\":[]}",
                         ConfigLayer::Runtime);
  ScopedParameter totalCount(kTotalCountParameter, L"3", L"1000");
  ClientEventAsyncPublisher publisher;
  Config::Instance().Set(kClientEventBrokersSection, L"", ConfigLayer::Runtime);
  EXPECT_EQ(Probe::ThreadCount(publisher), 0u);
  ScopedRequestNumber request(1);
  for (int i = 0; i < 10; ++i) AddNumbered(publisher, L"e" + std::to_wstring(i));
  EXPECT_LE(Probe::Totals(publisher).second, 3u);
  const auto counts = Probe::Counts(publisher, 1);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->first, 10u);
  EXPECT_EQ(counts->first - counts->second, Probe::Totals(publisher).second);
}

TEST(ClientEventPublisherTest, TotalSizeLimitIsClampedToTheCounterWidth) {
  RecordCapture capture(1);
  ScopedParameter totalSize(kTotalSizeParameter, L"5000", L"100");
  ClientEventAsyncPublisher publisher;
  std::int64_t maxSize = 0;
  std::int64_t maxCount = 0;
  Probe::Limits(publisher, maxSize, maxCount);
  EXPECT_EQ(maxSize, std::int64_t{4095} << 20);
  EXPECT_EQ(maxCount, 1000);
  bool warned = false;
  for (const auto& record : capture.Starting(L"[client_event] total size limit 5000 MiB")) {
    warned = warned || record.type == log::kWarning;
  }
  EXPECT_TRUE(warned);
}

TEST(ClientEventPublisherTest, RoutingErrorsLeaveNothingQueued) {
  ClientEventAsyncPublisher publisher;
  Event noRecipients(L"billing.paid", Visibility::Client);
  EXPECT_THROW(publisher.Add(noRecipients, L"r", L"u", L"t", L""), Exception);
  EXPECT_TRUE(Probe::Active(publisher).empty());
  EXPECT_EQ(Probe::Totals(publisher).second, 0u);
}

}  // namespace
}  // namespace quor::event

namespace quor::event {
namespace {

TEST(ClientEventPublisherTest, DispatcherHandOffsReachTheBrokersAndTheProcessPublisher) {
  FakeBrokerDriver driver(L"hf-handoffs");
  driver.Add(L"fake-handoff://server");
  const EventHandOffs handOffs = CurrentEventHandOffs();
  ASSERT_TRUE(handOffs.publishServerMessage && handOffs.addClientEvent);

  handOffs.publishServerMessage(Event(L"shop@billing.paid", Visibility::Server),
                                OptArray<std::wstring>{L"fake-handoff://server"}, L"req-h",
                                L"uniq-h", L"billing.paid");
  const auto calls = driver.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].snapshot.Text(L"X-RequestUUID"), L"req-h");

  ScopedRequestNumber request(424242);
  handOffs.addClientEvent(ClientEventFor(5), L"req-c", L"uniq-c", L"billing.paid", L"ctx");
  bool found = false;
  for (const auto& queue : Probe::Active(ClientEventAsyncPublisher::Instance())) {
    if (queue.requestNumber == 424242) {
      found = queue.requestIds == std::vector<std::wstring>{L"req-c"};
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace quor::event
