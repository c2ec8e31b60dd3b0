// Stop signals sent to this process while a real package script runs in a session of its own:
// the signal reaches the script's group, and the run ends once the group has ended, a second
// signal came, or the (shortened) wait limit passed, naming what still runs. The run ends through
// the test's exit seam, which records the code and whether the group was still there.
#include "appcore/deploy/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <mutex>

#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/text/tests/support/eventually.h"

namespace quor::remotehelper {
namespace {

using deployers::PackageType;
using test_support::ReadFile;
using test_support::TempFolder;

std::atomic<int> g_code{0};
std::atomic<int> g_group{0};
std::atomic<bool> g_group_gone_at_exit{false};
std::atomic<bool> g_group_ran_at_exit{false};

void RecordExit(int code) {
  const int group = g_group.load();
  g_group_gone_at_exit = group > 0 && ::kill(-group, 0) == -1 && errno == ESRCH;
  g_group_ran_at_exit = group > 0 && ::kill(-group, 0) == 0;
  g_code = code;
}

// What the stop report was told.
std::mutex g_report_mutex;
std::vector<std::pair<int, std::string>> g_reported;
int g_reported_signal = 0;

void RecordReport(int signal, const std::vector<LeftProcess>& left) {
  std::lock_guard lock(g_report_mutex);
  g_reported_signal = signal;
  for (const LeftProcess& process : left) g_reported.emplace_back(process.pid, process.name);
}

class StopSignalsTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    g_code = 0;
    g_group = 0;
    g_group_gone_at_exit = false;
    g_group_ran_at_exit = false;
    {
      std::lock_guard lock(g_report_mutex);
      g_reported.clear();
      g_reported_signal = 0;
    }
    testing::SetStopExit(&RecordExit);
    SetStopReport(&RecordReport);
    StopOnSignals();
  }
  void TearDown() override {
    testing::SetStopExit(nullptr);
    testing::SetStopWaitLimit(kStopWaitLimit);
    SetStopReport(nullptr);
    LogCaptureTest::TearDown();
  }

  TempFolder folder_;
};

TEST_F(StopSignalsTest, ASignalDuringThePackageReachesItsGroupAndEndsTheRunAfterTheGroup) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Log().Clear();
    g_code = 0;
    const std::string record = folder_ / std::to_string(signal);
    std::filesystem::create_directories(record);
    const std::string script = record + "/install.sh";
    // A helper in the group that lives on after the script, and a rollback that takes a while:
    // the run may end only when both are over. The helper gets the default disposition of every
    // signal back (a background job starts with SIGINT ignored) and is ready before the script
    // says it has started.
    const std::string number = std::to_string(signal);
    test_support::WriteFile(
        script,
        "#!/bin/sh\n"
        "trap 'sleep 1; echo done > rolled-back; exit 1' " +
            number +
            "\n"
            "cut -d' ' -f5 /proc/$$/stat > group\n"
            "env --default-signal sh -c 'trap \"sleep 1; echo done > helper-ended; exit 0\" " +
            number +
            "; : > helper-ready; while :; do sleep 0.05; done' &\n"
            "while [ ! -e helper-ready ]; do sleep 0.01; done\n"
            "echo started > started\n"
            "while :; do sleep 0.05; done\n",
        0700);
    auto install = std::async(std::launch::async, [&] {
      return test_support::InstallPackage(PackageType::kSh, script, {}, true, std::nullopt,
                                          record + "/install.log");
    });
    ASSERT_TRUE(
        testing_support::Eventually([&] { return std::filesystem::exists(record + "/started"); }));
    g_group = std::stoi(ReadFile(record + "/group"));
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    const deployers::DeployResult result = install.get();
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(g_code.load(), 128 + signal);
    EXPECT_TRUE(g_group_gone_at_exit.load()) << "the run ended while the group still ran";
    EXPECT_TRUE(std::filesystem::exists(record + "/rolled-back"));
    EXPECT_TRUE(std::filesystem::exists(record + "/helper-ended"));
    EXPECT_EQ(Log().Count(L"INFO <StopOnSignals> stopped by signal " + std::to_wstring(signal) +
                          L"; waiting up to 30 s for the package's processes"),
              1u)
        << test_support::ToString(Log().Matching(L""));
    EXPECT_EQ(Log().Count(L"still runs"), 0u);
  }
}

TEST_F(StopSignalsTest, ASignalWithNoPackageRunningEndsTheRunAtOnce) {
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  EXPECT_TRUE(testing_support::Eventually([] { return g_code.load() != 0; }));
  EXPECT_EQ(g_code.load(), 128 + SIGHUP);
  EXPECT_EQ(Log().Count(L"INFO <StopOnSignals> stopped by signal 1"), 1u);
}

// A signal that comes after the step has begun but before its tool has started waits for it.
TEST_F(StopSignalsTest, ASignalBeforeTheToolHasStartedReachesItOnceItHas) {
  PackageStep step;
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(testing_support::Eventually(
      [&] { return Log().Count(L"INFO <StopOnSignals> stopped by signal 15") == 1; }));
  EXPECT_EQ(g_code.load(), 0);
  Process child = Process::Start(
      ProcessStartOptions(L"/bin/sleep", {L"3600"}).SetFlags(0).SetNewProcessGroup(true));
  g_group = child.Pid();
  step.Started(child.Pid());
  ASSERT_TRUE(child.Wait(std::chrono::minutes(1))) << "the signal never reached the tool";
  EXPECT_EQ(child.ExitCode(), 1000 + SIGTERM);
  step.Ended();
  EXPECT_EQ(g_code.load(), 128 + SIGTERM);
}

