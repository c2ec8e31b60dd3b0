// The messages of published events through the fake broker driver: their headers, batches of
// recipients, copies, size checks and the broker probe.
#include "blcore/events/event_broker_messages.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blcore/brokers/amqp_brokers.h"
#include "blcore/events/queued_client_event.h"
#include "blcore/tests/support/channel_manager.h"
#include "blcore/tests/support/client_event_support.h"
#include "blcore/tests/support/fake_broker_driver.h"
#include "blcore/tests/support/record_capture.h"
#include "core/runtime/process_info.h"
#include "core/runtime/session.h"
#include "core/text/exception.h"

namespace quor::event {
namespace {

using blcore::testing::FakeBrokerDriver;
using blcore::testing::FakeHeaderValue;
using blcore::testing::FakeMessage;
using blcore::testing::FakePublishCall;
using blcore::testing::RecordCapture;
using blcore::testing::ScopedParameter;

constexpr wchar_t kMessagesMaxSize[] = L"Ядро.Асинхронные сообщения.МаксимальныйРазмерСобытия";
constexpr wchar_t kMessagesWarnSize[] =
    L"Ядро.Асинхронные сообщения.ПредупредительныйПорогРазмераСобытия";
constexpr wchar_t kMessagesRecipients[] =
    L"Ядро.Асинхронные сообщения.ЧислоПолучателейВЗаголовкеСобытия";
constexpr wchar_t kMessagesClientConfirm[] =
    L"Ядро.Асинхронные сообщения.ИспользоватьПодтвержденияПриОтправкеКлиентскихСобытий";

// A connection string no cached broker has seen, so each test gets brokers of its own driver.
std::wstring MessagesBrokerName() {
  static int next = 0;
  return L"fake-msg://broker-" + std::to_wstring(++next);
}

// Turns a header of any kind into one comparable text. A text comes back as it is, the integer 1
// becomes "#1" so that it differs from the text "1", a list becomes "[s1,s2]" with "null" for an
// absent entry, and a missing header gives "<absent>".
std::wstring HeaderText(const FakeMessage& message, const std::wstring& name) {
  const auto found = message.headers.find(name);
  if (found == message.headers.end()) return L"<absent>";
  if (const auto* text = std::get_if<std::wstring>(&found->second)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&found->second)) {
    return L"#" + std::to_wstring(*number);
  }
  std::wstring joined = L"[";
  // Texts and integers have returned by now. If the variant held anything but a list, std::get
  // would throw and end the test.
  for (const auto& item : std::get<OptArray<std::wstring>>(found->second)) {
    if (joined.size() > 1) joined += L",";
    joined += item ? *item : L"null";
  }
  return joined + L"]";
}

// A queued client event with every text set, as the publisher makes one.
std::unique_ptr<QueuedClientEvent> QueuedFor(const Event& event) {
  auto queued = std::make_unique<QueuedClientEvent>(event);
  queued->requestId = L"req-1";
  queued->uniqueId = L"uniq-1";
  queued->eventType = L"billing.paid";
  queued->eventContext = L"ctx-1";
  queued->methodName = L"Счет.Оплатить/3";
  // The applications, routing keys and exchange the messages are sent with come from here. A test
  // that needs other values changes channelInfo after this call.
  queued->channelInfo = MakeChannelInfo(event);
  return queued;
}

// Publishes one event through a driver and a broker name of its own, so the returned calls belong
// to that event alone. The calls are taken while the driver is still alive.
std::vector<FakePublishCall> PublishQueued(const Event& event) {
  FakeBrokerDriver driver(L"hf-messages");
  const std::wstring name = MessagesBrokerName();
  // The name is added to the driver before GetBroker asks for a broker under it. Every test here
  // keeps this order.
  driver.Add(name);
  const auto broker = rpc::amqp::GetBroker(name, true, 0);
  auto queued = QueuedFor(event);
  PublishClientMessages(*broker, *queued);
  return driver.Calls();
}

// Gives the ids 1 to count in rising order, so a batch can be recognised by its first recipient. A
// count of 0 gives an empty list.
std::vector<boost::optional<long>> UserIds(int count) {
  std::vector<boost::optional<long>> ids;
  for (int i = 1; i <= count; ++i) ids.emplace_back(i);
  return ids;
}

TEST(EventBrokerMessagesTest, ServerAndClientMessagesCarryTheirOwnHeaderSets) {
  FakeBrokerDriver driver(L"hf-messages");
  const std::wstring serverBroker = MessagesBrokerName();
  // The server event below names a site. Outside the cloud that is accepted without an error
  // record, as the test of the site part shows.
  driver.Add(serverBroker).outsideCloud = true;
  // Set for the whole session, yet it must turn up in the server message only. No version header
  // is set, so x-zemo-appversion is absent from both.
  Session::Headers().Add(StringView(L"x-zemo-appid"), StringView(L"app-7"));

  Event server(L"shop@billing.paid", Visibility::Server);
  server.body = "{}";
  PublishServerMessage(server, OptArray<std::wstring>{serverBroker}, L"req-s", L"uniq-s",
                       L"billing.paid");
  Event client(L"billing.paid", Visibility::Client, OptArray<std::wstring>{L"s1", L"s2"});
  // Recipients are written as eight lower-case hexadecimal digits, so 255 appears as 000000ff in
  // the table.
  client.SetClientId(255);
  client.applications = {L"web"};
  client.body = "{}";
  auto queued = QueuedFor(client);
  PublishClientMessages(*rpc::amqp::GetBroker(serverBroker, true, 0), *queued);

  const std::vector<FakePublishCall> calls = driver.Calls();
  ASSERT_EQ(calls.size(), 2u);
  const FakeMessage& s = calls[0].snapshot;
  const FakeMessage& c = calls[1].snapshot;
  // The sender header is a list of two texts, the host name and the process id, and so is shown in
  // brackets.
  const std::wstring senders =
      L"[" + GetHostName() + L"," + std::to_wstring(GetPid()) + L"]";
  struct Row {
    const wchar_t* header;
    std::wstring server;
    std::wstring client;
  };
  // One row per header, with the value expected in each message. "<absent>" checks that a header
  // of one kind of message does not slip into the other. "#1" for routing_ver means an integer,
  // not a text.
  const Row rows[] = {
      {L"X-RequestUUID", L"req-s", L"req-1"},
      {L"X-Uniq-ID", L"uniq-s", L"uniq-1"},
      {L"event-type", L"billing.paid", L"billing.paid"},
      {L"x-zemo-appid", L"app-7", L"<absent>"},
      {L"x-zemo-appversion", L"<absent>", L"<absent>"},
      {L"site", L"shop", L"<absent>"},
      {L"X-Exchange", L"shop@billing.paid", L"<absent>"},
      {L"method-name", L"<absent>", L"Счет.Оплатить/3"},
      {L"routing_ver", L"<absent>", L"#1"},
      {L"X-EventContext", L"<absent>", L"ctx-1"},
      {L"sites", L"<absent>", L"[s1,s2]"},
      {L"sender", L"<absent>", senders},
      {L"scope", L"<absent>", L"client"},
      {L"delivery", L"<absent>", L"client"},
      {L"app", L"<absent>", L"web"},
      {L"application", L"<absent>", L"web"},
      {L"recipients", L"<absent>", L"[000000ff]"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HeaderText(s, row.header), row.server) << row.header;
    EXPECT_EQ(HeaderText(c, row.header), row.client) << row.header;
  }
  // The two totals equal the rows that are not "<absent>" in each column, 6 and 13. An additional
  // header that no row names would therefore still be noticed.
  EXPECT_EQ(s.headers.size(), 6u);
  EXPECT_EQ(c.headers.size(), 13u);
  EXPECT_EQ(s.body, "{}");
  EXPECT_EQ(c.priority, 1);  // a Client event's default

  // The server message goes to "!entrypoint" through the broker list, confirmed, flag set.
  EXPECT_EQ(calls[0].textA, L"!entrypoint");
  EXPECT_EQ(calls[0].textB, L"");
  EXPECT_TRUE(calls[0].confirm);
  EXPECT_TRUE(calls[0].flag);
  // The client message goes to its channel with a 5-second confirmation wait.
  ASSERT_TRUE(calls[1].channel.has_value());
  EXPECT_EQ(calls[1].channel->exchange, L"!web-entrypoint");
  EXPECT_EQ(calls[1].timeoutMs, 5000);
  EXPECT_EQ(calls[1].textB, L"");
  EXPECT_TRUE(calls[1].confirm);
  EXPECT_FALSE(calls[1].flag);
  // The headers belong to the session and not to this test, so they are emptied for the tests that
  // follow.
  Session::Headers() = HttpHeadersPack();
}

TEST(EventBrokerMessagesTest, ClientConfirmationsOffPassTheNegatedFlag) {
  ScopedParameter confirm(kMessagesClientConfirm, L"false", L"true");
  const auto calls = PublishQueued(blcore::testing::ClientEventFor(9));
  ASSERT_EQ(calls.size(), 1u);
  // For client messages the flag is the opposite of the confirmation setting: here false and true,
  // in the test above true and false. The server message there has both set, so the rule does not
  // carry over to it.
  EXPECT_FALSE(calls[0].confirm);
  EXPECT_TRUE(calls[0].flag);
}

TEST(EventBrokerMessagesTest, SitePartStaysAsWrittenAndIsLowerCasedInTheChannel) {
  struct Row {
    bool outsideCloud;
    std::size_t errors;
  };
  // Only the error record depends on where the broker is. In the cloud a server event that names a
  // site gets one, outside it gets none, and the message is sent in both cases.
  for (const Row row : {Row{false, 1}, Row{true, 0}}) {
    FakeBrokerDriver driver(L"hf-messages");
    const std::wstring name = MessagesBrokerName();
    driver.Add(name).outsideCloud = row.outsideCloud;
    RecordCapture capture(1);
    PublishServerMessage(Event(L"My-Shop.Example@Billing.Paid", Visibility::Server),
                         OptArray<std::wstring>{name}, L"r", L"u", L"billing.paid");
    const auto calls = driver.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].snapshot.Text(L"site"), L"My-Shop.Example");
    EXPECT_EQ(calls[0].snapshot.Text(L"X-Exchange"), L"my-shop.example@billing.paid");
    // The record quotes the name as written, capitals included, and suggests the same name with
    // everything up to "@" removed.
    const auto errors = capture.WithText(
        L"[event] Для событий между бизнес-логиками не нужно указывать сайт. Указано имя события "
        L"\"My-Shop.Example@Billing.Paid\", должно быть \"Billing.Paid\".");
    EXPECT_EQ(errors.size(), row.errors) << row.outsideCloud;
    for (const auto& error : errors) EXPECT_EQ(error.type, log::kError);
  }
}

