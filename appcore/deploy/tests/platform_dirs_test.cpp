// The platform's folders: the home and named folders of the desktop user through the real
// xdg-user-dir (and stand-ins for runuser), and the executable's path and folder.
#include "appcore/deploy/platform_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "appcore/deploy/root_check.h"
#include "appcore/deploy/rpm_deployer.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/fake_logind.h"
#include "appcore/deploy/tests/stand_ins.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/runtime/tests/scoped_environment.h"

namespace quor::appcore {
namespace {

using remotehelper::test_support::ReadFile;
using remotehelper::test_support::TempFolder;
using remotehelper::test_support::WriteFile;
using test_support::FakeLogind;
using test_support::StandInRecord;
using test_support::StandIns;
using testing_support::ScopedEnv;

// Returns a copy, so a value read here stays good after the environment changes. An unset variable
// gives nullopt and a set but empty one gives an empty string, so comparing two results also
// catches a variable that was created or removed in between.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The entry points below run in a fresh process as a user other than root, with no seats in
// logind, so the home folder is HOME's.
class PlatformDirsChild : public testing::LogCaptureTest {};

// The child gets its home twice. HOME may end in a separator, while QUOR_TEST_HOME holds the same
// folder without one, and the two are compared with different things: the folders with HOME as it
// stands, the logged config folder with QUOR_TEST_HOME.
TEST_F(PlatformDirsChild, FindsTheFoldersOfHome) {
  // The variable also serves as the switch: in an ordinary run of the whole suite it is unset and
  // the test skips itself.
  const std::optional<std::string> expected_home = Env("QUOR_TEST_HOME");
  if (!expected_home) GTEST_SKIP() << "runs only as a child of the folder tests";
  ASSERT_FALSE(IsRoot());
  FakeLogind no_seats;
  // Kept for the comparison at the end, which shows that the lookups leave this process's own
  // environment as it was.
  const std::optional<std::string> home_before = Env("HOME");
  const std::optional<std::string> config_before = Env("XDG_CONFIG_HOME");
  PlatformDirsLinux dirs;
  EXPECT_EQ(dirs.GetUserHomeFolder(), home_before);
  EXPECT_EQ(dirs.GetUserProfileFolder(), home_before);
  EXPECT_EQ(dirs.GetDataRootFolder(), home_before);
  EXPECT_TRUE(
      Log().Has(L"WARNING <PlatformDirsLinux::GetUserHomeFolder> Unable to get current "
                L"user info, try env var HOME"));
  // What the user's own settings say, and xdg-user-dir's defaults where they say nothing.
  EXPECT_EQ(dirs.GetDownloadsFolder(), *home_before + "/Loads");
  // xdg-user-dir puts HOME in place of $HOME as plain text, so with HOME=/tmp/h/ the expected
  // folder is "/tmp/h//My Documents", doubled separator included. The blank in the name has to
  // survive the way back too.
  EXPECT_EQ(dirs.GetDocumentsFolder(), *home_before + "/My Documents");
  EXPECT_EQ(dirs.GetVideosFolder(), "/srv/videos");
  // The settings file names neither of the next two. The default for DESKTOP is a Desktop folder
  // in the home, and for the other names it is the home itself.
  EXPECT_EQ(dirs.GetDesktopFolder(), *home_before + "/Desktop");
  EXPECT_EQ(dirs.GetPicturesFolder(), *home_before);
  // Here the separator is not doubled: both HOME=/tmp/h and HOME=/tmp/h/ must log
  // "/tmp/h/.config".
  EXPECT_TRUE(Log().Has(L"DEBUG <PlatformDirsLinux::GetFolderByCatalog> config dir " +
                        FromUtf8(*expected_home) + L"/.config"));
  EXPECT_EQ(Env("HOME"), home_before);
  EXPECT_EQ(Env("XDG_CONFIG_HOME"), config_before);
  for (IPlatformDirs* any : std::initializer_list<IPlatformDirs*>{&dirs}) {
    EXPECT_EQ(any->GetCommonDataFolder(), std::nullopt);
    EXPECT_EQ(any->GetProgramsFolder(), std::nullopt);
    EXPECT_EQ(any->GetLocalDataFolder(), std::nullopt);
  }
}

TEST_F(PlatformDirsChild, WithoutHomeThereAreNoFolders) {
  if (!Env("QUOR_TEST_NO_HOME")) GTEST_SKIP() << "runs only as a child of the folder tests";
  ASSERT_FALSE(IsRoot());
  // Confirms that HOME really was removed on the way here; an inherited one would make every
  // expectation below meaningless.
  ASSERT_EQ(Env("HOME"), std::nullopt);
  FakeLogind no_seats;
  PlatformDirsLinux dirs;
  EXPECT_EQ(dirs.GetUserHomeFolder(), std::nullopt);
  // Compared as a whole list straight after the first lookup, so the order is checked as well: the
  // warning about the fallback to HOME, then the error that the fallback failed too.
  EXPECT_EQ(Log().Matching(L"<PlatformDirsLinux::"),
            (std::vector<std::wstring>{
                L"WARNING <PlatformDirsLinux::GetUserHomeFolder> Unable to get current user info, "
                L"try env var HOME",
                L"ERROR <PlatformDirsLinux::GetUserHomeFolder> Unable to get env HOME value"}));
  EXPECT_EQ(dirs.GetDesktopFolder(), std::nullopt);  // the parent checks that nothing ran
  EXPECT_EQ(dirs.GetVideosFolder(), std::nullopt);
  // Without a home the data root is the system-wide folder, where the other child test gets the
  // home itself.
  EXPECT_EQ(dirs.GetDataRootFolder(), "/usr/share");
}

// Run by the test program under a second, very long name, which the parent passes in
// QUOR_TEST_EXECUTABLE.
TEST_F(PlatformDirsChild, ReadsTheWholeExecutablePath) {
  const std::optional<std::string> expected = Env("QUOR_TEST_EXECUTABLE");
  if (!expected) GTEST_SKIP() << "runs only as a child of the folder tests";
  // An inherited APPIMAGE would take the place of the program's own path in GetInstalledAppPath.
  ScopedEnv appimage("APPIMAGE", nullptr);
  EXPECT_EQ(CreatePlatformDirs()->GetCurrentExecutable(false), expected);
  EXPECT_EQ(CreatePlatformDirs()->GetInstalledAppPath(), expected->substr(0, expected->rfind('/')));
}

// The prefix that makes a child run not root.
std::string Unprivileged() {
  // The leading blank separates the prefix from the variable assignments it is appended to.
  // Clearing the groups matters as well as the two ids, since the child would otherwise keep
  // root's supplementary groups.
  return IsRoot() ? " /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
}

TEST(PlatformDirsTest, AUserFindsTheFoldersOfItsHomeThroughXdgUserDir) {
  TempFolder home;
  ::chmod(home.Path().c_str(), 0755);  // nobody reads it
  // The three entries cover a folder below the home, one with a blank in its name and one outside
  // the home. $HOME is written literally and is expanded only when xdg-user-dir reads the file.
  WriteFile(home / ".config/user-dirs.dirs",
            "XDG_DOWNLOAD_DIR=\"$HOME/Loads\"\nXDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n"
            "XDG_VIDEOS_DIR=\"/srv/videos\"\n");
  ::chmod((home / ".config").c_str(), 0755);
  EXPECT_TRUE(testing_support::RunChildTests(
      "PlatformDirsChild.FindsTheFoldersOfHome",
      "HOME='" + home.Path() + "' QUOR_TEST_HOME='" + home.Path() + "'" + Unprivileged()));
  // A home ending in a separator gets one separator before ".config".
  EXPECT_TRUE(testing_support::RunChildTests(
      "PlatformDirsChild.FindsTheFoldersOfHome",
      "HOME='" + home.Path() + "/' QUOR_TEST_HOME='" + home.Path() + "'" + Unprivileged()));
}

TEST(PlatformDirsTest, WithoutHomeAndLogindNoFolderIsLookedUp) {
  StandIns stand_ins;
  stand_ins.Add("xdg-user-dir");
  EXPECT_TRUE(testing_support::RunChildTests(
      "PlatformDirsChild.WithoutHomeThereAreNoFolders",
      "PATH='" + stand_ins.Folder() + ":/usr/bin:/bin' QUOR_TEST_NO_HOME=1 /usr/bin/env -u HOME" +
          Unprivileged()));
  EXPECT_TRUE(stand_ins.Read().empty());
}

TEST(PlatformDirsTest, AnExecutablePathLongerThan1024BytesIsReadWhole) {
  TempFolder folder;
  std::string path = folder.Path();
  // Each level adds 201 characters, a separator and a name short enough for the usual limit of
  // 255. Starting from 20 characters the length goes 221, 422, 623, 824, 1025, 1226, and the loop
  // ends after six folders.
  while (path.size() <= 1100) {
    path += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  }
  path += "/tests";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // A hard link saves copying the program but cannot cross file systems, hence the copy as a
  // fallback. A symbolic link would not do, because /proc/self/exe would then name its target and
  // not the long path.
  if (::link(self.c_str(), path.c_str()) != 0) std::filesystem::copy_file(self, path);
  ::chmod(path.c_str(), 0755);
  const std::string command = "QUOR_TEST_EXECUTABLE='" + path + "' '" + path +
                              "' --gtest_filter=PlatformDirsChild.ReadsTheWholeExecutablePath "
                              ">'" +
                              folder.Path() + "/output' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(folder.Path() + "/output");
  // The exit status is also 0 when the test skips itself or the filter matches nothing, so the
  // summary line is needed to show that it ran and passed.
  EXPECT_NE(ReadFile(folder.Path() + "/output").find("[  PASSED  ] 1 test"), std::string::npos);
}

class PlatformDirsAsRootTest : public testing::LogCaptureTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsRoot()) << "acting for the desktop user needs root, and the tests run as root";
    LogCaptureTest::SetUp();
  }

  // With no seats and no session id, PKEXEC_UID is what names the desktop user in these tests. A
  // test that clears it has no desktop user at all.
  FakeLogind no_seats_;
  ScopedEnv session_id_{"XDG_SESSION_ID", nullptr};
  ScopedEnv pkexec_uid_{"PKEXEC_UID", "4"};  // sync: home /bin, and no seat of its own
  StandIns stand_ins_;
};

