// The built web-installer stopped by a signal while its package's script runs: the signal reaches
// the script's process group, the run waits for that group to finish its own way out, then ends
// with 128 + the signal and says why in its log; a second signal ends the wait at once, and the
// processes left running are named on standard error. The script's records of its group, its
// helper and its own end are the oracles.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/update_server_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::Process;

// Writes its process group, starts a long wait that says it has started, and waits for it. On
// SIGTERM it takes a while to roll back, writes that it did, and ends. The long wait says so
// itself: a child that the signal met between its fork and the reset of the shell's trap would
// take the trap for its own and miss the signal.
std::string WaitingPackage(const std::string& record) {
  return "#!/bin/sh\n"
         "record='" +
         record +
         "'\n"
         "mkdir -p \"$record\"\n"
         "trap 'sleep 1; echo done > \"$record/rolled-back\"; exit 1' TERM\n"
         "cut -d' ' -f5 /proc/$$/stat > \"$record/group\"\n"
         "(echo started > \"$record/started\"; exec sleep 3600) &\n"
         "wait\n";
}

// The update server and the sandbox of one test, and the installer started on a package.
class StopSignalE2eTest : public ::testing::Test {
 protected:
  // Publishes the package script and starts the installer on it in the sandbox, its standard
  // error going to Err(box); returns once the package has written Record(box)/started or the
  // installer has ended.
  Process StartOnPackage(const std::string& script, const InstallerSandbox& box) {
    EXPECT_TRUE(server_.Started());
    server_.PublishRules("kavro-desktop");
    server_.PublishPackage("kavro-desktop", "kavro-desktop.sh", script);
    // A shell that becomes the installer keeps its standard error.
    Process installer =
        box.Start("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2> '" + Err(box) + "'", QUOR_WEB_INSTALLER,
                              "--silent", "--multi_start", "--log_path=" + box.Logs(),
                              "--config_path=" + box.WriteConfig(server_.Domain())});
    quor::testing_support::Eventually(
        [&] { return fs::exists(Record(box) + "/started") || !installer.IsRunning(); });
    return installer;
  }
  Process StartOnPackage(const std::string& script) { return StartOnPackage(script, box_); }
  static std::string Record(const InstallerSandbox& box) { return box.Records() + "/package"; }
  static std::string Err(const InstallerSandbox& box) { return box.Root() + "/installer.err"; }
  std::string Record() const { return Record(box_); }
  std::string Err() const { return Err(box_); }

  UpdateServer server_;
  InstallerSandbox box_{"Kavro Stop Signal"};
};

TEST_F(StopSignalE2eTest, SigtermDuringThePackageWaitsForItsGroupThenEndsWith143) {
  const std::string record = Record();
  Process installer = StartOnPackage(WaitingPackage(record));
  ASSERT_TRUE(fs::exists(record + "/started")) << box_.LogText("-events.log");
  const int group = std::stoi(ReadFile(record + "/group"));
  ASSERT_GT(group, 1);
  ASSERT_EQ(::kill(installer.Pid(), SIGTERM), 0);

  const int code = InstallerSandbox::Finish(installer);
  const bool group_gone = ::kill(-group, 0) == -1 && errno == ESRCH;
  if (!group_gone) ::kill(-group, SIGKILL);
  EXPECT_EQ(code, 143);
  EXPECT_TRUE(group_gone) << "the package's process group outlived the installer";
  EXPECT_TRUE(fs::exists(record + "/rolled-back")) << "the run ended before the package did";
  const std::string log = box_.LogText("-events.log");
  EXPECT_EQ(CountOf(log, "stopped by signal 15; waiting up to 30 s for the package's processes"),
            1u)
      << log;
  EXPECT_EQ(CountOf(log, "still runs"), 0u) << log;
  // Nothing of the package was left to name.
  EXPECT_EQ(ReadFile(Err()), "");
}

// Catches TERM and goes on, with a helper that ignores it and is ready before the script says it
// has started.
std::string LingeringPackage(const std::string& record) {
  return "#!/bin/sh\n"
         "record='" +
         record +
         "'\n"
         "mkdir -p \"$record\"\n"
         "trap 'echo caught >> \"$record/caught\"' TERM\n"
         "(trap '' TERM; : > \"$record/helper-ready\"; exec sleep 300) &\n"
         "sleeper=$!\n"
         "echo $sleeper > \"$record/sleeper\"\n"
         "echo $$ > \"$record/script\"\n"
         "while [ ! -e \"$record/helper-ready\" ]; do sleep 0.01; done\n"
         "echo started > \"$record/started\"\n"
         "while kill -0 $sleeper 2>/dev/null; do wait $sleeper; done\n";
}

TEST_F(StopSignalE2eTest, ASecondSigtermEndsTheWaitAndNamesWhatStillRunsOnStderr) {
  const std::string record = Record();
  Process installer = StartOnPackage(LingeringPackage(record));
  ASSERT_TRUE(fs::exists(record + "/started")) << box_.LogText("-events.log");
  const int script = std::stoi(ReadFile(record + "/script"));
  const int sleeper = std::stoi(ReadFile(record + "/sleeper"));
  ASSERT_EQ(::kill(installer.Pid(), SIGTERM), 0);
  // The script caught the first: the installer is waiting now.
  quor::testing_support::Eventually(
      [&] { return fs::exists(record + "/caught") || !installer.IsRunning(); });
  ASSERT_EQ(::kill(installer.Pid(), SIGTERM), 0);

  const int code = InstallerSandbox::Finish(installer);
  const bool script_ran = ::kill(script, 0) == 0;
  ::kill(-script, SIGKILL);
  EXPECT_EQ(code, 143);
  EXPECT_TRUE(script_ran) << "the package was ended harder";
  const std::string line = ReadFile(Err());
  const std::string expected = "web-installer: stopped by signal 15; the package's processes " +
                               std::to_string(std::min(script, sleeper)) + ", " +
                               std::to_string(std::max(script, sleeper)) +
                               " still run (error type 22); log: ";
  EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
  EXPECT_EQ(CountOf(line, "\n"), 1u) << line;
  const std::string log = box_.LogText("-events.log");
  EXPECT_EQ(CountOf(log, "stopped by signal 15 again"), 1u) << log;
  EXPECT_EQ(
      CountOf(log, "the package's process " + std::to_string(sleeper) + " (sleep) still runs"), 1u)
      << log;
}

