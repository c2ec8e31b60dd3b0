// Events and their publication: recipient setters, event types, the three policies, the
// aggregator through recording endpoints, the guest check through the method registry, missing
// broker settings, and what reaches the two broker hand-offs.
#include "blcore/events/event_publish.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "blcore/services/endpoint.h"
#include "blcore/events/event_channel_manager.h"
#include "blcore/events/event_handoffs.h"
#include "blcore/events/event_publish_log.h"
#include "blcore/tests/support/channel_manager.h"
#include "blcore/tests/support/local_subscriber_methods.h"
#include "blcore/tests/support/record_capture.h"
#include "blcore/executor/transaction_callbacks.h"
#include "core/config/config.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "data/serialization/json_object_writer.h"
#include "rpc/server/call_param.h"

namespace quor::event {
namespace {

using blcore::testing::RecordCapture;
using blcore::testing::ScopedChannelManager;

constexpr wchar_t kEpGuestParameter[] =
    L"Ядро.Асинхронные сообщения.ПроверятьПубликациюКлиентскогоСобытияБезПриложенияДляГостя";
// One entry, "main", with a master address and nothing else. That address is what the server
// hand-off must receive.
constexpr wchar_t kEpBrokers[] = L"{\"main\":[{\"master\":\"amqp://broker-1\"}]}";

// Returns the details of an Exception thrown by the body. If nothing is thrown, the fixed text
// makes the comparison fail and says why. Exceptions of other types are not caught.
std::wstring EpDetails(const std::function<void()>& body) {
  try {
    body();
  } catch (const Exception& e) {
    return e.Details();
  }
  return L"(nothing thrown)";
}

// An absent id becomes -999. The setters accept only 0 to 4294967295, so this cannot be mistaken
// for a real recipient.
std::vector<long> EpIds(const Event& event) {
  std::vector<long> ids;
  for (const auto& id : event.recipients) ids.push_back(id ? *id : -999);
  return ids;
}

// Records the calls of the aggregator ("Object.Method" and the arguments' JSON), or fails them.
struct EpAggregatorCall {
  std::wstring service;
  std::wstring method;
  std::vector<std::string> arguments;
};

class EpAggregatorEndPoint final : public blcore::AbstractEndPoint {
 public:
  // The calls go into the fixture's vector by reference, but fail is copied. An endpoint keeps the
  // answer it was created with.
  EpAggregatorEndPoint(std::wstring service, std::vector<EpAggregatorCall>& calls, bool fail)
      : service_(std::move(service)), calls_(calls), fail_(fail) {}
  void InvokeMethod(const std::wstring& fullName, IContext*, std::shared_ptr<IContext>,
                    const blcore::ParamList& params, quor::detail::IParam&) override {
    // The call is recorded before the exception is thrown, so a refused call can still be seen.
    // Each argument is stored as its JSON text, which means a string carries its own quotes.
    EpAggregatorCall call{service_, fullName, {}};
    for (quor::detail::IParam* param : params) {
      std::ostringstream out;
      rpc::JsonObjectWriter writer(out, Encoding::Utf8);
      param->WriteTo(writer);
      call.arguments.push_back(out.str());
    }
    calls_.push_back(call);
    if (fail_) throw Exception(L"aggregator down");
  }
  void SetCallOption(int, int) override {}

 private:
  std::wstring service_;
  std::vector<EpAggregatorCall>& calls_;
  bool fail_;
};

class EpAggregatorFactory final : public blcore::IEndPointFactory {
 public:
  EpAggregatorFactory(std::vector<EpAggregatorCall>& calls, bool& fail) : calls_(calls), fail_(fail) {}
  blcore::AbstractEndPoint* Create(const std::wstring& service, bool,
                                   const std::shared_ptr<const rpc::SidAuthData>&) override {
    // The fixture's flag is held by reference and read here, at each creation. A test can flip
    // aggregatorFails_ between two publications because each one asks for a new endpoint.
    return new EpAggregatorEndPoint(service, calls_, fail_);
  }

