// Local event delivery with test methods in the method registry: synchronous, parallel and
// asynchronous subscribers, failures with and without catching, the delivery's records, the
// handler calls' parameters and responses, and asynchronous calls sent through the HTTP test
// sender to a recording server (python3 reads what arrived), at once or after commit.
#include "blcore/events/local_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blcore/brokers/call_with_guarantee.h"
#include "blcore/executor/context_storage.h"
#include "blcore/executor/future_invoke_thread_manager_impl.h"
#include "blcore/services/remote_service_cache.h"
#include "blcore/tests/support/current_service_provider.h"
#include "blcore/tests/support/local_subscriber_methods.h"
#include "blcore/tests/support/record_capture.h"
#include "blcore/executor/transaction_callbacks.h"
#include "core/config/config.h"
#include "core/runtime/project_tree.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/tests/support/python_oracle.h"
#include "rpc/server/response_writer.h"
#include "rpc/tests/support/http_test_sender.h"

namespace quor::event {
namespace {

using blcore::testing::RecordCapture;
using blcore::testing::SubscriberArguments;
using blcore::testing::SubscriberMethods;

// Asynchronous calls are sent to the address held here; left empty, it makes the delivery fail.
constexpr wchar_t kLeExchangeParameter[] = L"Ядро.Асинхронные сообщения.НазваниеОбменника";
// Holds a JSON array as text: with ["pool-a"] the requests carry pool-a in X-RequestPool, and with
// [] the setting is back to no pool.
constexpr wchar_t kLePoolParameter[] = L"Ядро.Сервер приложений.ИменаТекущегоПула";

void LeSet(const wchar_t* name, const std::wstring& value) {
  Config::Instance().Set(name, value, ConfigLayer::Runtime);
}

class LocalEventsTest : public ::testing::Test {
 protected:
  // Subscriptions, context values and configuration live outside the fixture object, so whatever a
  // test sets must be undone here or the next test in the process would see it.
  void TearDown() override {
    LocalEvents::Instance().ClearForTesting();
    for (std::int32_t key : {0, 18, 41, 42}) CurrentContext().SetValue(key, nullptr);
    LeSet(kLeExchangeParameter, L"");
    LeSet(kLePoolParameter, L"[]");
  }
  static void Subscribe(const std::wstring& event, const std::wstring& method,
                        const std::wstring& params = L"", bool async = false, int commitMode = 0) {
    // The fields are the method, its parameters, the asynchronous flag and the commit mode. The
    // defaults give a synchronous subscriber without parameters.
    LocalEvents::Instance().Subscribe(event, {method, params, async, commitMode});
  }
  static AnyValue Answer(const wchar_t* text) { return AnyValue(std::wstring(text)); }

