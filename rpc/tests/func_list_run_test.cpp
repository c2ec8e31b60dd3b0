// Running registry calls: attempts under the basic and a registered retry policy, cleanup after a
// throwing method, the trace records, the error-source record of nested calls, the global
// triggers and the triggers' timing on a test clock.
#include <boost/date_time/posix_time/posix_time.hpp>

#include "core/config/config.h"
#include "rpc/server/func_list.h"
#include "rpc/tests/func_list_test_support.h"
#include "rpc/tests/rpc_test_support.h"

namespace {

using quor::FuncList;
using quor::FuncParams;
using quor::StringView;
using quor::rpc_testing::FuncJournal;
using quor::rpc_testing::RecordingCaller;
using quor::rpc_testing::RecordingTrigger;

using Events = std::vector<std::wstring>;

// A registry with the given methods, and what a call needs.
struct RunFixture {
  // The methods become one registry source, so a test registers its callers by name here and adds
  // triggers to the registry afterwards.
  explicit RunFixture(std::vector<std::pair<std::wstring, std::shared_ptr<quor::IFuncCaller>>> methods) {
    registry.AddSource(L"methods", quor::rpc_testing::MethodsSource(std::move(methods)));
  }
  // The default passes a single parameter, 1. A fresh reader is made for each call and lives until
  // the call returns.
  void Call(const std::wstring& name, const wchar_t* params = L"[1]") {
    auto reader = quor::rpc_testing::ParamsReader(params);
    registry.Call(handler, name, *reader, context);
  }

  FuncList registry;
  quor::BaseContext context;
  quor::rpc_testing::NullResponseHandler handler;
};

// Follows one successful call from the creation of the call object to its deletion, looking at the
// session from inside the method as well as afterwards.
TEST(FuncListRun, TheBasicPolicyMakesOneAttempt) {
  quor::rpc_testing::RpcLogCapture capture;
  FuncJournal journal;
  std::vector<int> seen;
  std::vector<quor::MethodContext> frames;
  auto caller = std::make_shared<RecordingCaller>(journal, L"m", [&](FuncParams params,
                                                                     quor::detail::IParam* result) {
    for (quor::detail::IParam* param : params) {
      // The parameters arrive type-erased; asking each for an int pointer gives the values 7 and 8
      // read from the array.
      seen.push_back(*static_cast<int*>(param->GetValuePointer(typeid(int))));
    }
    *static_cast<long*>(result->GetValuePointer(typeid(long))) = 42;
    const auto& session = quor::ContextEnvironment::GetSessionData().frames;
    // The frames are copied while the method runs, because the session's list is empty again once
    // the call returns.
    frames.assign(session.begin(), session.end());
    // The outermost call counts as depth 1, and the depth is back at 0 after it.
    EXPECT_EQ(FuncList::CallDepth(), 1);
  });
  RunFixture run({{L"Module.Sum", caller}});
  // The reader is built by hand here to give it protocol version 5, which the frame must repeat
  // below.
  auto reader = quor::rpc_testing::ParamsReader(L"[7,8]", 5);
  run.registry.Call(run.handler, L"Module.Sum", *reader, run.context);

  EXPECT_EQ(journal.Events(),
            (Events{L"create 1", L"read 1", L"call m", L"complete 1", L"delete 1"}));
  EXPECT_EQ(seen, (std::vector<int>{7, 8}));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].method, L"Module.Sum");
  // The call passes two parameters and its frame carries the id 2; the nested test below sees "/1"
  // for calls with one.
  EXPECT_EQ(frames[0].id, 2u);
  EXPECT_EQ(frames[0].protocol, 5);
  EXPECT_TRUE(quor::ContextEnvironment::GetSessionData().frames.empty());
  EXPECT_EQ(FuncList::CallDepth(), 0);
  EXPECT_EQ(capture.Log().Count(L"[f][enter]"), 1u);
  EXPECT_EQ(capture.Log().Count(L"[f][leave]"), 1u);
}

// Asks for two attempts: the first one asks for a retry.
class RetryOnce final : public quor::BasicFuncListRetryLogic {
 public:
  // Each attempt runs the method and then says whether another is wanted: after the first,
  // attempts is 1 and retry is true; after the second, it is 2 and retry is false.
  void Execute(quor::BasicFuncListRetryFunctor& functor) override {
    functor.caller->Call(*functor.context, functor.params, functor.result);
    functor.retry = ++attempts < 2;
  }
  int attempts = 0;
};

