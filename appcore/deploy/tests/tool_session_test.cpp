// Package tools started by a run that has a controlling terminal (this test executable run again
// under script(1), which gives it a pseudo-terminal): each tool leads a session of its own with
// no terminal, so what the package runs reads no keystrokes from the caller's terminal, cannot
// write into it, and a read of /dev/tty fails at once instead of stopping the package.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "appcore/deploy/rpm_deployer.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/tests/child_test_support.h"

namespace quor::remotehelper {
namespace {

using deployers::PackageType;
using test_support::ReadFile;
using test_support::TempFolder;
using test_support::Wide;

// The process's id, session and controlling terminal, as "/proc/<pid>/stat" gives them.
struct SessionFields {
  int pid = 0;
  int session = -1;
  int terminal = -1;
};

// Parses "<pid> <session> <tty_nr>", the line the package's scripts write.
SessionFields ParseSessionLine(const std::string& line) {
  SessionFields fields;
  std::istringstream(line) >> fields.pid >> fields.session >> fields.terminal;
  return fields;
}

// The shell words that write the fields of process <pid> to <file>, and the outcome of reading a
// line from /dev/tty ("read" or "failed") to <file>-tty.
std::string RecordSession(const std::string& pid, const std::string& file) {
  return "cut -d' ' -f1,6,7 /proc/" + pid + "/stat > '" + file + "'\n" +
         "if (read line < /dev/tty) 2>/dev/null; then echo read; else echo failed; fi > '" + file +
         "-tty'\n";
}

// The tty_nr field of this process's "/proc/self/stat".
int OwnTerminal() {
  const std::string stat = ReadFile("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string state;
  int parent = 0;
  int group = 0;
  int session = 0;
  int terminal = 0;
  fields >> state >> parent >> group >> session >> terminal;
  return terminal;
}

// Runs in a fresh run of the test executable that has a terminal of its own; the records go to
// the folder in QUOR_TEST_SESSION_RECORDS.
class ToolSessionChild : public appcore::testing::LogCaptureTest {};

TEST_F(ToolSessionChild, EachToolLeadsASessionWithoutATerminal) {
  const char* folder = std::getenv("QUOR_TEST_SESSION_RECORDS");
  if (folder == nullptr) GTEST_SKIP() << "runs only as a child of the session tests";
  const std::string records = folder;
  // The run itself has the terminal: what the tools lack, they lack through how they start.
  ASSERT_NE(OwnTerminal(), 0) << "the child run has no terminal";

  test_support::SeamsGuard seams;
  TempFolder work;
  // A shell package.
  const std::string script = work / "install.sh";
  test_support::WriteFile(script, "#!/bin/sh\n" + RecordSession("$$", records + "/sh"), 0700);
  EXPECT_TRUE(test_support::InstallPackage(PackageType::kSh, script, {}, false, std::nullopt,
                                           work / "sh.log")
                  .Succeeded());
  // rpm, a per-user run on a private database, whose package script records rpm itself.
  std::filesystem::create_directories(work / "home");
  seams.HomeFolder(work / "home");
  // Its package script records rpm's session (its parent) and its own.
  const std::string rpm = test_support::BuildScriptRpm(
      work / "rpm", "quorsession",
      RecordSession("$PPID", records + "/rpm") + RecordSession("$$", records + "/rpm-script"));
  EXPECT_TRUE(test_support::InstallPackage(PackageType::kRpm, rpm, {}, true, std::nullopt,
                                           work / "rpm.log")
                  .Succeeded())
      << ReadFile(work / "rpm.log");
  seams.HomeFolder(std::nullopt);
  // dpkg runs its package scripts inside its root: a stand-in records itself.
  TempFolder tools;
  seams.ToolFolders({Wide(tools.Path())});
  test_support::WriteStandInTool(tools.Path(), "dpkg", RecordSession("$$", records + "/dpkg"));
  EXPECT_TRUE(test_support::InstallPackage(PackageType::kDeb, work / "quortest.deb", {}, false,
                                           std::nullopt, work / "deb.log")
                  .Succeeded());
}

TEST(ToolSessionTest, EachToolLeadsASessionWithoutTheCallersTerminal) {
  TempFolder records;
  // The child run gets a pseudo-terminal as its controlling terminal from script(1); the limit
  // only ends a run whose package was stopped by reading the terminal.
  ASSERT_TRUE(testing_support::RunChildTests(
      "ToolSessionChild.*", "GTEST_COLOR=no QUOR_TEST_SESSION_RECORDS='" + records.Path() +
                                "' timeout -k 5 120 sh -c 'exec script -qec \"$*\" /dev/null' sh"));
  for (const char* tool : {"sh", "rpm", "rpm-script", "dpkg"}) {
    SCOPED_TRACE(tool);
    const SessionFields fields = ParseSessionLine(ReadFile(records / tool));
    ASSERT_GT(fields.pid, 1);
    // The package's own scripts run in the tool's session: only the tool leads one.
    if (std::string(tool) != "rpm-script") {
      EXPECT_EQ(fields.session, fields.pid);
    }
    EXPECT_EQ(fields.terminal, 0);
    EXPECT_EQ(ReadFile(records / (std::string(tool) + "-tty")), "failed\n");
  }
  EXPECT_EQ(ParseSessionLine(ReadFile(records / "rpm-script")).session,
            ParseSessionLine(ReadFile(records / "rpm")).pid);
}

}  // namespace
}  // namespace quor::remotehelper
