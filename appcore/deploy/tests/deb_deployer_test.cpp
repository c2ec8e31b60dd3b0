// deb packages through the real dpkg on a package built here with dpkg-deb, inside a private
// root, database and log; a stand-in dpkg shows its exact command line and environment.
#include "appcore/deploy/deb_deployer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/process_info.h"

namespace quor::remotehelper {
namespace {

using deployers::DeployResult;
using deployers::PackageType;
using test_support::FileLines;
using test_support::ReadFile;
using test_support::TempFolder;
using test_support::Wide;

class DebDeployerTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    // dpkg gets this folder as its --admindir, so it has to exist before the first run.
    std::filesystem::create_directories(root_ + "/var/lib/dpkg");
    seams_.PackageRoot(root_);
  }

  // The "-version" parameter reaches the tool as the environment entry "-version=1.0". A null
  // progress installs without a callback.
  DeployResult Install(const std::string& package, std::vector<int>* progress = nullptr,
                       bool per_user = false) {
    return test_support::InstallPackage(PackageType::kDeb, package, {{"-version", "1.0"}}, per_user,
                                        "/opt/unused", log_,
                                        test_support::CollectProgress(progress));
  }

  // The root's own dpkg arguments, as the tools get them.
  std::wstring RootArguments() const {
    // Ends in a comma and a space so that a caller can append further arguments. The order is the
    // one the trace line is compared with.
    return L"--root=" + Wide(root_) + L", --admindir=" + Wide(root_) + L"/var/lib/dpkg, --log=" +
           Wide(root_) + L"/dpkg.log, " + (::geteuid() == 0 ? L"" : L"--force-not-root, ");
  }

  // Must stay ahead of root_ and log_, whose initialisers use it.
  TempFolder folder_;
  const std::string root_ = folder_ / "root";
  const std::string log_ = folder_ / "install.log";
  // Declared last, so it is destroyed first: the shared options are reset before the folder they
  // name goes away.
  test_support::SeamsGuard seams_;
};

TEST_F(DebDeployerTest, InstallsIntoItsRootWithProgressFollowingTheStatusLines) {
  const std::string package = test_support::BuildDeb(folder_.Path());
  std::vector<int> progress;
  const DeployResult result = Install(package, &progress);
  ASSERT_TRUE(result.Succeeded());
  // The text is the install folder handed in, although the package's own file lands under
  // /opt/quortest.
  EXPECT_EQ(result.Text(), "/opt/unused");
  EXPECT_EQ(progress, (std::vector<int>{20, 40, 60, 80}));
  EXPECT_EQ(ReadFile(root_ + "/opt/quortest/hello.txt"), "hello\n");
  // The pipeline's exit code is grep's, and -x wants the whole status line, so a package left
  // half-installed or unknown gives 1.
  EXPECT_EQ(test_support::Shell("dpkg-query --admindir='" + root_ +
                                "/var/lib/dpkg' -W -f='${Status}' quortest | grep -qx "
                                "'install ok installed'"),
            0);
  // Compares every matching line, so it has to stand before the second install, which logs a run
  // of its own.
  EXPECT_EQ(
      Log().Matching(L"TRACE <DebExec::Run> Run "),
      std::vector<std::wstring>{L"TRACE <DebExec::Run> Run dpkg cmd with args [ " +
                                RootArguments() + L"--status-fd=3, -i, " + Wide(package) + L" ]"});
  // The status lines come through a descriptor of their own.
  const std::vector<std::string> status =
      test_support::Lines(test_support::ReadRecords(log_), 's');
  EXPECT_NE(std::find(status.begin(), status.end(), "status: quortest: installed"), status.end());

  // Over itself dpkg says more: the progress reaches 100 and stays there.
  progress.clear();
  ASSERT_TRUE(Install(package, &progress).Succeeded());
  // Guards the begin() + 5 below and makes sure that at least one report follows the first 100.
  ASSERT_GT(progress.size(), 5u);
  EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + 5),
            (std::vector<int>{20, 40, 60, 80, 100}));
  EXPECT_TRUE(std::all_of(progress.begin() + 5, progress.end(), [](int v) { return v == 100; }));
}