 private:
  std::vector<EpAggregatorCall>& calls_;
  bool& fail_;
};

// One record serves both hand-offs. The server one has no context and leaves it empty, and the
// client one is given no broker list and leaves brokers empty.
struct EpHandOff {
  std::string side;
  std::wstring name;
  OptArray<std::wstring> brokers;
  std::wstring requestId, uniqueId, type, context;
};

class EventPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two functions capture this fixture, so they must not stay installed after it. TearDown
    // puts the previous pair back.
    previousHandOffs_ = SetEventHandOffs(
        {[this](const Event& event, const OptArray<std::wstring>& brokers, const std::wstring& requestId,
                const std::wstring& uniqueId, const std::wstring& type) {
           handOffs_.push_back({"server", event.name, brokers, requestId, uniqueId, type, L""});
         },
         [this](const Event& event, const std::wstring& requestId, const std::wstring& uniqueId,
                const std::wstring& type, const std::wstring& context) {
           handOffs_.push_back({"client", event.name, {}, requestId, uniqueId, type, context});
         }});
    previousRemote_ =
        blcore::SetRemoteEndPointFactory(std::make_shared<EpAggregatorFactory>(aggregatorCalls_, aggregatorFails_));
  }
  void TearDown() override {
    SetEventHandOffs(previousHandOffs_);
    blcore::SetRemoteEndPointFactory(previousRemote_);
    // Configuration and context are shared by the whole process. Without this, broker sections,
    // the guest parameter, the transaction group or the event context would carry over into the
    // next test.
    for (const wchar_t* name : {kServerEventBrokersSection, kClientEventBrokersSection}) {
      Config::Instance().Set(name, L"", ConfigLayer::Runtime);
    }
    Config::Instance().Set(kEpGuestParameter, L"false", ConfigLayer::Runtime);
    CurrentContext().SetValue(18, nullptr);
    CurrentContext().SetValue(StringView(L"X-EventContext"), nullptr);
  }
  // An empty text counts as a section that is not set, so false is the way to take the brokers of
  // one side away.
  static void Brokers(bool server, bool client) {
    Config::Instance().Set(kServerEventBrokersSection, server ? kEpBrokers : L"", ConfigLayer::Runtime);
    Config::Instance().Set(kClientEventBrokersSection, client ? kEpBrokers : L"", ConfigLayer::Runtime);
  }
  // Global delivery needs no recipients. With it a client event can be published without first
  // calling one of the id setters.
  static Event Global(const wchar_t* name, Visibility visibility) {
    Event event(name, visibility);
    event.isolationLevel = Delivery::Global;
    event.body = "{\"k\":\"Да\"}";
    return event;
  }

  std::vector<EpHandOff> handOffs_;
  std::vector<EpAggregatorCall> aggregatorCalls_;
  bool aggregatorFails_ = false;

 private:
  EventHandOffs previousHandOffs_;
  std::shared_ptr<blcore::IEndPointFactory> previousRemote_;
};

TEST_F(EventPublishTest, RecipientSettersCheckEveryIdFirst) {
  Event event(L"a.b", Visibility::Client);
  // The ids are stored in rising order, whatever order they were given in.
  event.SetUserIds({7, 2});
  EXPECT_EQ(EpIds(event), (std::vector<long>{2, 7}));
  struct Case {
    std::vector<boost::optional<long>> ids;
    std::wstring shown;
  };
  // In the first case 5 is valid and 4294967296, one above the largest 32-bit value, is not. The 5
  // must not be stored either. A negative id is refused with its own value, an absent one is shown
  // as null.
  const std::vector<Case> refused = {{{5, 4294967296L}, L"4294967296"}, {{-1}, L"-1"}, {{boost::none}, L"null"}};
  for (const Case& c : refused) {
    EXPECT_EQ(EpDetails([&] { event.SetClientIds(c.ids); }),
              L"[event] Значение client_id (" + c.shown +
                  L") выходит за пределы диапазона допустимых значений [0, 4294967295]");
    // The recipients from SetUserIds are still there, and so is its delivery level below: a
    // refused call changes neither of them.
    EXPECT_EQ(EpIds(event), (std::vector<long>{2, 7}));
    EXPECT_EQ(event.isolationLevel, Delivery::User);
  }
  EXPECT_EQ(EpDetails([&] { event.SetUserIds({-3}); }),
            L"[event] Значение user_id (-3) выходит за пределы диапазона допустимых значений [0, "
            L"4294967295]");
  // The repeated 5 is kept once, and 4294967295 is still inside the range. The new ids replace the
  // earlier user ids, and the delivery level follows the setter used last.
  event.SetClientIds({5, 3, 5, 4294967295L});
  EXPECT_EQ(EpIds(event), (std::vector<long>{3, 5, 4294967295L}));
  EXPECT_EQ(event.isolationLevel, Delivery::Client);
  // Replaces the whole list with the one id and does not add to it.
  event.SetClientId(9);
  EXPECT_EQ(EpIds(event), std::vector<long>{9});
}

