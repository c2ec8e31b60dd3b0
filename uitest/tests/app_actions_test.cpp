// Application actions: the built-in two, runs as tasks of the logic queue, handler failures and
// unknown names.
#include "uitest/app_actions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/text/exception.h"
#include "core/values/mixed_array.h"

namespace quor::appcore {
namespace {

// The queue and the coroutine stack are shared by the registries of a test. Run suits tests that
// want only the final answer; those that check when it arrives call the registry directly, because
// Run has already processed the queue when it returns.
class UiTestAppActions : public ::testing::Test {
 protected:
  // Runs the action and drains the queue; the results the responder got.
  std::vector<AppActionResult> Run(AppActionRegistry& registry, const std::string& name,
                                   const AnyValue& params = AnyValue()) {
    // The responder writes to this local by reference, so the queued task has to run before the
    // function returns.
    std::vector<AppActionResult> results;
    registry.Run(name, params, queue_, stack_,
                 [&](AppActionResult&& result) { results.push_back(std::move(result)); });
    queue_.ProcessTasks();
    return results;
  }

  task_queue::TaskQueueSystem queue_;
  CoroutineStack stack_;
};

TEST_F(UiTestAppActions, ListsTheBuiltInActionsSortedByName) {
  AppActionRegistry registry("app");
  // The listing takes no parameters: null and an object with content must give the same answer.
  for (const AnyValue& params : {AnyValue(), AnyValue::FromString(L"{\"x\":[1]}")}) {
    const auto results = Run(registry, "list_app_actions", params);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Error.empty());
    const AnyValue expected = AnyValue::FromString(
        L"[{\"name\":\"app_id\",\"description\":\"Идентификатор приложения (AppId)\",\"params\":\"{}\"},"
        L"{\"name\":\"list_app_actions\",\"description\":\"Список зарегистрированных AppAction-команд\","
        L"\"params\":\"{}\"}]");
    EXPECT_EQ(results[0].Data, expected) << ToUtf8(results[0].Data.ToString());
  }
  // A registered action takes its place in byte order.
  registry.Register("app", AppActionInfo{"d", "p", [](const AnyValue&) { return AppActionResult{}; }});
  const auto results = Run(registry, "list_app_actions");
  ASSERT_EQ(results.size(), 1u);
  const MixedArray& list = results[0].Data.GetArray();
  ASSERT_EQ(list.Size(), 3u);
  // "app" is a prefix of "app_id" and therefore sorts before it, although it was registered last.
  EXPECT_EQ(list.At(0).At(L"name").GetText(), L"app");
  EXPECT_EQ(list.At(1).At(L"name").GetText(), L"app_id");
}

TEST_F(UiTestAppActions, AnswersTheApplicationIdAsItIs) {
  AppActionRegistry registry("ру.приложение");
  const auto results = Run(registry, "app_id");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Data, AnyValue(L"ру.приложение"));
  // The byte 0xFF cannot occur in UTF-8. It is replaced by '?' and the action still answers.
  AppActionRegistry broken("a\xFF");
  EXPECT_EQ(Run(broken, "app_id").at(0).Data, AnyValue(L"a?"));
}

TEST_F(UiTestAppActions, AnswersUnknownNamesAtOnce) {
  AppActionRegistry registry("app");
  // Names are matched exactly: neither case nor a trailing space is forgiven, and an empty name is
  // simply unknown.
  for (const std::string name : {"APP_ID", "app_id ", ""}) {
    std::vector<AppActionResult> results;
    registry.Run(name, AnyValue(), queue_, stack_,
                 [&](AppActionResult&& result) { results.push_back(std::move(result)); });
    // Before any task runs.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Error, "unknown action: " + name);
    EXPECT_EQ(results[0].Data.Type(), AnyValue::ValueType::Null);
    EXPECT_TRUE(queue_.IsEmpty());
  }
}

TEST_F(UiTestAppActions, RunsActionsAsTasksAndTurnsFailuresIntoErrors) {
  AppActionRegistry registry("app");
  // Data and Error are both set, and the registry must hand on both. Dropping the data when there
  // is an error happens later: the driver tests expect null for such an action.
  registry.Register("echo", {"", "", [](const AnyValue& p) { return AppActionResult{p, "also"}; }});
  registry.Register("std", {"", "", [](const AnyValue&) -> AppActionResult {
                              throw std::runtime_error("went wrong");
                            }});
  registry.Register("quor", {"", "", [](const AnyValue&) -> AppActionResult {
                               throw Exception(L"платформа");
                             }});
  // An int is not a std::exception and has no text of its own, so the answer carries a fixed
  // message.
  registry.Register("other", {"", "", [](const AnyValue&) -> AppActionResult { throw 5; }});

  std::vector<AppActionResult> results;
  registry.Run("echo", AnyValue(7), queue_, stack_,
               [&](AppActionResult&& result) { results.push_back(std::move(result)); });
  EXPECT_TRUE(results.empty()) << "runs only as a task";
  queue_.ProcessTasks();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Data, AnyValue(7));
  EXPECT_EQ(results[0].Error, "also");

  EXPECT_EQ(Run(registry, "std").at(0).Error, "went wrong");
  const AppActionResult quor = Run(registry, "quor").at(0);
  // Only containment is checked, so the error may have more text around the exception's details.
  EXPECT_NE(quor.Error.find("платформа"), std::string::npos) << quor.Error;
  EXPECT_EQ(quor.Data.Type(), AnyValue::ValueType::Null);
  EXPECT_EQ(Run(registry, "other").at(0).Error, "unknown exception in app action handler");
}

TEST_F(UiTestAppActions, RefusesASecondRegistrationOfAName) {
  AppActionRegistry registry("app");
  try {
    registry.Register("app_id", {"", "", [](const AnyValue&) { return AppActionResult{}; }});
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // A duplicate name throws even when the holder is a built-in action, which the constructor has
    // already registered.
    EXPECT_EQ(std::wstring(e.Details()), L"Duplicate app action registration: app_id");
  }
  // The refused handler has not replaced the first one: it would have answered empty data, not
  // "app".
  EXPECT_EQ(Run(registry, "app_id").at(0).Data, AnyValue(L"app"));
}

TEST_F(UiTestAppActions, ATaskQueuedPastItsRegistryDoesNothing) {
  int answers = 0;
  {
    // The inner scope destroys the registry while its task is still queued. The counter lives
    // outside, so a late call of the responder would be counted. The expected zero means the
    // caller gets no answer at all, not even an error.
    AppActionRegistry registry("app");
    registry.Run("app_id", AnyValue(), queue_, stack_, [&](AppActionResult&&) { ++answers; });
  }
  queue_.ProcessTasks();
  EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace quor::appcore
