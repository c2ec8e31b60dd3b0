// Permissions opened for reading by all, and four-part versions read from and printed as text.
#include "appcore/deploy/permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appcore/deploy/application_version.h"
#include "appcore/deploy/root_check.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/tests/child_test_support.h"

namespace quor::appcore {
namespace {

using remotehelper::test_support::ModeOf;
using remotehelper::test_support::TempFolder;
using remotehelper::test_support::WriteFile;

class PermissionsTest : public testing::LogCaptureTest {
 protected:
  // Builds the full expected log line. The reasons passed in are the system's English error texts,
  // so the comparisons depend on the language of those messages.
  std::wstring ErrorLine(const std::string& path, const wchar_t* reason) {
    return L"ERROR <PermissionsPosix::SetAllPermissions> Set permissions to " + FromUtf8(path) +
           L" error " + reason;
  }
  TempFolder folder_;
};

TEST_F(PermissionsTest, EverybodyMayReadAndOnlyTheOwnerMayWrite) {
  // A folder ends at 0755. A file ends at 0755 if its owner could execute it and at 0644
  // otherwise: 0100 gives 0755, but 0010 and 0001 give 0644. The sticky bit of 01777 and the
  // setuid bit of 04755 are dropped.
  const struct {
    mode_t before;
    bool folder;
    mode_t after;
  } cases[] = {
      {0700, true, 0755},  {0777, true, 0755},  {01777, true, 0755}, {0000, true, 0755},
      {0600, false, 0644}, {0666, false, 0644}, {0700, false, 0755}, {0777, false, 0755},
      {0100, false, 0755}, {0010, false, 0644}, {0001, false, 0644}, {04755, false, 0755},
      {0000, false, 0644},
  };
  const std::unique_ptr<IPermissions> permissions = CreatePermissions();
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = folder_ / ("entry" + std::to_string(n++));
    if (c.folder) {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    } else {
      WriteFile(path, "data");
    }
    // The mode is set after creation because the umask can take bits from a creation mode, and
    // because a file at 0000 could not be filled by an ordinary user.
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    EXPECT_TRUE(permissions->SetAllPermissions(path)) << path;
    EXPECT_EQ(ModeOf(path), c.after) << std::oct << c.before << (c.folder ? " folder" : " file");
  }
  EXPECT_TRUE(Log().Texts().empty());
}

TEST_F(PermissionsTest, ALinkIsRefusedAndItsTargetKeepsItsMode) {
  const std::string target = folder_ / "target";
  WriteFile(target, "data", 0600);
  const std::string link = folder_ / "link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = folder_ / "dangling";
  ASSERT_EQ(::symlink((folder_ / "missing").c_str(), dangling.c_str()), 0);

  PermissionsPosix permissions;
  EXPECT_FALSE(permissions.SetAllPermissions(link));
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_FALSE(permissions.SetAllPermissions(dangling));
  // The dangling link gives the same reason as the working one, not "No such file or directory":
  // the link itself is refused before its target matters.
  EXPECT_EQ(Log().Texts(),
            (std::vector<std::wstring>{ErrorLine(link, L"Too many levels of symbolic links"),
                                       ErrorLine(dangling, L"Too many levels of symbolic links")}));

  // A link on the way to the path is the path's own business: only the last step is checked.
  const std::string linked_folder = folder_ / "linked";
  // This link leads back to the test's folder, so "linked/target" names the same regular file as
  // before, and its mode now goes from 0600 to 0644.
  ASSERT_EQ(::symlink(folder_.Path().c_str(), linked_folder.c_str()), 0);
  EXPECT_TRUE(permissions.SetAllPermissions(linked_folder + "/target"));
  EXPECT_EQ(ModeOf(target), 0644u);
}

TEST_F(PermissionsTest, AMissingPathOrAnotherUsersFileGivesTheSystemsReason) {
  PermissionsPosix permissions;
  const std::string missing = folder_ / "missing";
  EXPECT_FALSE(permissions.SetAllPermissions(missing));
  EXPECT_TRUE(Log().Has(ErrorLine(missing, L"No such file or directory")));

  const std::string others = folder_ / "others";
  WriteFile(others, "data", 0600);
  ::chmod(folder_.Path().c_str(), 0755);
  if (!IsRoot()) return;  // a root-owned file is what "another user's" means here
  // The folder was opened to 0755 so that the child can reach the file. The failure then comes
  // from the file's owner, "Operation not permitted", and not from a folder it may not enter.
  testing_support::InUnprivilegedChild([&] {
    EXPECT_FALSE(PermissionsPosix().SetAllPermissions(others));
    EXPECT_TRUE(Log().Has(ErrorLine(others, L"Operation not permitted")));
  });
  EXPECT_EQ(ModeOf(others), 0600u);
}

TEST(ApplicationVersionTest, ReadsUpToTheFirstMismatchAndPrintsAllFourParts) {
  // Reading stops at the first part that is not a number, and the rest stay 0: in "26.5100.x.1"
  // the final 1 is never reached, and "1..2" keeps just the 1. A leading blank is skipped, a fifth
  // part is ignored, and the last row holds the largest 64-bit value.
  const struct {
    const char* text;
    ApplicationVersion version;
    const wchar_t* printed;
  } cases[] = {
      {"26.5100.73", {{26, 5100, 73, 0}}, L"26.5100.73.0"},
      {"26.5100.73.0", {{26, 5100, 73, 0}}, L"26.5100.73.0"},
      {"1.2.3.4.5", {{1, 2, 3, 4}}, L"1.2.3.4"},
      {"26.5100.x.1", {{26, 5100, 0, 0}}, L"26.5100.0.0"},
      {"26.5100.", {{26, 5100, 0, 0}}, L"26.5100.0.0"},
      {"1..2", {{1, 0, 0, 0}}, L"1.0.0.0"},
      {"v1.2", {{0, 0, 0, 0}}, L"0.0.0.0"},
      {"", {{0, 0, 0, 0}}, L"0.0.0.0"},
      {" 7.8", {{7, 8, 0, 0}}, L"7.8.0.0"},
      {"3-beta", {{3, 0, 0, 0}}, L"3.0.0.0"},
      {"18446744073709551615.1", {{18446744073709551615u, 1, 0, 0}}, L"18446744073709551615.1.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseVersion4(c.text), c.version) << c.text;
    EXPECT_EQ(ApplicationVersionToText(ParseVersion4(c.text)), c.printed) << c.text;
  }
  // A null text is accepted and reads like an empty one, as four zeros.
  EXPECT_EQ(ParseVersion4(nullptr), ApplicationVersion{});
  EXPECT_EQ(ApplicationVersionToText(ApplicationVersion{}), L"0.0.0.0");
}

}  // namespace
}  // namespace quor::appcore