TEST_F(EventPublishTest, EventTypesAndTheNamingRule) {
  struct Case {
    std::wstring name;
    std::wstring type;
    bool valid;
  };
  // The type is the name without its site and in lower case. The naming rule is applied to that
  // result, so "shop.example@" does no harm. It wants at least two parts, none of them empty, and
  // a colon must be followed by something. The type is returned even when the rule is broken.
  const std::vector<Case> cases = {
      {L"shop.example@Billing.Invoice.Paid", L"billing.invoice.paid", true},
      {L"x", L"x", false},
      {L"", L"", false},
      {L"a.b", L"a.b", false},  // the first part needs two characters
      {L"ab.c-d_e.9:Q$.x", L"ab.c-d_e.9:q$.x", true},
      {L"ab.c:", L"ab.c:", false},
      {L"ab..c", L"ab..c", false},
      {L"Ab_settings.change", L"ab_settings.change", true},
  };
  for (const Case& c : cases) {
    RecordCapture capture(1);
    EXPECT_EQ(EventType(Event(c.name, Visibility::Server)), c.type);
    const auto errors = capture.WithText(L"[event] Имя события \"" + c.type +
                                         L"\" не соответствует правилам именования события");
    // An empty name breaks the rule as well, but it is passed over without a record.
    EXPECT_EQ(errors.size(), (c.valid || c.name.empty()) ? 0u : 1u) << ToUtf8(c.name);
  }
  // A badly named event is still published.
  Brokers(true, false);
  PublishNow(Global(L"x", Visibility::Server), L"");
  ASSERT_EQ(handOffs_.size(), 1u);
  EXPECT_EQ(handOffs_[0].type, L"x");
}

TEST_F(EventPublishTest, PoliciesPublishNowDeferOrRefuse) {
  Brokers(true, true);
  CurrentContext().SetValue(StringView(L"X-EventContext"), L"ctx-1");
  Event event = Global(L"ab.policy", Visibility::Server);
  event.policy = PublishPolicy::Immediate;
  Publish(event);
  EXPECT_EQ(handOffs_.size(), 1u);

  // Without "TransactionCallback.Add" and without a commit runner both deferring policies
  // publish at once.
  event.policy = PublishPolicy::OnTransactionCallback;
  // The policy is changed on the same event each time, so every Publish that goes out at once adds
  // one hand-off, which brings the count from one to three.
  Publish(event);
  event.policy = PublishPolicy::AfterCommit;
  Publish(event);
  EXPECT_EQ(handOffs_.size(), 3u);

  // With a runner and a group the publication waits for the commit, with its context.
  blcore::TransactionCommitRunner runner;
  CurrentContext().SetValue(18, L"ep-group");
  Event client = Global(L"ab.client", Visibility::Client);
  client.policy = PublishPolicy::AfterCommit;
  Publish(client);
  EXPECT_EQ(handOffs_.size(), 3u);
  // Changed between Publish and the commit to show which value is used. The hand-off must still
  // carry "ctx-1", so the context is taken when Publish is called.
  CurrentContext().SetValue(StringView(L"X-EventContext"), L"changed");
  runner.Commit(L"ep-group");
  ASSERT_EQ(handOffs_.size(), 4u);
  EXPECT_EQ(handOffs_[3].side, "client");
  EXPECT_EQ(handOffs_[3].context, L"ctx-1");

  // A policy outside the known values throws before anything is handed off, and the message gives
  // its number.
  event.policy = static_cast<PublishPolicy>(7);
  EXPECT_EQ(EpDetails([&] { Publish(event); }), L"Неизвестная политика публикации событий: 7");
  EXPECT_EQ(handOffs_.size(), 4u);

  RecordCapture capture(1);
  // A visibility outside the known values is treated differently from such a policy: nothing is
  // published, nothing is thrown and nothing is logged, although both broker sections are set.
  Event hidden = Global(L"ab.hidden", static_cast<Visibility>(3));
  hidden.policy = PublishPolicy::Immediate;
  Publish(hidden);
  EXPECT_EQ(handOffs_.size(), 4u);
  EXPECT_TRUE(capture.All().empty());
}

