// Log files whose writes fail, through the seam over write and openat: short writes and
// interruptions lose nothing, a full disk keeps the unwritten tail and never tears a line, what
// goes beyond the bound is counted and the count written once, a failure is said once.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <thread>

#include "core/log/log.h"
#include "core/log/log_file.h"
#include "core/log/log_folder.h"
#include "core/log/tests/log_test_support.h"
#include "core/text/tests/support/eventually.h"

namespace quor::log {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ReadLines;
using testing::RunInChildCapturingStderr;

// One step of the scripted disk: write at most `bytes`, or fail with `error`.
struct Step {
  std::size_t bytes;
  int error;
};
std::deque<Step> g_writes;
std::atomic<bool> g_disk_full{false};
std::deque<int> g_open_errors;

ssize_t ScriptedWrite(int fd, const void* data, std::size_t size) {
  if (g_disk_full) {
    errno = ENOSPC;
    return -1;
  }
  if (g_writes.empty()) return ::write(fd, data, size);
  const Step step = g_writes.front();
  g_writes.pop_front();
  if (step.error != 0) {
    errno = step.error;
    return -1;
  }
  return ::write(fd, data, std::min(size, step.bytes));
}

int ScriptedOpenat(int folder, const char* name, int flags, mode_t mode) {
  if (g_open_errors.empty()) return ::openat(folder, name, flags, mode);
  errno = g_open_errors.front();
  g_open_errors.pop_front();
  return -1;
}

// A series without parts in its own folder, written through the scripted calls.
class WriteErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDirectory(); }
  void TearDown() override { fs::remove_all(dir_); }

  std::string File() const { return dir_ + "/plain.log"; }
  // A write that fails is named by the folder, an open that fails by the file.
  std::string Report(const std::string& reason, bool opening = false) const {
    return "cannot write the log to " + (opening ? File() : dir_) + ": " + reason + "\n";
  }

  // Runs body in a child with the scripted calls and the series; the child's stderr.
  std::string InChild(const std::function<void(LogFileData&)>& body) {
    const testing::ChildResult result = RunInChildCapturingStderr([&] {
      detail::SetLogFileCalls({&ScriptedWrite, &ScriptedOpenat});
      auto series = GetLogFileData(dir_, L"plain", L"log", false, 0);
      std::lock_guard lock(series->Mutex());
      body(*series);
    });
    EXPECT_EQ(result.code, 0);
    return result.stderr_text;
  }

  std::string dir_;
};