// A retry needs a second call object that reads the parameters again, so the reader must be able
// to supply them twice. Only the last attempt is completed.
TEST(FuncListRun, ARegisteredRetryPolicyReadsTheParametersAgain) {
  FuncJournal journal;
  auto caller = std::make_shared<RecordingCaller>(journal, L"m");
  RunFixture run({{L"Module.Retry", caller}});
  {
    // The policy is registered for the lifetime of this object, so the braces bound the part of
    // the test in which it applies.
    quor::Factory::TemplateItem<quor::BasicFuncListRetryLogic, RetryOnce> retry;
    run.Call(L"Module.Retry");
    EXPECT_EQ(retry.Object().attempts, 2);
    // The previous call object goes only once the next one exists.
    EXPECT_EQ(journal.Events(),
              (Events{L"create 1", L"read 1", L"call m", L"create 2", L"delete 1", L"read 2",
                      L"call m", L"complete 2", L"delete 2"}));
  }
  // Unregistered: the basic policy is in force again.
  journal.Clear();
  // Clearing the journal drops the events but not the numbering, so the next call object is number
  // 3.
  run.Call(L"Module.Retry");
  EXPECT_EQ(journal.Events(),
            (Events{L"create 3", L"read 3", L"call m", L"complete 3", L"delete 3"}));
}

// Uses a standard exception to show that cleanup does not depend on the platform's own type, and
// that the exception reaches the caller with its type intact.
TEST(FuncListRun, AThrowingMethodIsCleanedUpWithoutLeaveOrComplete) {
  quor::rpc_testing::RpcLogCapture capture;
  FuncJournal journal;
  auto caller = std::make_shared<RecordingCaller>(journal, L"m", [](FuncParams, quor::detail::IParam*) {
    throw std::runtime_error("not a platform error");
  });
  RunFixture run({{L"Module.Fail", caller}});
  EXPECT_THROW(run.Call(L"Module.Fail"), std::runtime_error);
  // The call object is deleted although the method threw, but "complete" is missing: it belongs to
  // attempts that end normally.
  EXPECT_EQ(journal.Events(), (Events{L"create 1", L"read 1", L"call m", L"delete 1"}));
  // Frames, contexts and depth must all unwind; a leftover frame would make the next call on this
  // thread look nested.
  EXPECT_TRUE(quor::ContextEnvironment::GetSessionData().frames.empty());
  EXPECT_TRUE(quor::ContextEnvironment::GetSessionData().contexts.empty());
  EXPECT_EQ(FuncList::CallDepth(), 0);
  EXPECT_EQ(capture.Log().Count(L"[f][enter]"), 1u);
  // The enter record is written before the method runs, so a failed call shows as an enter without
  // a leave.
  EXPECT_EQ(capture.Log().Count(L"[f][leave]"), 0u);
}

TEST(FuncListRun, ParametersThatCannotBeReadEndTheRunBeforeTheMethod) {
  FuncJournal journal;
  auto caller = std::make_shared<RecordingCaller>(journal, L"m");
  RunFixture run({{L"Module.Text", caller}});
  EXPECT_THROW(run.Call(L"Module.Text", L"[\"not a number\"]"), quor::Exception);
  // "read 1" is recorded because reading began; the text then failed to convert, so no "call m"
  // follows, yet the object is still deleted.
  EXPECT_EQ(journal.Events(), (Events{L"create 1", L"read 1", L"delete 1"}));
  EXPECT_TRUE(quor::ContextEnvironment::GetSessionData().frames.empty());
}

// Methods that call each other through the registry: each body calls the next name, the last
// throws when asked to.
struct NestedRun {
  // The callers are built before run exists. That works because their bodies look at run only when
  // called, after the constructor has set it. They capture this, so the object must stay where it
  // was created.
  explicit NestedRun(FuncJournal& journal, bool last_throws = true) {
    auto call_next = [this](const std::wstring& next) {
      // next is captured by value: the reference parameter refers to a string that is gone by the
      // time the body runs.
      return [this, next](FuncParams, quor::detail::IParam*) { run->Call(next); };
    };
    methods = {
        {L"Outer.A", std::make_shared<RecordingCaller>(journal, L"A", call_next(L"Middle.B"))},
        {L"Middle.B", std::make_shared<RecordingCaller>(journal, L"B", call_next(L"Inner.C"))},
        {L"Inner.C", std::make_shared<RecordingCaller>(
                         journal, L"C", [last_throws](FuncParams, quor::detail::IParam*) {
                           // Outer.A, Middle.B and Inner.C are all active at this point, hence
                           // depth 3.
                           EXPECT_EQ(FuncList::CallDepth(), 3);
                           if (last_throws) throw quor::Exception(7, L"C failed");
                         })},
    };
    run = std::make_unique<RunFixture>(methods);
  }
  std::vector<std::pair<std::wstring, std::shared_ptr<quor::IFuncCaller>>> methods;
  std::unique_ptr<RunFixture> run;
};

