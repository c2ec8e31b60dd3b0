// rpm packages through the real rpm on a package built here with rpmbuild: per-user runs on
// the private database in a temporary home, system runs inside a private root, broken packages,
// and unpacking without installing. A stand-in rpm shows the exact command lines and how its
// percent lines and exit codes are taken.
#include "appcore/deploy/rpm_deployer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "appcore/deploy/detail/rpm_database.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/fake_logind.h"
#include "appcore/deploy/tests/stop_child.h"
#include "appcore/deploy/tool_environment.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/process_info.h"
#include "core/runtime/quick_exit.h"
#include "core/runtime/tests/scoped_environment.h"
#include "core/text/tests/support/eventually.h"

namespace quor::remotehelper {
namespace {

using deployers::CreateDeployer;
using deployers::DeployResult;
using deployers::InstallParams;
using deployers::PackageType;
using test_support::FileLines;
using test_support::ReadFile;
using test_support::TempFolder;
using test_support::Wide;

std::string& TestHome() {
  static std::string home;
  return home;
}

class RpmDeployerTest : public appcore::testing::LogCaptureTest {
 protected:
  static void TearDownTestSuite() {
    delete packages_;
    packages_ = nullptr;
    package_.clear();
  }
  // The package, built on first use in this run.
  static const std::string& Package() {
    if (package_.empty()) {
      packages_ = new TempFolder;
      package_ = test_support::BuildRpm(packages_->Path());
    }
    return package_;
  }
  void SetUp() override {
    LogCaptureTest::SetUp();
    TestHome() = folder_ / "home";
    std::filesystem::create_directories(TestHome());
    seams_.HomeFolder(TestHome());
  }

  // Installs the package and returns the result; the progress reports go to `progress`.
  DeployResult Install(const std::string& package, bool per_user,
                       const std::optional<std::string>& install_dir,
                       std::vector<int>* progress = nullptr) {
    return test_support::InstallPackage(PackageType::kRpm, package, {{"-version", "1.0"}}, per_user,
                                        install_dir, log_, test_support::CollectProgress(progress));
  }

  static TempFolder* packages_;
  static std::string package_;
  TempFolder folder_;
  const std::string log_ = folder_ / "logs/install.log";
  test_support::SeamsGuard seams_;
};

TempFolder* RpmDeployerTest::packages_ = nullptr;
std::string RpmDeployerTest::package_;

TEST_F(RpmDeployerTest, APerUserRunMakesThePrivateDatabaseOnceAndInstallsUnderThePrefix) {
  const std::string database = TestHome() + "/.local/share/local_rpm_db";
  const std::string prefix = folder_ / "prefix";
  std::vector<int> progress;
  const DeployResult result = Install(Package(), true, prefix, &progress);
  ASSERT_TRUE(result.Succeeded());
  EXPECT_EQ(result.Text(), prefix);
  EXPECT_EQ(ReadFile(prefix + "/hello.txt"), "hello\n");
  EXPECT_EQ(ReadFile(prefix + "/data/more.txt"), "more\n");
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end(), std::less_equal<>()))
      << "not strictly rising";
  EXPECT_GT(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);

  EXPECT_EQ(
      Log().Count(L"INFO <remotehelper::PrepareLocalRun> init rpm dbpath " + Wide(database) + L" "),
      1u);
  EXPECT_EQ(
      Log().Count(L"DEBUG <remotehelper::PrepareLocalRun> init rpm dbpath finished with code 0 "),
      1u);
  EXPECT_EQ(
      Log().Matching(L"TRACE <RpmExec::Run> Run "),
      std::vector<std::wstring>{L"TRACE <RpmExec::Run> Run rpm cmd with args [ --dbpath, " +
                                Wide(database) + L", --prefix, " + Wide(prefix) + L", --upgrade, " +
                                Wide(Package()) + L", --force, --percent, --nodeps, --verbose ]"});
  // The private database knows the package.
  EXPECT_EQ(test_support::Shell("rpm --dbpath '" + database + "' -q quortest >/dev/null 2>&1"), 0);
  // rpm's own lines are in the install log.
  const std::vector<std::string> out = test_support::Lines(test_support::ReadRecords(log_), 'o');
  EXPECT_NE(std::find(out.begin(), out.end(), "%% 100.000000"), out.end());

