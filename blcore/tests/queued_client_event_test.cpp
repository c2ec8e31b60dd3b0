// The queued form of a client event: its routing, priority, applications, method name and log
// lines.
#include "blcore/events/queued_client_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "blcore/tests/support/client_event_support.h"
#include "blcore/tests/support/record_capture.h"
#include "core/log/log_context.h"
#include "core/runtime/local_slots.h"
#include "core/runtime/session.h"
#include "core/runtime/process_info.h"
#include "core/text/exception.h"

namespace quor::event {
namespace {

using blcore::testing::RecordCapture;
using blcore::testing::ScopedParameter;

// Sets how user recipients are grouped when routing keys are ordered. The value is a number in
// text form, and 0 turns the grouping off.
constexpr wchar_t kQueuedSegments[] =
    L"Ядро.Асинхронные сообщения.ЧислоСегментовБрокеровКлиентскихСобытий";
// The value is a JSON array of exchange names. An event whose exchange is listed, and which names
// no applications itself, also goes to "mobile".
constexpr wchar_t kQueuedMobileList[] =
    L"Ядро.Асинхронные сообщения.Временные."
    L"ПубликоватьВОбщийОбменникИПоПриложениюMobileДляКлиентскихСобытий";

// The event is constructed with client visibility, and it is SetUserIds that turns it into a user
// event: the tests below expect the visibility "user" from what this returns.
Event UserEvent(std::vector<boost::optional<long>> ids) {
  Event event(L"billing.paid", Visibility::Client);
  event.SetUserIds(std::move(ids));
  return event;
}

TEST(QueuedClientEventTest, RoutingKeysAreHexadecimalRecipients) {
  Event client(L"billing.paid", Visibility::Client);
  // 255 shows the zero padding to eight lowercase digits, and 4294967295 is the largest number
  // that eight hexadecimal digits can hold.
  client.SetClientIds({255, 4294967295L});
  const ChannelInfo info = MakeChannelInfo(client);
  EXPECT_EQ(info.routingKeys, (std::vector<std::wstring>{L"000000ff", L"ffffffff"}));
  EXPECT_EQ(info.visibility, L"client");
  EXPECT_EQ(info.exchange, L"!web-entrypoint");
  // The count is asserted first because the next two lines index and dereference the entries. The
  // order matters too: host name, then process id.
  ASSERT_EQ(info.senders.size(), 2u);
  EXPECT_EQ(*info.senders[0], GetHostName());
  EXPECT_EQ(*info.senders[1], std::to_wstring(GetPid()));

  Event global(L"billing.paid", Visibility::Client);
  // A global event has no recipients, and that is no error here, unlike for users and clients. It
  // gets one empty routing key, not an empty list, so there is still one key to publish with.
  global.isolationLevel = Delivery::Global;
  const ChannelInfo globalInfo = MakeChannelInfo(global);
  EXPECT_EQ(globalInfo.routingKeys, std::vector<std::wstring>{L""});
  EXPECT_EQ(globalInfo.visibility, L"global");
}

TEST(QueuedClientEventTest, UsersAreOrderedBySegment) {
  struct Row {
    std::wstring segments;
    std::vector<std::wstring> keys;
  };
  // With 3 segments the keys follow the remainder of the id: 0x300 is 768 and leaves 0, 0x100 is
  // 256 and leaves 1, 0x200 is 512 and leaves 2. With 0 segments there is nothing to divide by,
  // and the ids simply come in ascending order. Neither result is the order in which the ids were
  // given.
  const Row rows[] = {
      {L"3", {L"00000300", L"00000100", L"00000200"}},
      {L"0", {L"00000100", L"00000200", L"00000300"}},
  };
  for (const Row& row : rows) {
    ScopedParameter segments(kQueuedSegments, row.segments, L"0");
    const ChannelInfo info = MakeChannelInfo(UserEvent({0x200, 0x300, 0x100}));
    EXPECT_EQ(info.routingKeys, row.keys) << row.segments;
    EXPECT_EQ(info.visibility, L"user");
  }
}

TEST(QueuedClientEventTest, PriorityDefaultsByIsolationLevel) {
  struct Row {
    Delivery level;
    std::uint8_t priority;
    std::uint8_t expected;
  };
  // Priority 0 counts as not set and is replaced by the default of the level: 2 for users, 1 for
  // clients, 0 for global events. Any other number passes through unchanged, as 5 and 3 do here.
  const Row rows[] = {{Delivery::User, 0, 2}, {Delivery::Client, 0, 1}, {Delivery::Global, 0, 0},
                      {Delivery::User, 5, 5}, {Delivery::Global, 3, 3}};
  for (const Row& row : rows) {
    Event event(L"billing.paid", Visibility::Client);
    // One recipient is enough to keep the user and client rows from being refused for a missing
    // identifier. The level is then assigned directly, so the same event serves every row.
    event.recipients = {7};
    event.isolationLevel = row.level;
    event.priority = row.priority;
    // The failure message casts the priority to int because a stream would print a std::uint8_t as
    // a character.
    EXPECT_EQ(MakeChannelInfo(event).priority, row.expected)
        << static_cast<int>(row.level) << " " << int(row.priority);
  }
}

TEST(QueuedClientEventTest, EventsWithoutApplicationsGoToTheEmptyOneAndMaybeMobile) {
  // No applications means a list holding one empty name, not an empty list, so code that loops
  // over applications still handles the event once.
  EXPECT_EQ(MakeChannelInfo(UserEvent({1})).applications, OptArray<std::wstring>{L""});
  {
    // The second entry is the exchange that client events are published to, so "mobile" is
    // appended after the empty name. The entry "other" has no effect.
    ScopedParameter mobile(kQueuedMobileList, L"[\"other\",\"!web-entrypoint\"]", L"[]");
    EXPECT_EQ(MakeChannelInfo(UserEvent({1})).applications,
              (OptArray<std::wstring>{L"", L"mobile"}));
    // Applications named by the event itself win: the exchange is still in the list, yet "mobile"
    // is not added.
    Event withApplications = UserEvent({1});
    withApplications.applications = {L"web"};
    EXPECT_EQ(MakeChannelInfo(withApplications).applications, OptArray<std::wstring>{L"web"});
  }
  {
    // This list names a different exchange, so it leaves the applications as they were.
    ScopedParameter mobile(kQueuedMobileList, L"[\"!entrypoint\"]", L"[]");
    EXPECT_EQ(MakeChannelInfo(UserEvent({1})).applications, OptArray<std::wstring>{L""});
  }
}

TEST(QueuedClientEventTest, MissingRecipientsAndUnknownLevelsAreRefused) {
  struct Row {
    Delivery level;
    std::wstring message;
  };
  // None of these events has recipients. The last level is outside the named ones, and its message
  // reports the number 7 and not a missing identifier.
  const Row rows[] = {
      {Delivery::User,
       L"При публикации события в канал \"billing.paid\" не указан идентификатор пользователя."},
      {Delivery::Client,
       L"При публикации события в канал \"billing.paid\" не указан идентификатор клиента."},
      {static_cast<Delivery>(7),
       L"При публикации события в канал \"billing.paid\" передан не корректный тип: 7"},
  };
  for (const Row& row : rows) {
    Event event(L"billing.paid", Visibility::Client);
    event.isolationLevel = row.level;
    try {
      MakeChannelInfo(event);
      // Reached when nothing was thrown. The failure is not fatal, so the remaining rows still
      // run.
      ADD_FAILURE() << static_cast<int>(row.level);
    } catch (const Exception& error) {
      EXPECT_EQ(error.Details(), row.message);
    }
  }
}

TEST(QueuedClientEventTest, MethodNameComesFromTheLogContextOrTheProcessRole) {
  // Fresh threads have no log context yet.
  std::wstring withoutContext;
  std::wstring asWorker;
  // Joining at once makes it valid to read the captured string afterwards without a lock.
  std::thread([&] { withoutContext = CurrentMethodName(); }).join();
  {
    // A dispatcher pid other than this process's own makes the process count as a worker. Adding
    // one to the own pid guarantees the difference.
    ScopedParameter dispatcher(L"__quor__DispatcherPid", std::to_wstring(GetPid() + 1),
                               std::to_wstring(GetPid()));
    std::thread([&] { asWorker = CurrentMethodName(); }).join();
  }
  // Both fallbacks end in -1, the number used when there is no method to number.
  EXPECT_EQ(withoutContext, L"Координатор.ВнутренняяДеятельность/-1");
  EXPECT_EQ(asWorker, L"Воркер.ВнутренняяДеятельность/-1");

  auto root = std::make_shared<log::ThreadContext>();
  const std::wstring method = L"Счет.Оплатить";
  root->method_name.assign(method.data(), method.size());
  root->method_number = 42;
  // The child gets no name or number of its own, so the expected "Счет.Оплатить/42" can come only
  // from walking up to its parent.
  auto child = std::make_shared<log::ThreadContext>();
  child->parent = root;
  {
    auto scope = log::SetCurrentThreadContext(child);
    EXPECT_EQ(CurrentMethodName(), L"Счет.Оплатить/42");
  }
  {
    // A context without a name and without a parent gives a third text, distinct from the two used
    // when the thread has no context.
    auto scope = log::SetCurrentThreadContext(std::make_shared<log::ThreadContext>());
    EXPECT_EQ(CurrentMethodName(), L"Метод.БезНазвания/-1");
  }
}

TEST(QueuedClientEventTest, LogLinesListTheFirstBatchOfReceivers) {
  struct Row {
    int recipients;
    std::size_t listed;
    bool ellipsis;
  };
  // At most 50 receivers are listed. 120 is cut to 50 with an ellipsis, 30 is listed whole, and
  // exactly 50 is the boundary that must not get an ellipsis.
  for (const Row row : {Row{120, 50, true}, Row{30, 30, false}, Row{50, 50, false}}) {
    std::vector<boost::optional<long>> ids;
    for (int i = 1; i <= row.recipients; ++i) ids.emplace_back(i);
    Event event = UserEvent(ids);
    // Each application gets a log line of its own, in the order given here, which is why two lines
    // are expected below.
    event.applications = {L"a1", L"a2"};
    QueuedClientEvent queued(event);
    queued.requestId = L"rq";
    queued.channelInfo = MakeChannelInfo(event);
    RecordCapture capture(1);
    LogClientEvent(queued);
    const auto lines = capture.Starting(L"[client_event] ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].text.find(L" application: a1 "), std::wstring::npos);
    EXPECT_NE(lines[1].text.find(L" application: a2 "), std::wstring::npos);
    const std::wstring& text = lines[0].text;
    const std::size_t receivers = text.find(L" receivers:");
    ASSERT_NE(receivers, std::wstring::npos);
    const std::size_t priority = text.find(L" priority:");
    const std::wstring listed = text.substr(receivers, priority - receivers);
    // Every receiver is preceded by one space, and so is the word "receivers:" itself, hence the
    // subtraction. For 120 recipients there are 1 + 50 + 1 spaces, the last one before the
    // ellipsis, which gives 51. For 30 there are 31, which gives 30.
    const std::size_t count = static_cast<std::size_t>(std::count(listed.begin(), listed.end(), L' ')) - 1;
    EXPECT_EQ(count, row.listed + (row.ellipsis ? 1 : 0)) << row.recipients;
    EXPECT_EQ(listed.ends_with(L" ..."), row.ellipsis) << row.recipients;
    EXPECT_TRUE(text.starts_with(L"[client_event] \"billing.paid\" id \"rq\" channel \"!web-entrypoint\""));
  }
}

TEST(QueuedClientEventTest, KeepsTheSessionOfItsPublisher) {
  // The marker is set before the event is constructed and removed right after. If the reading
  // thread finds it, the value was captured by the constructor and not read from the publisher's
  // live session.
  CurrentContext().SetValue(StringView(L"hf-marker"), L"from-publisher");
  QueuedClientEvent queued(blcore::testing::ClientEventFor(1));
  CurrentContext().SetValue(StringView(L"hf-marker"), nullptr);
  std::wstring seen;
  std::thread([&] {
    // The new thread has its own slots, so the publisher's are put in place for the life of this
    // scope, and the lookup must happen inside it.
    quor::detail::LocalSlotsScope slots(queued.localSlots);
    const wchar_t* value = GetContextValue(StringView(L"hf-marker"));
    // A missing value comes back as a null pointer, which must not be assigned to a std::wstring.
    seen = value ? value : L"<none>";
  }).join();
  EXPECT_EQ(seen, L"from-publisher");
}

}  // namespace
}  // namespace quor::event
