// The size, space and path checks: sizes from nginx, space on real file systems that the test
// mounts (tmpfs of a chosen size, ext4 in a loop file with blocks kept for the superuser), with
// coreutils' `stat -f` as the oracle of the figures the kernel reports.
#include "installer/stages/checks.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "core/text/tests/support/mounted.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/tests/failure_language.h"
#include "installer/stages/tests/run_test_support.h"
#include "installer/stages/tests/stages_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

namespace fs = std::filesystem;
using testing_support::Mounted;

constexpr std::uint64_t kMiB = 1024 * 1024;

// What `stat -f` says of the file system of a path: (available bytes, free bytes).
std::pair<std::uint64_t, std::uint64_t> StatFs(const std::string& path) {
  std::string output;
  EXPECT_EQ(RunTool({"stat", "-f", "-c", "%a %f %S", path}, &output), 0) << output;
  std::istringstream in(output);
  std::uint64_t available = 0, free = 0, block = 0;
  in >> available >> free >> block;
  return {available * block, free * block};
}

// Applications whose packages of type "full" need `total` bytes together (each size is a
// signed 32-bit value, so a large total takes several packages), and one "simple" package
// that must not count.
std::vector<AppSettings> Needing(std::uint64_t total) {
  std::vector<InstallPackage> packages;
  constexpr std::uint64_t kLargest = 0x7fffffff;
  do {
    InstallPackage package = Package(L"full", PackageType::kSh, L"/p.sh");
    const std::uint64_t size = std::min(total, kLargest);
    package.Size = static_cast<std::int32_t>(size);
    packages.push_back(package);
    total -= size;
  } while (total > 0);
  InstallPackage other = Package(L"simple", PackageType::kSh, L"/s.sh");
  other.Size = 0x7fffffff;
  packages.push_back(other);
  std::vector<AppSettings> apps;
  // Every package in an application of its own but the first two: every application counts.
  apps.push_back(App(L"A", {packages.begin(), packages.begin() + 1}));
  apps.push_back(App(L"B", {packages.begin() + 1, packages.end()}));
  return apps;
}

ErrorInfo Untouched() { return ErrorInfo{ErrorTypes::StageException, "before", "app", {"x"}}; }

class ChecksTest : public StagesTest {
 protected:
  // Check::Path with the given applications' configuration.
  bool CheckPath(const std::string& location, std::vector<AppSettings> apps,
                 const std::string& downloadFolder, ErrorInfo& error) {
    const ParseConfig config = Config(std::move(apps));
    return Check::Path(location, L"full", error, downloadFolder, config);
  }
  std::vector<std::wstring> Required() { return Log().Matching(L"Required: "); }
};

TEST_F(ChecksTest, MissingMegabytesRoundToTheNearestEvenWhole) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"},
      {1, "0"},
      {kMiB / 2, "0"},  // a tie goes to the even number
      {kMiB / 2 + 1, "1"},
      {kMiB, "1"},
      {3 * kMiB / 2, "2"},  // 1572864 bytes
      {5 * kMiB / 2, "2"},
      {7 * kMiB / 2, "4"},
      {4096 * kMiB, "4096"},
      {std::uint64_t{1} << 40, "1048576"},
      // Single precision: 2^24 + 1 MiB is not representable and reads as 2^24.
      {((std::uint64_t{1} << 24) + 1) * kMiB, "16777216"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Check::MissingMegabytes(bytes), text) << bytes;
  }
}