  Log().Clear();
  ASSERT_TRUE(Install(Package(), true, prefix).Succeeded());
  EXPECT_EQ(Log().Count(L"INFO <remotehelper::PrepareLocalRun> rpm dbpath " + Wide(database) +
                        L" exists"),
            1u);
  EXPECT_EQ(Log().Count(L"init rpm dbpath"), 0u);
}

// Paths are bytes: a Latin-1 home, package and prefix are used as they are named, and the log
// shows their odd bytes as U+FFFD.
TEST_F(RpmDeployerTest, PathsThatAreNotUtf8AreUsedAsTheirBytes) {
  TestHome() = folder_ / "home-caf\xE9";
  std::filesystem::create_directories(TestHome());
  seams_.HomeFolder(TestHome());
  const std::string package = folder_ / "pkg-\xFF.rpm";
  std::filesystem::copy_file(Package(), package);
  const std::string prefix = folder_ /
                             "pr\xE9"
                             "fix";
  const DeployResult result = Install(package, true, prefix);
  ASSERT_TRUE(result.Succeeded()) << ::testing::PrintToString(Log().Texts());
  EXPECT_EQ(result.Text(), prefix);
  EXPECT_EQ(ReadFile(prefix + "/hello.txt"), "hello\n");
  const std::string database = TestHome() + "/.local/share/local_rpm_db";
  EXPECT_EQ(test_support::Shell("rpm --dbpath '" + database + "' -q quortest >/dev/null 2>&1"), 0);
  EXPECT_EQ(Log().Count(L"--prefix, " + Wide(folder_ / "") + L"pr\uFFFDfix, --upgrade, "), 1u)
      << ::testing::PrintToString(Log().Texts());
}

// Root outside a desktop session (no seat, no pkexec user, HOME empty): the account database
// gives the process's own home, so the database path is absolute and rpm takes it. The tools
// work inside a private root, where rpm also puts the database.
TEST_F(RpmDeployerTest, APerUserRunOutsideADesktopSessionUsesTheAccountsOwnHome) {
  seams_.HomeFolder(std::nullopt);
  appcore::test_support::FakeLogind no_seats;
  testing_support::ScopedEnv session("XDG_SESSION_ID", nullptr);
  testing_support::ScopedEnv pkexec("PKEXEC_UID", nullptr);
  testing_support::ScopedEnv home("HOME", "");
  const std::optional<AccountEntry> account = LookUpAccount(::geteuid());
  ASSERT_TRUE(account && account->home.starts_with("/")) << "no home in the account database";
  const std::string root = folder_ / "root";
  seams_.PackageRoot(root);
  const std::string database = account->home + "/.local/share/local_rpm_db";
  ASSERT_FALSE(std::filesystem::exists(root + database));

  const DeployResult result = Install(Package(), true, "/opt/own");
  ASSERT_TRUE(result.Succeeded()) << result.ErrorCode();
  EXPECT_EQ(ReadFile(root + "/opt/own/hello.txt"), "hello\n");
  EXPECT_EQ(
      Log().Count(L"INFO <remotehelper::PrepareLocalRun> init rpm dbpath " + Wide(database) + L" "),
      1u);
  EXPECT_TRUE(std::filesystem::is_directory(root + database));
  EXPECT_EQ(test_support::Shell("rpm --root '" + root + "' --dbpath '" + database +
                                "' -q quortest >/dev/null 2>&1"),
            0);
  EXPECT_EQ(Log().Count(L"no home folder"), 0u);

  // The second run finds the database inside the root, not on the machine.
  Log().Clear();
  ASSERT_TRUE(Install(Package(), true, "/opt/own").Succeeded());
  EXPECT_EQ(Log().Count(L"INFO <remotehelper::PrepareLocalRun> rpm dbpath " + Wide(database) +
                        L" exists"),
            1u);
}