  SubscriberMethods methods_;
};

// Turns the outcome of a call into text that can be compared. Exceptions of other types pass
// through and fail the test.
std::wstring LeDetails(const std::function<void()>& body) {
  try {
    body();
  } catch (const Exception& e) {
    return e.Details();
  }
  return L"(nothing thrown)";
}

TEST_F(LocalEventsTest, DeliveryOrderFailuresAndParallelTasks) {
  struct Case {
    bool parallel;
    bool catchErrors;
    bool throws;
    std::vector<std::wstring> called;   // sorted when parallel
    std::vector<std::wstring> results;  // in order
  };
  // Le.Second fails in all four cases. In sequence without catching, the delivery stops there and
  // Le.Third is not called. In parallel Le.Third runs anyway, but its result is dropped because
  // the results end before the first failure. With catching, just the failed subscriber is missing
  // from the results.
  const std::vector<Case> cases = {
      {false, false, true, {L"Le.First", L"Le.Second"}, {L"Le.First"}},
      {false, true, false, {L"Le.First", L"Le.Second", L"Le.Third"}, {L"Le.First", L"Le.Third"}},
      {true, false, true, {L"Le.First", L"Le.Second", L"Le.Third"}, {L"Le.First"}},
      {true, true, false, {L"Le.First", L"Le.Second", L"Le.Third"}, {L"Le.First", L"Le.Third"}},
  };
  std::atomic<bool> thirdDone{false};
  methods_.Set(L"Le.First", [](const SubscriberArguments&) { return Answer(L"First"); });
  // The return type is spelled out because the body only throws and would otherwise be deduced as
  // void.
  methods_.Set(L"Le.Second", [](const SubscriberArguments&) -> AnyValue {
    throw Exception(L"second failed");
  });
  methods_.Set(L"Le.Third", [&](const SubscriberArguments&) {
    // Makes Le.Third finish last, so a parallel delivery that returned without waiting for its
    // tasks would be caught with thirdDone still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    thirdDone = true;
    return Answer(L"Third");
  });
  Subscribe(L"le.event", L"Le.First");
  // Filed after commit on the calling thread; never sent.
  Subscribe(L"le.event", L"Le.Async", L"", true, 2);
  Subscribe(L"le.event", L"Le.Second");
  Subscribe(L"le.event", L"Le.Third");
  blcore::TransactionCommitRunner runner;
  // With a runner in place and a group under key 18, the commit-mode 2 call is filed under
  // "le-group". No commit follows, so nothing is sent.
  CurrentContext().SetValue(18, L"le-group");

  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parallel) + "/" + std::to_string(c.catchErrors));
    // The recorded calls and the filed callbacks pile up over the cases, so each case measures
    // from its own starting counts.
    const std::size_t before = methods_.Calls().size();
    const std::size_t filedBefore = blcore::testing::FiledCallbackNames(L"le-group").size();
    thirdDone = false;
    // Log level checkers are registered only while no worker runs: the sequential cases come
    // first, and the parallel ones go without a capture.
    std::optional<RecordCapture> capture;
    if (!c.parallel) capture.emplace(1);
    LocalEvents::Results results;
    const std::wstring error =
        LeDetails([&] { LocalEvents::Instance().Call(L"le.event", L"{}", &results, c.catchErrors, c.parallel); });
    EXPECT_EQ(error, c.throws ? L"second failed" : L"(nothing thrown)");
    // The sequential throwing case is left out, because Le.Third is not reached there.
    if (c.parallel || c.catchErrors) { EXPECT_TRUE(thirdDone.load()); }  // finished before leaving
    std::vector<std::wstring> called;
    const auto calls = methods_.Calls();
    for (std::size_t i = before; i < calls.size(); ++i) called.push_back(calls[i].method);
    // Parallel calls are recorded in no fixed order. The expected lists are alphabetical, so
    // sorting suits the sequential cases too.
    std::sort(called.begin(), called.end());
    EXPECT_EQ(called, c.called);
    std::vector<std::wstring> names;
    for (const auto& [name, response] : results) {
      names.push_back(name);
      // Dropping "Le." leaves the text the method answers with: "Le.First" must have a response
      // containing "result":"First".
      EXPECT_NE(response.find("\"result\":\"" + ToUtf8(name.substr(3)) + "\""), std::string::npos)
          << response;
    }
    EXPECT_EQ(names, c.results);
    // The asynchronous subscriber ran on the calling thread in every case.
    EXPECT_EQ(blcore::testing::FiledCallbackNames(L"le-group").size(), filedBefore + 1);
    if (capture) {
      // A caught failure is logged by the delivery; an uncaught one reaches the caller as an
      // exception and leaves no such record.
      const auto errors =
          capture->WithText(L"Исключение при вызове обработчика \"Le.Second\": second failed");
      EXPECT_EQ(errors.size(), c.catchErrors ? 1u : 0u);
      // The opening and closing records are expected once each even in the case that ends with an
      // exception.
      EXPECT_EQ(capture->WithCode(41).size(), 1u);
      EXPECT_EQ(capture->WithCode(42).size(), 1u);
    }
  }
  // A worker writes its task's end record after the caller has the result: later tests register
  // level checkers of their own, so the workers are left idle.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The parallel deliveries ran on this process-wide pool, which outlives the test, so its counts
  // show when the last worker is done.
  auto& pool = blcore::FutureInvokeThreadManager::Instance().GetImpl();
  while (std::chrono::steady_clock::now() < giveUp) {
    const auto counts = pool.GetCounts();
    if (counts.busy == 0 && counts.busyTemporary == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(LocalEventsTest, WithoutSubscribersOnlyTheTwoRecordsAreWritten) {
  // Subscribed as "A" while the first call below names "a": event names are matched with their
  // case.
  Subscribe(L"A", L"Le.Upper");
  methods_.Set(L"Le.Upper", [](const SubscriberArguments&) { return AnyValue(true); });
  RecordCapture capture(1);
  // The entry put in beforehand must survive the call, which shows that a delivery does not clear
  // the caller's results.
  LocalEvents::Results results{{L"kept", "1"}};
  LocalEvents::Instance().Call(L"a", L"[\"k\"]", &results, false, false);
  const auto records = capture.All();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].code, 41);
  EXPECT_EQ(records[0].text, L"\"a\" payload:\n[\"k\"]");
  EXPECT_EQ(records[1].code, 42);
  EXPECT_EQ(records[1].text, L"\"a\"");
  EXPECT_TRUE(records[1].hasDuration);
  EXPECT_EQ(results, (LocalEvents::Results{{L"kept", "1"}}));
  EXPECT_TRUE(methods_.Calls().empty());  // "A" is another event

  // This entry point takes the payload as UTF-8 bytes, unlike the wide text given to Call, and
  // here the spelling matches the subscription.
  CallLocalSubscribers(L"A", "null", false, false);
  EXPECT_EQ(methods_.CalledMethods(), std::vector<std::wstring>{L"Le.Upper"});
}

