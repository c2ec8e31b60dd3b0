// The one reader of a child's output: both streams at once, within the bound and the time limit
// its caller states.
#include "core/runtime/child_output.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/text/exception.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/process_state.h"

namespace quor {
namespace {

using std::chrono::milliseconds;

// A limit no test below meets by its own doing: it only ends a hang.
constexpr std::chrono::minutes kNoLimit{10};

// A read states both bounds, or it does not compile.
template <class Read>
concept ReadOfBytesOnly = requires {
  Read{.bound = 4096};
};
template <class Read>
concept ReadOfTimeOnly = requires {
  Read{.limit = milliseconds(1)};
};
static_assert(!ReadOfBytesOnly<ChildOutputRead>);
static_assert(ReadOfTimeOnly<ChildOutputRead>);  // a bound of 0 bytes: any output passes it
static_assert(!std::is_default_constructible_v<ChildOutputRead>);
static_assert(!std::is_default_constructible_v<ChildOutputLimit>);

Process StartChildShell(const std::wstring& command) {
  return Process::Start(L"/bin/sh", {L"-c", command}, ProcessStartOptions::kPipeStreams, {}, true);
}

TEST(ReadChildOutputTest, ReadsBothStreamsWhileTheChildWrites) {
  // A mebibyte on standard error before anything on standard output: read one after the other,
  // the child would block on the full error pipe for ever.
  Process child = StartChildShell(L"head -c 1048576 /dev/zero | tr '\\0' e >&2; echo done");
  const ChildOutput output =
      ReadChildOutput(child, {.bound = 2 << 20, .limit = kNoLimit, .keep_err = true});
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
    const ChildOutput output =
        ReadChildOutput(child, {.bound = 4096, .limit = kNoLimit, .keep_err = c.keep_err});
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
  const ChildOutput output = ReadChildOutput(child, {.bound = 65536, .limit = kNoLimit});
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
  EXPECT_THROW(ReadChildOutput(child, {.bound = 4096, .limit = kNoLimit}), Exception);
  EXPECT_TRUE(child.IsRunning());
  child.CloseStdIn();
  ASSERT_TRUE(child.Wait(kInfiniteWait));
  EXPECT_EQ(child.ExitCode(), 0);
}

// A command whose streams stay open past the limit is killed there with its whole group (the
// program it started in the background included), whether it prints nothing, prints on without
// end below the bound, or closed only one stream; the read says which limit it met. A command
// that closed both streams is no longer the reader's: the read ends with them.
TEST(ReadChildOutputTest, AtTheLimitTheChildsWholeGroupIsKilledAndTheReadSaysSo) {
  const struct {
    const char* rest;  // what the shell does once the background program is started
    ChildOutputEnd end;
  } cases[] = {
      {"exec sleep 100000", ChildOutputEnd::TimedOut},
      {"while :; do echo x; sleep 0.01; done", ChildOutputEnd::TimedOut},
      {"exec >&-; exec sleep 100000", ChildOutputEnd::TimedOut},
      {"exec 2>&-; while :; do echo x; sleep 0.01; done", ChildOutputEnd::TimedOut},
      {"exec >&- 2>&-; exec sleep 100000", ChildOutputEnd::Ended},
  };
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    const std::filesystem::path mark = folder / ("quor-read-limit-" + std::to_string(::getpid()));
    std::filesystem::remove(mark);
    Process child = StartChildShell(L"sleep 100000 >/dev/null 2>&1 & echo $! > '" + mark.wstring() +
                                    L".new'; mv '" + mark.wstring() + L".new' '" + mark.wstring() +
                                    L"'; " + std::wstring(c.rest, c.rest + std::strlen(c.rest)));
    // The background program runs before the read starts, whatever the machine's load.
    ASSERT_TRUE(testing_support::Eventually([&] { return std::filesystem::exists(mark); }));
    int grandchild = 0;
    std::ifstream(mark) >> grandchild;
    std::filesystem::remove(mark);
    ASSERT_GT(grandchild, 0);

    const ChildOutput output =
        ReadChildOutput(child, {.bound = 1 << 30, .limit = milliseconds(300), .keep_err = true});
    EXPECT_EQ(output.end, c.end);
    if (c.end == ChildOutputEnd::TimedOut) {
      EXPECT_EQ(output.reason, L"it did not end within 300 ms");
      ASSERT_TRUE(child.Wait(kInfiniteWait));
      EXPECT_TRUE(child.WasSignalled());
      EXPECT_TRUE(testing_support::Eventually([&] {
        return testing_support::ProcessGone(grandchild);
      })) << grandchild;
    } else {
      EXPECT_TRUE(output.reason.empty());
      // Left as it is for its caller.
      EXPECT_FALSE(child.Wait(WaitInterval::zero()));
      EXPECT_FALSE(testing_support::ProcessGone(grandchild));
      ::kill(-child.Pid(), SIGKILL);
      ASSERT_TRUE(child.Wait(kInfiniteWait));
    }
  }
}

// A test's cap shortens every read's limit to itself, and never lengthens one.
TEST(ReadChildOutputTest, ATestsCapShortensTheLimitOnly) {
  const struct {
    milliseconds cap;
    milliseconds limit;
    const wchar_t* reason;
  } cases[] = {
      {milliseconds(200), std::chrono::hours(1), L"it did not end within 200 ms"},
      {milliseconds(60'000), milliseconds(100), L"it did not end within 100 ms"},
      {milliseconds(0), milliseconds(150), L"it did not end within 150 ms"},
  };
  for (const auto& c : cases) {
    CapChildOutputLimitsForTests(c.cap);
    Process child = StartChildShell(L"exec sleep 100000");
    const ChildOutput output = ReadChildOutput(child, {.bound = 4096, .limit = c.limit});
    CapChildOutputLimitsForTests(milliseconds(0));
    EXPECT_EQ(output.end, ChildOutputEnd::TimedOut);
    EXPECT_EQ(output.reason, c.reason);
    ASSERT_TRUE(child.Wait(kInfiniteWait));
    EXPECT_TRUE(child.WasSignalled());
  }
}

}  // namespace
}  // namespace quor
