// The files a package manager's tool writes its output into, on real children: every line of both
// reaches the install log (standard output alone the callback), the tool writes on unharmed once
// the run has stopped reading, what was read is freed, and a process the tool left holding the
// files ends the following only at the tail limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/log_process.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/child_process.h"
#include "core/text/tests/support/eventually.h"

namespace quor::remotehelper {
namespace {

using test_support::Lines;
using test_support::ReadFile;
using test_support::ReadRecords;
using test_support::TempFolder;
using test_support::Wide;

// Starts `sh -c script sh arguments...` with its output into the files.
Process StartFollowedShell(const ToolOutput& output, const std::wstring& script,
                           std::vector<std::wstring> arguments = {}) {
  ProcessStartOptions options(L"/bin/sh", {L"-c", script, L"sh"});
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  output.Give(options);
  return Process::Start(options);
}

class ToolOutputTest : public appcore::testing::LogCaptureTest {};

TEST_F(ToolOutputTest, EveryLineOfBothFilesReachesTheLogAndOnlyOutputTheCallback) {
  TempFolder folder;
  const std::string log = folder / "install.log";
  ToolOutput output(folder.Path());
  Process child = StartFollowedShell(
      output,
      L"printf 'status: a: unpacked\\n\\nbad \\377 byte\\n'; printf 'oops\\n' >&2; "
      L"printf 'status: a: installed\\nno line feed'; printf 'late' >&2");
  std::vector<std::pair<int, std::wstring>> calls;
  FollowToolOutput(child, output, InstallLog(log),
                   [&](int number, const std::wstring& line) { calls.emplace_back(number, line); });
  ASSERT_TRUE(child.Wait(kInfiniteWait));
  EXPECT_EQ(child.ExitCode(), 0);
  const std::vector<test_support::Record> records = ReadRecords(log);
  EXPECT_EQ(Lines(records, 'o'),
            (std::vector<std::string>{"status: a: unpacked", "", "bad ? byte",
                                      "status: a: installed", "no line feed"}));
  EXPECT_EQ(Lines(records, 'e'), (std::vector<std::string>{"oops", "late"}));
  const std::vector<std::pair<int, std::wstring>> expected = {{1, L"status: a: unpacked"},
                                                              {2, L""},
                                                              {3, L"bad ? byte"},
                                                              {4, L"status: a: installed"},
                                                              {5, L"no line feed"}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(Log().Count(L"WARNING <LogProcess>"), 0u) << "nothing held the files after the child";
  // Neither file has a name anywhere: nothing of them is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"install.log"});
}

// The run stops reading (it ended, or was killed) while the tool still has much to write: the
// tool's writes into the files go on unharmed, where a pipe nobody reads any more ends its writer
// with SIGPIPE (the second row shows the difference the test sees).
TEST_F(ToolOutputTest, TheToolWritesOnOnceTheRunHasStoppedReading) {
  struct Row {
    bool files;
    int exit_code;  // the child's, as Process tells it
  };
  for (const Row row : {Row{true, 0}, Row{false, 1000 + SIGPIPE}}) {
    SCOPED_TRACE(row.files ? "files" : "pipes");
    TempFolder folder;
    const std::string go = folder / "go";
    // Waits for the go, then writes 1 MiB (far past a pipe's buffer) to both streams, the
    // writer of the output being the child itself.
    const std::wstring script =
        L"while [ ! -e \"$1\" ]; do sleep 0.01; done; head -c 1048576 /dev/zero >&2; "
        L"exec head -c 1048576 /dev/zero";
    std::optional<Process> child;
    {
      std::optional<ToolOutput> output;
      if (row.files) {
        output.emplace(folder.Path());
        child.emplace(StartFollowedShell(*output, script, {Wide(go)}));
        output->Started();
      } else {
        child.emplace(
            Process::Start(ProcessStartOptions(L"/bin/sh", {L"-c", script, L"sh", Wide(go)})));
        child->CloseOutputs();
      }
    }
    test_support::WriteFile(go, "");
    ASSERT_TRUE(child->Wait(kInfiniteWait));
    EXPECT_EQ(child->ExitCode(), row.exit_code);
  }
}

// A chatty tool does not fill the disk: what the run has read is punched out of the files.
TEST_F(ToolOutputTest, WhatWasReadIsFreed) {
  TempFolder folder;
  ToolOutput output(folder.Path());
  constexpr int kMiB = 16;
  Process child =
      StartFollowedShell(output, L"yes \"$(head -c 1023 /dev/zero | tr '\\0' z)\" | head -n " +
                                     std::to_wstring(kMiB * 1024));
  int lines = 0;
  FollowToolOutput(child, output, InstallLog(std::nullopt),
                   [&](int, const std::wstring& line) { lines += line.size() == 1023; });
  ASSERT_TRUE(child.Wait(kInfiniteWait));
  EXPECT_EQ(lines, kMiB * 1024);
  struct stat st {};
  ASSERT_EQ(::fstat(output.Out().reader.Get(), &st), 0);
  EXPECT_EQ(st.st_size, std::int64_t{kMiB} << 20);
  EXPECT_LT(st.st_blocks * 512, 64 * 1024) << "the read output still takes the disk";
}

// A process the tool left behind holds the files: the following reads what was written by the
// tool's end and then stops at the tail limit, saying so; with nothing left holding them it
// stops at once, silently.
TEST_F(ToolOutputTest, AProcessLeftHoldingTheFilesEndsTheFollowingAtTheTailLimit) {
  for (const bool leaves : {true, false}) {
    SCOPED_TRACE(leaves ? "a process left" : "nothing left");
    TempFolder folder;
    const std::string pid_file = folder / "sleeper";
    ToolOutput output(folder.Path());
    Process child =
        StartFollowedShell(output,
                           std::wstring(leaves ? L"sleep 3600 & echo $! >\"$1\"; " : L"") +
                               L"echo first; echo gone >&2",
                           {Wide(pid_file)});
    FollowToolOutput(child, output, InstallLog(folder / "install.log"), nullptr,
                     std::chrono::milliseconds(200));
    const std::vector<test_support::Record> records = ReadRecords(folder / "install.log");
    EXPECT_EQ(Lines(records, 'o'), std::vector<std::string>{"first"});
    EXPECT_EQ(Lines(records, 'e'), std::vector<std::string>{"gone"});
    EXPECT_EQ(output.Held(), leaves);
    EXPECT_EQ(Log().Count(L"WARNING <LogProcess> The child has ended but a process it left still "
                          L"holds its standard output; the pump stops with 0 bytes unread"),
              leaves ? 1u : 0u);
    if (leaves) {
      const int sleeper = std::stoi(ReadFile(pid_file));
      ::kill(sleeper, SIGKILL);
      EXPECT_TRUE(testing_support::Eventually([&] { return !output.Held(); }))
          << "the files stayed held after the last holder ended";
    }
    Log().Clear();
  }
}

}  // namespace
}  // namespace quor::remotehelper
