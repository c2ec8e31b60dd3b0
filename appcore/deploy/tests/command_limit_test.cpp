// The time limits of the two commands whose one-line answers the deployment reads, "which gio"
// (the opener) and xdg-user-dir (the user's named folders), through their real callers: a
// stand-in on PATH that starts a program in the background and then never ends is ended at the
// limit (shortened by the reader's test cap) with its whole group, and the caller goes on as
// without an answer. Each case runs as nobody in a fresh process, which learns once whether gio
// is there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/opener.h"
#include "appcore/deploy/platform_dirs.h"
#include "appcore/deploy/root_check.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/fake_logind.h"
#include "appcore/deploy/tests/stand_ins.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/child_output.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/process_state.h"

namespace quor::appcore::command_limits {
namespace {

using remotehelper::test_support::ReadFile;
using remotehelper::test_support::TempFolder;
using test_support::FakeLogind;
using test_support::StandInRecord;
using test_support::StandIns;

// The cap the parent gives the child's reads, in milliseconds; none outside a child.
std::optional<std::string> ReadCap() {
  const char* cap = std::getenv("QUOR_TEST_READ_CAP_MS");
  if (cap == nullptr) return std::nullopt;
  CapChildOutputLimitsForTests(std::chrono::milliseconds(std::stol(cap)));
  return cap;
}

// The entry points below, each run by a parent test with the hanging stand-in alone on PATH.
class CommandLimitChild : public testing::LogCaptureTest {};

TEST_F(CommandLimitChild, AWhichThatNeverEndsLeavesGioOut) {
  const std::optional<std::string> cap = ReadCap();
  if (!cap || !std::getenv("QUOR_TEST_WHICH")) GTEST_SKIP() << "runs only as a child";
  ASSERT_FALSE(IsRoot());
  FakeLogind no_seats;
  EXPECT_EQ(OpenUrl("https://example.org/"), OpenResult::kStarted);
  EXPECT_EQ(Log().Matching(L"WARNING <Opener::OpenWithResult>"),
            std::vector<std::wstring>{
                L"WARNING <Opener::OpenWithResult> \"which gio\" is not used: it did not end "
                L"within " +
                FromUtf8(*cap) + L" ms"});
}

TEST_F(CommandLimitChild, AnXdgUserDirThatNeverEndsGivesNoFolder) {
  const std::optional<std::string> cap = ReadCap();
  if (!cap || !std::getenv("QUOR_TEST_XDG_USER_DIR")) GTEST_SKIP() << "runs only as a child";
  ASSERT_FALSE(IsRoot());
  FakeLogind no_seats;
  EXPECT_EQ(PlatformDirsLinux().GetDesktopFolder(), std::nullopt);
  EXPECT_EQ(Log().Matching(L"WARNING <PlatformDirsLinux::GetFolderByCatalog>"),
            std::vector<std::wstring>{
                L"WARNING <PlatformDirsLinux::GetFolderByCatalog> \"xdg-user-dir DESKTOP\" is "
                L"not used: it did not end within " +
                FromUtf8(*cap) + L" ms"});
}

class CommandLimitTest : public ::testing::Test {
 protected:
  // `name` on PATH: it records its start, puts a program in the background with its pid in the
  // pid file, and then never ends.
  void AddHangingStandIn(const std::string& name) {
    std::ofstream created(PidFile());
    ::chmod(PidFile().c_str(), 0666);
    stand_ins_.Add(name, "/bin/sleep 600 >/dev/null 2>&1 & echo $! >> '" + PidFile() +
                             "'\nexec /bin/sleep 600");
  }

  // Runs the child entry with the stand-ins alone on PATH and the reads capped, until the
  // stand-in had started its background program within the cap (a loaded machine may end it
  // sooner); the program's pid, or 0 when it never did.
  int RunChild(const std::string& entry, const std::string& variables) {
    for (int cap = 300; cap <= 76'800; cap *= 4) {
      std::ofstream emptied_pid(PidFile(), std::ios::trunc);
      std::ofstream emptied_records(stand_ins_.Records(), std::ios::trunc);
      std::string prefix = "PATH='" + stand_ins_.Folder() + "' " + variables +
                           " QUOR_TEST_READ_CAP_MS=" + std::to_string(cap);
      // As nobody: root would run the commands through runuser for a desktop user.
      if (IsRoot()) prefix += " /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
      EXPECT_TRUE(testing_support::RunChildTests("CommandLimitChild." + entry, prefix));
      const std::string pid = ReadFile(PidFile());
      if (!pid.empty() && pid.back() == '\n') return std::stoi(pid);
    }
    return 0;
  }

  std::string PidFile() const { return stand_ins_.Folder() + "/pid"; }

  StandIns stand_ins_;
};

TEST_F(CommandLimitTest, AWhichThatNeverEndsIsEndedWithItsGroupAndTheLinkStillOpens) {
  AddHangingStandIn("which");
  stand_ins_.Add("xdg-open");
  const int background = RunChild("AWhichThatNeverEndsLeavesGioOut", "QUOR_TEST_WHICH=1");
  ASSERT_GT(background, 0) << "the stand-in never started its background program";
  EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::ProcessGone(background); }))
      << background;
  EXPECT_EQ(stand_ins_.WaitFor(2),
            (std::vector<StandInRecord>{{"which", "gio"}, {"xdg-open", "https://example.org/"}}));
}

TEST_F(CommandLimitTest, AnXdgUserDirThatNeverEndsIsEndedWithItsGroup) {
  TempFolder home;
  ::chmod(home.Path().c_str(), 0755);
  AddHangingStandIn("xdg-user-dir");
  const int background = RunChild("AnXdgUserDirThatNeverEndsGivesNoFolder",
                                  "QUOR_TEST_XDG_USER_DIR=1 HOME='" + home.Path() + "'");
  ASSERT_GT(background, 0) << "the stand-in never started its background program";
  EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::ProcessGone(background); }))
      << background;
  EXPECT_EQ(stand_ins_.Read(), (std::vector<StandInRecord>{{"xdg-user-dir", "DESKTOP"}}));
}

}  // namespace
}  // namespace quor::appcore::command_limits