// Leaves its session with a child of its own (setsid), which the stop's signal to the package's
// group never reaches, then waits; it ends on SIGTERM.
std::string EscapingPackage(const std::string& record) {
  return "#!/bin/sh\n"
         "record='" +
         record +
         "'\n"
         "mkdir -p \"$record\"\n"
         "setsid sh -c 'echo $$ > \"$0/escaped\"; exec sleep 300' \"$record\" "
         ">/dev/null 2>&1 </dev/null &\n"
         "while [ ! -s \"$record/escaped\" ]; do sleep 0.01; done\n"
         "echo started > \"$record/started\"\n"
         "exec sleep 3600\n";
}

// The child that left the package's session is still the package's: the run waits for it (a
// second SIGTERM ends the wait) and names it on standard error and in the log.
TEST_F(StopSignalE2eTest, AChildThatLeftThePackagesSessionIsWaitedForAndNamed) {
  const std::string record = Record();
  Process installer = StartOnPackage(EscapingPackage(record));
  ASSERT_TRUE(fs::exists(record + "/started")) << box_.LogText("-events.log");
  const int escaped = std::stoi(ReadFile(record + "/escaped"));
  ASSERT_EQ(::getsid(escaped), escaped) << "the child leads a session of its own";
  ASSERT_EQ(::kill(installer.Pid(), SIGTERM), 0);
  // The package's script ends on the signal; the run then waits for the child alone.
  const std::string waiting = "stopped by signal 15; waiting up to 30 s";
  quor::testing_support::Eventually(
      [&] { return CountOf(box_.LogText("-events.log"), waiting) == 1 || !installer.IsRunning(); });
  ASSERT_TRUE(installer.IsRunning()) << "the run did not wait for the child";
  ASSERT_EQ(::kill(installer.Pid(), SIGTERM), 0);

  const int code = InstallerSandbox::Finish(installer);
  const bool escaped_ran = ::kill(escaped, 0) == 0;
  ::kill(escaped, SIGKILL);
  EXPECT_EQ(code, 143);
  EXPECT_TRUE(escaped_ran) << "the child was ended harder";
  const std::string line = ReadFile(Err());
  const std::string expected = "web-installer: stopped by signal 15; the package's processes " +
                               std::to_string(escaped) + " still run (error type 22); log: ";
  EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
  const std::string log = box_.LogText("-events.log");
  EXPECT_EQ(
      CountOf(log, "the package's process " + std::to_string(escaped) + " (sleep) still runs"), 1u)
      << log;
}

// Ends on SIGTERM, while a member of its group ignores it and holds none of its output: the
// installer's install thread reaches the wait for the group as soon as the package has ended.
std::string EndsOnTermPackage(const std::string& record) {
  return "#!/bin/sh\n"
         "record='" +
         record +
         "'\n"
         "mkdir -p \"$record\"\n"
         "(trap '' TERM; exec >/dev/null 2>&1 </dev/null; : > \"$record/member-ready\";"
         " exec sleep 300) &\n"
         "echo $! > \"$record/member\"\n"
         "while [ ! -e \"$record/member-ready\" ]; do sleep 0.01; done\n"
         "echo $$ > \"$record/tool\"\n"
         "echo started > \"$record/started\"\n"
         "exec sleep 300\n";
}

// The second SIGTERM comes while the install thread waits for the member: the stop's own thread
// ends the run, and the install thread must never come back into the run's failure path (a
// second failure line, exit code 2).
TEST_F(StopSignalE2eTest, ASecondSigtermWhileTheInstallWaitsForItsGroupEndsTheRunInOnePlace) {
  constexpr int kRuns = 10;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    InstallerSandbox box("Kavro Stop Signal");
    const std::string record = Record(box);
    Process installer = StartOnPackage(EndsOnTermPackage(record), box);
    ASSERT_TRUE(fs::exists(record + "/started")) << box.LogText("-events.log");
    const int tool = std::stoi(ReadFile(record + "/tool"));
    const int member = std::stoi(ReadFile(record + "/member"));
    ASSERT_EQ(::kill(installer.Pid(), SIGTERM), 0);
    // Gone once the installer has reaped it.
    quor::testing_support::Eventually(
        [&] { return (::kill(tool, 0) == -1 && errno == ESRCH) || !installer.IsRunning(); });
    ::kill(installer.Pid(), SIGTERM);

    const int code = InstallerSandbox::Finish(installer);
    ::kill(member, SIGKILL);
    EXPECT_EQ(code, 143);
    const std::string err = ReadFile(Err(box));
    const std::string expected = "web-installer: stopped by signal 15; the package's processes " +
                                 std::to_string(member) + " still run (error type 22); log: ";
    EXPECT_EQ(err.substr(0, expected.size()), expected) << err;
    EXPECT_EQ(CountOf(err, "\n"), 1u) << err;
    const std::string log = box.LogText("-events.log");
    EXPECT_EQ(CountOf(log, "Install finished with error"), 0u) << log;
    EXPECT_EQ(CountOf(log, "Run exec finished with error"), 0u) << log;
  }
}

}  // namespace