TEST_F(RpmDeployerTest, AHomeThatIsMissingOrRelativeEndsThePerUserRunBeforeAnyTool) {
  TempFolder tools;
  seams_.ToolFolders({Wide(tools.Path())});
  test_support::WriteStandInTool(tools.Path(), "rpm", "exit 0");
  test_support::WriteStandInTool(tools.Path(), "rpmdb", "exit 0");
  for (const std::string home : {"", "relative/home"}) {
    SCOPED_TRACE(home);
    TestHome() = home;
    seams_.HomeFolder(TestHome());
    Log().Clear();
    const DeployResult result = Install("/tmp/p.rpm", true, "/opt/p");
    EXPECT_EQ(result.ErrorCode(), 1);
    const std::vector<std::wstring> errors = Log().Matching(L"ERROR <");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_TRUE(
        errors[0].starts_with(L"ERROR <RpmExec::Run> no home folder for the rpm database of user "))
        << ToUtf8(errors[0]);
    EXPECT_EQ(errors[1], L"ERROR <RpmInstall::Run> Unable to install package");
    EXPECT_FALSE(std::filesystem::exists(tools / "rpm.args"));
    EXPECT_FALSE(std::filesystem::exists(tools / "rpmdb.args"));
  }
}

TEST_F(RpmDeployerTest, ASystemRunInstallsIntoItsRootAndLeavesThePrivateDatabaseAlone) {
  const std::string root = folder_ / "root";
  seams_.PackageRoot(root);
  std::vector<int> progress;
  // Per-user only when both flags say so.
  auto deployer = CreateDeployer(PackageType::kRpm, Package(), {}, test_support::TestTools());
  InstallParams params;
  params.local_run = true;
  params.local_run_allowed = false;
  params.install_dir = "/opt/elsewhere";
  params.progress = [&](int value) { progress.push_back(value); };
  const DeployResult result = deployer->Install(params);
  ASSERT_TRUE(result.Succeeded());
  EXPECT_EQ(result.Text(), "/opt/elsewhere");
  EXPECT_EQ(ReadFile(root + "/opt/elsewhere/hello.txt"), "hello\n");
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(Log().Matching(L"TRACE <RpmExec::Run> Run "),
            std::vector<std::wstring>{L"TRACE <RpmExec::Run> Run rpm cmd with args [ --root, " +
                                      Wide(root) + L", --prefix, /opt/elsewhere, --upgrade, " +
                                      Wide(Package()) + L", --force, --percent, --verbose ]"});
  EXPECT_FALSE(std::filesystem::exists(TestHome() + "/.local"));
  EXPECT_EQ(test_support::Shell("rpm --root '" + root + "' -q quortest >/dev/null 2>&1"), 0);

  // Without install_dir the package goes where it says, and the success text is empty.
  const DeployResult plain = Install(Package(), false, std::nullopt);
  ASSERT_TRUE(plain.Succeeded());
  EXPECT_EQ(plain.Text(), "");
  EXPECT_EQ(ReadFile(root + "/opt/quortest/hello.txt"), "hello\n");
}

TEST_F(RpmDeployerTest, APackageRpmRefusesFailsWithRpmsErrorInTheLog) {
  seams_.PackageRoot(folder_ / "root");
  for (const std::string& package :
       {test_support::Truncated(Package(), 3000), folder_ / "missing.rpm"}) {
    SCOPED_TRACE(package);
    Log().Clear();
    const DeployResult result = Install(package, false, std::nullopt);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(result.ErrorCode(), 1);
    EXPECT_EQ(Log().Count(L"ERROR <RpmInstall::Run> Install finished with error 1"), 1u);
    EXPECT_EQ(Log().Count(L"ERROR <RpmDeployer::Install> Unable to install package " +
                          Wide(package) + L" to null"),
              1u);
    const std::vector<std::string> errors =
        test_support::Lines(test_support::ReadRecords(log_), 'e');
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
      return line.starts_with("error: ") && line.find(package) != std::string::npos;
    })) << "rpm's error line is missing from the install log";
  }
}

