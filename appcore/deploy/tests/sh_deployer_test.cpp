// Self-installing shell scripts written by the tests: what the script gets (arguments,
// environment, folder), its progress lines, output after a malformed one, scripts that are
// killed, and scripts that are refused before they could run.
#include "appcore/deploy/sh_deployer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>
#include <regex>

#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/process_info.h"
#include "core/runtime/tests/scoped_environment.h"

namespace quor::remotehelper {
namespace {

using deployers::DeployResult;
using deployers::PackageParameters;
using deployers::PackageType;
using test_support::FileLines;
using test_support::ReadFile;
using test_support::TempFolder;
using test_support::Wide;

// The fixture gives each test a folder of its own to write a script into, and an install log path
// inside it. A test runs the script through Install() and then compares three records of the run:
// the DeployResult, the install log read back from log_, and the program's own log, which the base
// class captures and Log() returns.
class ShDeployerTest : public appcore::testing::LogCaptureTest {
 protected:
  // Runs as a per-user install. Without install_dir, a failed install's error line names its
  // target as "null", which the tests of failing scripts expect word for word.
  DeployResult Install(const std::string& script, const PackageParameters& parameters,
                       std::function<void(int)> progress = nullptr,
                       std::optional<std::string> install_dir = std::nullopt) {
    return test_support::InstallPackage(PackageType::kSh, script, parameters, true,
                                        std::move(install_dir), log_, std::move(progress));
  }