TEST(FuncListRun, TheInnermostFailingNestedCallIsNamedOnce) {
  FuncJournal journal;
  NestedRun nested(journal);
  // Runs the same failure without and with a system name: the source is "Inner.C/1" at first and
  // "Inner.C/1@prod" on the second pass.
  for (const wchar_t* system : {L"", L"prod"}) {
    quor::Config::Instance().Set(L"__quor__system_name", system, quor::ConfigLayer::Runtime);
    try {
      nested.run->Call(L"Outer.A");
      FAIL() << "the inner failure did not arrive";
    } catch (const quor::Exception& e) {
      // The record is attached to the original error, whose text and code must come through
      // unchanged.
      EXPECT_EQ(e.Details(), L"C failed");
      EXPECT_EQ(e.ErrorCode(), 7);
      const auto info = quor::GetErrorSourceInfo(e);
      ASSERT_TRUE(info.has_value());
      // The error also passes through Middle.B and Outer.A on its way out, and neither may replace
      // the innermost name.
      EXPECT_EQ(info->source, std::wstring(L"Inner.C/1") + (*system ? L"@prod" : L""));
      EXPECT_EQ(info->message, L"C failed");
    }
  }
  // The configuration is a shared instance, so the name is set back to empty for the tests that
  // follow.
  quor::Config::Instance().Set(L"__quor__system_name", L"", quor::ConfigLayer::Runtime);
  EXPECT_TRUE(quor::ContextEnvironment::GetSessionData().frames.empty());
  EXPECT_EQ(FuncList::CallDepth(), 0);
}

TEST(FuncListRun, AnOutermostFailureOrARecursiveOneCarriesNoRecord) {
  FuncJournal journal;
  auto fail = std::make_shared<RecordingCaller>(journal, L"f", [](FuncParams, quor::detail::IParam*) {
    throw quor::Exception(L"outer failed");
  });
  // Declared before the recursive caller, which captures it by reference, and filled only after
  // that caller exists.
  std::unique_ptr<RunFixture> run;
  int depth = 0;
  auto recursive = std::make_shared<RecordingCaller>(journal, L"r", [&](FuncParams, quor::detail::IParam*) {
    // The first two levels call on and the third throws. That exception passes through the outer
    // levels, so their own throw is not reached.
    if (++depth < 3) run->Call(L"Same.R");
    throw quor::Exception(L"recursion failed");
  });
  run = std::make_unique<RunFixture>(
      std::vector<std::pair<std::wstring, std::shared_ptr<quor::IFuncCaller>>>{
          {L"Top.F", fail}, {L"Same.R", recursive}});
  try {
    // Top.F is itself the outermost call, so there is no nested method to name.
    run->Call(L"Top.F");
    FAIL();
  } catch (const quor::Exception& e) {
    EXPECT_FALSE(quor::GetErrorSourceInfo(e).has_value());
  }
  // Nested frames of the same name as the outermost one name nothing.
  try {
    run->Call(L"Same.R");
    FAIL();
  } catch (const quor::Exception& e) {
    EXPECT_FALSE(quor::GetErrorSourceInfo(e).has_value());
  }
}

TEST(FuncListRun, EnterIsWrittenOnlyForTheOutermostCallAndLeaveForEach) {
  quor::rpc_testing::RpcLogCapture capture;
  FuncJournal journal;
  NestedRun nested(journal, false);
  // Three nested calls succeed, since last_throws is false; a failing one would leave no leave
  // record.
  nested.run->Call(L"Outer.A");
  const auto lines = capture.Log().Lines();
  std::vector<std::wstring> trace;
  for (const auto& line : lines) {
    // rfind with position 0 can match only at the start, so this is a prefix test that drops the
    // log lines of other kinds.
    if (line.Tagged().rfind(L"[f]", 0) == 0) trace.push_back(line.Tagged());
  }
  // The single enter belongs to Outer.A; the three leaves come as Inner.C, Middle.B and Outer.A
  // return.
  EXPECT_EQ(trace, (Events{L"[f][enter]", L"[f][leave]", L"[f][leave]", L"[f][leave]"}));
  for (const auto& line : capture.Log().MatchingLines(L"[f]")) {
    EXPECT_EQ(line.type, quor::log::kInfo);
  }
}