TEST(EventBrokerMessagesTest, ANameWithoutASiteTakesTheChannelManagersSite) {
  blcore::testing::ScopedChannelManager scoped;
  scoped.manager->site = L"Main.Site";
  FakeBrokerDriver driver(L"hf-messages");
  const std::wstring name = MessagesBrokerName();
  driver.Add(name);
  PublishServerMessage(Event(L"Billing.Paid", Visibility::Server), OptArray<std::wstring>{name},
                       L"r", L"u", L"billing.paid");
  const auto calls = driver.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].snapshot.Text(L"site"), L"Main.Site");
  EXPECT_EQ(calls[0].snapshot.Text(L"X-Exchange"), L"main.site@billing.paid");

  // A site the channel name cannot take stops the message before it is made.
  scoped.manager->site = L"bad site";
  // The space makes the site unfit for a channel name. The check applies to the manager's site
  // just as to one written in the event name.
  EXPECT_THROW(PublishServerMessage(Event(L"billing.paid", Visibility::Server),
                                    OptArray<std::wstring>{name}, L"r", L"u", L"billing.paid"),
               Exception);
  // Still the one call from before, so the refused publication handed nothing to the broker.
  EXPECT_EQ(driver.Calls().size(), 1u);
}

TEST(EventBrokerMessagesTest, ChannelNameLimitsAndSiteRules) {
  // "s@" and an event name: 250 bytes in all pass, 251 do not.
  const auto named = [](std::size_t bytes) {
    // The prefix "s@ab." takes five bytes, so named(250) appends 245 letters. The argument must be
    // at least 5, because the unsigned subtraction would wrap around below that.
    return Event(L"s@ab." + std::wstring(bytes - 5, L'c'), Visibility::Server);
  };
  EXPECT_EQ(FullChannelName(named(250), L"").size(), 250u);
  try {
    FullChannelName(named(251), L"");
    ADD_FAILURE() << "a 251-byte name was taken";
  } catch (const Exception& error) {
    EXPECT_NE(error.Details().find(L"Слишком длинное название."), std::wstring::npos);
  }
  // Multi-byte letters count by their UTF-8 bytes: 123 two-byte letters and "s@ab." make 251.
  EXPECT_THROW(FullChannelName(Event(L"s@ab." + std::wstring(123, L'ж'), Visibility::Server), L""),
               Exception);
  // The second argument is the default site, used since the name carries none. Both parts come out
  // in lower case.
  EXPECT_EQ(FullChannelName(Event(L"Billing.Paid", Visibility::Server), L"Main.Site"),
            L"main.site@billing.paid");
  // Without a site prefix the default site is used; without a channel manager it is empty.
  try {
    // An empty default site is not dropped or replaced. It fails the site pattern, and the message
    // shows it as "".
    FullChannelName(Event(L"billing.paid", Visibility::Server), L"");
    ADD_FAILURE() << "an empty site was taken";
  } catch (const Exception& error) {
    EXPECT_NE(error.Details().find(L"Имя сайта \"\" не соответствует шаблону."), std::wstring::npos);
  }
  // A site written in the event name must match the same pattern, and the space does not.
  EXPECT_THROW(FullChannelName(Event(L"bad site@billing.paid", Visibility::Server), L""),
               Exception);
}