TEST_F(RpmDeployerTest, ExtractUnpacksIntoAFolderWhoseNameIsNoShellWord) {
  // Both given relative to the working directory: the folder's name starts with "-".
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::copy_file(Package(), folder_ / "package.rpm");
  std::filesystem::current_path(folder_.Path());
  auto deployer = CreateDeployer(PackageType::kRpm, "package.rpm", {}, test_support::TestTools());
  const DeployResult result = deployer->Extract("-odd name's");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(result.Succeeded());
  EXPECT_EQ(result.Text(), "-odd name's");
  EXPECT_EQ(ReadFile(folder_ / "-odd name's/opt/quortest/hello.txt"), "hello\n");
  EXPECT_EQ(ReadFile(folder_ / "-odd name's/opt/quortest/data/more.txt"), "more\n");
}

// A package whose payload holds a link to a folder outside and then a file under the link's name
// (rpmbuild packs a file under another name; its name is patched in the uncompressed payload).
TEST_F(RpmDeployerTest, ExtractNeverWritesThroughALinkThePackageMade) {
  const std::string away = folder_ / "away";
  std::filesystem::create_directories(away);
  const std::string staging = folder_ / "staging";
  const std::string recipe = folder_ / "linked.recipe";
  test_support::WriteFile(
      recipe,
      "Name: linked\nVersion: 1.0\nRelease: 1\nSummary: t\nLicense: MIT\n"
      "BuildArch: noarch\n%description\nt\n%install\nmkdir -p %{buildroot}/opt/q '" +
          staging + "'\necho written > '" + staging + "/f'\nln -s '" + away +
          "' %{buildroot}/opt/q/a\nln -s '" + staging +
          "' %{buildroot}/opt/q/b\n%files\n/opt/q/a\n/opt/q/b/f\n");
  const std::string top = folder_ / "top";
  ASSERT_EQ(
      test_support::Shell("rpmbuild -bb --quiet --define '_topdir " + top +
                          "' --define '_build_id_links none'"
                          " --define '__os_install_post %{nil}' --define '__check_files %{nil}'"
                          " --define '_binary_payload w.ufdio' '" +
                          recipe + "' >/dev/null 2>&1"),
      0);
  std::string bytes = ReadFile(top + "/RPMS/noarch/linked-1.0-1.noarch.rpm");
  const std::size_t at = bytes.find("./opt/q/b/f");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 8] = 'a';
  const std::string package = folder_ / "linked.rpm";
  test_support::WriteFile(package, bytes);
  // The oracle: cpio itself follows the link.
  const std::string probe = folder_ / "probe";
  std::filesystem::create_directories(probe);
  ASSERT_EQ(test_support::Shell("cd '" + probe + "' && rpm2cpio '" + package +
                                "' | cpio -idum --no-absolute-filenames 2>/dev/null"),
            0);
  ASSERT_TRUE(std::filesystem::exists(away + "/f")) << "the package does not show the hazard";
  std::filesystem::remove(away + "/f");

  auto deployer = CreateDeployer(PackageType::kRpm, package, {}, test_support::TestTools());
  deployer->Extract(folder_ / "out");
  EXPECT_FALSE(std::filesystem::exists(away + "/f"));
  EXPECT_TRUE(std::filesystem::is_empty(away));
}