TEST_F(LocalEventsTest, SkippedSubscribersFailureTypesAndBadPayloads) {
  Subscribe(L"le.kinds", L"Le.Never", L"", true, 7);  // skipped without a call
  Subscribe(L"le.kinds", L"Le.Warn");
  Subscribe(L"le.kinds", L"Le.Fail");
  Subscribe(L"le.kinds", L"Le.Odd");
  methods_.Set(L"Le.Warn", [](const SubscriberArguments&) -> AnyValue {
    Exception warning(L"careful");
    // The error type set on the exception decides the type of both records: kWarning here, kError
    // for the plain exception of Le.Fail.
    warning.SetErrorType(kErrorTypeWarning);
    throw warning;
  });
  methods_.Set(L"Le.Fail", [](const SubscriberArguments&) -> AnyValue { throw Exception(L"bad"); });
  // An int is not an exception class and carries no message, so the expected record has its own
  // wording and ends after the method's name.
  methods_.Set(L"Le.Odd", [](const SubscriberArguments&) -> AnyValue { throw 5; });
  RecordCapture capture(1);
  EXPECT_NO_THROW(CallLocalSubscribers(L"le.kinds", "1", true, false));
  // Gives -1 unless the text was logged exactly once, so a missing or doubled record fails the
  // comparison too.
  const auto type = [&](const std::wstring& text) {
    const auto found = capture.WithText(text);
    return found.size() == 1 ? static_cast<int>(found[0].type) : -1;
  };
  // The handler call's own record, then the delivery's.
  EXPECT_EQ(type(L"Ошибка при вызове обработчика \"Le.Warn\" события \"le.kinds\": careful"), log::kWarning);
  EXPECT_EQ(type(L"Исключение при вызове обработчика \"Le.Warn\": careful"), log::kWarning);
  EXPECT_EQ(type(L"Ошибка при вызове обработчика \"Le.Fail\" события \"le.kinds\": bad"), log::kError);
  EXPECT_EQ(type(L"Исключение при вызове обработчика \"Le.Fail\": bad"), log::kError);
  EXPECT_EQ(type(L"Неожидаемое исключение при вызове обработчика \"Le.Odd\""), log::kError);
  EXPECT_EQ(methods_.CalledMethods(), (std::vector<std::wstring>{L"Le.Warn", L"Le.Fail", L"Le.Odd"}));
  // Handler records: begin 56 and end 57 per synchronous call.
  EXPECT_EQ(capture.WithCode(56).size(), 3u);
  // Three calls give three begin and three end records although all of them fail. The skipped
  // Le.Never adds none.
  EXPECT_EQ(capture.WithCode(57).size(), 3u);

  RecordCapture quiet(1);
  // These bytes are not valid UTF-8. The exception comes out even though catching is on, because
  // that covers failing handlers, not a payload that cannot be converted.
  EXPECT_THROW(CallLocalSubscribers(L"le.kinds", "\xFF\xFE", true, false), Exception);
  // Not even the delivery's opening record is written: the payload is converted first.
  EXPECT_TRUE(quiet.All().empty());
}