TEST_F(ChecksTest, RequirementCountsTheTypeOverEveryApplication) {
  InstallPackage a = Package(L"full", PackageType::kSh, L"/a.sh");
  a.Size = 850000000;
  InstallPackage b = Package(L"full", PackageType::kDeb, L"/b.deb", true);
  b.Size = 80000001;
  InstallPackage c = Package(L"simple", PackageType::kSh, L"/c.sh");
  c.Size = 5;
  const std::vector<AppSettings> apps{App(L"A", {a, c}), App(L"B", {b})};
  EXPECT_EQ(Check::SpaceRequirement(apps, L"full"), 930000001u);
  EXPECT_EQ(Check::SpaceRequirement(apps, L"simple"), 5u);
  EXPECT_EQ(Check::SpaceRequirement(apps, L"other"), 0u);
  // Above 4 GiB the sum is kept whole.
  EXPECT_EQ(Check::SpaceRequirement(Needing(5 * 1024 * kMiB), L"full"), 5 * 1024 * kMiB);

  std::uint64_t missing = 0;
  EXPECT_TRUE(Check::DiskSpace(apps, L"full", dir.Path(), missing, true));
  EXPECT_TRUE(Check::DiskSpace(apps, L"full", dir.Path(), missing, false));
  EXPECT_EQ(missing, 0u);
  // Halved by integer division for downloading.
  EXPECT_EQ(Required(), (std::vector<std::wstring>{
                            L"DEBUG <Check::DiskSpace> Required: 930000001 bytes (install)",
                            L"DEBUG <Check::DiskSpace> Required: 465000000 bytes (download)"}))
      << Dump();
}

TEST_F(ChecksTest, DiskSpaceOnAMissingPathFailsWithoutAnAmount) {
  std::uint64_t missing = 7;
  EXPECT_FALSE(Check::DiskSpace(Needing(1), L"full", dir.Path() + "/none", missing, true));
  EXPECT_EQ(missing, 7u);
  EXPECT_EQ(Log().Matching(L"<Check::DiskSpace>"),
            (std::vector<std::wstring>{L"DEBUG <Check::DiskSpace> InstallLocation: not found"}));
}

