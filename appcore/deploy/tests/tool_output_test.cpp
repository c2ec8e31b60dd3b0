// The channel of a package manager's tool, on real children: every line of each pipe reaches the
// install log once and in order (a script's reopening of /dev/stderr included), the callback gets
// the status lines (or standard output's without a status pipe), the tool writes on unharmed
// after the run is gone, a process the tool left writing ends the following at the tail limit and
// then meets a closed pipe, and a run that ends while following says what was left out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/log_process.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/stop_child.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/child_process.h"
#include "core/runtime/quick_exit.h"
#include "core/text/tests/support/eventually.h"

namespace quor::remotehelper {
namespace {

using test_support::Into;
using test_support::Lines;
using test_support::ReadFile;
using test_support::ReadRecords;
using test_support::TempFolder;
using test_support::Tell;
using test_support::Told;
using test_support::Wide;

// Starts `sh -c script sh arguments...` with its output into the channel.
Process StartFollowedShell(const ToolOutput& output, const std::wstring& script,
                           std::vector<std::wstring> arguments = {}) {
  ProcessStartOptions options(L"/bin/sh", {L"-c", script, L"sh"});
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  output.Give(options);
  return Process::Start(options);
}

// True while the process exists and is no zombie.
bool Alive(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class ToolOutputTest : public appcore::testing::LogCaptureTest {};

// The death test's child runs the test again from its start: it takes the parent's folder from
// this variable.
constexpr char kOutputFolderVariable[] = "QUOR_TEST_TOOL_OUTPUT_FOLDER";

// A test whose run is a death test's child, sharing the parent's folder.
class ToolOutputRunTest : public ToolOutputTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ToolOutputTest::SetUp();
    if (const char* given = std::getenv(kOutputFolderVariable)) {
      folder_ = given;
    } else {
      own_.emplace();
      folder_ = own_->Path();
      ::setenv(kOutputFolderVariable, folder_.c_str(), 1);
    }
  }
  void TearDown() override {
    if (own_) ::unsetenv(kOutputFolderVariable);
    ToolOutputTest::TearDown();
  }

