// The output pumps and the install log, on real children: what a record holds, that nothing the
// child wrote is lost, that records are written as soon as their lines are read and never
// interleave, and what becomes of callbacks that throw and of log paths that cannot be used.
#include "appcore/deploy/log_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/log/log_pipeline.h"
#include "core/runtime/child_process.h"
#include "core/text/internal_error.h"
#include "core/text/tests/support/eventually.h"

namespace quor::remotehelper {
namespace {

using test_support::Lines;
using test_support::ReadFile;
using test_support::ReadRecords;
using test_support::Record;
using test_support::SinkCapture;
using test_support::TempFolder;

Process StartShell(const std::wstring& script, std::vector<std::wstring> arguments = {}) {
  ProcessStartOptions options(L"/bin/sh", {L"-c", script, L"sh"});
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  return Process::Start(options);
}

int KernelTid() { return static_cast<int>(::syscall(SYS_gettid)); }

// Seconds since the epoch of a record's universal "YYYY-MM-DD HH:MM:SS".
std::time_t RecordSeconds(const std::string& time) {
  std::tm tm{};
  EXPECT_NE(::strptime(time.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << time;
  return ::timegm(&tm);
}

struct Call {
  int number;
  std::wstring line;
  int tid;
  bool tid_is_ours;  // /proc/self/task held the thread while it called
};

class LogProcessTest : public appcore::testing::LogCaptureTest {};

TEST_F(LogProcessTest, RecordsHoldTimePidTidMarkerAndTheLineAsRead) {
  TempFolder folder;
  const std::string log = folder / "install.log";
  std::vector<Call> calls;
  // The precise clock, as the records use it: time() may read a coarse clock a tick behind.
  const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  Process child = StartShell(
      L"printf 'first\\n\\nwith cr\\r\\nbad \\377 byte\\nна русском\\nno line feed'; "
      L"printf 'error line\\n' >&2");
  LogProcess(child, log, [&](int number, const std::wstring& line) {
    const int tid = KernelTid();
    calls.push_back(
        {number, line, tid, std::filesystem::exists("/proc/self/task/" + std::to_string(tid))});
  });
  const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  ASSERT_TRUE(child.Wait(kInfiniteWait));

  const std::vector<Record> records = ReadRecords(log);
  EXPECT_EQ(Lines(records, 'o'), (std::vector<std::string>{"first", "", "with cr\r", "bad ? byte",
                                                           "на русском", "no line feed"}));
  EXPECT_EQ(Lines(records, 'e'), std::vector<std::string>{"error line"});

  // The callback counts standard-output lines from 1, on the standard-output pump's thread.
  const std::vector<std::wstring> expected = {L"first",      L"",           L"with cr\r",
                                              L"bad ? byte", L"на русском", L"no line feed"};
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].number, static_cast<int>(i) + 1);
    EXPECT_EQ(calls[i].line, expected[i]);
    EXPECT_EQ(calls[i].tid, calls[0].tid);
    EXPECT_TRUE(calls[i].tid_is_ours);
  }
  EXPECT_NE(calls[0].tid, KernelTid()) << "the callback ran on the caller's thread";

  int error_tid = 0;
  for (const Record& record : records) {
    EXPECT_EQ(record.pid, static_cast<int>(::getpid()));
    const std::time_t seconds = RecordSeconds(record.time);
    EXPECT_GE(seconds, before) << record.time << " is not universal time";
    EXPECT_LE(seconds, after) << record.time << " is not universal time";
    if (record.marker == 'o') {
      EXPECT_EQ(record.tid, calls[0].tid);
    } else {
      error_tid = record.tid;
    }
  }
  EXPECT_NE(error_tid, 0);
  EXPECT_NE(error_tid, calls[0].tid) << "both streams were pumped by one thread";