TEST(FuncListRun, GlobalTriggersRunOnlyForTheOutermostCall) {
  FuncJournal journal;
  NestedRun nested(journal, false);
  // Registered with 2 before 1 on purpose: the expected order below shows that the number decides
  // and not the order of registration.
  nested.run->registry.AddGlobalTrigger(
      2, std::make_shared<RecordingTrigger>(journal, L"global-2"));
  nested.run->registry.AddGlobalTrigger(
      1, std::make_shared<RecordingTrigger>(journal, L"global-1"));
  // This source supplies its trigger for each of the three methods, in contrast to the global
  // ones.
  nested.run->registry.AddTriggerSource(
      L"entry", std::make_shared<quor::rpc_testing::FixedTriggerSource>(quor::FuncListTriggers{
                    {0, std::make_shared<RecordingTrigger>(journal, L"own")}}));
  nested.run->Call(L"Outer.A");
  std::vector<std::wstring> triggers_and_calls;
  for (const std::wstring& event : journal.Events()) {
    // Keeps only trigger and call events; the creation, reading and deletion of the nested call
    // objects would hide the order under test.
    if (event.rfind(L"trigger", 0) == 0 || event.rfind(L"call", 0) == 0) {
      triggers_and_calls.push_back(event);
    }
  }
  // Both global triggers come before Outer.A's own one, and the nested calls run just their own.
  EXPECT_EQ(triggers_and_calls,
            (Events{L"trigger global-1 Outer.A", L"trigger global-2 Outer.A",
                    L"trigger own Outer.A", L"call A", L"trigger own Middle.B", L"call B",
                    L"trigger own Inner.C", L"call C"}));
}

TEST(FuncListRun, ATriggerThatDoesNotContinueStopsTheMethod) {
  FuncJournal journal;
  auto caller = std::make_shared<RecordingCaller>(journal, L"m");
  RunFixture run({{L"Guarded.M", caller}});
  // The empty body does not call Continue, so the chain ends here and the method is skipped.
  run.registry.AddGlobalTrigger(
      0, std::make_shared<RecordingTrigger>(journal, L"deny", [](quor::FuncListTriggerChain&) {}));
  run.Call(L"Guarded.M");
  // Stopping in a trigger is not a failure: "call m" is missing, but the attempt is completed and
  // deleted as usual.
  EXPECT_EQ(journal.Events(), (Events{L"create 1", L"read 1", L"trigger deny Guarded.M",
                                      L"complete 1", L"delete 1"}));
}

// The clock of the timing tests: moved by the triggers.
boost::posix_time::ptime g_run_test_now(boost::gregorian::date(2025, 1, 1));
// Time stands still unless a test moves it, which makes the measured milliseconds exact. The value
// carries over between tests, so only differences may be relied on.
boost::posix_time::ptime RunTestClock() { return g_run_test_now; }

// Installs the test clock for a scope and puts the previous one back in the destructor, which also
// runs when an ASSERT leaves the test early.
class TestClockScope {
 public:
  TestClockScope() : previous_(quor::Stopwatch::SetClock(&RunTestClock)) {}
  ~TestClockScope() { quor::Stopwatch::SetClock(previous_); }

 private:
  quor::Stopwatch::Clock previous_;
};

// A trigger that spends the given milliseconds on the test clock before and after going on.
std::shared_ptr<RecordingTrigger> SlowTrigger(FuncJournal& journal, const wchar_t* name,
                                              long before_ms, long after_ms = 0) {
  // Continue runs the rest of the chain and the method, so before_ms and after_ms are the
  // trigger's own time on either side of it.
  return std::make_shared<RecordingTrigger>(journal, name,
                                            [before_ms, after_ms](quor::FuncListTriggerChain& chain) {
                                              g_run_test_now += boost::posix_time::milliseconds(before_ms);
                                              chain.Continue();
                                              g_run_test_now += boost::posix_time::milliseconds(after_ms);
                                            });
}

// The fixed beginning of the warning, used both to find it in the log and to build the expected
// text; the total in milliseconds follows directly.
constexpr wchar_t kRunTimingWarningHead[] =
    L"Внимание! Общее время выполнения триггеров превысило указанное в настройках и составило ";