TEST_F(PlatformDirsAsRootTest, XdgUserDirRunsAsTheDesktopUserWithTheTwoFoldersAlone) {
  const UserInfo sync = *AccountOf(4);
  stand_ins_.Add("runuser", "/usr/bin/env -0 >'" + stand_ins_.Folder() +
                                "/env'\nprintf '/stand/in\\n/Desk\\ntop\\n'");
  const std::optional<std::string> home_before = Env("HOME");
  const std::optional<std::string> config_before = Env("XDG_CONFIG_HOME");
  {
    // Limited to this block so that only the lookup sees the narrowed PATH.
    ScopedEnv path("PATH", stand_ins_.Folder().c_str());
    EXPECT_EQ(PlatformDirsLinux().GetDesktopFolder(), "/stand/in/Desktop");
  }
  EXPECT_EQ(
      stand_ins_.Read(),
      (std::vector<StandInRecord>{{"runuser", "-u", sync.name, "--", "xdg-user-dir", "DESKTOP"}}));
  std::vector<std::string> variables;
  for (const std::string& entry :
       test_support::SplitNulTerminated(ReadFile(stand_ins_.Folder() + "/env"))) {
    if (entry.rfind("PWD=", 0) != 0) variables.push_back(entry);  // the shell's own
  }
  // An exact match: a variable of root's that reached the user's process, PATH for instance, would
  // show up here as an extra entry.
  EXPECT_EQ(variables, (std::vector<std::string>{"HOME=" + sync.home,
                                                 "XDG_CONFIG_HOME=" + sync.home + "/.config"}));
  // The two folders are set for the started process alone, never in this one.
  EXPECT_EQ(Env("HOME"), home_before);
  EXPECT_EQ(Env("XDG_CONFIG_HOME"), config_before);
}