  // Every line also goes to the trace log.
  const auto traces = Log().Matching(L"<(anonymous class)::operator()>");
  EXPECT_EQ(traces.size(), 7u);
  EXPECT_EQ(Log().Count(L"TRACE <(anonymous class)::operator()> o-> first"), 1u);
  EXPECT_EQ(Log().Count(L"TRACE <(anonymous class)::operator()> e-> error line"), 1u);
}

TEST_F(LogProcessTest, AChildThatHasAlreadyEndedLeavesEveryLine) {
  TempFolder folder;
  Process child = StartShell(L"printf 'said and gone\\n'; printf 'last words' >&2");
  ASSERT_TRUE(child.Wait(kInfiniteWait));
  LogProcess(child, folder / "install.log", nullptr);
  const std::vector<Record> records = ReadRecords(folder / "install.log");
  EXPECT_EQ(Lines(records, 'o'), std::vector<std::string>{"said and gone"});
  EXPECT_EQ(Lines(records, 'e'), std::vector<std::string>{"last words"});
}

// A process the child leaves behind holds both pipes; the pumps stop after the child's tail and
// say so, and the pipes' read ends are closed.
TEST_F(LogProcessTest, APipeALeftProcessHoldsStopsThePumpsAfterTheChildsEnd) {
  TempFolder folder;
  const std::string pid_file = folder / "sleeper";
  Process child = StartShell(L"echo first; sleep 3600 & echo $! >\"$1\"; echo last; echo gone >&2",
                             {test_support::Wide(pid_file)});
  std::promise<void> pumped;
  std::future<void> done = pumped.get_future();
  std::thread pumps([&] {
    LogProcess(child, folder / "install.log", nullptr);
    pumped.set_value();
  });
  // Only ends a hang: the sleeper outlives any limit here.
  const bool finished = done.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  const pid_t sleeper = static_cast<pid_t>(std::stol(ReadFile(pid_file)));
  const bool sleeper_alive = ::kill(sleeper, 0) == 0;
  ::kill(sleeper, SIGKILL);
  pumps.join();
  ASSERT_TRUE(finished) << "the pumps waited for the left process";
  EXPECT_TRUE(sleeper_alive);
  EXPECT_TRUE(child.HasEnded());
  EXPECT_EQ(child.ExitCode(), 0);
  const std::vector<Record> records = ReadRecords(folder / "install.log");
  EXPECT_EQ(Lines(records, 'o'), (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(Lines(records, 'e'), std::vector<std::string>{"gone"});
  for (const wchar_t* stream : {L"standard output", L"standard error"}) {
    EXPECT_EQ(Log().Count(std::wstring(L"WARNING <LogProcess> The tool has ended, but a process "
                                       L"it left behind still holds its ") +
                          stream +
                          L": reading it stops with 0 bytes unread, and that process's later "
                          L"writes meet a closed pipe"),
              1u)
        << ToUtf8(stream);
  }
  EXPECT_EQ(child.StdOutDescriptor(), -1);
  EXPECT_EQ(child.StdErrDescriptor(), -1);
}

// A pump kept from reading past the tail limit (here its callback, on a busy machine the
// scheduler) still hands on what the ended child had written: only a left process's later
// output may be left unread. The tail limit is 0, and a process the child leaves holds its error
// stream: once that pump has given up, the limit has passed for the output pump too.
TEST_F(LogProcessTest, APumpLateForTheTailLimitStillKeepsTheEndedChildsLines) {
  TempFolder folder;
  const std::string gate = folder / "first-read";
  const std::string pid_file = folder / "sleeper";
  const std::string ready = folder / "sleeper-ready";
  // The process left behind holds standard error only: it says so once its standard output is
  // /dev/null, as a forked child still holds the pipe until it has run that far. The rest is
  // written only once the pump has read the first line and sits in its callback.
  Process child = StartShell(
      L"sh -c ': > \"$0\"; exec sleep 3600' \"$3\" >/dev/null & echo $! >\"$2\"; "
      L"while [ ! -e \"$3\" ]; do sleep 0.01; done; echo first; "
      L"while [ ! -e \"$1\" ]; do sleep 0.01; done; echo second; echo third",
      {test_support::Wide(gate), test_support::Wide(pid_file), test_support::Wide(ready)});
  const std::wstring error_pump_stopped =
      L"WARNING <LogProcess> The tool has ended, but a process it left behind still holds its "
      L"standard error: reading it stops with 0 bytes unread, and that process's later writes "
      L"meet a closed pipe";
  std::vector<std::wstring> lines;
  bool limit_passed = false;
  LogProcess(
      child, folder / "install.log",
      [&](int, const std::wstring& line) {
        lines.push_back(line);
        if (lines.size() != 1) return;
        test_support::WriteFile(gate, "");
        // Held until the child has ended and the tail limit has passed.
        limit_passed =
            testing_support::Eventually([&] { return Log().Count(error_pump_stopped) == 1; });
      },
      std::chrono::milliseconds(0));
  ::kill(static_cast<pid_t>(std::stol(ReadFile(pid_file))), SIGKILL);
  EXPECT_TRUE(limit_passed);
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"first", L"second", L"third"}));
  EXPECT_EQ(Lines(ReadRecords(folder / "install.log"), 'o'),
            (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(Log().Count(L"WARNING <LogProcess> The tool has ended, but a process it left behind "
                        L"still holds its standard output"),
            0u);
}

// Records stop at the limit whole, one record says what was left out, and the callback still
// sees every line; the runs that share an install log share its limit.
TEST_F(LogProcessTest, OutputPastTheInstallLogsLimitIsLeftOutAndCounted) {
  TempFolder folder;
  constexpr std::uint64_t kLimit = 4096;
  const std::string log_path = folder / "install.log";
  const InstallLog log(log_path, kLimit);
  int calls = 0;
  Process child = StartShell(L"seq 1 2000; seq 5001 5100 >&2");
  LogProcess(child, log, [&](int, const std::wstring&) { ++calls; });
  EXPECT_EQ(calls, 2000);

  const std::vector<Record> records = ReadRecords(log_path);
  std::uint64_t kept_bytes = 0;
  std::size_t kept = 0;
  std::vector<std::string> notes;
  for (const Record& record : records) {
    if (record.marker == 'i') {
      notes.push_back(record.line);
      continue;
    }
    kept_bytes += record.line.size() + 1;
    ++kept;
  }
  // Each stream's records are the first lines it wrote, in order.
  const std::vector<std::string> out = Lines(records, 'o');
  const std::vector<std::string> err = Lines(records, 'e');
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], std::to_string(i + 1));
  for (std::size_t i = 0; i < err.size(); ++i) EXPECT_EQ(err[i], std::to_string(5001 + i));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(records.back().marker, 'i');
  // The records before the note fill the limit up to less than one more record.
  const std::string text = ReadFile(log_path);
  const std::size_t note_start = text.rfind('\n', text.size() - 2) + 1;
  EXPECT_LE(note_start, kLimit);
  EXPECT_GT(note_start, kLimit - 100);
  // Both streams' lines with their line feeds: seq 1 2000 and seq 5001 5100.
  const std::uint64_t total_bytes = (9 * 2 + 90 * 3 + 900 * 4 + 1001 * 5) + 100 * 5;
  EXPECT_EQ(notes[0], "The install log's limit of 4096 bytes was reached: " +
                          std::to_string(total_bytes - kept_bytes) + " bytes in " +
                          std::to_string(2100 - kept) + " lines of the output were left out");