TEST(EventBrokerMessagesTest, RecipientsGoOutInBatches) {
  struct Row {
    std::wstring limit;
    int recipients;
    std::vector<std::size_t> batches;
  };
  // A full batch is sent until fewer recipients than the limit remain: 120 with a limit of 50
  // gives 50, 50 and 20. A limit of 0 or below works as 1, so two recipients still go out in two
  // messages.
  const Row rows[] = {
      {L"50", 120, {50, 50, 20}},
      {L"50", 30, {30}},
      {L"1", 3, {1, 1, 1}},
      {L"0", 2, {1, 1}},
      {L"-4", 2, {1, 1}},
  };
  for (const Row& row : rows) {
    ScopedParameter limit(kMessagesRecipients, row.limit, L"50");
    Event event(L"billing.paid", Visibility::Client);
    event.SetUserIds(UserIds(row.recipients));
    const auto calls = PublishQueued(event);
    std::vector<std::size_t> batches;
    std::vector<std::wstring> all;
    for (const auto& call : calls) {
      const auto recipients = call.snapshot.List(L"recipients");
      batches.push_back(recipients.size());
      for (const auto& r : recipients) all.push_back(*r);
    }
    EXPECT_EQ(batches, row.batches) << row.limit << " " << row.recipients;
    // Guards the call of front() below, and shows that no recipient is lost or repeated in number
    // between batches.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(row.recipients));
    EXPECT_EQ(all.front(), L"00000001");
  }
}