TEST_F(EventPublishTest, PolicyOneThroughTransactionCallbackAdd) {
  Brokers(true, false);
  blcore::testing::SubscriberMethods methods;
  blcore::testing::ScopedRegistryEndPoints endpoints;
  bool accept = false;
  // The answer is read through a reference, so changing accept below changes what the registered
  // method returns on the next call.
  methods.Set(L"TransactionCallback.Add", [&](const blcore::testing::SubscriberArguments&) {
    return AnyValue(accept);
  });
  // No policy is set on this event, so the default one is what leads to "TransactionCallback.Add".
  Event event = Global(L"ab.deferred", Visibility::Server);
  Publish(event);  // refused: published at once
  EXPECT_EQ(handOffs_.size(), 1u);
  accept = true;
  Publish(event);
  // The second publication was accepted for later, so no hand-off is added here. The method was
  // asked both times.
  EXPECT_EQ(handOffs_.size(), 1u);
  EXPECT_EQ(methods.Calls().size(), 2u);
}

TEST_F(EventPublishTest, TheSettingsChangePublicationAndMissingBrokers) {
  Brokers(true, true);
  RecordCapture capture(1);
  Publish(L"Desk_settings.change", "[\"k\"]", Visibility::ClientAndServer, PublishPolicy::Immediate,
          Delivery::Global, AggregationKey{}, boost::none);
  ASSERT_EQ(handOffs_.size(), 2u);
  EXPECT_EQ(handOffs_[0].side, "server");
  // The server hand-off receives the broker addresses that were read from its section.
  EXPECT_EQ(handOffs_[0].brokers, OptArray<std::wstring>{L"amqp://broker-1"});
  EXPECT_EQ(handOffs_[0].type, L"desk_settings.change");
  EXPECT_EQ(handOffs_[0].requestId.size(), 36u);
  EXPECT_EQ(handOffs_[0].uniqueId.size(), 36u);
  // The ids are made freshly here: the request id is common to both sides of one publication,
  // while the unique id is a different value.
  EXPECT_NE(handOffs_[0].requestId, handOffs_[0].uniqueId);
  EXPECT_EQ(handOffs_[1].side, "client");
  EXPECT_EQ(handOffs_[1].requestId, handOffs_[0].requestId);
  EXPECT_TRUE(capture.All().empty());  // no warning about recipients, no aggregation

  Brokers(false, false);
  Publish(L"Desk_settings.change", "[\"k\"]", Visibility::ClientAndServer, PublishPolicy::Immediate,
          Delivery::Global, AggregationKey{}, boost::none);
  // Still the two hand-offs from before. Each side without brokers writes its own warning, server
  // first, and the call returns normally.
  EXPECT_EQ(handOffs_.size(), 2u);
  std::vector<std::wstring> warnings;
  for (const auto& record : capture.All()) {
    if (record.type == log::kWarning) warnings.push_back(record.text);
  }
  EXPECT_EQ(warnings, (std::vector<std::wstring>{
                          std::wstring(L"[event] Не задана настройка \"") + kServerEventBrokersSection +
                              L"\". Событие опубликовано не будет!",
                          std::wstring(L"[event] Не задана настройка \"") + kClientEventBrokersSection +
                              L"\". Событие опубликовано не будет!"}));

  // The client brokers are still unset, yet the record is about the missing recipients.
  Event nobody(L"ab.nobody", Visibility::Client);
  PublishNow(nobody, L"");
  EXPECT_EQ(capture.WithText(L"[event] Не задан ни один получатель. Клиентское событие "
                             L"\"ab.nobody\" опубликовано не будет")
                .size(),
            1u);
}