TEST_F(LocalEventsTest, HandlerParametersAndTheResponseText) {
  struct Case {
    std::wstring params;
    std::wstring payload;
    SubscriberArguments expected;
  };
  // The parameters are the inside of a JSON object, without its braces. The placeholder is
  // replaced together with its quotes, at each place it occurs: "p":"_____MsgBody_____" with
  // payload [1] becomes "p":[1], an array and not a string. The first case has no placeholder, so
  // its payload is not passed on.
  const std::vector<Case> cases = {
      {L"\"a\":1", L"{\"x\":2}", {{L"a", L"1"}}},
      {L"\"p\":\"_____MsgBody_____\",\"q\":\"_____MsgBody_____\"", L"[1]",
       {{L"p", L"[1]"}, {L"q", L"[1]"}}},
      {L"\"p\":\"_____MsgBody_____\"", L"{\"x\":{\"y\":\"z\"}}", {{L"p", L"{\"x\":{\"y\":\"z\"}}"}}},
  };
  methods_.Set(L"Le.Params", [](const SubscriberArguments&) { return Answer(L"Да"); });
  for (const Case& c : cases) {
    const std::size_t before = methods_.Calls().size();
    LocalEvents::SyncCall(c.payload, {L"Le.Params", c.params, false, 0}, L"le.params");
    const auto calls = methods_.Calls();
    // Guards the back() below: exactly one call must have been added.
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().arguments, c.expected) << ToUtf8(c.params);
  }
  // Text a replacement inserted is not scanned again.
  EXPECT_EQ(ReplaceMessageBody(L"[\"_____MsgBody_____\",\"_____MsgBody_____\"]",
                               L"\"_____MsgBody_____\""),
            L"[\"_____MsgBody_____\",\"_____MsgBody_____\"]");

  // The response is the whole JSON-RPC answer of the handler's writer, in UTF-8.
  rpc::JsonResponseWriter writer(L"application/json; charset=UTF-8", Encoding::Utf8);
  writer.SetProtocolVersion(5);
  writer.BeginResult();
  writer.ResultWriter().WriteString(L"Да");
  writer.EndResult();
  rpc::ResponseBody body = writer.TakeBody();
  // The expected text is read from a real writer given the same result, so the comparison covers
  // the complete answer and not just the value.
  std::string expected(static_cast<std::size_t>(body.size), '\0');
  body.stream->Read(expected.data(), expected.size());
  EXPECT_EQ(LocalEvents::SyncCall(L"", {L"Le.Params", L"", false, 0}, L"e"), expected);

  // Overrides nothing, so the two calls below reach the interface's default methods, which refuse
  // raw answers.
  struct NoRawHandler final : IResponseHandler {} handler;
  EXPECT_EQ(LeDetails([&] { handler.WriteRaw("x", 1); }), L"Не поддерживается отдача сырого ответа");
  EXPECT_EQ(LeDetails([&] { handler.SetRawStatus(200); }), L"Не поддерживается отдача сырого ответа");
}

// Asynchronous calls reach a recording server through the HTTP test sender.
class LocalEventsAsyncTest : public LocalEventsTest {
 protected:
  void SetUp() override {
    // Emptied before the provider is added and again after it is removed, so that services
    // remembered under one set of providers are not used under another.
    blcore::ClearRemoteServiceCache();
    blcore::AddServiceInformationProvider(service_);
    ASSERT_TRUE(server_.Started());
    server_.SetReply("/exchange", {200, {}, "", 0});
    // Points the asynchronous calls at this test's server. The base TearDown empties the parameter
    // again.
    LeSet(kLeExchangeParameter, server_.Url("/exchange"));
  }
  void TearDown() override {
    blcore::RemoveServiceInformationProvider(service_);
    blcore::ClearRemoteServiceCache();
    // The base clean-up comes last and also clears the subscriptions, the context values and the
    // exchange address.
    LocalEventsTest::TearDown();
  }
  // Per request: the headers asked for (absent ones as "-", the HTTP client's own Host as
  // "(client)") and the "params" object's text.
  std::vector<std::string> Arrived(const std::string& headerNames) {
    // Cuts the parameters out of the raw body by counting braces, not by parsing and printing
    // them, so the original spacing stays visible. For {"n":1} the depth is 1 at the first
    // character and 0 at the last, where the cut is made. Braces inside strings are counted too,
    // so test payloads must keep them balanced.
    return testing_support::RunPython(
        "import sys, json, base64\n"
        "names = '" + headerNames + "'.split()\n"
        "for line in sys.stdin:\n"
        "    r = json.loads(line)\n"
        "    h = {}\n"
        "    for k, v in r['headers']: h.setdefault(k.lower(), []).append(v)\n"
        "    body = base64.b64decode(r['body']).decode()\n"
        "    at = body.index('\"params\":') + len('\"params\":')\n"
        "    depth = 0\n"
        "    for i in range(at, len(body)):\n"
        "        depth += {'{': 1, '}': -1}.get(body[i], 0)\n"
        "        if depth == 0: break\n"
        "    shown = [h.get(n.lower(), ['-'])[0] for n in names]\n"
        "    shown = ['(client)' if v.startswith('127.0.0.1:') else v for v in shown]\n"
        "    print(' '.join(shown), body[at:i + 1])\n",
        server_.Requests());
  }