TEST(EventBrokerMessagesTest, GlobalEventsGoOutOncePerApplicationWithoutRecipients) {
  Event event(L"billing.paid", Visibility::Client);
  event.isolationLevel = Delivery::Global;
  // The list has two entries, one of them absent. The absent entry still counts as an application
  // and gets its own message.
  event.applications = {L"a1", std::nullopt};
  const auto calls = PublishQueued(event);
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_FALSE(call.snapshot.Has(L"recipients"));
    EXPECT_EQ(call.snapshot.Text(L"scope"), L"global");
    // Global delivery is published with priority 0, although a Client event otherwise starts with
    // 1.
    EXPECT_EQ(call.snapshot.priority, 0);
  }
  EXPECT_EQ(calls[0].snapshot.Text(L"app"), L"a1");
  // An absent application removes both headers again.
  EXPECT_FALSE(calls[1].snapshot.Has(L"app"));
  EXPECT_FALSE(calls[1].snapshot.Has(L"application"));
}

TEST(EventBrokerMessagesTest, EveryMessageButTheLastIsACopy) {
  // With two recipients a message, ids 1 to 6 make the batches 1-2, 3-4 and 5-6. Two applications
  // double that to six messages.
  ScopedParameter limit(kMessagesRecipients, L"2", L"50");
  Event event(L"billing.paid", Visibility::Client);
  event.SetUserIds(UserIds(6));
  event.applications = {L"a1", L"a2"};
  const auto calls = PublishQueued(event);
  ASSERT_EQ(calls.size(), 6u);
  // This looks at the message object that was sent, while snapshot holds its state at the moment
  // of the call. A copiedFrom of 0 marks a message that is not a copy.
  const auto& last = dynamic_cast<const FakeMessage&>(*calls.back().message);
  EXPECT_EQ(last.copiedFrom, 0);
  // Writing i + 1 < size keeps the unsigned arithmetic from wrapping on an empty list. Each
  // earlier message must be a copy of the last one itself, not a copy of another copy.
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_NE(calls[i].message.get(), calls.back().message.get());
    EXPECT_EQ(calls[i].snapshot.copiedFrom, last.serial) << i;
  }
  // The applications form the outer loop and the batches the inner one, so all three batches of a1
  // go out before the first of a2, and the batches start again at recipient 1.
  const std::wstring apps[] = {L"a1", L"a1", L"a1", L"a2", L"a2", L"a2"};
  const std::wstring firstRecipients[] = {L"00000001", L"00000003", L"00000005",
                                          L"00000001", L"00000003", L"00000005"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].snapshot.Text(L"application"), apps[i]) << i;
    EXPECT_EQ(*calls[i].snapshot.List(L"recipients").front(), firstRecipients[i]) << i;
  }
}