TEST_F(RpmDeployerTest, ExtractOfAFileThatIsNoRpmGivesCode2WithBothOutputs) {
  const std::string package = folder_ / "not.rpm";
  test_support::WriteFile(package, "just text\n");
  auto deployer = CreateDeployer(PackageType::kRpm, package, {}, test_support::TestTools());
  const DeployResult result = deployer->Extract(folder_ / "out");
  EXPECT_EQ(result.ErrorCode(), 2);
  const std::vector<std::wstring> errors = Log().Matching(L"ERROR <RpmDeployer::Extract> ");
  ASSERT_EQ(errors.size(), 1u);
  const std::wstring& text = errors[0];
  EXPECT_TRUE(text.starts_with(L"ERROR <RpmDeployer::Extract> Failed to unpack " + Wide(package) +
                               L": code "))
      << ToUtf8(text);
  EXPECT_NE(text.find(L", \nstdout:\n"), std::wstring::npos) << ToUtf8(text);
  const std::size_t errors_at = text.find(L"\nstderr:\n");
  ASSERT_NE(errors_at, std::wstring::npos) << ToUtf8(text);
  // The converter and tar both said why.
  EXPECT_NE(text.find(L"argument is not an RPM package", errors_at), std::wstring::npos);
  EXPECT_NE(text.find(L"tar: ", errors_at), std::wstring::npos);
}

// Once another thread holds the run's end, no level of the rpm database's folder is made in the
// user's home: each is made inside the commit point. A death test: the claim is for good, and the
// child ends through the run's own ending. (A whole per-user run would stop already at its
// package step, before the folder.)
TEST_F(RpmDeployerTest, NoDatabaseFolderIsMadeOnceAnotherThreadHoldsTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string told;
  EXPECT_EXIT(
      {
        const std::string local = TestHome() + "/.local";
        std::atomic<bool> claimed{false};
        std::atomic<bool> asking{false};
        std::thread([&] {
          while (!claimed) ::usleep(100);
          asking = true;
          std::string reason;
          deployers::detail::MakeRpmDatabaseFolder(::geteuid(), ::getegid(), TestHome(), "",
                                                   reason);
          test_support::Tell("returned", "yes");
        }).detach();
        test_support::Tell("claimed", ClaimExit() ? "yes" : "no");
        claimed = true;
        while (!asking) ::usleep(100);
        // A moment in which a folder made past the gate would have been made.
        ::usleep(100000);
        test_support::Tell("made", std::filesystem::exists(local) ? "yes" : "no");
        QuickExit(1);
      },
      ::testing::ExitedWithCode(1), test_support::Into(told));
  EXPECT_EQ(test_support::Told(told, "claimed"), std::vector<std::string>{"yes"}) << told;
  EXPECT_EQ(test_support::Told(told, "made"), std::vector<std::string>{"no"}) << told;
  EXPECT_EQ(test_support::Told(told, "returned"), std::vector<std::string>{}) << told;
}

// Without a claim the same call makes every level, the account's and 0700.
TEST_F(RpmDeployerTest, TheDatabaseFolderIsMadeLevelByLevelForTheAccount) {
  std::string reason;
  EXPECT_EQ(
      deployers::detail::MakeRpmDatabaseFolder(::geteuid(), ::getegid(), TestHome(), "", reason),
      std::optional<bool>(false))
      << reason;
  for (const char* level : {"/.local", "/.local/share", "/.local/share/local_rpm_db"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((TestHome() + level).c_str(), &st), 0) << level;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << level;
    EXPECT_EQ(st.st_uid, ::geteuid()) << level;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << level;
  }
  EXPECT_EQ(
      deployers::detail::MakeRpmDatabaseFolder(::geteuid(), ::getegid(), TestHome(), "", reason),
      std::optional<bool>(true));
}