TEST_F(EventPublishTest, ARegisteredChannelManagerGivesDefaultSites) {
  // The rest of the test compares against a state without a manager, so it stops at once if an
  // earlier test has left one registered.
  ASSERT_EQ(GetEventChannelManager(), nullptr);
  EXPECT_TRUE(Event(L"ab.sites", Visibility::Client).sites.empty()) << "no manager, no sites";

  ScopedChannelManager scoped;
  // The absent entry is there to show that the manager's list is taken over exactly as it is.
  scoped.manager->sites = {L"shop.example", std::nullopt};
  EXPECT_EQ(GetEventChannelManager(), scoped.manager);
  EXPECT_EQ(Event(L"ab.sites", Visibility::Client).sites, scoped.manager->sites);
  EXPECT_EQ(Event(L"ab.both", Visibility::ClientAndServer).sites, scoped.manager->sites);
  // Only events for clients that name no sites ask.
  EXPECT_TRUE(Event(L"ab.server", Visibility::Server).sites.empty());
  EXPECT_EQ(Event(L"ab.own", Visibility::Client, {L"own.example"}).sites,
            OptArray<std::wstring>{L"own.example"});
  // The list of questions proves that the server event and the event with its own site did not
  // ask, which their sites alone could not show.
  EXPECT_EQ(scoped.manager->sitesAskedFor, (std::vector<std::wstring>{L"ab.sites", L"ab.both"}));
}

TEST_F(EventPublishTest, AProviderWithoutAManagerCountsAsNone) {
  const auto previous = SetEventChannelManagerProvider(
      std::make_shared<blcore::testing::FixedChannelManagerProvider>(nullptr));
  Brokers(false, true);
  Event event(L"ab.none", Visibility::Client);
  event.SetUserIds({4});
  // The provider has no manager to offer, and the event is made as if there were no provider at
  // all.
  EXPECT_TRUE(event.sites.empty());
  EXPECT_EQ(GetEventChannelManager(), nullptr);
  PublishNow(event, L"");
  // Without a manager nobody can refuse, so the client event goes out.
  EXPECT_EQ(handOffs_.size(), 1u) << "allowed";
  // Puts the earlier provider back. The setter returns the one it replaces, and that must be the
  // provider installed above.
  EXPECT_NE(SetEventChannelManagerProvider(previous), nullptr);
}