  // Kept by the fixture so that TearDown can remove the very provider that SetUp added.
  std::shared_ptr<blcore::testing::CurrentServiceProvider> service_ =
      std::make_shared<blcore::testing::CurrentServiceProvider>();
  rpc_testing::RecordingHttpServer server_{true};  // credentials travel only over TLS
  // Held as a member so that the registration lasts as long as the test. The server is declared
  // first and therefore outlives it.
  rpc::SenderRegistration sender_ =
      rpc_testing::RegisterHttpTestSender(rpc::amqp::kGuaranteedCallKind, L"HTTP");
};

TEST_F(LocalEventsAsyncTest, HeadersFollowTheContextAndTheParametersTravelUnchanged) {
  // The uneven spaces are deliberate: they would be lost if the parameters were parsed and written
  // again on the way.
  const std::wstring params = L"\"x\":  1 ,\"p\":\"_____MsgBody_____\"";
  // Sent before any context value is set, as the case in which the optional headers must be
  // absent.
  LocalEvents::AsyncCall(L"{\"a\" : 2}", {L"Le.Remote", params, true, 0});
  CurrentContext().SetValue(0, L"sid-1");
  CurrentContext().SetValue(41, L"db-7");
  CurrentContext().SetValue(42, L"logic-host");
  LeSet(kLePoolParameter, L"[\"pool-a\"]");
  LocalEvents::AsyncCall(L"null", {L"Le.Remote", params, true, 0});

  const std::vector<std::string> arrived =
      Arrived("X-QUORSessionID X-DBID Host X-RequestPool X-AsyncTrusted X-AsyncPriority");
  ASSERT_EQ(arrived.size(), 2u);
  // The payload stands in place of the quoted placeholder with its own spacing: {"a" : 2}.
  EXPECT_EQ(arrived[0], "- - (client) - Yes 5 {\"x\":  1 ,\"p\":{\"a\" : 2}}");
  // Keys 0, 41 and 42 fill X-QUORSessionID, X-DBID and Host, and the pool comes from the
  // configuration. The last two headers do not depend on the context.
  EXPECT_EQ(arrived[1], "sid-1 db-7 logic-host pool-a Yes 5 {\"x\":  1 ,\"p\":null}");
}

TEST_F(LocalEventsAsyncTest, AMissingDatabaseInAMultitenantProjectIsLoggedAndTheCallSent) {
  ld::Loader& loader = *ld::Loader::Instance();
  const ld::ProjectNode* root = loader.FindRoot();
  // The project tree is shared by the process, so a root that is already there is reused and one
  // is added just when none exists.
  if (root == nullptr) root = loader.AddNode(ld::kRootNode, std::wstring(L"project"), "/p", nullptr);
  // This component in the tree is what makes the project count as multitenant. Without it a
  // missing database would be no reason for a record.
  loader.AddNode(ld::kComponentNode, std::wstring(L"Поддержка multitenancy"), "/p/mt", root);
  RecordCapture capture(1);
  // Key 41 is not set here, so the call has no database to name.
  LocalEvents::AsyncCall(L"1", {L"Le.Remote", L"", true, 0});
  const auto errors = capture.WithText(
      L"В контексте отсутствует информация о текущей БД (нет ключа icsDBID), асинхронный вызов "
      L"обработчика \"Le.Remote\" скорее всего завершится ошибкой.");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, log::kError);
  EXPECT_EQ(Arrived("X-DBID").size(), 1u);
  // The error is a warning to the reader of the log and does not hold the call back: it arrives
  // without X-DBID and, having no parameters, with an empty object.
  EXPECT_EQ(Arrived("X-DBID")[0], "- {}");
}