TEST_F(WriteErrorTest, ShortWritesAndInterruptionsLoseNothing) {
  const std::string err = InChild([](LogFileData& series) {
    g_writes = {{3, 0}, {0, EINTR}, {5, 0}, {0, EINTR}, {0, EINTR}, {1, 0}};
    series.Append("first line\nsecond line\n");
    series.WriteOut();
    CHILD_CHECK(g_writes.empty());
    series.Append("third line\n");
    series.WriteOut();
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(ReadFile(File()), "first line\nsecond line\nthird line\n");
}

TEST_F(WriteErrorTest, AFullDiskKeepsTheTailAndEndsTheBegunLineFirst) {
  const std::string err = InChild([&](LogFileData& series) {
    g_writes = {{7, 0}, {0, ENOSPC}};
    series.Append("first line\nsecond line\n");
    series.WriteOut();
    CHILD_CHECK(ReadFile(File()) == "first l");
    // Still full: nothing more is written, nothing is said again.
    g_writes = {{0, ENOSPC}};
    series.Append("third line\n");
    series.WriteOut();
    CHILD_CHECK(ReadFile(File()) == "first l");
    // Room again: the begun line is ended before anything else.
    series.WriteOut();
    series.Append("fourth line\n");
    series.WriteOut();
    CHILD_CHECK(series.DroppedLines() == 0);
  });
  EXPECT_EQ(err, Report("no space left on device"));
  EXPECT_EQ(ReadFile(File()), "first line\nsecond line\nthird line\nfourth line\n");
}

std::atomic<std::int64_t> g_now{0};
std::int64_t FakeWriteClock() { return g_now.load(); }

TEST_F(WriteErrorTest, ALineBegunBeforeMidnightIsEndedInItsOwnFile) {
  // 2026-03-31 23:59:59.5 UTC, then half a second past midnight.
  const std::int64_t before_midnight = 1775001599'500000;
  const std::string err = RunInChildCapturingStderr([&] {
                            detail::SetLogFileCalls({&ScriptedWrite, &ScriptedOpenat});
                            g_now = before_midnight;
                            detail::SetLogFileClock(&FakeWriteClock);
                            auto series = GetLogFileData(dir_, L"day", L"log", true, 0);
                            std::lock_guard lock(series->Mutex());
                            g_writes = {{9, 0}, {0, ENOSPC}};
                            series->Append("last of the day\n");
                            series->WriteOut();
                            g_now = before_midnight + 1'000'000;
                            series->Append("first of the next\n");
                            series->WriteOut();
                            series->Append("second of the next\n");
                            series->WriteOut();
                          }).stderr_text;
  EXPECT_EQ(err, "cannot write the log to " + dir_ + "/20260331: no space left on device\n");
  // The line is ended where it begun; the next day's file starts with a whole line.
  EXPECT_EQ(ReadFile(dir_ + "/20260331/2026-03-31_day.log"),
            "last of the day\nfirst of the next\n");
  EXPECT_EQ(ReadFile(dir_ + "/20260401/2026-04-01_day.log"), "second of the next\n");
}

TEST_F(WriteErrorTest, LinesBeyondTheBoundAreCountedAndTheCountIsWrittenOnce) {
  const std::string line = std::string(999, 'x') + "\n";
  const std::string err = InChild([&](LogFileData& series) {
    g_disk_full = true;
    int appended = 0;
    for (; appended < 2000; ++appended) series.Append(std::to_string(appended) + line);
    series.WriteOut();
    series.WriteOut();
    CHILD_CHECK(series.DroppedLines() > 0);
    g_disk_full = false;
    series.WriteOut();
    CHILD_CHECK(series.DroppedLines() == 0);
    series.Append("after the gap\n");
    series.WriteOut();
  });
  EXPECT_EQ(err, Report("no space left on device"));
  const auto lines = ReadLines(File());
  // The oldest lines up to 1 MiB wait, whole; the rest are counted.
  std::size_t kept = 0;
  std::size_t bytes = 0;
  while (bytes + std::to_string(kept).size() + line.size() <= (1u << 20)) {
    bytes += std::to_string(kept).size() + line.size();
    ++kept;
  }
  ASSERT_EQ(lines.size(), kept + 2);
  for (std::size_t i = 0; i < kept; ++i) {
    ASSERT_EQ(lines[i], std::to_string(i) + line.substr(0, line.size() - 1)) << i;
  }
  EXPECT_EQ(testing::TypeOf(lines[kept]), "WARNING");
  EXPECT_EQ(testing::MessageOf(lines[kept]),
            std::to_string(2000 - kept) +
                " log lines could not be written and were dropped: no space left on device");
  EXPECT_EQ(lines[kept + 1], "after the gap");
}

TEST_F(WriteErrorTest, AFileThatCannotBeOpenedIsSaidOnceAndTriedAgain) {
  const std::string err = InChild([&](LogFileData& series) {
    g_open_errors = {EMFILE, EMFILE};
    series.Append("waits\n");
    series.WriteOut();
    series.WriteOut();
    CHILD_CHECK(!fs::exists(File()));
    series.Append("and so does this\n");
    series.WriteOut();
  });
  EXPECT_EQ(err, Report("too many open files", true));
  EXPECT_EQ(ReadFile(File()), "waits\nand so does this\n");
}

TEST_F(WriteErrorTest, ALineThatDoesNotFitWhileWritesFailIsCountedWithTheReason) {
  const std::string err = InChild([](LogFileData& series) {
    g_writes = {{0, EIO}};
    series.Append("kept\n");
    series.WriteOut();
    series.Append(std::string(2 << 20, 'y') + "\n");
    series.WriteOut();
  });
  EXPECT_EQ(err, Report("input/output error"));
  const auto lines = ReadLines(File());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "kept");
  EXPECT_EQ(testing::MessageOf(lines[1]),
            "1 log lines could not be written and were dropped: input/output error");
}

TEST_F(WriteErrorTest, AfterAFailureTheWaitingLinesAreWrittenWithoutAnotherLogCall) {
  const std::string events =
      dir_ + "/logs/" + testing::UtcDate(false) + "/" + testing::UtcDate(true) + "_events.log";
  const testing::ChildResult result = RunInChildCapturingStderr([&] {
    detail::SetLogFileCalls({&ScriptedWrite, &ScriptedOpenat});
    testing::UseDataDirectory(dir_);
    g_disk_full = true;
    Log(1, L"an info line");
    LogError(L"an error");  // written at once, so it meets the full disk
    g_disk_full = false;
    // No further log call and no exit routine: the lines must still arrive.
    testing_support::Eventually([&] { return ReadLines(events).size() >= 2; });
    std::_Exit(0);
  });
  EXPECT_EQ(result.code, 0);
  // The two files of the log share their folder and say so once.
  EXPECT_EQ(result.stderr_text, "cannot write the log to " + dir_ + "/logs/" +
                                    testing::UtcDate(false) + ": no space left on device\n");
  std::vector<std::string> messages;
  for (const std::string& line : ReadLines(events)) messages.push_back(testing::MessageOf(line));
  EXPECT_EQ(messages, (std::vector<std::string>{"an info line", "an error"}));
}

}  // namespace
}  // namespace quor::log