// The processes whose working folder is `folder`: what an unpack into it still runs.
std::vector<int> WorkingIn(const std::filesystem::path& folder) {
  std::vector<int> found;
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::canonical(folder, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (std::filesystem::read_symlink(entry.path() / "cwd", gone) == wanted) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// An unpack whose errors pass its bound while the package still arrives: tar refuses members
// until its last refusal passes the bound, then extracts silently and waits for the rest of the
// package, as the converter does. The call fails, and neither is left running (a tar that only
// went on writing errors would end on its closed pipe by itself).
TEST_F(RpmDeployerTest, ExtractPastItsOutputBoundLeavesNoTarRunning) {
  testing_support::ScopedEnv c_locale("LC_ALL", "C");
  // Members of names near 3000 bytes, each refused in one line of the same length, just enough
  // of them for the last line to pass 1 MiB; then four files tar extracts without a word.
  std::string deep = "/opt/q";
  for (int level = 0; level < 14; ++level)
    deep += "/d" + std::to_string(level) + std::string(196, 'x');
  const std::size_t line = ("tar: ." + deep + "/f1000: Cannot open: Not a directory\n").size();
  const int refused = static_cast<int>((1u << 20) / line) + 1;
  std::string files;
  for (int i = 1000; i < 1000 + refused; ++i) files += deep + "/f" + std::to_string(i) + "\n";
  const std::string recipe = folder_ / "flood.recipe";
  test_support::WriteFile(
      recipe,
      "Name: flood\nVersion: 1.0\nRelease: 1\nSummary: t\nLicense: MIT\n"
      "BuildArch: noarch\n%description\nt\n%install\nmkdir -p '%{buildroot}" +
          deep + "' %{buildroot}/srv/q\ncd '%{buildroot}" + deep + "' && for i in $(seq 1000 " +
          std::to_string(999 + refused) +
          "); do : > f$i; done\nfor f in a b c d; do head -c 32768 /dev/zero | tr '\\0' $f"
          " > %{buildroot}/srv/q/$f; done\n%files\n" +
          files + "/srv/q/a\n/srv/q/b\n/srv/q/c\n/srv/q/d\n");
  const std::string bytes = ReadFile(test_support::RunRpmbuild(folder_.Path(), "flood"));
  // The package stops in the middle of the last file's data.
  const std::size_t prefix = bytes.find(std::string(4096, 'd'));
  ASSERT_NE(prefix, std::string::npos);
  // A file where the refused members' top folder belongs.
  const std::filesystem::path out = folder_ / "out";
  std::filesystem::create_directories(out);
  test_support::WriteFile(out / "opt", "");

  // The package comes through a FIFO that holds back the rest while the unpack runs.
  const std::string fifo = folder_ / "flood.rpm";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> release{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    std::size_t sent = 0;
    // The rest comes at the end of the test, or after a limit past the wait for the unpack's
    // processes below: an unpack that never got to its bound does not hang the test.
    const auto limit = std::chrono::steady_clock::now() + 3 * testing_support::kHangLimit;
    while (!release && std::chrono::steady_clock::now() < limit) {
      pollfd ready{fd, POLLOUT, 0};
      if (sent == prefix) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else if (::poll(&ready, 1, 100) > 0) {
        const ssize_t written =
            ::write(fd, bytes.data() + sent, std::min<std::size_t>(prefix - sent, 4096));
        if (written > 0) sent += static_cast<std::size_t>(written);
      }
    }
    ::close(fd);
  });

  auto deployer = CreateDeployer(PackageType::kRpm, fifo, {}, test_support::TestTools());
  const DeployResult result = deployer->Extract(out);
  const bool none_left = testing_support::Eventually([&] { return WorkingIn(out).empty(); });
  const std::vector<int> left = WorkingIn(out);
  release = true;
  writer.join();
  EXPECT_EQ(result.ErrorCode(), 2);
  EXPECT_EQ(Log().Count(L"ERROR <RpmDeployer::Extract> Failed to unpack " + Wide(fifo) +
                        L": the output passed 1048576 bytes"),
            1u);
  EXPECT_TRUE(none_left) << "still running in the unpack folder: "
                         << ::testing::PrintToString(left);
}

TEST_F(RpmDeployerTest, AStandInRpmShowsTheCommandLinesAndHowItsOutputCounts) {
  TempFolder tools;
  seams_.ToolFolders({Wide(tools.Path())});
  test_support::WriteStandInTool(
      tools.Path(), "rpm",
      "printf '%%%% 0.000000\\n%%%% 12.5\\n%%%% 12.9\\n%%%% abc\\n%%%% 100.000000\\n'");
  test_support::WriteStandInTool(tools.Path(), "rpmdb", "mkdir -p \"$3\"");
  test_support::SinkCapture sink;
  std::vector<int> progress;
  ASSERT_TRUE(Install("/tmp/a b.rpm", false, std::nullopt, &progress).Succeeded());
  EXPECT_EQ(
      FileLines(tools / "rpm.args"),
      (std::vector<std::string>{"--upgrade", "/tmp/a b.rpm", "--force", "--percent", "--verbose"}));
  EXPECT_EQ(progress, (std::vector<int>{12, 100}));
  EXPECT_EQ(sink.Seen(), std::vector<std::wstring>{L"[RpmInstall::Run] RpmInstall::Run exception: "
                                                   L"no percentage in \"%% abc\""});
  // The whole environment is the clean one with the package parameter.
  std::vector<std::string> environment = {"-version=1.0", "HOME=" + GetAccountHomeFolder(),
                                          "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const std::string& entry : test_support::LocaleEntries()) environment.push_back(entry);
  std::sort(environment.begin(), environment.end());
  EXPECT_EQ(FileLines(tools / "rpm.env"), environment);

  const std::string database = TestHome() + "/.local/share/local_rpm_db";
  ASSERT_TRUE(Install("/tmp/p.rpm", true, "/opt/p").Succeeded());
  EXPECT_EQ(FileLines(tools / "rpmdb.args"),
            (std::vector<std::string>{"--initdb", "--dbpath", database}));
  EXPECT_EQ(
      FileLines(tools / "rpm.args"),
      (std::vector<std::string>{"--dbpath", database, "--prefix", "/opt/p", "--upgrade",
                                "/tmp/p.rpm", "--force", "--percent", "--nodeps", "--verbose"}));
}

TEST_F(RpmDeployerTest, AFailingToolGivesCode1WithItsReason) {
  TempFolder tools;
  seams_.ToolFolders({Wide(tools.Path())});
  struct Case {
    std::string rpm;    // the stand-in's body; empty: no rpm at all
    std::string rpmdb;  // likewise
    bool per_user;
    std::vector<std::wstring> errors;
  };
  const std::wstring failed =
      L"ERROR <RpmDeployer::Install> Unable to install package /tmp/p.rpm to /opt/p";
  const std::vector<Case> cases = {
      {"exit 3", "", false, {L"ERROR <RpmInstall::Run> Install finished with error 3", failed}},
      {"kill -9 $$",
       "",
       false,
       {L"ERROR <RpmInstall::Run> Install finished with error 1009", failed}},
      {"",
       "",
       false,
       {L"ERROR <RpmExec::Run> RpmExec::Run error rpm: no such package tool in " +
            Wide(tools.Path()),
        L"ERROR <RpmInstall::Run> Unable to install package", failed}},
      {"exit 0",
       "exit 1",
       true,
       {L"ERROR <RpmExec::Run> Unable prepare per local run",
        L"ERROR <RpmInstall::Run> Unable to install package", failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rpm + " / " + c.rpmdb);
    std::filesystem::remove(tools / "rpm");
    std::filesystem::remove(tools / "rpm.args");
    std::filesystem::remove(tools / "rpmdb");
    if (!c.rpm.empty()) test_support::WriteStandInTool(tools.Path(), "rpm", c.rpm);
    if (!c.rpmdb.empty()) test_support::WriteStandInTool(tools.Path(), "rpmdb", c.rpmdb);
    Log().Clear();
    const DeployResult result = Install("/tmp/p.rpm", c.per_user, "/opt/p");
    EXPECT_EQ(result.ErrorCode(), 1);
    EXPECT_EQ(Log().Matching(L"ERROR <"), c.errors);
    if (!c.rpmdb.empty()) {
      EXPECT_FALSE(std::filesystem::exists(tools / "rpm.args")) << "rpm ran without its database";
      EXPECT_EQ(Log().Count(L"DEBUG <remotehelper::PrepareLocalRun> init rpm dbpath finished with "
                            L"code 1 "),
                1u);
    }
  }
}

}  // namespace
}  // namespace quor::remotehelper