// The limit in force is 1000 ms and must be exceeded, not just reached: 1000 stays quiet and 1001
// warns. The last case spends 5000 ms at a lower log level and still gives no warning.
TEST(FuncListRun, TriggerTimeAboveTheLimitWarnsAtDebugLevel) {
  TestClockScope clock;
  struct Case {
    const wchar_t* level;
    long slow_ms;
    bool warns;
  };
  const Case cases[] = {
      {L"отладочный", 1500, true},
      {L"отладочный", 1000, false},  // the limit itself is allowed
      {L"отладочный", 1001, true},
      {L"расширенный", 5000, false},  // nothing is measured below the debug level
  };
  for (const Case& c : cases) {
    // Capture, journal and registry are made anew for each case, so a warning from one case cannot
    // be counted in the next.
    quor::rpc_testing::RpcLogCapture capture(c.level);
    FuncJournal journal;
    // The method's own time is not the triggers' time.
    auto caller = std::make_shared<RecordingCaller>(journal, L"m", [](FuncParams, quor::detail::IParam*) {
      // The method spends 60 seconds inside the trigger's Continue. Were that counted, the 1000 ms
      // case would warn and the totals would be 60000 too high.
      g_run_test_now += boost::posix_time::seconds(60);
    });
    RunFixture run({{L"Timed.Method", caller}});
    run.registry.AddTriggerSource(L"t", std::make_shared<quor::rpc_testing::FixedTriggerSource>(
                                            quor::FuncListTriggers{{0, SlowTrigger(journal, L"name", c.slow_ms)}}));
    run.Call(L"Timed.Method");
    const auto warnings = capture.Log().MatchingLines(kRunTimingWarningHead);
    if (!c.warns) {
      EXPECT_TRUE(warnings.empty()) << c.slow_ms;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << c.slow_ms;
    EXPECT_EQ(warnings[0].type, quor::log::kWarning);
    // With a single trigger the total and its line in the breakdown are the same number, for
    // example 1500 and "name - 1500".
    EXPECT_EQ(warnings[0].text,
              std::wstring(kRunTimingWarningHead) + std::to_wstring(c.slow_ms) +
                  L" мс. Исполняемая функция Timed.Method. Детальное время вызовов:\nname - " +
                  std::to_wstring(c.slow_ms) + L"\n");
  }
}

TEST(FuncListRun, NestedTriggersAreTimedApartAndTheLimitIsAParameter) {
  TestClockScope clock;
  quor::rpc_testing::RpcLogCapture capture(L"отладочный");
  // Lowered to 100 so that the sum matters: neither trigger reaches it alone, with 70 and 50 ms,
  // but together they take 120.
  quor::Config::Instance().Set(L"Ядро.Логирование.МаксимальноеВремяВыполненияТриггеров", L"100",
                               quor::ConfigLayer::Runtime);
  FuncJournal journal;
  auto caller = std::make_shared<RecordingCaller>(journal, L"m", [](FuncParams, quor::detail::IParam*) {
    // Ten seconds of method time lie inside both triggers and must appear in neither figure.
    g_run_test_now += boost::posix_time::seconds(10);
  });
  RunFixture run({{L"Timed.Nested", caller}});
  // The global trigger surrounds the method's own one: 30 ms pass before it goes on, then the
  // inner 50 ms and the method, then 40 ms more.
  run.registry.AddGlobalTrigger(0, SlowTrigger(journal, L"outer", 30, 40));
  run.registry.AddTriggerSource(L"t", std::make_shared<quor::rpc_testing::FixedTriggerSource>(
                                          quor::FuncListTriggers{{0, SlowTrigger(journal, L"inner", 50)}}));
  run.Call(L"Timed.Nested");
  // The limit is put back before the checks, because a failing ASSERT would leave the test and
  // keep 100 in force for later ones.
  quor::Config::Instance().Set(L"Ядро.Логирование.МаксимальноеВремяВыполненияТриггеров", L"1000",
                               quor::ConfigLayer::Runtime);
  const auto warnings = capture.Log().MatchingLines(kRunTimingWarningHead);
  ASSERT_EQ(warnings.size(), 1u);
  // The outer trigger's own 70 ms: its time inside the inner one and the method is not counted.
  EXPECT_EQ(warnings[0].text, std::wstring(kRunTimingWarningHead) +
                                  L"120 мс. Исполняемая функция Timed.Nested. Детальное время "
                                  L"вызовов:\ninner - 50\nouter - 70\n");
}

}  // namespace