TEST_F(DebDeployerTest, APackageDpkgRefusesFailsWithItsErrorsInTheLog) {
  struct Case {
    std::string package;
    // dpkg's own exit code, which shows only in the log: the deployer returns 1 for either case.
    int code;
    std::string error_start;  // the start of dpkg's standard-error lines that say why
    int error_lines;
  };
  const Case cases[] = {
      {test_support::Truncated(test_support::BuildDeb(folder_.Path()), 1000), 1, "dpkg-deb", 2},
      {folder_ / "missing.deb", 2, "dpkg: error: cannot access archive", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    Log().Clear();
    // The tool's lines are appended to this file, so the first case's errors would otherwise count
    // for the second.
    std::filesystem::remove(log_);
    const DeployResult result = Install(c.package);
    EXPECT_EQ(result.ErrorCode(), 1);
    EXPECT_EQ(Log().Matching(L"ERROR <"),
              (std::vector<std::wstring>{
                  L"ERROR <DebInstall::Run> Install finished with error " + std::to_wstring(c.code),
                  L"ERROR <DebDeployer::Install> Unable to install package " + Wide(c.package) +
                      L" to /opt/unused"}));
    const std::vector<std::string> errors =
        test_support::Lines(test_support::ReadRecords(log_), 'e');
    // A lower bound, since dpkg may print more lines with the same start.
    EXPECT_GE(
        std::count_if(errors.begin(), errors.end(),
                      [&](const std::string& line) { return line.starts_with(c.error_start); }),
        c.error_lines)
        << test_support::ReadFile(log_);
  }
}

TEST_F(DebDeployerTest, AStandInDpkgShowsItsCommandLineAndEnvironment) {
  TempFolder tools;
  // Undoes SetUp's root, so no root arguments precede --status-fd in the expected list.
  seams_.PackageRoot({});
  seams_.ToolFolders({Wide(tools.Path())});
  // Only the first line counts and gives the single 20: the second lacks the space after
  // "status:", and the third goes to standard output instead of descriptor 3.
  test_support::WriteStandInTool(tools.Path(), "dpkg",
                                 "echo 'status: a: half-installed' >&3; echo 'status:x' >&3; "
                                 "echo 'status: not on the status descriptor'; exit 0");
  for (const bool per_user : {false, true}) {
    std::vector<int> progress;
    ASSERT_TRUE(Install("/tmp/a b.deb", &progress, per_user).Succeeded());
    EXPECT_EQ(progress, std::vector<int>{20});
    // One argument a line, so the path with a space is seen to arrive whole.
    EXPECT_EQ(FileLines(tools / "dpkg.args"),
              (std::vector<std::string>{"--status-fd=3", "-i", "/tmp/a b.deb"}));
  }
  std::vector<std::string> environment = {"-version=1.0", "HOME=" + GetAccountHomeFolder(),
                                          "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const std::string& entry : test_support::LocaleEntries()) environment.push_back(entry);
  // The recorded entries are compared unsorted, so the tool must get exactly these, already in
  // byte order.
  std::sort(environment.begin(), environment.end());
  EXPECT_EQ(FileLines(tools / "dpkg.env"), environment);
}

TEST_F(DebDeployerTest, AMissingOrFailingDpkgGivesCode1) {
  TempFolder tools;
  // The folder is still empty, so the lookup itself fails and no exit code is logged.
  seams_.ToolFolders({Wide(tools.Path())});
  EXPECT_EQ(Install("/tmp/p.deb").ErrorCode(), 1);
  EXPECT_EQ(
      Log().Matching(L"ERROR <"),
      (std::vector<std::wstring>{
          L"ERROR <DebExec::Run> DebExec::Run error dpkg: no such package tool in " +
              Wide(tools.Path()),
          L"ERROR <DebInstall::Run> Unable to install package",
          L"ERROR <DebDeployer::Install> Unable to install package /tmp/p.deb to /opt/unused"}));
  Log().Clear();
  test_support::WriteStandInTool(tools.Path(), "dpkg", "exit 2");
  EXPECT_EQ(Install("/tmp/p.deb").ErrorCode(), 1);
  EXPECT_EQ(Log().Count(L"ERROR <DebInstall::Run> Install finished with error 2"), 1u);
}

// With no descriptor left for the tool's pipes the run fails as its own failure, naming what it
// could not make, never as the package's. In a death test's child: the limit is the process's.
TEST_F(DebDeployerTest, APipeTheRunCannotMakeIsTheRunsOwnFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The soft limit is one above the highest usable descriptor: with 3 to 6 open, lowest_free is 7,
  // and a limit of 7 leaves no number for a pipe. Descriptor 2 stays usable for the text
  // EXPECT_EXIT matches; "none" fails the match when the result holds no failure of the run.
  EXPECT_EXIT(
      {
        int lowest_free = 3;
        while (::fcntl(lowest_free, F_GETFD) != -1) ++lowest_free;
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        const DeployResult result = Install("/tmp/never-read.deb");
        const std::string text = result.RunFailureText().value_or("none");
        [[maybe_unused]] const ssize_t written = ::write(2, text.data(), text.size());
        ::_exit(result.ErrorCode());
      },
      ::testing::ExitedWithCode(1),
      "^the installer could not make the channel for the package tool's output: cannot make a "
      "pipe for the tool: Too many open files$");
}

}  // namespace
}  // namespace quor::remotehelper