TEST_F(PlatformDirsAsRootTest, TheRealRunuserRunsTheRealXdgUserDir) {
  const UserInfo sync = *AccountOf(4);
  // A settings file in that home would replace the defaults expected below.
  ASSERT_FALSE(std::filesystem::exists(sync.home + "/.config/user-dirs.dirs"));
  EXPECT_EQ(PlatformDirsLinux().GetDesktopFolder(), sync.home + "/Desktop");
  EXPECT_EQ(PlatformDirsLinux().GetDocumentsFolder(), sync.home);
}

TEST_F(PlatformDirsAsRootTest, AFailedOrKilledXdgUserDirGivesNoFolder) {
  ScopedEnv path("PATH", stand_ins_.Folder().c_str());
  // The first two print a usable path and then end badly, once by exit status and once by a
  // signal, so the output must be discarded in both cases. The third prints nothing and ends with
  // the shell's status for a command that was not found.
  for (const char* extra : {"echo /x; exit 1", "echo /x; kill -9 $$", "exit 127"}) {
    stand_ins_.Add("runuser", extra);
    // Otherwise the error of an earlier round would satisfy the check in this one.
    Log().Clear();
    EXPECT_EQ(PlatformDirsLinux().GetVideosFolder(), std::nullopt) << extra;
    EXPECT_TRUE(
        Log().Has(L"ERROR <PlatformDirsLinux::GetFolderByCatalog> Unable to run "
                  L"xdg-user-dir"))
        << extra;
  }
}