TEST_F(EventPublishTest, TheChannelManagerDecidesWhetherClientEventsGoOut) {
  Brokers(false, true);
  ScopedChannelManager scoped;
  using Permission = blcore::testing::RecordingChannelManager::Permission;
  // Written with capitals to show that the manager is asked about the lower-cased type, together
  // with the delivery level.
  Event user(L"Ab.Perm", Visibility::Client);
  user.SetUserIds({7});
  Event global = Global(L"Ab.Perm", Visibility::Client);

  PublishNow(user, L"");
  PublishNow(global, L"");
  EXPECT_EQ(handOffs_.size(), 2u);
  EXPECT_EQ(scoped.manager->permissions, (std::vector<Permission>{{L"ab.perm", Delivery::User},
                                                                  {L"ab.perm", Delivery::Global}}));

  scoped.manager->allowed = false;
  // The refusal names the type, and in global mode the event's name as written.
  EXPECT_EQ(EpDetails([&] { PublishNow(user, L""); }),
            L"[event] Внимание! Используемый менеджер запрещает публикацию события \"ab.perm\" в "
            L"выбранном режиме");
  EXPECT_EQ(EpDetails([&] { PublishNow(global, L""); }),
            L"[event] Внимание! При публикации события в канал \"Ab.Perm\" используется режим "
            L"global, требуется согласование такого сценария с командой платформы");
  EXPECT_EQ(handOffs_.size(), 2u) << "nothing refused goes out";

  // A global event addressed to applications is not asked about.
  global.applications = {L"web"};
  // Forgets the earlier questions, so that the check for an empty list covers only the next
  // publication.
  scoped.manager->permissions.clear();
  PublishNow(global, L"");
  // The manager still refuses everything, but it was not asked, so the event goes out.
  EXPECT_EQ(handOffs_.size(), 3u);
  EXPECT_TRUE(scoped.manager->permissions.empty());

  // The settings-change publication asks in global mode, after its server side went out.
  Brokers(true, true);
  // The server side is handed off first and the refusal comes after it. The exception does not
  // take that hand-off back, which is why the count rises from three to four.
  EXPECT_THROW(Publish(L"Desk_settings.change", "[]", Visibility::ClientAndServer,
                       PublishPolicy::Immediate, Delivery::Global, AggregationKey{}, boost::none),
               Exception);
  EXPECT_EQ(scoped.manager->permissions,
            (std::vector<Permission>{{L"desk_settings.change", Delivery::Global}}));
  ASSERT_EQ(handOffs_.size(), 4u);
  EXPECT_EQ(handOffs_.back().side, "server");
}

TEST_F(EventPublishTest, TheGuestCheckAsksTheRegistryForEachRecipient) {
  Brokers(false, true);
  blcore::testing::SubscriberMethods methods;
  blcore::testing::ScopedRegistryEndPoints endpoints;
  // Answers true only for user 7, so that one recipient is a guest and the other is not.
  methods.Set(L"Configuration.IsAnonymous", [](const blcore::testing::SubscriberArguments& args) {
    return AnyValue(args.size() == 1 && args[0].second == L"7");
  });
  Event event(L"ab.guest", Visibility::Client);
  // Stored as 5, 7. The check therefore asks about 5 first, goes on, and stops at the guest 7,
  // which gives the two calls expected below.
  event.SetUserIds({7, 5});
  EXPECT_EQ(handOffs_.size(), 0u);
  // Switched off: no question asked.
  PublishNow(event, L"");
  EXPECT_TRUE(methods.Calls().empty());
  EXPECT_EQ(handOffs_.size(), 1u);

  Config::Instance().Set(kEpGuestParameter, L"true", ConfigLayer::Runtime);
  EXPECT_EQ(EpDetails([&] { PublishNow(event, L""); }),
            L"[event] Публикуется событие \"ab.guest\" в адрес гостя \"7\" без указания приложения! ");
  const auto calls = methods.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].arguments.at(0).second, L"5");
  EXPECT_EQ(calls[1].arguments.at(0).second, L"7");
  // The count has not moved: the exception came before the event was handed off.
  EXPECT_EQ(handOffs_.size(), 1u);

  // With an application named, the event goes out even though 7 is still a guest and the check is
  // still switched on.
  event.applications = {L"app"};
  PublishNow(event, L"");
  EXPECT_EQ(handOffs_.size(), 2u);
}

