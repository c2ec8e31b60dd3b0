// The elevated copy's own files: its failure line, its private folder and the logs it hands to
// the desktop user at its end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/deploy/elevated_copy.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "core/text/encoding.h"

namespace quor::appcore::elevation {
namespace {

using remotehelper::test_support::ReadFile;
using remotehelper::test_support::TempFolder;
using remotehelper::test_support::WriteFile;

// The desktop user the logs are handed to.
constexpr uid_t kDesktopUser = 65534;

// The copy's failure line carries its exit code and its text; anything else is no failure line.
TEST(FailedStartLineTest, CarriesTheExitCodeAndTheTextAndNothingElseCounts) {
  using Failure = std::optional<std::pair<int, std::string>>;
  // Only digits count as the code, so a sign or a letter yields no failure line. The ten digits of
  // 1234567890 would fit a 32-bit int and are still refused. The text keeps its blanks, doubled
  // and trailing ones too, and is empty when the line stops after the code.
  const std::vector<std::pair<std::string, Failure>> cases = {
      {"failed 2 Unable to parse options: x", Failure({2, "Unable to parse options: x"})},
      {"failed 1 two  blanks ", Failure({1, "two  blanks "})},
      {"failed 2", Failure({2, ""})},
      {"failed x 2", std::nullopt},
      {"failed -2 text", std::nullopt},
      {"failed 1234567890 text", std::nullopt},
      {"started", std::nullopt},
      {"failed", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(ParseFailedStartLine(line), expected) << line;
  }
}

TEST(ElevatedFilesTest, ThePrivateFolderIsFreshOwnAndClosedWhateverTheUmask) {
  const TempFolder parent;
  // With nothing masked, the 0700 checked below has to come from MakePrivateFolder itself. The
  // umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  const mode_t previous = ::umask(0);
  std::wstring error;
  const std::optional<std::string> first =
      MakePrivateFolder(parent.Path(), "kavro-elevated-", error);
  const std::optional<std::string> second =
      MakePrivateFolder(parent.Path(), "kavro-elevated-", error);
  ::umask(previous);
  ASSERT_TRUE(first && second) << ToUtf8(error);
  // The same parent and prefix give two names, so a second run never shares the first one's
  // folder.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->rfind(parent.Path() + "/kavro-elevated-", 0), 0u);
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(first->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  // The mask 07777 covers the setuid, setgid and sticky bits as well, so the mode must be exactly
  // 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  EXPECT_FALSE(MakePrivateFolder(parent.Path() + "/missing", "x-", error));
  EXPECT_NE(error.find(L"Cannot make a private folder"), std::wstring::npos);
}

class HandLogsBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u)
        << "giving files to another user needs root, and the tests run as root";
    WriteFile(source_ / "logs/20261213/2026-12-13_web-events.log", "start-up\n");
    WriteFile(source_ / "Tool/logs/20261213/2026-12-13_Installer-errors.log", "errors\n");
    WriteFile(source_ / "Tool/package.rpm", "not a log");
    // The name ends in .log like a real log's, so only its being a link can keep it from being
    // copied.
    ASSERT_EQ(::symlink("/etc/passwd", (source_ / "logs/passwd.log").c_str()), 0);
    ASSERT_EQ(::mkdir(Target().c_str(), 0700), 0);
    // The folder is made by root and must change owner, since HandLogsBack refuses one that is not
    // the user's.
    ASSERT_EQ(::chown(Target().c_str(), kDesktopUser, kDesktopUser), 0);
  }
  std::string Target() const { return target_ / "user-logs"; }

  TempFolder source_;
  TempFolder target_;
};

TEST_F(HandLogsBackTest, LogsBecomeTheUsersNewFilesAndNothingElseIsCopied) {
  std::string error;
  // The result counts the logs handed over. Subfolders are dropped and the prefix goes before the
  // bare name: Tool/logs/20261213/2026-12-13_Installer-errors.log arrives as
  // elevated-7_2026-12-13_Installer-errors.log.
  EXPECT_EQ(
      HandLogsBack(source_.Path(), Target(), kDesktopUser, kDesktopUser, "elevated-7_", error), 2u)
      << error;
  EXPECT_EQ(error, "");
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"elevated-7_2026-12-13_web-events.log", "start-up\n"},
           {"elevated-7_2026-12-13_Installer-errors.log", "errors\n"}}) {
    const std::string path = Target() + "/" + name;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kDesktopUser);
    EXPECT_EQ(st.st_gid, kDesktopUser);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(path), text);
  }
  EXPECT_NE(::access((Target() + "/elevated-7_passwd.log").c_str(), F_OK), 0);
  EXPECT_NE(::access((Target() + "/elevated-7_package.rpm").c_str(), F_OK), 0);
}

TEST_F(HandLogsBackTest, ANameTakenOrPlantedIsNeitherOverwrittenNorFollowed) {
  const std::string victim = target_ / "victim";
  WriteFile(victim, "victim\n", 0600);
  const std::string planted = Target() + "/elevated-7_2026-12-13_web-events.log";
  // Both names the logs would get are now taken, one by a link and one by a file, hence the count
  // of 0 below.
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  WriteFile(Target() + "/elevated-7_2026-12-13_Installer-errors.log", "older\n");
  std::string error;
  EXPECT_EQ(
      HandLogsBack(source_.Path(), Target(), kDesktopUser, kDesktopUser, "elevated-7_", error), 0u);
  EXPECT_NE(error.find("cannot create elevated-7_"), std::string::npos) << error;
  // Had the link been followed, root's write would have put "start-up" here.
  EXPECT_EQ(ReadFile(victim), "victim\n");
  EXPECT_EQ(ReadFile(Target() + "/elevated-7_2026-12-13_Installer-errors.log"), "older\n");
}

TEST_F(HandLogsBackTest, AFolderThatIsNotTheUsersOrALinkToOneGetsNothing) {
  const std::string root_owned = target_ / "root-owned";
  ASSERT_EQ(::mkdir(root_owned.c_str(), 0755), 0);
  const std::string link = target_ / "link";
  ASSERT_EQ(::symlink(Target().c_str(), link.c_str()), 0);
  // The link leads to a folder that would be accepted by its own path, so its refusal is due to
  // the link alone.
  for (const std::string& to : {root_owned, link, std::string(target_ / "missing")}) {
    std::string error;
    EXPECT_EQ(HandLogsBack(source_.Path(), to, kDesktopUser, kDesktopUser, "e_", error), 0u) << to;
    EXPECT_FALSE(error.empty()) << to;
  }
  EXPECT_TRUE(std::filesystem::is_empty(root_owned));
  EXPECT_TRUE(std::filesystem::is_empty(Target()));
}

}  // namespace
}  // namespace quor::appcore::elevation
