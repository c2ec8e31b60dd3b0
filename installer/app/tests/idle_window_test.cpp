// The built installer left alone on its welcome page, or on its checking page while the check is
// held, makes no wake-ups of its own and draws no frame: once the page has settled, every thread
// of the process waits for an event (a descriptor, a condition without a deadline), none on a
// timer. Each thread's blocking call is read from /proc/<pid>/task/*/syscall
// (x86-64 numbers) and judged by its timeout argument; the test asks for a run of snapshots in a
// row in which no thread waits with a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/installer_window_run.h"

namespace {

namespace fs = std::filesystem;
using quor::testing::InstallerWindowRun;

struct BlockedCall {
  std::string thread;
  std::string call;  // the syscall line as the kernel gives it
  bool timed = false;
};

std::uint64_t Argument(const std::vector<std::string>& fields, std::size_t index) {
  return index < fields.size() ? std::stoull(fields[index], nullptr, 16) : 0;
}

// Whether the blocking call in /proc/.../syscall form ("202 0x... 0x189 0x0 ...") has a deadline.
bool HasDeadline(const std::vector<std::string>& fields) {
  if (fields.empty() || fields[0] == "running" || fields[0] == "-1") return false;
  const long number = std::stol(fields[0]);
  const auto as_int = [&](std::size_t index) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Argument(fields, index)));
  };
  switch (number) {
    case 7:  // poll(fds, nfds, timeout)
      return as_int(3) >= 0;
    case 232:  // epoll_wait(epfd, events, max, timeout)
    case 281:  // epoll_pwait
      return as_int(4) >= 0;
    case 271:  // ppoll(fds, nfds, timespec*, ...)
      return Argument(fields, 3) != 0;
    case 23:   // select(n, r, w, e, timeval*)
    case 270:  // pselect6
    case 441:  // epoll_pwait2(..., timespec*)
      return Argument(fields, number == 441 ? 4 : 5) != 0;
    case 35:   // nanosleep
    case 230:  // clock_nanosleep
      return true;
    case 202: {  // futex(word, op, value, timespec*, ...)
      const std::uint64_t command = Argument(fields, 2) & 0x7f;
      const bool waits = command == 0 || command == 9 || command == 6 || command == 11;
      return waits && Argument(fields, 4) != 0;
    }
    default:
      return false;
  }
}

// What each thread of the process is blocked in now.
std::vector<BlockedCall> Snapshot(int pid) {
  std::vector<BlockedCall> calls;
  std::error_code error;
  for (const fs::directory_entry& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream syscall(task.path() / "syscall");
    std::string line;
    if (!std::getline(syscall, line)) continue;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    calls.push_back(
        {name + " (" + task.path().filename().string() + ")", line, HasDeadline(fields)});
  }
  return calls;
}

struct IdlePage {
  const char* name;
  const char* page;
  // An element only that page draws.
  const char* marker;
};

// The welcome page at rest, and the checking page while its check is held (a UI-testing run
// starts no check: the page waits as it does on a server that does not answer).
const IdlePage kIdlePages[] = {
    {"welcome", "3", "InstallButton"},
    {"checking_held", "0", "ContentChildEnv"},
};

void PrintTo(const IdlePage& page, std::ostream* out) { *out << page.name; }

class IdleWindowTest : public ::testing::TestWithParam<IdlePage> {};

// Once settled, every thread of the process waits for an event, and over the snapshots (a second
// at least) the window builds no frame but the ones the test probe asked for.
TEST_P(IdleWindowTest, NoThreadWaitsOnATimerAndNoFrameIsDrawnUnasked) {
  InstallerWindowRun run({"--ui_testing", std::string("--page=") + GetParam().page});
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  ASSERT_TRUE(run.WaitForElement(GetParam().marker)) << run.ElementsJson();
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  const long long frames_before = run.WindowFact("built_frames");

  // A line logged by the last frames may keep the log's writer waiting for its interval once:
  // the snapshots count only in an unbroken run.
  constexpr int kCleanInARow = 20;
  int clean = 0;
  std::string last_timed;
  const bool idle = quor::testing_support::Eventually([&] {
    const std::vector<BlockedCall> calls = Snapshot(run.Pid());
    if (calls.empty()) return false;
    std::string timed;
    for (const BlockedCall& call : calls) {
      if (call.timed) timed += call.thread + ": " + call.call + "\n";
    }
    if (!timed.empty()) last_timed = timed;
    clean = timed.empty() ? clean + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return clean >= kCleanInARow;
  });
  EXPECT_TRUE(idle) << "threads waiting with a deadline:\n" << last_timed;
  EXPECT_TRUE(run.Running());
  // The request's own frame, and one more where its answer asks for a redraw; a ticker would
  // have drawn five a second.
  ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  EXPECT_LE(run.WindowFact("built_frames") - frames_before, 2);
}

INSTANTIATE_TEST_SUITE_P(Pages, IdleWindowTest, ::testing::ValuesIn(kIdlePages),
                         [](const ::testing::TestParamInfo<IdlePage>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