TEST_F(PlatformDirsAsRootTest, RootsHomeIsNeverTakenFromHome) {
  ScopedEnv no_pkexec("PKEXEC_UID", nullptr);
  ScopedEnv home("HOME", "/tmp/not-a-home");
  ScopedEnv path("PATH", stand_ins_.Folder().c_str());
  stand_ins_.Add("runuser");
  stand_ins_.Add("xdg-user-dir");
  PlatformDirsLinux dirs;
  EXPECT_EQ(dirs.GetUserHomeFolder(), std::nullopt);
  EXPECT_TRUE(
      Log().Has(L"ERROR <PlatformDirsLinux::GetUserHomeFolder> Unable to get current user "
                L"info, HOME is not used as root"));
  EXPECT_EQ(dirs.GetDesktopFolder(), std::nullopt);
  EXPECT_EQ(dirs.GetDataRootFolder(), "/usr/share");
  EXPECT_TRUE(stand_ins_.Read().empty());
}

TEST_F(PlatformDirsAsRootTest, ThePkexecUsersHomeHoldsThePrivateRpmDatabase) {
  const UserInfo sync = *AccountOf(4);
  EXPECT_EQ(PlatformDirsLinux().GetUserHomeFolder(), sync.home);
  // Root's data root stays the system-wide folder even though a user's home is known, while the
  // private rpm database goes into that home.
  EXPECT_EQ(PlatformDirsLinux().GetDataRootFolder(), "/usr/share");
  EXPECT_EQ(remotehelper::PrivateRpmDatabaseFolder(), sync.home + "/.local/share/local_rpm_db");
}

TEST(RootCheckTest, IsTheEffectiveUserIdZero) { EXPECT_EQ(IsRoot(), ::geteuid() == 0); }

TEST(PlatformDirsTest, TheExecutableIsTheRunningProgramUnlessAnAppImageNamesItself) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // One object serves all the blocks below, so APPIMAGE has to be read at each call and not once
  // at creation.
  const std::unique_ptr<IPlatformDirs> dirs = CreatePlatformDirs();
  {
    ScopedEnv appimage("APPIMAGE", nullptr);
    EXPECT_EQ(dirs->GetCurrentExecutable(true), self);
    EXPECT_EQ(dirs->GetExecutablePath(), self);
  }
  {
    ScopedEnv appimage("APPIMAGE", "");  // empty counts as unset
    EXPECT_EQ(dirs->GetCurrentExecutable(true), self);
  }
  {
    ScopedEnv appimage("APPIMAGE", "/opt/app/bin/setup");
    EXPECT_EQ(dirs->GetCurrentExecutable(true), "/opt/app/bin/setup");
    // The flag decides whether APPIMAGE counts: true takes its value, false gives the running
    // program regardless. GetExecutablePath and GetInstalledAppPath follow APPIMAGE.
    EXPECT_EQ(dirs->GetCurrentExecutable(false), self);
    EXPECT_EQ(dirs->GetExecutablePath(), "/opt/app/bin/setup");
    EXPECT_EQ(dirs->GetInstalledAppPath(), "/opt/app/bin");
  }
}

TEST(PlatformDirsTest, TheInstalledAppPathIsTheExecutablesFolderByThePathRules) {
  // All separators before the last name are dropped, except that a path directly below the root
  // keeps one. A bare name has an empty folder, not ".".
  const struct {
    const char* executable;
    const char* folder;
  } cases[] = {
      {"/opt/app/bin/setup", "/opt/app/bin"},
      {"/opt/app/bin//setup", "/opt/app/bin"},
      {"/setup", "/"},
      {"//setup", "/"},
      {"setup", ""},
      {"app/setup", "app"},
  };
  const std::unique_ptr<IPlatformDirs> dirs = CreatePlatformDirs();
  for (const auto& c : cases) {
    // APPIMAGE is the way to feed in paths at which no program is running.
    ScopedEnv appimage("APPIMAGE", c.executable);
    EXPECT_EQ(dirs->GetInstalledAppPath(), c.folder) << c.executable;
  }
}

}  // namespace
}  // namespace quor::appcore