// A package script stopped by a signal: one that ignores the stop signals with its helper and
// keeps running, and one that ends on the signal.
struct StopCase {
  const char* name;
  int signal;
  // The script catches TERM, INT and HUP and goes on; its helper (sleep) ignores them, and is
  // ready before the script says it has started.
  bool outlives;
  // Sent once the wait has begun; 0: none.
  int second_signal;
  std::chrono::milliseconds limit;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopWaitTest : public StopSignalsTest, public ::testing::WithParamInterface<StopCase> {};

std::string StopCaseScript(bool outlives) {
  if (!outlives) return "#!/bin/sh\necho $$ > sleeper\necho started > started\nexec sleep 300\n";
  return "#!/bin/sh\n"
         "trap 'echo caught >> caught' TERM INT HUP\n"
         "(trap '' TERM INT HUP; : > helper-ready; exec sleep 300) &\n"
         "sleeper=$!\n"
         "echo $sleeper > sleeper\n"
         "while [ ! -e helper-ready ]; do sleep 0.01; done\n"
         "echo started > started\n"
         "while kill -0 $sleeper 2>/dev/null; do wait $sleeper; done\n";
}

TEST_P(StopWaitTest, TheRunEndsWhenTheGroupEndsASecondSignalComesOrTheLimitPasses) {
  const StopCase& c = GetParam();
  testing::SetStopWaitLimit(c.limit);
  const std::string script = folder_ / "install.sh";
  test_support::WriteFile(script, StopCaseScript(c.outlives), 0700);
  auto install = std::async(std::launch::async, [&] {
    return test_support::InstallPackage(PackageType::kSh, script, {}, true, std::nullopt,
                                        folder_ / "install.log");
  });
  ASSERT_TRUE(
      testing_support::Eventually([&] { return std::filesystem::exists(folder_ / "started"); }));
  const int sleeper = std::stoi(ReadFile(folder_ / "sleeper"));
  // The script leads its own session, and with it its process group.
  const int group = ::getpgid(sleeper);
  g_group = group;
  ASSERT_GT(group, 1);
  ASSERT_EQ(::getsid(group), group);
  ASSERT_EQ(::kill(::getpid(), c.signal), 0);
  const std::wstring number = std::to_wstring(c.signal);
  const std::wstring waiting = L"INFO <StopOnSignals> stopped by signal " + number +
                               L"; waiting up to " +
                               std::to_wstring(std::chrono::ceil<std::chrono::seconds>(c.limit).count()) +
                               L" s for the package's processes";
  if (c.second_signal != 0) {
    ASSERT_TRUE(testing_support::Eventually([&] { return Log().Count(waiting) == 1; }));
    EXPECT_EQ(g_code.load(), 0) << "the run ended before the second signal";
    ASSERT_EQ(::kill(::getpid(), c.second_signal), 0);
  }
  const bool ended = testing_support::Eventually([] { return g_code.load() != 0; });
  // The script caught every signal that came: they all reached it.
  const std::size_t caught = c.second_signal != 0 ? 2u : 1u;
  if (c.outlives) {
    EXPECT_TRUE(testing_support::Eventually(
        [&] { return test_support::FileLines(folder_ / "caught").size() == caught; }));
  }
  // The package's processes are the test's to end.
  if (c.outlives) ::kill(-group, SIGKILL);
  ASSERT_TRUE(ended) << test_support::ToString(Log().Matching(L""));
  EXPECT_FALSE(install.get().Succeeded());
  EXPECT_EQ(g_code.load(), 128 + c.signal);

  std::vector<std::wstring> expected = {waiting};
  if (c.second_signal != 0) {
    expected.push_back(L"INFO <StopOnSignals> stopped by signal " +
                       std::to_wstring(c.second_signal) +
                       L" again; the wait for the package's processes ends");
  }
  std::vector<std::pair<int, std::string>> left;
  if (c.outlives) {
    EXPECT_TRUE(g_group_ran_at_exit.load()) << "the script was gone at the end";
    left = {{group, "install.sh"}, {sleeper, "sleep"}};
    for (const auto& [pid, name] : left) {
      expected.push_back(L"ERROR <StopOnSignals> the package's process " + std::to_wstring(pid) +
                         L" (" + test_support::Wide(name) + L") still runs");
    }
  } else {
    EXPECT_TRUE(g_group_gone_at_exit.load()) << "the run ended while the group still ran";
  }
  EXPECT_EQ(Log().Matching(L"<StopOnSignals>"), expected);
  std::lock_guard lock(g_report_mutex);
  EXPECT_EQ(g_reported, left);
  EXPECT_EQ(g_reported_signal, c.outlives ? c.signal : 0);
}

// The limits: a second, so that the wait ends soon; ten minutes where something else must end it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, StopWaitTest,
    ::testing::Values(
        StopCase{"OutlivesTermUntilTheLimit", SIGTERM, true, 0, std::chrono::seconds(1)},
        StopCase{"OutlivesHupUntilTheLimit", SIGHUP, true, 0, std::chrono::seconds(1)},
        StopCase{"EndsOnInt", SIGINT, false, 0, std::chrono::minutes(10)},
        StopCase{"ASecondSignalEndsTheWait", SIGTERM, true, SIGINT, std::chrono::minutes(10)}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::remotehelper