  std::optional<TempFolder> own_;
  std::string folder_;
};

TEST_F(ToolOutputTest, EveryLineOfEachPipeReachesTheLogAndTheCallbackGetsItsStream) {
  struct Row {
    bool status_pipe;
    std::vector<std::string> out, status;
    std::vector<std::wstring> calls;
  };
  const Row rows[] = {
      {true,
       {"", "bad ? byte", "no line feed"},
       {"status: a: unpacked", "status: a: installed"},
       {L"status: a: unpacked", L"status: a: installed"}},
      {false,
       {"", "bad ? byte", "no line feed"},
       {},
       {L"", L"bad ? byte", L"no line feed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status_pipe ? "with a status pipe" : "without");
    TempFolder folder;
    const std::string log = folder / "install.log";
    ToolOutput output(row.status_pipe);
    // The status lines go to descriptor 3, which the tool has only with a status pipe.
    const std::wstring status = row.status_pipe ? L" >&3" : L" >/dev/null";
    Process child = StartFollowedShell(
        output, L"printf 'status: a: unpacked\\n'" + status + L"; printf '\\nbad \\377 byte\\n';" +
                    L" printf 'oops\\n' >&2; printf 'status: a: installed\\n'" + status +
                    L"; printf 'no line feed'; printf 'late' >&2");
    std::vector<std::wstring> calls;
    FollowToolOutput(child, output, InstallLog(log),
                     [&](int number, const std::wstring& line) {
                       EXPECT_EQ(number, static_cast<int>(calls.size()) + 1);
                       calls.push_back(line);
                     });
    ASSERT_TRUE(child.Wait(kInfiniteWait));
    EXPECT_EQ(child.ExitCode(), 0);
    const std::vector<test_support::Record> records = ReadRecords(log);
    EXPECT_EQ(Lines(records, 'o'), row.out);
    EXPECT_EQ(Lines(records, 'e'), (std::vector<std::string>{"oops", "late"}));
    EXPECT_EQ(Lines(records, 's'), row.status);
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(Log().Count(L"WARNING <LogProcess>"), 0u) << "nothing held the pipes after the child";
    // Nothing of the channel has a name anywhere.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"install.log"});
  }
}

// A script that writes through ">/dev/stderr" (a new open of the same channel) between writes
// through its descriptor: every line is in the log once, in the order written.
TEST_F(ToolOutputTest, ReopeningDevStderrOrStdoutLosesNoLine) {
  for (const char* device : {"/dev/stderr", "/dev/stdout"}) {
    SCOPED_TRACE(device);
    TempFolder folder;
    const std::string log = folder / "install.log";
    ToolOutput output;
    const std::string stream = std::string(device) == "/dev/stderr" ? "2" : "1";
    Process child = StartFollowedShell(
        output, Wide("i=1; while [ $i -le 40 ]; do if [ $((i % 2)) = 1 ]; then echo line $i >&" +
                     stream + "; else echo line $i >" + device +
                     "; fi; i=$((i + 1)); done; echo last >&" + stream));
    FollowToolOutput(child, output, InstallLog(log), nullptr);
    std::vector<std::string> expected;
    for (int i = 1; i <= 40; ++i) expected.push_back("line " + std::to_string(i));
    expected.push_back("last");
    EXPECT_EQ(Lines(ReadRecords(log), stream == "2" ? 'e' : 'o'), expected);
  }
}

// The run is gone (here: killed) while the tool still has much to write: the tool's writes go on
// unharmed, and once it has ended nothing of the channel is left: its reader ends too.
TEST_F(ToolOutputRunTest, TheToolWritesOnOnceTheRunIsKilled) {
  const std::string go = folder_ + "/go";
  const std::string done = folder_ + "/done";
  std::string told;
  // Waits for the go, then writes 4 MiB (far past a pipe's buffer) to each stream and marks its
  // end; a write that failed would end the shell before the mark.
  EXPECT_EXIT(
      {
        ToolOutput output;
        Process child = StartFollowedShell(
            output,
            L"set -e; while [ ! -e \"$1\" ]; do sleep 0.01; done; head -c 4194304 /dev/zero >&2; "
            L"head -c 4194304 /dev/zero; : >\"$2\"",
            {Wide(go), Wide(done)});
        output.Started(&child);
        Tell("tool", std::to_string(child.Pid()));
        Tell("reader", std::to_string(output.ReaderPid()));
        ::kill(::getpid(), SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), Into(told));
  ASSERT_EQ(Told(told, "reader").size(), 1u) << told;
  const int reader = std::stoi(Told(told, "reader")[0]);
  EXPECT_TRUE(Alive(reader)) << "the reader went with the run";
  test_support::WriteFile(go, "");
  EXPECT_TRUE(testing_support::Eventually([&] { return std::filesystem::exists(done); }))
      << "the tool's writes failed once the run was gone";
  EXPECT_TRUE(testing_support::Eventually([&] { return !Alive(reader); }))
      << "the reader outlived every writer";
}

// A process the tool left behind writes without end: the following reads what was written by the
// tool's end, stops at the tail limit saying so in plain words, and the process then meets a
// closed pipe (SIGPIPE ends `yes`). With nothing left the following ends at once, silently.
TEST_F(ToolOutputTest, AProcessLeftWritingEndsTheFollowingAtTheTailLimitAndMeetsAClosedPipe) {
  for (const bool leaves : {true, false}) {
    SCOPED_TRACE(leaves ? "a process left" : "nothing left");
    TempFolder folder;
    const std::string pid_file = folder / "writer";
    ToolOutput output(!ToolOutput::kStatusPipe, std::chrono::milliseconds(200));
    Process child =
        StartFollowedShell(output,
                           std::wstring(leaves ? L"yes >&2 & echo $! >\"$1\"; " : L"") +
                               L"echo first; echo gone >&2",
                           {Wide(pid_file)});
    const int reader = output.ReaderPid();
    FollowToolOutput(child, output, InstallLog(folder / "install.log"), nullptr,
                     std::chrono::milliseconds(200));
    const std::vector<test_support::Record> records = ReadRecords(folder / "install.log");
    EXPECT_EQ(Lines(records, 'o'), std::vector<std::string>{"first"});
    const std::vector<std::string> errors = Lines(records, 'e');
    EXPECT_NE(std::find(errors.begin(), errors.end(), "gone"), errors.end());
    EXPECT_EQ(Log().Count(L"WARNING <LogProcess> The tool has ended, but a process it left "
                          L"behind still holds its standard error: reading it stops with "),
              leaves ? 1u : 0u);
    EXPECT_EQ(Log().Count(L"the pump"), 0u);
    if (leaves) {
      const int writer = std::stoi(ReadFile(pid_file));
      EXPECT_TRUE(testing_support::Eventually([&] { return !Alive(writer); }))
          << "the left process still writes into an open channel";
      if (Alive(writer)) ::kill(writer, SIGKILL);
    }
    EXPECT_TRUE(testing_support::Eventually([&] { return !Alive(reader); }));
    Log().Clear();
  }
}

// A run that ends (a stop's exit) while it follows a tool printing past the install log's limit:
// the log still says how much its limit left out, and that the rest is not in it.
TEST_F(ToolOutputRunTest, ARunThatEndsWhileFollowingSaysWhatWasLeftOut) {
  const std::string log = folder_ + "/install.log";
  EXPECT_EXIT(
      {
        ToolOutput output;
        Process child = StartFollowedShell(output, L"yes 'a line of the tool'");
        // The end comes from inside the following, well past the limit.
        FollowToolOutput(child, output, InstallLog(log, 64 * 1024),
                         [](int number, const std::wstring&) {
                           if (number == 4000) QuickExit(143);
                         });
      },
      ::testing::ExitedWithCode(143), "");
  const std::vector<test_support::Record> records = ReadRecords(log);
  const std::vector<std::string> notes = Lines(records, 'i');
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(notes[0].starts_with("The install log's limit of 65536 bytes was reached: "))
      << notes[0];
  EXPECT_EQ(notes[1],
            "The run ended while the tool still wrote: the rest of its output is not in this log");
}

}  // namespace
}  // namespace quor::remotehelper