  // Has to stay above log_: members are initialized in the order they are declared, and log_ is
  // built from this folder.
  TempFolder folder_;
  // The "logs" folder is not made here. The test of refused scripts relies on that when it checks
  // that no log file appeared.
  const std::string log_ = folder_ / "logs/install.log";
};

// A package that prints far more than the install log takes: the log stops at its limit and says
// what it left out, while every progress line still counts, the last one among them.
TEST_F(ShDeployerTest, AChattyPackageFillsTheInstallLogOnlyToItsLimit) {
  test_support::SeamsGuard seams;
  // 65536 bytes, the number the closing note is expected to name.
  constexpr std::uint64_t kLimit = 64 * 1024;
  seams.InstallLogLimit(kLimit);
  const std::string script = folder_ / "package/install.sh";
  // Half a mebibyte of output lines, then progress lines and an error line.
  test_support::WriteFile(script,
                          "#!/bin/sh\nyes 'chatter chatter chatter' | head -n 20000\n"
                          "echo 'install progress: 40'\necho 'install progress: 100'\n"
                          "echo 'Error: the last word' >&2\n",
                          0700);
  // Both numbers are printed after some 480000 bytes of chatter, long after the log is full, so
  // they arrive only if the output is still read once it is no longer written down.
  std::vector<int> progress;
  const DeployResult result =
      Install(script, {}, [&](int percent) { progress.push_back(percent); });
  ASSERT_TRUE(result.Succeeded());
  EXPECT_EQ(progress, (std::vector<int>{40, 100}));
  // The 200 bytes are room for the note itself, which is added after the limit is reached.
  EXPECT_LE(std::filesystem::file_size(log_), kLimit + 200);
  const std::vector<test_support::Record> records = test_support::ReadRecords(log_);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().marker, 'i');
  const std::regex note(
      "The install log's limit of 65536 bytes was reached: ([0-9]+) bytes in ([0-9]+) lines of "
      "the output were left out");
  std::smatch counts;
  // The match object points into the matched string, so `records` has to outlive `counts`.
  ASSERT_TRUE(std::regex_match(records.back().line, counts, note)) << records.back().line;
  // One record is the note; the others are output lines.
  const std::size_t kept = records.size() - 1;
  // 20000 chatter lines, two progress lines and one error line make 20003.
  EXPECT_EQ(std::stoul(counts[2]), 20003 - kept);
  // The kept records are all chatter, 24 bytes a line with its line feed.
  EXPECT_EQ(std::stoul(counts[1]), 20000 * 24 + 21 + 22 + 21 - 24 * kept);
}

TEST_F(ShDeployerTest, TheScriptGetsItsParametersTheCleanEnvironmentAndItsOwnFolder) {
  // These three are set in the installer's own process. The script's environment is compared as a
  // whole below, so a variable that slipped through would show as an extra line, and this PATH
  // would show in place of the fixed one.
  const testing_support::ScopedEnv preload("LD_PRELOAD", "");
  const testing_support::ScopedEnv admindir("DPKG_ADMINDIR", "/tmp/admindir");
  const testing_support::ScopedEnv path("PATH", "/tmp/bin:/usr/bin:/bin");
  const std::string script = folder_ / "package/install.sh";
  // Downloaded without the execute bits; it writes beside itself, into its working folder.
  test_support::WriteFile(script,
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" >args.txt\n"
                          "tr '\\0' '\\n' </proc/$$/environ >env.txt\npwd -P >pwd.txt\n"
                          "echo 'install progress: 50'\n",
                          0600);
  const std::filesystem::path cwd = std::filesystem::current_path();
  // Filled from the progress callback, because that runs during the install. The script prints one
  // progress line, so exactly one entry is expected.
  std::vector<std::filesystem::path> cwd_while_running;
  const DeployResult result = Install(
      script, {{"-version", "1.2"}, {"-scheme", "file"}},
      [&](int) { cwd_while_running.push_back(std::filesystem::current_path()); }, "/opt/app");
  ASSERT_TRUE(result.Succeeded());
  // The folder comes back as the success text only: neither the script's arguments nor its
  // environment mention it.
  EXPECT_EQ(result.Text(), "/opt/app");
  EXPECT_EQ(test_support::ModeOf(script), 0755u);

  // The parameters were given with -version first and arrive in the order of their names, each
  // name followed by its value as a separate argument.
  EXPECT_EQ(FileLines(folder_ / "package/args.txt"),
            (std::vector<std::string>{"-scheme", "file", "-version", "1.2"}));
  // Each parameter is passed a second time as an environment entry. The script reads
  // /proc/$$/environ, the block it was started with, so variables the shell sets for itself do not
  // appear. The comparison covers the order too, hence the sort.
  std::vector<std::string> environment = {"-scheme=file", "-version=1.2",
                                          "HOME=" + GetAccountHomeFolder(),
                                          "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const std::string& entry : test_support::LocaleEntries()) environment.push_back(entry);
  std::sort(environment.begin(), environment.end());
  EXPECT_EQ(FileLines(folder_ / "package/env.txt"), environment);
  // `pwd -P` prints the path with symbolic links resolved, so the expected path has to be
  // canonical as well.
  EXPECT_EQ(FileLines(folder_ / "package/pwd.txt"),
            std::vector<std::string>{std::filesystem::canonical(folder_ / "package").string()});
  // The installer itself never moved.
  EXPECT_EQ(cwd_while_running, std::vector<std::filesystem::path>{cwd});
  EXPECT_EQ(std::filesystem::current_path(), cwd);

  EXPECT_EQ(Log().Count(L"INFO <ShDeployer::Install> ShDeployer::Install"), 1u);
  EXPECT_EQ(Log().Matching(L"TRACE <ShExec::Run> Run "),
            std::vector<std::wstring>{L"TRACE <ShExec::Run> Run " + Wide(script) +
                                      L" cmd with args [ -scheme, file, -version, 1.2 ]"});
  EXPECT_EQ(Log().Count(L"DEBUG <ShInstall::Run> Run exec finished with code 0"), 1u);
}

// A package script that starts a daemon which keeps the script's output: the install ends with
// the script, and succeeds, while the daemon runs on.
TEST_F(ShDeployerTest, ADaemonTheScriptLeavesHoldingItsOutputDoesNotHoldTheInstall) {
  // The background sleep inherits the script's standard output, so that pipe does not reach its
  // end when the script exits. An install that waited for the end of the output would last the
  // whole 3600 seconds.
  const std::string script = folder_ / "package/install.sh";
  test_support::WriteFile(script,
                          "#!/bin/sh\necho 'install progress: 50'\nsleep 3600 &\n"
                          "echo $! >sleeper.pid\necho 'install progress: 100'\n",
                          0600);
  std::vector<int> progress;
  // Runs on a second thread so that the wait can be limited. The future's destructor blocks until
  // the install returns, so the sleeper is killed before the first ASSERT: leaving the test early
  // with the sleeper alive would hang right there.
  std::future<DeployResult> install = std::async(std::launch::async, [&] {
    return Install(script, {}, [&](int value) { progress.push_back(value); });
  });
  // Only ends a hang: the daemon outlives any limit here.
  const bool finished = install.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  const pid_t sleeper = static_cast<pid_t>(std::stol(ReadFile(folder_ / "package/sleeper.pid")));
  // Signal 0 is not delivered; it only asks whether the process exists. It has to come before the
  // SIGKILL.
  const bool sleeper_alive = ::kill(sleeper, 0) == 0;
  ::kill(sleeper, SIGKILL);
  ASSERT_TRUE(finished) << "the install waited for the daemon";
  EXPECT_TRUE(sleeper_alive);
  const DeployResult result = install.get();
  EXPECT_TRUE(result.Succeeded()) << result.ErrorCode();
  // The callback fills this vector during the install on the other thread, so it is read only once
  // the future is ready.
  EXPECT_EQ(progress, (std::vector<int>{50, 100}));
  EXPECT_EQ(Log().Count(L"DEBUG <ShInstall::Run> Run exec finished with code 0"), 1u);
  EXPECT_EQ(Log().Count(L"WARNING <LogProcess> The tool has ended, but a process it left behind "
                        L"still holds its standard output"),
            1u);
}

TEST_F(ShDeployerTest, AScriptGivenByItsBareNameRunsWhereTheInstallerRuns) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  test_support::WriteFile(folder_ / "install.sh", "#!/bin/sh\npwd -P >pwd.txt\n", 0644);
  std::filesystem::current_path(folder_.Path());
  const DeployResult result = Install("install.sh", {});
  // Taken before the folder is restored, to show that the install left it alone. Restoring comes
  // before the first ASSERT, since a failed one returns at once and would leave later tests in
  // this folder.
  const std::filesystem::path after = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(result.Succeeded());
  EXPECT_EQ(after, std::filesystem::path(folder_.Path()));
  EXPECT_EQ(FileLines(folder_ / "pwd.txt"),
            std::vector<std::string>{std::filesystem::canonical(folder_.Path()).string()});
}

TEST_F(ShDeployerTest, SecretLookingValuesStayOutOfTheStartLines) {
  test_support::WriteFile(folder_ / "install.sh", "#!/bin/sh\n", 0644);
  ASSERT_TRUE(Install(folder_ / "install.sh", {{"-token", "s3cret"}, {"-url", "http://u:pw@h/"}})
                  .Succeeded());
  // The token's value is masked whole, but in the URL only the user and password before the "@"
  // are, so the host stays readable.
  EXPECT_EQ(Log().Matching(L"TRACE <ShExec::Run> Run "),
            std::vector<std::wstring>{L"TRACE <ShExec::Run> Run " + Wide(folder_ / "install.sh") +
                                      L" cmd with args [ -token, ***, -url, http://***@h/ ]"});
  // The argument line writes "-token, ***", so this match is another line, one that shows
  // parameters as name=value.
  EXPECT_EQ(Log().Count(L"-token=***"), 1u);
  EXPECT_EQ(Log().Count(L"s3cret"), 0u);
}

TEST_F(ShDeployerTest, ProgressLinesReportTheirNumbersUntilAMalformedOne) {
  test_support::WriteFile(folder_ / "install.sh",
                          "#!/bin/sh\necho 'install progress: 45'\necho 'install progress: 45%'\n"
                          "echo 'install progress: -3'\necho 'install progress:'\n"
                          "echo 'install progress: 7' >&2\necho 'install progress: %'\n"
                          "echo 'install progress: 90'\n",
                          0644);
  test_support::SinkCapture sink;
  std::vector<int> progress;
  ASSERT_TRUE(Install(folder_ / "install.sh", {}, [&](int value) {
                progress.push_back(value);
              }).Succeeded());
  // "45" and "45%" both give 45, and -3 is passed on without clamping. The line with nothing after
  // the colon reports no number and is no error, and the 7 does not count because it is on
  // standard error. "%" ends the parsing, so 90 is not reported.
  EXPECT_EQ(progress, (std::vector<int>{45, 45, -3}));
  EXPECT_EQ(sink.Seen(),
            std::vector<std::wstring>{L"[LogProcess] LogProcess exception: no progress value in "
                                      L"\"install progress: %\""});
  // Only the progress parsing stops at the malformed line; the output after it is still logged.
  EXPECT_EQ(test_support::Lines(test_support::ReadRecords(log_), 'o').back(),
            "install progress: 90");
}

// A mebibyte is far more than a pipe holds. If either stream were no longer read after the
// malformed line, its writer would block, the script's `wait` would not return, and the install
// would hang.
TEST_F(ShDeployerTest, AfterAMalformedLineAMebibyteOnEachStreamStillReachesTheLog) {
  // 16384 lines of 64 bytes on each stream, written at the same time.
  test_support::WriteFile(folder_ / "install.sh",
                          "#!/bin/sh\necho 'install progress: %'\n"
                          "yes 'line of sixty-three bytes .................................' "
                          "| head -n 16384 &\n"
                          "yes 'line of sixty-three bytes .................................' "
                          "| head -n 16384 >&2\nwait\n"
                          "echo 'install progress: 100'\necho 'last out'\necho 'last err' >&2\n",
                          0644);
  test_support::SinkCapture sink;
  std::vector<int> progress;
  ASSERT_TRUE(Install(folder_ / "install.sh", {}, [&](int value) {
                progress.push_back(value);
              }).Succeeded());
  // The malformed line is the first one, so even the later 100 goes unreported.
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(sink.Seen().size(), 1u);
  const std::vector<test_support::Record> records = test_support::ReadRecords(log_);
  const std::vector<std::string> out = test_support::Lines(records, 'o');
  const std::vector<std::string> err = test_support::Lines(records, 'e');
  // The malformed line, the 16384 long ones, then the progress line and "last out".
  ASSERT_EQ(out.size(), 1u + 16384u + 2u);
  ASSERT_EQ(err.size(), 16384u + 1u);
  // Whole lines are counted, so one that was cut or joined where two reads meet would be missed
  // here.
  EXPECT_EQ(std::count(out.begin(), out.end(),
                       "line of sixty-three bytes ................................."),
            16384);
  EXPECT_EQ(out.back(), "last out");
  EXPECT_EQ(err.back(), "last err");
}

TEST_F(ShDeployerTest, AScriptKilledByASignalFailsWith1009) {
  test_support::WriteFile(folder_ / "install.sh", "#!/bin/sh\necho started\nkill -9 $$\n", 0644);
  const DeployResult result = Install(folder_ / "install.sh", {});
  EXPECT_EQ(result.ErrorCode(), 1);
  // A death by signal is logged as 1000 plus the signal number, here 1000 + 9, while the caller
  // gets the plain code 1.
  EXPECT_EQ(Log().Matching(L"ERROR <"),
            (std::vector<std::wstring>{L"ERROR <ShInstall::Run> Run exec finished with error 1009",
                                       L"ERROR <ShDeployer::Install> Unable to install package " +
                                           Wide(folder_ / "install.sh") + L" to null"}));
  EXPECT_EQ(test_support::Lines(test_support::ReadRecords(log_), 'o'),
            std::vector<std::string>{"started"});
}

TEST_F(ShDeployerTest, WhatTheInstallerDidNotDownloadIsNeitherChangedNorRun) {
  // Each would leave "ran" beside it when run.
  const std::string body = "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n";
  // Mode 0644 matters: a change of mode that followed the link would turn it into 0755, which the
  // check after the loop would catch.
  test_support::WriteFile(folder_ / "target.sh", body, 0644);
  ASSERT_EQ(::symlink((folder_ / "target.sh").c_str(), (folder_ / "link.sh").c_str()), 0);
  ASSERT_EQ(::mkdir((folder_ / "folder.sh").c_str(), 0755), 0);
  struct Case {
    std::string script;
    std::string reason;
  };
  std::vector<Case> cases = {
      {folder_ / "link.sh", "it is a symbolic link"},
      {folder_ / "folder.sh", "it is not a regular file"},
      {folder_ / "missing.sh", "No such file or directory"},
  };
  // Only root can give a file to another user, so this case is left out of ordinary runs.
  if (::geteuid() == 0) {
    test_support::WriteFile(folder_ / "foreign.sh", body, 0644);
    ASSERT_EQ(::chown((folder_ / "foreign.sh").c_str(), 65534, 65534), 0);
    cases.push_back({folder_ / "foreign.sh", "it belongs to another user (uid 65534)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Log().Clear();
    const DeployResult result = Install(c.script, {});
    EXPECT_EQ(result.ErrorCode(), 1);
    // The Russian text says that setting the launch permissions raised an exception; the path and
    // the reason for the refusal follow it.
    EXPECT_EQ(Log().Matching(L"Исключение при установке прав запуска: "),
              std::vector<std::wstring>{L"Исключение при установке прав запуска: " +
                                        Wide(c.script) + L": " + Wide(c.reason)});
    EXPECT_EQ(Log().Count(L"ERROR <ShDeployer::Install> Unable to install package " +
                          Wide(c.script) + L" to null"),
              1u);
  }
  EXPECT_EQ(test_support::ModeOf(folder_ / "target.sh"), 0644u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "ran"));
  EXPECT_FALSE(std::filesystem::exists(log_)) << "the install log was made for nothing";
}

// Paths are bytes: a script whose name is not UTF-8 runs as itself, and finds its own folder.
TEST_F(ShDeployerTest, AScriptPathThatIsNotUtf8RunsAsItself) {
  // A hex escape takes in as many hex digits as follow it. Here a backslash and a dot end the two
  // escapes, but a letter from a to f directly after one would become part of it.
  const std::string script = folder_ / "caf\xE9\xFF.sh";
  test_support::WriteFile(script, "#!/bin/sh\nprintf %s \"$0\" > \"$(dirname \"$0\")/ran\"\n",
                          0644);
  EXPECT_EQ(Install(script, {}).ErrorCode(), 0) << ::testing::PrintToString(Log().Texts());
  // The script writes its own $0 without a line feed, so the comparison is byte for byte. The file
  // is also found only if the folder part of $0 was right.
  EXPECT_EQ(ReadFile(folder_ / "ran"), script);
  EXPECT_EQ(Log().Count(L"Исключение при установке прав запуска: "), 0u);
}

}  // namespace
}  // namespace quor::remotehelper