TEST_F(ChecksTest, ShortagesOnATmpfsGiveTheMissingMegabytes) {
  Mounted fs("tmpfs", "tmpfs", "size=4m,mode=0700");
  SKIP_UNLESS_MOUNTED(fs);
  const std::uint64_t available = StatFs(fs.Point()).first;
  ASSERT_GT(available, 0u);
  struct Case {
    std::uint64_t requirement;
    bool enough;
    std::string megabytes;
  };
  const Case cases[] = {
      {available, true, ""},  // exactly the free space is enough
      {available - 1, true, ""},
      {available + 1, false, "0"},
      {available + 3 * kMiB / 2, false, "2"},
      // 4 GiB short: kept in 32 bits this would read as no shortage at all.
      {available + 4096 * kMiB, false, "4096"},
      {available + 5 * 1024 * kMiB + 1, false, "5120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requirement);
    std::uint64_t missing = 0;
    EXPECT_EQ(Check::DiskSpace(Needing(c.requirement), L"full", fs.Point(), missing, true),
              c.enough);
    EXPECT_EQ(missing, c.enough ? 0 : c.requirement - available);

    // The download folder lies where there is room (dir, on /tmp) unless the requirement is
    // large; the install check fails first anyway.
    ErrorInfo error = Untouched();
    EXPECT_EQ(CheckPath(fs.Point(), Needing(c.requirement), dir.Path(), error), c.enough);
    if (c.enough) {
      EXPECT_EQ(error.type, ErrorTypes::StageException);
      EXPECT_EQ(error.text, "before");
    } else {
      EXPECT_EQ(error.type, ErrorTypes::NotEnoughSpace);
      EXPECT_NE(error.text.find("not enough free space to install in"), std::string::npos)
          << error.text;
      EXPECT_EQ(error.application, "");
      EXPECT_EQ(error.arguments, (std::vector<std::string>{"/", c.megabytes}));
    }
  }
  EXPECT_TRUE(
      Log().Has(L"DEBUG <Check::DiskSpace> Free space: " + std::to_wstring(available) + L" bytes"))
      << Dump();
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::DiskSpace> Missing: 1 bytes")) << Dump();
}

TEST_F(ChecksTest, SpaceKeptForTheSuperuserDoesNotCount) {
  TempDir images;
  const std::string image = images.Path() + "/ext4.img";
  ASSERT_EQ(RunTool({"truncate", "-s", "64M", image}), 0);
  std::string output;
  const int made = RunTool({"mkfs.ext4", "-q", "-F", "-m", "5", image}, &output);
  if (made == -1 || made == 127) GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
  ASSERT_EQ(made, 0) << output;
  Mounted fs("ext4", image, "loop");
  SKIP_UNLESS_MOUNTED(fs);

  const auto [available, free] = StatFs(fs.Point());
  // 5 % of the blocks are kept for the superuser: free says more than available.
  ASSERT_GT(free, available + 2 * kMiB);
  // Enough by the free figure, short by 2 MiB by the available one.
  const std::uint64_t requirement = available + 2 * kMiB;
  ErrorInfo error;
  EXPECT_FALSE(CheckPath(fs.Point() + "/new/dir", Needing(requirement), dir.Path(), error));
  EXPECT_EQ(error.type, ErrorTypes::NotEnoughSpace);
  EXPECT_EQ(error.arguments, (std::vector<std::string>{"/", "2"}));
  EXPECT_TRUE(
      Log().Has(L"DEBUG <Check::DiskSpace> Missing: " + std::to_wstring(2 * kMiB) + L" bytes"))
      << Dump();
}

TEST_F(ChecksTest, ALocationIsCheckedOnItsNearestExistingFolder) {
  // The mount stands for /opt: of "/opt/new/dir" only "/opt" exists.
  Mounted fs("tmpfs", "tmpfs", "size=1m,mode=0700");
  SKIP_UNLESS_MOUNTED(fs);
  const std::string opt = fs.Point();
  WriteFile(opt + "/file", "abc");
  const std::uint64_t available = StatFs(opt).first;

  const std::string locations[] = {opt + "/new/dir", opt, opt + "/"};
  for (const std::string& location : locations) {
    SCOPED_TRACE(location);
    ErrorInfo error;
    EXPECT_FALSE(CheckPath(location, Needing(available + 3 * kMiB / 2), dir.Path(), error));
    EXPECT_EQ(error.type, ErrorTypes::NotEnoughSpace);
    EXPECT_EQ(error.arguments, (std::vector<std::string>{"/", "2"}));
    // Only the space of the mount is short, and the space at dir is not.
    EXPECT_TRUE(CheckPath(location, Needing(available), dir.Path(), error));
  }
  // Each missing level says why, in each of the two checks: "new/dir" and "new" are missing.
  EXPECT_EQ(Log().Count(L"ERROR <(anonymous namespace)::IsExists> Is exists error No such file "
                        L"or directory"),
            4u)
      << Dump();
  EXPECT_EQ(Log().Count(L"<(anonymous namespace)::IsDir>"), 0u) << Dump();
}

TEST_F(ChecksTest, NoExistingFolderOnTheWayUpIsDriveUnavailable) {
  // The empty path is named as empty, not as a path with nothing between two blanks.
  const std::pair<std::string, std::string> cases[] = {
      {"", "the install path is empty"},
      {"no-such-folder-9f3/a/b",
       "the install path no-such-folder-9f3/a/b leads to no existing folder"}};
  for (const auto& [location, text] : cases) {
    SCOPED_TRACE(location);
    ErrorInfo error = Untouched();
    EXPECT_FALSE(CheckPath(location, Needing(1), dir.Path(), error));
    EXPECT_EQ(error.type, ErrorTypes::DriveUnavailable);
    EXPECT_EQ(error.text, text);
    EXPECT_EQ(error.application, "");
    EXPECT_TRUE(error.arguments.empty());
  }
  EXPECT_TRUE(Required().empty());
}

// A path that is there must be a folder (or a link to one), and so must the nearest thing that is
// there above a path that is not: a file, a FIFO, a device, a link to nothing or a loop of links
// would be handed to the package to install into or below. Refused by its kind, or with the
// system's reason after a colon, without opening it, before any space is asked for.
TEST_F(ChecksTest, AnInstallPathThatIsThereAndNoFolderIsRefusedWithItsKind) {
  const std::string base = dir.Path();
  WriteFile(base + "/file", "abc");
  ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0600), 0);
  fs::create_directory(base + "/folder");
  fs::create_symlink(base + "/missing", base + "/dangling");
  fs::create_symlink(base + "/folder", base + "/to-folder");
  fs::create_symlink("/dev/zero", base + "/to-zero");
  fs::create_symlink(base + "/loopb", base + "/loopa");
  fs::create_symlink(base + "/loopa", base + "/loopb");
  const std::string path = "the install path " + base;
  const std::pair<std::string, std::string> refused[] = {
      {base + "/file", path + "/file is not a folder (a regular file)"},
      {base + "/fifo", path + "/fifo is not a folder (a FIFO)"},
      {base + "/to-zero", path + "/to-zero is not a folder (a character device)"},
      {"/dev/null", "the install path /dev/null is not a folder (a character device)"},
      {base + "/dangling", path + "/dangling is a symbolic link to nothing"},
      {base + "/loopa", path + "/loopa is not usable: too many levels of symbolic links"},
      {base + "/file/sub",
       path + "/file/sub lies below " + base + "/file, which is not a folder (a regular file)"},
      {base + "/file/a/b",
       path + "/file/a/b lies below " + base + "/file, which is not a folder (a regular file)"},
      {base + "/fifo/sub",
       path + "/fifo/sub lies below " + base + "/fifo, which is not a folder (a FIFO)"},
      {base + "/to-zero/sub", path + "/to-zero/sub lies below " + base +
                                  "/to-zero, which is not a folder (a character device)"},
      {base + "/loopa/sub", path + "/loopa/sub lies below " + base +
                                "/loopa, which is not usable: too many levels of symbolic links"},
  };
  for (const auto& [location, text] : refused) {
    SCOPED_TRACE(location);
    ErrorInfo error = Untouched();
    EXPECT_FALSE(CheckPath(location, Needing(1), dir.Path(), error));
    EXPECT_EQ(error.type, ErrorTypes::DriveUnavailable);
    EXPECT_EQ(error.text, text);
    EXPECT_TRUE(error.arguments.empty());
  }
  EXPECT_TRUE(Required().empty()) << "refused before any space is asked for";
  for (const std::string& location :
       {base + "/folder", base + "/to-folder", base + "/new", base + "/to-folder/new/sub"}) {
    SCOPED_TRACE(location);
    ErrorInfo error;
    EXPECT_TRUE(CheckPath(location, Needing(1), dir.Path(), error)) << error.text;
  }
}

