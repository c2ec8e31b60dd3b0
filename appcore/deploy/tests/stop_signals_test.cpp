// Stop signals sent to this process while a real package script runs in its own process group:
// the signal reaches the group, the run waits until the group has ended, and only then ends
// (here through the test's exit seam, which records the code and whether the group was gone).
#include "appcore/deploy/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>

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

void RecordExit(int code) {
  const int group = g_group.load();
  g_group_gone_at_exit = group > 0 && ::kill(-group, 0) == -1 && errno == ESRCH;
  g_code = code;
}

class StopSignalsTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    g_code = 0;
    g_group = 0;
    g_group_gone_at_exit = false;
    testing::SetStopExit(&RecordExit);
    StopOnSignals();
  }
  void TearDown() override {
    testing::SetStopExit(nullptr);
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
    EXPECT_EQ(Log().Count(L"INFO <StopOnSignals> stopped by signal " + std::to_wstring(signal)), 1u)
        << test_support::ToString(Log().Matching(L""));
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

}  // namespace
}  // namespace quor::remotehelper