TEST_F(EventPublishTest, AggregatedEventsGoToTheAggregator) {
  Event event(L"ab.agg", Visibility::ClientAndServer);
  // The body is itself a JSON string. As an argument it is written as a string once more, which is
  // why its quotes appear escaped in the expected calls.
  event.body = "\"Да\"";
  event.aggregationKey = L"key-1";
  // A key alone covers client events only. This flag is needed as well for the server side to be
  // aggregated, as the last part of the test shows.
  event.aggregateServerEvents = true;
  event.SetClientIds({4, 2});
  event.sites = {L"s1"};
  PublishNow(event, L"");
  // One event visible to both sides makes two calls, the server one first. No broker section is
  // set, so aggregation does not depend on them.
  ASSERT_EQ(aggregatorCalls_.size(), 2u);
  EXPECT_EQ(aggregatorCalls_[0].service, L"event-aggregator");
  EXPECT_EQ(aggregatorCalls_[0].method, L"Event.AggregateServer");
  EXPECT_EQ(aggregatorCalls_[0].arguments,
            (std::vector<std::string>{"\"ab.agg\"", "\"\\\"Да\\\"\"", "\"key-1\"", "true"}));
  EXPECT_EQ(aggregatorCalls_[1].method, L"Event.AggregateClient");
  // The ids arrive sorted as [2,4]. The event names no applications, and they are passed as an
  // empty list.
  EXPECT_EQ(aggregatorCalls_[1].arguments,
            (std::vector<std::string>{"\"ab.agg\"", "\"\\\"Да\\\"\"", "\"key-1\"", "1", "[2,4]",
                                      "[\"s1\"]", "[]", "true"}));
  EXPECT_TRUE(handOffs_.empty());

  aggregatorFails_ = true;
  // The server call fails first, so the message speaks of the server event and the client one is
  // not reached. With no brokers configured, a sentence about the cloud is put in front.
  EXPECT_EQ(EpDetails([&] { PublishNow(event, L""); }),
            L"[event] Внимание! Публикация агрегированного события возможна только в облаке. "
            L"Ошибка при публикации агрегированного серверного события ab.agg: aggregator down");
  // With brokers set the same failure is reported without that sentence.
  Brokers(true, true);
  EXPECT_EQ(EpDetails([&] { PublishNow(event, L""); }),
            L"[event] Ошибка при публикации агрегированного серверного события ab.agg: aggregator "
            L"down");
  // Leaves only the client call, which has its own wording for the failure.
  event.visibility = Visibility::Client;
  EXPECT_EQ(EpDetails([&] { PublishNow(event, L""); }),
            L"[event] Ошибка при публикации агрегированного клиентского события ab.agg: aggregator "
            L"down");

  // A key without server aggregation: the ERROR line, then the brokers.
  aggregatorFails_ = false;
  event.visibility = Visibility::Server;
  // The key stays set while the flag is taken away. The event is then published through the
  // brokers, and an error record says that it was not aggregated.
  event.aggregateServerEvents = false;
  RecordCapture capture(1);
  PublishNow(event, L"");
  ASSERT_EQ(handOffs_.size(), 1u);
  const auto errors = capture.WithText(
      L"[event] Серверное событие \"ab.agg\" будет опубликовано без агрегации. Для агрегации "
      L"серверных событий нужно задать ключ агрегации через AggregationKey и указать в нем, что "
      L"необходима агрегация серверных событий.");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, log::kError);
}

TEST_F(EventPublishTest, HandOffsGetTheRequestsUniqueIdAndTheContext) {
  Brokers(true, true);
  // A unique id that arrives with the request is passed on to both hand-offs instead of a new one
  // being made.
  Session::Headers().Add(L"X-Uniq-ID", L"uniq-from-request");
  Event event(L"site@Ab.Both", Visibility::ClientAndServer);
  event.SetUserIds({3});
  PublishNow(event, L"ctx-9");
  // Emptied before the checks, so that a failing assertion cannot leave the header behind for
  // later tests.
  Session::Headers() = HttpHeadersPack();
  ASSERT_EQ(handOffs_.size(), 2u);
  for (const EpHandOff& handOff : handOffs_) {
    // The name is handed on as written, with its site and capitals. Only the type is stripped and
    // lower-cased.
    EXPECT_EQ(handOff.name, L"site@Ab.Both");
    EXPECT_EQ(handOff.uniqueId, L"uniq-from-request");
    EXPECT_EQ(handOff.type, L"ab.both");
  }
  EXPECT_EQ(handOffs_[1].context, L"ctx-9");
}

}  // namespace
}  // namespace quor::event