// A Russian run words each refusal of the install path in Russian, the path as it is.
TEST_F(ChecksTest, ARussianRunRefusesTheInstallPathInRussian) {
  const std::string base = dir.Path();
  WriteFile(base + "/file", "abc");
  ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0600), 0);
  fs::create_symlink(base + "/missing", base + "/dangling");
  fs::create_symlink(base + "/loopb", base + "/loopa");
  fs::create_symlink(base + "/loopa", base + "/loopb");
  const std::string path = "путь установки " + base;
  const std::string longPath = base + "/" + std::string(300, 'L');
  const std::pair<std::string, std::string> refused[] = {
      {base + "/fifo", path + "/fifo — не папка (именованный канал)"},
      {base + "/dangling", path + "/dangling — символическая ссылка в никуда"},
      {base + "/loopa", path + "/loopa — непригоден: "},
      {base + "/file/sub",
       path + "/file/sub лежит внутри " + base + "/file, а это не папка (обычный файл)"},
      {base + "/a;b", path + "/a;b содержит один из символов ;*?\"<>|"},
      {longPath, "путь установки длиннее 200 символов: " + longPath.substr(0, 40) + "..."},
  };
  ScopedFailureLanguage russian(L"ru");
  for (const auto& [location, text] : refused) {
    SCOPED_TRACE(location);
    ErrorInfo error = Untouched();
    EXPECT_FALSE(CheckPath(location, Needing(1), dir.Path(), error));
    EXPECT_EQ(error.text.rfind(text, 0), 0u) << error.text;
  }
}