TEST(EventBrokerMessagesTest, ApplicationsMissingMeansNothingIsPublished) {
  FakeBrokerDriver driver(L"hf-messages");
  const std::wstring name = MessagesBrokerName();
  driver.Add(name);
  auto queued = QueuedFor(blcore::testing::ClientEventFor(3));
  // Cleared after QueuedFor, which fills it from the event. There is one round of messages per
  // application, so an empty list leaves nothing to send, even though the event has a recipient.
  queued->channelInfo.applications.clear();
  PublishClientMessages(*rpc::amqp::GetBroker(name, true, 0), *queued);
  EXPECT_TRUE(driver.Calls().empty());
}

TEST(EventBrokerMessagesTest, OversizedBodiesAreLoggedAndStillSent) {
  struct Row {
    std::wstring maxSize;
    std::wstring warnSize;
    std::vector<std::wstring> errors;
    std::vector<std::wstring> warnings;
  };
  const std::wstring head =
      L"Событие \"site@billing.paid\" имеет слишком большой размер тела (2000 байт). Установлено "
      L"ограничение размера в ";
  // The body has 2000 bytes. Limits of 1000 and 500 are both exceeded and give an error and a
  // warning. A limit of 2000 is reached but not exceeded, so only 1999 gives a record. Zero and
  // negative values switch the check off.
  const Row rows[] = {
      {L"1000", L"500", {head + L"1000 байт."}, {head + L"500 байт."}},
      {L"2000", L"1999", {}, {head + L"1999 байт."}},
      {L"0", L"0", {}, {}},
      {L"-1", L"-5", {}, {}},
  };
  for (const Row& row : rows) {
    ScopedParameter maxSize(kMessagesMaxSize, row.maxSize, L"0");
    ScopedParameter warnSize(kMessagesWarnSize, row.warnSize, L"0");
    RecordCapture capture(1);
    const auto calls = PublishQueued(blcore::testing::ClientEventFor(1, 2000));
    EXPECT_EQ(calls.size(), 1u);
    std::vector<std::wstring> errors;
    std::vector<std::wstring> warnings;
    // The prefix picks out the size records from whatever else is logged. A record of any type
    // other than kError lands among the warnings.
    for (const auto& record : capture.Starting(L"Событие ")) {
      (record.type == log::kError ? errors : warnings).push_back(record.text);
    }
    EXPECT_EQ(errors, row.errors) << row.maxSize;
    EXPECT_EQ(warnings, row.warnings) << row.warnSize;
  }
}

TEST(EventBrokerMessagesTest, ClientMessagesWritePublicationRecords) {
  RecordCapture capture(1);
  PublishQueued(blcore::testing::ClientEventFor(255));
  const auto records = capture.WithCode(63);
  ASSERT_EQ(records.size(), 1u);
  // The receiver 255 is logged in the same hexadecimal form as in the header, and priority 1 is
  // written as "low".
  EXPECT_EQ(records[0].text,
            L"\"site@billing.paid\" id \"req-1\" channel \"!web-entrypoint\" visibility: client "
            L"receivers: 000000ff priority: low size 4 bytes");
}

TEST(EventBrokerMessagesTest, ProbeGoesToTheReservedClient) {
  FakeBrokerDriver driver(L"hf-messages");
  const std::wstring name = MessagesBrokerName();
  driver.Add(name);
  PublishTestEvent(*rpc::amqp::GetBroker(name, true, 0));
  const auto calls = driver.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].snapshot.Text(L"event-type"), L"test.event");
  // The probe's recipient 7ffffffe is 2147483646 in decimal, one below the largest signed 32-bit
  // number. The same text is the only routing key of its channel.
  EXPECT_EQ(HeaderText(calls[0].snapshot, L"recipients"), L"[7ffffffe]");
  ASSERT_TRUE(calls[0].channel.has_value());
  EXPECT_EQ(calls[0].channel->routingKeys, std::vector<std::wstring>{L"7ffffffe"});
  // A UUID written with its hyphens has 36 characters. Its value changes with each probe, so only
  // the length is compared.
  EXPECT_EQ(calls[0].snapshot.Text(L"X-RequestUUID").size(), 36u);
}

}  // namespace
}  // namespace quor::event