TEST_F(LocalEventsAsyncTest, AMissingExchangeParameterFailsTheDelivery) {
  // Undoes the address that SetUp stored.
  Config::Instance().Set(kLeExchangeParameter, L"", ConfigLayer::Runtime);
  Subscribe(L"le.remote", L"Le.Remote", L"", true, 0);
  // Catching is off, so the failure to send reaches the caller instead of ending in the log.
  const std::wstring error = LeDetails([] { CallLocalSubscribers(L"le.remote", "1", false, false); });
  EXPECT_NE(error.find(L"НазваниеОбменника"), std::wstring::npos) << ToUtf8(error);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(LocalEventsAsyncTest, CommitModesDeferOrSendAtOnce) {
  blcore::testing::ScopedRegistryEndPoints endpoints;
  // The two callbacks differ in commit mode alone: 1 asks "TransactionCallback.Add", 2 relies on a
  // commit runner. The payload becomes n, which numbers the requests for the final check.
  const LocalCallback afterAdd{L"Le.Remote", L"\"n\":\"_____MsgBody_____\"", true, 1};
  const LocalCallback afterCommit{L"Le.Remote", L"\"n\":\"_____MsgBody_____\"", true, 2};
  // Without "TransactionCallback.Add" and without a commit runner: both at once. (The registry
  // remembers methods it has found for the rest of the process, so this part needs a process in
  // which no earlier test called the method, as every test has under ctest.)
  const bool addKnown =
      ServiceFuncList::Instance().Contains(StringView(L"TransactionCallback.Add"), 1);
  methods_.Set(L"TransactionCallback.Add", [](const SubscriberArguments&) { return AnyValue(false); });
  // Both branches send payload 1 at once, so the counts and the numbering below hold for either.
  if (addKnown) {
    LocalEvents::AsyncCall(L"1", afterCommit);
  } else {
    methods_.Set(L"TransactionCallback.Add", {});
    LocalEvents::AsyncCall(L"1", afterAdd);
  }
  // There is no runner yet, so commit mode 2 has nothing to wait for and sends at once.
  LocalEvents::AsyncCall(L"2", afterCommit);
  EXPECT_EQ(server_.Requests().size(), 2u);
  EXPECT_TRUE(methods_.Calls().empty());

  // "TransactionCallback.Add" answering false: the stored function goes, the call is sent.
  bool accept = false;
  // The flag is captured by reference, so changing it later changes the answer without setting the
  // method again.
  methods_.Set(L"TransactionCallback.Add", [&](const SubscriberArguments&) { return AnyValue(accept); });
  LocalEvents::AsyncCall(L"3", afterAdd);
  ASSERT_EQ(methods_.Calls().size(), 1u);
  const std::wstring refusedKey = methods_.Calls()[0].arguments.at(0).second;
  // The key arrives as JSON text: 36 characters of uuid and two quotes make 38, and substr(1, 36)
  // removes the quotes.
  EXPECT_EQ(refusedKey.size(), 38u);  // a quoted uuid text
  // After a refusal nobody would come back for the stored function, so it must not stay behind.
  EXPECT_FALSE(blcore::HasContextFunction(refusedKey.substr(1, 36)));
  // The refused call goes out at once, which takes the count from 2 to 3.
  EXPECT_EQ(server_.Requests().size(), 3u);

  // Answering true: kept under its key and sent only when the stored function runs.
  accept = true;
  LocalEvents::AsyncCall(L"4", afterAdd);
  const std::wstring keptKey = methods_.Calls().back().arguments.at(0).second.substr(1, 36);
  ASSERT_TRUE(blcore::HasContextFunction(keptKey));
  EXPECT_EQ(server_.Requests().size(), 3u);
  // Taking the function out and running it stands in for the later callback; this is what sends
  // request 4.
  blcore::TakeContextFunction(keptKey)();
  EXPECT_EQ(server_.Requests().size(), 4u);

  // Commit mode 2 with a runner and a group: sent when the group commits.
  blcore::TransactionCommitRunner runner;
  // The runner is created this late because the earlier commit-mode 2 calls depend on there being
  // none. The group under key 18 ties the next call to the commit below.
  CurrentContext().SetValue(18, L"le-commit");
  LocalEvents::AsyncCall(L"5", afterCommit);
  // Still 4: the fifth call waits for its group.
  EXPECT_EQ(server_.Requests().size(), 4u);
  runner.Commit(L"le-commit");
  const std::vector<std::string> arrived = Arrived("X-AsyncTrusted");
  ASSERT_EQ(arrived.size(), 5u);
  // Request i carries payload i + 1, so the deferred calls 4 and 5 arrived once each and in the
  // order in which they were released.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(arrived[i], "Yes {\"n\":" + std::to_string(i + 1) + "}");
  }
}

}  // namespace
}  // namespace quor::event