TEST_F(ChecksTest, ShortOnlyWhereDownloadsGoIsType9) {
  Mounted install("tmpfs", "tmpfs", "size=64m,mode=0700");
  SKIP_UNLESS_MOUNTED(install);
  Mounted downloads("tmpfs", "tmpfs", "size=1m,mode=0700");
  SKIP_UNLESS_MOUNTED(downloads);
  const std::uint64_t available = StatFs(downloads.Point()).first;
  // Downloading needs half of the requirement: 1.5 MiB more than the download disk has.
  const std::uint64_t requirement = 2 * (available + 3 * kMiB / 2);
  ErrorInfo error;
  EXPECT_FALSE(
      CheckPath(install.Point(), Needing(requirement), downloads.Point() + "/.tmp/sub", error));
  EXPECT_EQ(error.type, ErrorTypes::NotEnoughSpaceForDownload);
  EXPECT_NE(error.text.find("not enough free space to download into"), std::string::npos)
      << error.text;
  EXPECT_EQ(error.arguments, (std::vector<std::string>{"/", "2"}));
  // Installing was checked first.
  EXPECT_EQ(Required(), (std::vector<std::wstring>{
                            L"DEBUG <Check::DiskSpace> Required: " + std::to_wstring(requirement) +
                                L" bytes (install)",
                            L"DEBUG <Check::DiskSpace> Required: " +
                                std::to_wstring(requirement / 2) + L" bytes (download)"}))
      << Dump();
  // The same download folder with enough room: the home folder's disk is never asked.
  EXPECT_TRUE(CheckPath(install.Point(), Needing(2 * available), downloads.Point(), error));
}

TEST_F(ChecksTest, ADownloadFolderWithoutAnyExistingFolderIsType9WithNothingMissing) {
  ErrorInfo error;
  EXPECT_FALSE(CheckPath(dir.Path(), Needing(2), "", error));
  EXPECT_EQ(error.type, ErrorTypes::NotEnoughSpaceForDownload);
  EXPECT_EQ(error.arguments, (std::vector<std::string>{"/", "0"}));
}

class DownloadSizeTest : public ChecksTest {
 protected:
  void SetUp() override {
    ChecksTest::SetUp();
    context.DownloadManager.timeouts = manager.timeouts;
  }
  PipelineContext context;
};

TEST_F(DownloadSizeTest, SizesComeFromTheServerInOrderAndStopAtTheFirstMissing) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
  nginx.Publish("app/a.sh", MakeBytes(1000, 1));
  nginx.Publish("app/c.deb", MakeBytes(70000, 2));
  const std::wstring base = Wide(nginx.Base());

  DownloadList list{{L"/earlier", 5}};
  EXPECT_TRUE(Check::DownloadSize(context, base, {L"/app/a.sh", L"/app/c.deb"}, list));
  EXPECT_EQ(list, (DownloadList{{L"/earlier", 5}, {L"/app/a.sh", 1000}, {L"/app/c.deb", 70000}}));
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::DownloadSize> Total Content length: 71000")) << Dump();

  // The second of three is missing: its 404 page has a length, which is never taken for a size;
  // it is asked as often as a download's GET would be, and the third is not asked.
  list.clear();
  EXPECT_FALSE(
      Check::DownloadSize(context, base, {L"/app/a.sh", L"/app/b.sh", L"/app/c.deb"}, list));
  EXPECT_EQ(list, (DownloadList{{L"/app/a.sh", 1000}}));
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::DownloadSize> Total Content length: 1000")) << Dump();
  EXPECT_EQ(LogCount(nginx, "HEAD /app/b.sh 404", 3), 3u);  // DownloadManager::kAttempts
  EXPECT_EQ(LogCount(nginx, "HEAD /app/c.deb ", 1), 1u);  // the first call's only

  list.clear();
  EXPECT_FALSE(Check::DownloadSize(context, base, {L"/app/b.sh"}, list));
  EXPECT_TRUE(list.empty());
}

TEST_F(DownloadSizeTest, NoPathsIsASuccessOfNothing) {
  DownloadList list;
  EXPECT_TRUE(Check::DownloadSize(context, L"https://127.0.0.1:1", {}, list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Log().Matching(L"<Check::DownloadSize>"),
            (std::vector<std::wstring>{L"DEBUG <Check::DownloadSize> Total Content length: 0"}));
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
