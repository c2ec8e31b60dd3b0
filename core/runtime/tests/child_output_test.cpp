// The one reader of a child's output: both streams at once, within the bound its caller states.
#include "core/runtime/child_output.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <string>

#include "core/text/exception.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/process_state.h"

namespace quor {
namespace {

Process StartChildShell(const std::wstring& command) {
  return Process::Start(L"/bin/sh", {L"-c", command}, ProcessStartOptions::kPipeStreams, {}, true);
}

TEST(ReadChildOutputTest, ReadsBothStreamsWhileTheChildWrites) {
  // A mebibyte on standard error before anything on standard output: read one after the other,
  // the child would block on the full error pipe for ever.
  Process child = StartChildShell(L"head -c 1048576 /dev/zero | tr '\\0' e >&2; echo done");
  const ChildOutput output = ReadChildOutput(child, {.bound = 2 << 20, .keep_err = true});
  ASSERT_TRUE(child.Wait(kInfiniteWait));
  EXPECT_EQ(output.end, ChildOutputEnd::Ended);
  EXPECT_EQ(output.out, "done\n");
  EXPECT_EQ(output.err, std::string(1048576, 'e'));
  EXPECT_EQ(output.read, 1048576u + 5);
}

// Past the bound, on either stream and whether kept or read away, the child and what it started
// are killed and the read says why; never more than one byte past the bound is read.
TEST(ReadChildOutputTest, OutputPastTheBoundKillsTheChildAndSaysSo) {
  const struct {
    const wchar_t* command;
    bool keep_err;
    ChildOutputEnd end;
  } cases[] = {
      {L"head -c 4096 /dev/zero", false, ChildOutputEnd::Ended},
      {L"head -c 2048 /dev/zero; head -c 2048 /dev/zero >&2", true, ChildOutputEnd::Ended},
      {L"head -c 4097 /dev/zero", false, ChildOutputEnd::TooLong},
      {L"head -c 2048 /dev/zero; head -c 2049 /dev/zero >&2", false, ChildOutputEnd::TooLong},
      {L"yes", true, ChildOutputEnd::TooLong},
      {L"yes >&2", false, ChildOutputEnd::TooLong},
      // The shell waits on its pipeline: only killing its group ends the writers.
      {L"yes | cat; sleep 100000", false, ChildOutputEnd::TooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command, c.command + std::wcslen(c.command)));
    Process child = StartChildShell(c.command);
    const ChildOutput output = ReadChildOutput(child, {.bound = 4096, .keep_err = c.keep_err});
    ASSERT_TRUE(child.Wait(kInfiniteWait));
    EXPECT_EQ(output.end, c.end);
    if (c.end == ChildOutputEnd::TooLong) {
      EXPECT_EQ(output.reason, L"the output passed 4096 bytes");
      EXPECT_EQ(output.read, 4097u);
      EXPECT_LE(output.out.size() + output.err.size(), 4096u);
      // A writer that ends by itself may be gone before the kill.
      if (std::wcsstr(c.command, L"yes") != nullptr) {
        EXPECT_TRUE(child.WasSignalled());
      }
    } else {
      EXPECT_EQ(output.read, 4096u);
      EXPECT_EQ(output.out.size() + output.err.size(), 4096u);
    }
  }
}

// What the child started goes with it past the bound, though it holds neither stream: the
// program the shell waits on, started in the background with its output elsewhere.
TEST(ReadChildOutputTest, PastTheBoundTheChildsWholeGroupIsKilled) {
  Process child = StartChildShell(L"sleep 100000 > /dev/null 2>&1 & echo $!; exec yes");
  const ChildOutput output = ReadChildOutput(child, {.bound = 65536});
  ASSERT_TRUE(child.Wait(kInfiniteWait));
  EXPECT_EQ(output.end, ChildOutputEnd::TooLong);
  const int grandchild = std::stoi(output.out.substr(0, output.out.find('\n')));
  EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::ProcessGone(grandchild); }))
      << grandchild;
}

// A child in the reader's own group is refused before anything is read: killing the group would
// kill the reader, killing the child alone would leave what it started.
TEST(ReadChildOutputTest, AChildThatLeadsNoGroupIsRefused) {
  Process child =
      Process::Start(L"/bin/sh", {L"-c", L"exec cat"},
                     ProcessStartOptions::kPipeStreams | ProcessStartOptions::kPipeStdIn);
  EXPECT_THROW(ReadChildOutput(child, {.bound = 4096}), Exception);
  EXPECT_TRUE(child.IsRunning());
  child.CloseStdIn();
  ASSERT_TRUE(child.Wait(kInfiniteWait));
  EXPECT_EQ(child.ExitCode(), 0);
}

// The deadline ends the read, not the child: the caller decides what becomes of it.
TEST(ReadChildOutputTest, TheDeadlineEndsTheReadAndLeavesTheChild) {
  Process child = StartChildShell(L"echo started; exec sleep 100000");
  const ChildOutput output =
      ReadChildOutput(child, {.bound = 4096, .deadline = std::chrono::steady_clock::now()});
  EXPECT_EQ(output.end, ChildOutputEnd::TimedOut);
  EXPECT_FALSE(child.Wait(WaitInterval::zero()));
  ::kill(-child.Pid(), SIGKILL);
  ASSERT_TRUE(child.Wait(kInfiniteWait));
}

}  // namespace
}  // namespace quor
