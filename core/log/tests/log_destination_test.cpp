// Where records go before a log folder is set up: kept in memory (bounded, what is lost counted),
// warnings and errors shown on standard error, written first into the first log that can be
// written; never into a folder beside the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/log/log.h"
#include "core/log/log_file.h"
#include "core/log/tests/log_test_support.h"
#include "core/runtime/filesystem.h"
#include "core/text/error_log.h"

namespace quor::log {
namespace {

namespace fs = std::filesystem;
using testing::ListFiles;
using testing::ReadLines;
using testing::RunInChild;
using testing::RunInChildCapturingStderr;
using testing::UtcDate;

// For 1 April 2026 the path ends in logs/20260401/2026-04-01_events.log: the folder has the
// compact date, the file the dashed one.
std::string Events(const std::string& data, const std::string& name = "events") {
  return data + "/logs/" + UtcDate(false) + "/" + UtcDate(true) + "_" + name + ".log";
}

// Keeps only the message column, since times, process and thread ids differ from run to run.
std::vector<std::string> Messages(const std::string& path) {
  std::vector<std::string> messages;
  for (const std::string& line : ReadLines(path)) messages.push_back(testing::MessageOf(line));
  return messages;
}

// The final newline adds no empty entry, so the size is the number of lines shown.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDirectory(); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(LogDestinationTest, EarlyRecordsOpenTheFirstLogAndWarningsShowAtOnce) {
  const std::string program = ToUtf8(filesystem::GetProgramDirectory());
  // Listed before the child runs, to be compared with the listing at the end.
  const auto program_files = ListFiles(program);
  const testing::ChildResult result = RunInChildCapturingStderr([&] {
    CHILD_CHECK(GetLogDirectory().empty());
    Log(1, L"early info");
    quor::LogWarning(L"early warning");
    LogError(L"early error");
    // Shown at once, before any log exists.
    std::fflush(stderr);
    // Resolves descriptor 2 to the file that captures it and checks its size, which proves the
    // output came before the set-up below. This needs standard error to be a regular file, not a
    // pipe.
    CHILD_CHECK(fs::file_size(fs::read_symlink("/proc/self/fd/2")) > 0);
    testing::UseDataDirectory(dir_);
    Log(1, L"after the set-up");
  });
  ASSERT_EQ(result.code, 0);
  const auto shown = Lines(result.stderr_text);
  // Two lines only: neither the early info record nor the one after the set-up is shown.
  ASSERT_EQ(shown.size(), 2u) << result.stderr_text;
  EXPECT_EQ(testing::TypeOf(shown[0]), "WARNING");
  EXPECT_EQ(testing::MessageOf(shown[0]), "early warning");
  EXPECT_EQ(testing::TypeOf(shown[1]), "ERROR");
  EXPECT_EQ(testing::MessageOf(shown[1]), "early error");
  // Kept records come out in the order they were logged and ahead of the first record after the
  // set-up.
  EXPECT_EQ(Messages(Events(dir_)), (std::vector<std::string>{"early info", "early warning",
                                                              "early error", "after the set-up"}));
  // An error goes to both files, a warning to the events file only.
  EXPECT_EQ(Messages(Events(dir_, "errors")), std::vector<std::string>{"early error"});
  EXPECT_EQ(ListFiles(program), program_files) << "nothing is written beside the program";
}

TEST_F(LogDestinationTest, EarlyRecordsAreBoundedAndTheLossIsCounted) {
  ASSERT_EQ(RunInChild([&] {
              // Records 0 to 4999 are logged with no folder set, so they pile up in memory until
              // the next line.
              for (int i = 0; i < 5000; ++i) Log(1, L"early %1%", i);
              testing::UseDataDirectory(dir_);
            }),
            0);
  const auto messages = Messages(Events(dir_));
  // 4096 kept records and one notice about the rest.
  ASSERT_EQ(messages.size(), 4097u);
  EXPECT_EQ(messages.front(), "early 0");
  // The oldest records are kept and the newest dropped: 4096 to 4999 are lost, which makes the 904
  // of the notice.
  EXPECT_EQ(messages[4095], "early 4095");
  EXPECT_EQ(messages.back(), "904 log records written before the log was set up were dropped");
}

TEST_F(LogDestinationTest, ARefusedFolderKeepsTheRecordsForTheNextOne) {
  const std::string link = dir_ + "/link";
  const std::string good = dir_ + "/good";
  fs::create_directories(dir_ + "/elsewhere");
  // The target exists and is a directory, so the refusal can only come from the link itself.
  fs::create_symlink(dir_ + "/elsewhere", link);
  const testing::ChildResult result = RunInChildCapturingStderr([&] {
    Log(1, L"before");
    testing::UseDataDirectory(link);
    // Logged after the refusal and still kept in memory, like the record before it.
    Log(1, L"while refused");
    testing::UseDataDirectory(good);
    Log(1, L"in the good one");
  });
  ASSERT_EQ(result.code, 0);
  // An exact match: the refusal is reported once, though a record follows it, and info records are
  // not shown.
  EXPECT_EQ(result.stderr_text, "cannot write the log to " + link + ": it is a symbolic link\n");
  EXPECT_EQ(Messages(Events(good)),
            (std::vector<std::string>{"before", "while refused", "in the good one"}));
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(dir_ + "/elsewhere"));
}

TEST_F(LogDestinationTest, ARelativeDataDirectoryIsTakenFromTheWorkingDirectory) {
  ASSERT_EQ(RunInChild([&] {
              // Done in the child, because the working directory belongs to the whole process and
              // would affect other tests.
              CHILD_CHECK(::chdir(dir_.c_str()) == 0);
              testing::UseDataDirectory("relative");
              Log(1, L"here");
            }),
            0);
  EXPECT_EQ(Messages(Events(dir_ + "/relative")), std::vector<std::string>{"here"});
}

TEST_F(LogDestinationTest, TheDataDirectoryVariableServesWhenNothingIsConfigured) {
  ASSERT_EQ(RunInChild([&] {
              ::setenv("QUOR_DATADIR", dir_.c_str(), 1);
              // The child names no data directory itself; the pipeline is set up again after the
              // variable is in place, so the folder can come only from there.
              ReconfigurePipeline();
              Log(1, L"from the variable");
            }),
            0);
  EXPECT_EQ(Messages(Events(dir_)), std::vector<std::string>{"from the variable"});
}

TEST_F(LogDestinationTest, AForkedChildDoesNotWriteItsParentsEarlyRecords) {
  ASSERT_EQ(RunInChild([&] {
              Log(1, L"the parent's");
              // The inner child inherits a copy of the record waiting in its parent's memory. If
              // it wrote that copy, a parent that later opened a log would write the same record
              // again.
              CHILD_CHECK(RunInChild([&] {
                            testing::UseDataDirectory(dir_);
                            Log(1, L"the child's");
                          }) == 0);
            }),
            0);
  // The outer process never sets a folder, so whatever is in the file was written by the inner
  // child.
  EXPECT_EQ(Messages(Events(dir_)), std::vector<std::string>{"the child's"});
}

}  // namespace
}  // namespace quor::log
