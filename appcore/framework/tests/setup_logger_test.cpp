// Logger set-up: the directory and application name of the log files, the platform level of the
// framework's lower records, and failures reported without throwing.
#include "appcore/framework/setup_logger.h"

#include <gtest/gtest.h>

#include "appcore/framework/generic_log.h"
#include "core/log/log.h"
#include "core/log/tests/log_test_support.h"

namespace quor::appcore {
namespace {

namespace fs = std::filesystem;
using log::testing::ReadLines;
using log::testing::RunInChild;
using log::testing::UtcDate;

// Checks the logger set-up from outside: a callback run through RunInChild or its stderr-capturing
// variant sets up the logger and writes records, then the test reads the log files back from
// temporary directories. Level checks sit inside the callback, beside the set-up they examine,
// while file checks come after it has ended with code 0. Tests that call SetupLogger twice use
// separate directories, so the file holding a record shows which set-up was in force when it was
// written.
constexpr wchar_t kLevel[] = L"Ядро.Логирование.Уровень";

// The "web" in the file name is the application name the tests pass to SetupLogger, so the two
// must change together.
std::string Events(const std::string& dir) {
  return dir + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_web-events.log";
}

TEST(SetupLoggerTest, WithoutALevelTheLowerRecordsAreWrittenAtTheMinimalLevel) {
  const std::string dir = log::testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              SetupLogger(log::testing::Widen(dir), L"web");
              // No level parameter is set beforehand, so 1 is what set-up falls back to, both for
              // the shared default and for the calling thread.
              CHILD_CHECK(generic::logging::DefaultPlatformLevel().load() == 1);
              CHILD_CHECK(generic::logging::ThreadPlatformLevel() == 1);
              generic::logging::Log(generic::logging::GenericLogLevel::kInfo, L"started",
                                    "Main::Run");
            }),
            0);
  const auto lines = ReadLines(Events(dir));
  ASSERT_EQ(lines.size(), 1u);
  // A record from the generic log carries its level and place inside the message; those written
  // with log::Log below come back as bare text.
  EXPECT_EQ(log::testing::MessageOf(lines[0]), "INFO <Main::Run> started");
  fs::remove_all(dir);
}

TEST(SetupLoggerTest, DebugLevelAndABadLevelText) {
  const std::string first = log::testing::MakeTempDirectory();
  const std::string second = log::testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              log::testing::SetParameter(kLevel, L"отладочный");
              SetupLogger(log::testing::Widen(first), L"web");
              CHILD_CHECK(generic::logging::ThreadPlatformLevel() == 4);
              // This word names no level, so the second set-up takes the new directory but fails
              // on the level, and 4 from the first call stays.
              log::testing::SetParameter(kLevel, L"громкий");
              SetupLogger(log::testing::Widen(second), L"web");
              // The new place is in force, the level is not changed.
              CHILD_CHECK(generic::logging::ThreadPlatformLevel() == 4);
              CHILD_CHECK(generic::logging::DefaultPlatformLevel().load() == 4);
              log::Log(1, L"after the second set-up");
            }),
            0);
  // At debug level the configuration store logs its changes too; only these lines matter here.
  const auto ours = [](const std::string& path) {
    std::vector<std::string> found;
    for (const std::string& line : ReadLines(path)) {
      const std::string message = log::testing::MessageOf(line);
      // "set-up" picks out the test's own record and "SetupLogger" the error report.
      if (message.find("set-up") != std::string::npos ||
          message.find("SetupLogger") != std::string::npos) {
        found.push_back(message);
      }
    }
    return found;
  };
  // The parse error must not land in the old directory: the move takes effect before the failure
  // is logged.
  EXPECT_TRUE(ours(Events(first)).empty());
  EXPECT_EQ(ours(Events(second)),
            (std::vector<std::string>{"ERROR <appcore::SetupLogger> Unable to reconfigure the "
                                      "logger: Ошибка разбора уровня логирования",
                                      "after the second set-up"}));
  fs::remove_all(first);
  fs::remove_all(second);
}

TEST(SetupLoggerTest, SecondCallMovesLaterRecordsToTheNewDirectory) {
  const std::string first = log::testing::MakeTempDirectory();
  const std::string second = log::testing::MakeTempDirectory();
  ASSERT_EQ(RunInChild([&] {
              SetupLogger(log::testing::Widen(first), L"web");
              log::Log(1, L"one");
              SetupLogger(log::testing::Widen(second), L"web");
              log::Log(1, L"two");
            }),
            0);
  const auto a = ReadLines(Events(first));
  const auto b = ReadLines(Events(second));
  // The sizes are asserted first because the lines below index element 0.
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(log::testing::MessageOf(a[0]), "one");
  EXPECT_EQ(log::testing::MessageOf(b[0]), "two");
  fs::remove_all(first);
  fs::remove_all(second);
}

TEST(SetupLoggerTest, AFolderThatIsRefusedLeavesTheLogWhereItWas) {
  const std::string first = log::testing::MakeTempDirectory();
  const std::string other = log::testing::MakeTempDirectory();
  // The link lies beside the first directory, not in it, so it needs its own removal at the end.
  const std::string link = first + "-link";
  fs::create_symlink(other, link);
  const log::testing::ChildResult result = log::testing::RunInChildCapturingStderr([&] {
    SetupLogger(log::testing::Widen(first), L"web");
    log::Log(1, L"one");
    SetupLogger(log::testing::Widen(link), L"web");
    log::Log(1, L"two");
  });
  EXPECT_EQ(result.code, 0);
  // The refusal is reported on stderr; the log itself gains no record of it, as the exact list
  // below shows.
  EXPECT_EQ(result.stderr_text, "cannot write the log to " + link + ": it is a symbolic link\n");
  std::vector<std::string> messages;
  for (const auto& line : ReadLines(Events(first)))
    messages.push_back(log::testing::MessageOf(line));
  EXPECT_EQ(messages, (std::vector<std::string>{"one", "two"}));
  // Nothing was written through the link into its target.
  EXPECT_TRUE(fs::is_empty(other));
  fs::remove(link);
  fs::remove_all(first);
  fs::remove_all(other);
}

}  // namespace
}  // namespace quor::appcore