  // The next run on the same install log has nothing left to write.
  Process second = StartShell(L"echo again");
  LogProcess(second, log, nullptr);
  const std::vector<Record> after = ReadRecords(log_path);
  ASSERT_EQ(after.size(), records.size() + 1);
  EXPECT_EQ(after.back().line,
            "The install log's limit of 4096 bytes was reached: 6 bytes in 1 lines of the output "
            "were left out");
}

// The lines of every file under the folder (the events log's series), in path order.
std::vector<std::string> LogFileLines(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const std::string& file : files) {
    std::istringstream text(ReadFile(file));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  return lines;
}

// A tool run that prints without end, into a real events log: its TRACE records take at most
// 1 MiB of the log as written (an empty output line costs its whole record line), then one
// WARNING says what was left out, counted in the output's bytes and lines; the install log and
// the callback still get every line. The next run has a budget of its own.
TEST_F(LogProcessTest, OutputPastTheEventsLogsLimitIsLeftOutOfItAndCounted) {
  struct Case {
    const char* what;
    const wchar_t* command;
    std::uint64_t line_bytes;  // the output line's, line feed included
  };
  constexpr std::uint64_t kLines = 60000;
  const Case cases[] = {
      {"lines of 50 bytes",
       L"yes 0123456789012345678901234567890123456789012345678 | head -n 60000", 50},
      {"empty lines", L"yes '' | head -n 60000", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    auto pipeline = std::make_shared<log::Pipeline>();
    pipeline->Add(std::make_unique<log::FileSink>(folder / "events", L"events", L"log", false, 0));
    log::GetLogPipelineHolder().Replace(pipeline);
    const std::string log_path = folder / "install.log";
    const InstallLog log(log_path);
    int calls = 0;
    Process child = StartShell(c.command);
    LogProcess(child, log, [&](int, const std::wstring&) { ++calls; });
    Process second = StartShell(L"echo again");
    LogProcess(second, log, nullptr);
    pipeline->Flush();
    log::GetLogPipelineHolder().Replace(std::make_shared<log::Pipeline>());
    EXPECT_EQ(calls, 60000);
    EXPECT_EQ(ReadRecords(log_path).size(), kLines + 1);

    std::uint64_t written = 0;
    std::uint64_t longest = 0;
    std::uint64_t kept = 0;
    std::vector<std::string> warnings;
    std::size_t again = 0;
    for (const std::string& line : LogFileLines(folder / "events")) {
      if (line.find("o-> again") != std::string::npos) {
        ++again;
      } else if (line.find("o-> ") != std::string::npos) {
        ++kept;
        written += line.size() + 1;
        longest = std::max<std::uint64_t>(longest, line.size() + 1);
      } else if (line.find("The events log's limit") != std::string::npos) {
        warnings.push_back(line.substr(line.find("WARNING <LogProcess>")));
      }
    }
    // As much as fits, and not one record more.
    EXPECT_LE(written, kEventsLogLimit);
    EXPECT_GT(written + longest, kEventsLogLimit);
    ASSERT_LT(kept, kLines);
    EXPECT_EQ(warnings,
              std::vector<std::string>{
                  "WARNING <LogProcess> The events log's limit of 1048576 bytes for one tool run "
                  "was reached: " +
                  std::to_string((kLines - kept) * c.line_bytes) + " bytes in " +
                  std::to_string(kLines - kept) + " lines of the output were left out of it"});
    EXPECT_EQ(again, 1u);
  }
}

TEST_F(LogProcessTest, ARecordIsInTheFileAsSoonAsItsLineIsRead) {
  TempFolder folder;
  const std::string log = folder / "install.log";
  const std::string go = folder / "go";
  // The child says one line, then waits for the test to see it in the file.
  Process child = StartShell(L"echo before; while [ ! -e \"$1\" ]; do sleep 0.01; done; echo after",
                             {test_support::Wide(go)});
  std::thread pumps([&] { LogProcess(child, log, nullptr); });
  const bool seen = testing_support::Eventually(
      [&] { return ReadFile(log).find(" o: before\n") != std::string::npos; });
  test_support::WriteFile(go, "");
  pumps.join();
  EXPECT_TRUE(seen) << "the record waited for the child's end";
  EXPECT_EQ(Lines(ReadRecords(log), 'o'), (std::vector<std::string>{"before", "after"}));
}

TEST_F(LogProcessTest, BothStreamsKeepEveryLineInOrderAndRecordsNeverInterleave) {
  TempFolder folder;
  const std::string log = folder / "install.log";
  Process child = StartShell(L"seq 1 20000 & seq 1 20000 >&2; wait");
  LogProcess(child, log, nullptr);
  // A second run appends to the same file.
  Process second = StartShell(L"echo again");
  LogProcess(second, log, nullptr);

  std::vector<std::string> expected;
  for (int i = 1; i <= 20000; ++i) expected.push_back(std::to_string(i));
  const std::vector<Record> records = ReadRecords(log);  // every line a whole record
  std::vector<std::string> out = Lines(records, 'o');
  ASSERT_EQ(out.size(), 20001u);
  EXPECT_EQ(out.back(), "again");
  out.pop_back();
  EXPECT_EQ(out, expected);
  EXPECT_EQ(Lines(records, 'e'), expected);
}

TEST_F(LogProcessTest, ACallbackThatThrowsIsReportedOnceAndTheLinesStillFlow) {
  struct Case {
    std::function<void()> raise;
    std::wstring report;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("bad line \xFF"); },
       L"[LogProcess] LogProcess exception: bad line ?"},
      {[] { ThrowInternalError(L"платформа"); },
       L"[LogProcess] LogProcess quor exception: платформа"},
      {[] { throw 42; }, L"[LogProcess] LogProcess unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    TempFolder folder;
    SinkCapture sink;
    int calls = 0;
    Process child = StartShell(L"for i in 1 2 3; do echo out$i; echo err$i >&2; done");
    LogProcess(child, folder / "install.log", [&](int, const std::wstring&) {
      ++calls;
      c.raise();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.Seen(), std::vector<std::wstring>{c.report});
    const std::vector<Record> records = ReadRecords(folder / "install.log");
    EXPECT_EQ(Lines(records, 'o'), (std::vector<std::string>{"out1", "out2", "out3"}));
    EXPECT_EQ(Lines(records, 'e'), (std::vector<std::string>{"err1", "err2", "err3"}));
  }
}

TEST_F(LogProcessTest, WithoutASinkTheReportIsAnErrorRecord) {
  Process child = StartShell(L"echo x");
  LogProcess(child, std::nullopt, [](int, const std::wstring&) { throw std::runtime_error("no"); });
  EXPECT_EQ(Log().Count(L"ERROR <LogProcess> [LogProcess] LogProcess exception: no"), 1u);
}

TEST_F(LogProcessTest, MissingLogFoldersAreMadePrivate) {
  TempFolder folder;
  const std::string log = folder / "a/b/install.log";
  const mode_t old_mask = ::umask(022);
  Process child = StartShell(L"echo made");
  LogProcess(child, log, nullptr);
  ::umask(old_mask);
  EXPECT_EQ(test_support::ModeOf(folder / "a"), 0700u);
  EXPECT_EQ(test_support::ModeOf(folder / "a/b"), 0700u);
  EXPECT_EQ(test_support::ModeOf(log), 0600u);
  EXPECT_EQ(Lines(ReadRecords(log), 'o'), std::vector<std::string>{"made"});
}

TEST_F(LogProcessTest, ALogFolderThatCannotBeMadeThrowsBeforeAnythingIsRead) {
  TempFolder folder;
  test_support::WriteFile(folder / "file", "not a folder");
  const std::string log = folder / "file/deeper/install.log";
  Process child = StartShell(L"echo unread");
  EXPECT_THROW(LogProcess(child, log, nullptr), std::filesystem::filesystem_error);
  EXPECT_THROW(InstallLog{log}, std::filesystem::filesystem_error);
  child.Wait(kInfiniteWait);
}

TEST_F(LogProcessTest, ALogFileThatCannotBeOpenedCostsOnlyItsRecords) {
  TempFolder folder;
  test_support::WriteFile(folder / "target.log", "untouched\n");
  ASSERT_EQ(::symlink((folder / "target.log").c_str(), (folder / "link.log").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder / "fifo.log").c_str(), 0600), 0);
  test_support::WriteFile(folder / "file", "not a folder");
  for (const std::string& log : {folder / "link.log", folder / "fifo.log", folder / "file/x.log"}) {
    SCOPED_TRACE(log);
    Log().Clear();
    std::vector<std::wstring> lines;
    Process child = StartShell(L"echo one; echo two");
    LogProcess(child, log, [&](int, const std::wstring& line) { lines.push_back(line); });
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"one", L"two"}));
    EXPECT_EQ(
        Log().Count(L"WARNING <LogProcess> Unable to open install log " + test_support::Wide(log)),
        1u);
  }
  EXPECT_EQ(ReadFile(folder / "target.log"), "untouched\n");
}

TEST_F(LogProcessTest, AnOverlongLineComesInChunksThatKeepItsCharacters) {
  TempFolder folder;
  // Two-byte characters, so that a chunk cut at the byte limit would split one.
  const std::size_t characters = kMaxLineBytes / 2 + 7;
  std::string expected;
  for (std::size_t i = 0; i < characters; ++i) expected += "é";
  Process child = StartShell(L"yes é | head -n " + std::to_wstring(characters) +
                             L" | tr -d '\\n'; echo; echo next");
  std::vector<std::wstring> lines;
  LogProcess(child, folder / "install.log",
             [&](int, const std::wstring& line) { lines.push_back(line); });
  const std::vector<std::string> records = Lines(ReadRecords(folder / "install.log"), 'o');
  ASSERT_EQ(records.size(), 3u);
  EXPECT_LE(records[0].size(), kMaxLineBytes);
  EXPECT_EQ(records[0] + records[1], expected);
  EXPECT_EQ(records[2], "next");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].find(L'?'), std::wstring::npos);
}

}  // namespace
}  // namespace quor::remotehelper
