// Level names, the configured level following its parameter, and the guards of the level check.
#include "core/log/log_level.h"

#include <gtest/gtest.h>

#include "core/log/log.h"
#include "core/log/tests/log_test_support.h"
#include "core/text/exception.h"

namespace quor {
namespace {

// Checks how level names become numbers, how the configured level follows its parameter while the
// process runs, and when the check says no whatever the level. Parsing is tested directly. The
// other tests change state of the whole process (the parameter, the exit handlers, the checker),
// so each runs in a child whose exit code carries the result.
constexpr wchar_t kLevel[] = L"Ядро.Логирование.Уровень";

TEST(LogLevelTest, ParsesLevelNamesIgnoringCaseAndSurroundingBlanks) {
  const std::pair<const wchar_t*, int> cases[] = {
      {L"выключен", 0},    {L"минимальный", 1},  {L"стандартный", 2},
      {L"расширенный", 3}, {L"отладочный", 4},   {L"  Отладочный \t", 4},
      {L"РАСШИРЕННЫЙ", 3}, {L"debug", -1},       {L"4", -1},
      {L"", -1},           {L"отладочныйй", -1}, {L"отладоч", -1},
  };
  for (const auto& [text, expected] : cases) {
    // Starting at -1 lets one expected value cover both outcomes: a failed parse must leave the
    // variable as it was.
    std::int32_t level = -1;
    EXPECT_EQ(logging::TryParseLogLevel(text, level), expected >= 0) << text;
    EXPECT_EQ(level, expected) << text;
  }
  EXPECT_EQ(logging::ParseLogLevel(L" стандартный"), 2);
  try {
    logging::ParseLogLevel(L"verbose");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"Ошибка разбора уровня логирования");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
}

TEST(LogLevelTest, ConfiguredLevelFollowsTheParameter) {
  const int code = log::testing::RunInChild([] {
    CHILD_CHECK(logging::GetLogLevel() == 2);  // unset: "стандартный"
    log::testing::SetParameter(kLevel, L"  Отладочный ");
    CHILD_CHECK(logging::GetLogLevel() == 4);
    CHILD_CHECK(log::IsLevelEnabled(4));
    // Level 0 is below every configured level and is still refused: it means off and is no level
    // to log at.
    CHILD_CHECK(!log::IsLevelEnabled(0));
    // An unknown name falls back to 2 and does not keep the 4 set before.
    log::testing::SetParameter(kLevel, L"debug");
    CHILD_CHECK(logging::GetLogLevel() == 2);
    // Digits are not names, so this gives 2 and not 3.
    log::testing::SetParameter(kLevel, L"3");
    CHILD_CHECK(logging::GetLogLevel() == 2);
    CHILD_CHECK(log::IsLevelEnabled(2) && !log::IsLevelEnabled(3));
    log::testing::SetParameter(kLevel, L"выключен");
    CHILD_CHECK(!logging::IsLoggingEnabled());
    CHILD_CHECK(!log::IsLevelEnabled(1));
    log::testing::SetParameter(kLevel, L"минимальный");
    CHILD_CHECK(log::IsLevelEnabled(1) && !log::IsLevelEnabled(2));
  });
  EXPECT_EQ(code, 0);
}

TEST(LogLevelTest, EveryLevelIsOffOnceTheProcessIsExiting) {
  // Static, because the exit handler is a lambda without captures.
  static bool enabled_at_exit = true;
  const int code = log::testing::RunInChild([] {
    log::testing::SetParameter(kLevel, L"отладочный");
    CHILD_CHECK(log::IsLevelEnabled(1));
    AtQuickExit([] {
      // Making a record directly must fail too, not just the level check.
      enabled_at_exit = log::IsLevelEnabled(1) || log::AllocateRecord(1) != nullptr;
      std::_Exit(enabled_at_exit ? 1 : 0);
    });
  });
  EXPECT_EQ(code, 0);
}

// A checker that logs while it decides: the nested message must be dropped, not recurse.
class LoggingChecker final : public log::detail::ILogLevelChecker {
 public:
  bool IsEnabled(std::int32_t level, const log::ThreadContext*) override {
    ++calls;
    // Runs while the level check is still deciding, so it must be dropped before it gets back to
    // IsEnabled.
    log::Log(1, L"from inside the check");
    nested_enabled = nested_enabled || log::IsLevelEnabled(1);
    return level == 1;
  }
  int calls = 0;
  bool nested_enabled = false;
};

TEST(LogLevelTest, CheckerThatLogsDoesNotRecurse) {
  const int code = log::testing::RunInChild([] {
    Factory::TemplateItem<log::detail::ILogLevelChecker, LoggingChecker> item;
    auto& checker = item.Object();
    CHILD_CHECK(log::IsLevelEnabled(1));
    CHILD_CHECK(!log::IsLevelEnabled(2));
    // One call for each of the two checks above. A nested message that reached the checker would
    // raise the count.
    CHILD_CHECK(checker.calls == 2);
    CHILD_CHECK(!checker.nested_enabled);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quor
