// The publication utilities: priority names, endpoint sections read in name order, and the log
// and statistics records of one published message.
#include "blcore/events/event_publish_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "blcore/tests/support/record_capture.h"
#include "core/config/config.h"
#include "core/runtime/factory.h"
#include "core/text/allocator.h"

namespace quor::event {
namespace {

class EplStatistics final : public stats::StatisticStorageTemplate {
 public:
  void Store(const stats::StatisticRecord* record) override {
    // The storage may receive records of other kinds. The kind has to be checked first, because
    // the static_cast below does no check of its own.
    if (record->kind != kEventPublishStatisticKind) return;
    std::lock_guard lock(mutex);
    // A copy is stored, so the test can read it after the publication that owned the record has
    // ended.
    records.push_back(*static_cast<const EventPublishStatistic*>(record));
  }
  std::mutex mutex;
  std::vector<EventPublishStatistic> records;
};

TEST(EventPublishLogTest, PriorityNames) {
  // Names exist for 0 to 3 only. Both 4, the first value beyond them, and 255, the largest a byte
  // can hold, give "invalid".
  const std::vector<std::pair<int, std::wstring>> cases = {
      {0, L"no"}, {1, L"low"}, {2, L"medium"}, {3, L"high"}, {4, L"invalid"}, {255, L"invalid"}};
  for (const auto& [priority, name] : cases) {
    EXPECT_EQ(PriorityText(static_cast<std::uint8_t>(priority)), name);
    std::wstring text = L"p=";
    {
      // The inner block ends the window's life before text is read. Going through c_str() then
      // compares only up to the first zero character.
      StlContainerAllocator<std::wstring> window(text);
      PriorityText(static_cast<std::uint8_t>(priority), window);
    }
    EXPECT_EQ(std::wstring(text.c_str()), L"p=" + name);
  }
}

TEST(EventPublishLogTest, EndpointSectionsInNameOrderWithoutEmptyAddresses) {
  const std::wstring section = L"Тест.События.Брокеры";
  EXPECT_TRUE(ReadEndpointSection(section).empty());
  // The sections are written in the order b, c, a and must be read as a, b. Section c has only
  // slaves and no master, so it adds no address, not even an empty one.
  Config::Instance().Set(section,
                         L"{\"b\":[{\"master\":\"amqp://x\"}],\"c\":[{\"slaves\":[\"amqp://s\"]}],"
                         L"\"a\":[{\"master\":\"amqp://y\"}]}",
                         ConfigLayer::Runtime);
  EXPECT_EQ(ReadEndpointSection(section), (OptArray<std::wstring>{L"amqp://y", L"amqp://x"}));
  Config::Instance().Set(section, L"", ConfigLayer::Runtime);
}

TEST(EventPublishLogTest, APublicationWritesItsRecordAndItsStatistics) {
  // Puts EplStatistics in place as the statistics storage while this object lives, so it has to
  // come before both publications.
  Factory::TemplateItem<stats::StatisticStorageTemplate, EplStatistics> storage;
  blcore::testing::RecordCapture capture(1);
  ChannelInfo channel(L"events.exchange");
  EXPECT_EQ(channel.routingKeys, std::vector<std::wstring>{L""});
  // The absent site is skipped in both outputs: the log shows "s1 s2" and the statistics "s1;s2;".
  channel.sites = {L"s1", std::nullopt, L"s2"};
  channel.visibility = L"user";
  channel.priority = 2;
  const OptArray<std::wstring> receivers{L"r1"};
  const std::wstring name = L"ab.log", requestId = L"req-1", none, application = L"app";
  {
    // The record is written when this object is destroyed at the closing brace, which is also when
    // its duration is known.
    EventPublishLog logged(26, name, channel, 12, requestId, Visibility::Server, none, nullptr);
  }
  try {
    EventPublishLog logged(63, name, channel, 3, requestId, Visibility::Client, application,
                           &receivers);
    // Leaves the block by an exception. Unwinding still destroys the log object, so a failed
    // publication gets its record and its statistics too.
    throw 1;
  } catch (int) {
  }
  const auto server = capture.WithCode(26);
  ASSERT_EQ(server.size(), 1u);
  EXPECT_EQ(server[0].text,
            L"\"ab.log\" id \"req-1\" channel \"events.exchange\" visibility: user sites: s1 s2 "
            L"priority: medium size 12 bytes");
  EXPECT_TRUE(server[0].hasDuration);
  const auto client = capture.WithCode(63);
  ASSERT_EQ(client.size(), 1u);
  EXPECT_EQ(client[0].text,
            L"\"ab.log\" id \"req-1\" channel \"events.exchange\" visibility: user application: "
            L"app sites: s1 s2 receivers: r1 priority: medium size 3 bytes");

  const std::vector<EventPublishStatistic> records = storage.Object().records;
  ASSERT_EQ(records.size(), 2u);
  // The first publication names no application. The log line leaves that part out, while the
  // statistics store a fixed word in its place.
  EXPECT_EQ(records[0].application, L"НеЗадано");
  EXPECT_EQ(records[0].sitesText, L"s1;s2;");
  EXPECT_EQ(records[0].receiversText, L"");
  EXPECT_EQ(records[0].bodySize, 12u);
  EXPECT_EQ(records[0].visibility, 1);
  EXPECT_EQ(records[0].eventName, L"ab.log");
  EXPECT_EQ(records[0].channelVisibility, L"user");
  EXPECT_EQ(records[1].application, L"app");
  EXPECT_EQ(records[1].receiversText, L"r1;");
}

}  // namespace
}  // namespace quor::event
