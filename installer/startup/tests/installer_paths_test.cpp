// The installer's directories: an application's folder under a base (as a table of bases), the
// home, work and log bases with HOME changed only in child processes, directories made private
// without following links, and the installed application's names.
#include "installer/startup/installer_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/log/tests/log_test_support.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/encoding.h"
#include "installer/startup/tests/helper_test_support.h"

namespace quor::shared::setup::web {
namespace {

using log::testing::RunInChild;
using testing::ModeOf;
using testing::Shell;
using testing::TempDir;
using testing::WriteBytes;

AppSettings App(const std::wstring& manufacturer, const std::wstring& product) {
  AppSettings app;
  app.Manufacturer = manufacturer;
  app.ProductName = product;
  return app;
}

TEST(AppDirectoryTest, BasesAndTheirFolders) {
  struct Case {
    std::string base;
    std::optional<std::string> log;
    std::optional<std::string> tmp;
  };
  const Case cases[] = {
      {"/home/u", "/home/u/.Acme/Tool", "/home/u/Acme/Tool"},
      {"/home/u/Acme", "/home/u/Acme/Tool", "/home/u/Acme/Tool"},
      {"/opt/Acme/Tool", "/opt/Acme/Tool", "/opt/Acme/Tool"},
      {"/opt/x/Tool", "/opt/x/.Acme/Tool", "/opt/x/Acme/Tool"},
      {"/opt/Acme/x", "/opt/Acme/Tool", "/opt/Acme/Tool"},
      {"/home/u/.Acme", "/home/u/.Acme/.Acme/Tool", "/home/u/.Acme/Acme/Tool"},
      {"/home/u/.tmp", "/home/u/.tmp/.Acme/Tool", "/home/u/.tmp/Acme/Tool"},
      {"/C/Program Files/Acme/Tool", "/C/Program Files/Acme/Tool", "/C/Program Files/Acme/Tool"},
      {"/C/Program Files/Tool", "/C/Program Files/.Acme/Tool", "/C/Program Files/Acme/Tool"},
      {"/opt/acme", "/opt/acme/.Acme/Tool", "/opt/acme/Acme/Tool"},  // names are case-sensitive
      {"/opt/Acme/tool", "/opt/Acme/Tool", "/opt/Acme/Tool"},
      {"logs", "logs/.Acme/Tool", "logs/Acme/Tool"},
      {"Tool", ".Acme/Tool", "Acme/Tool"},
      {"/", "/.Acme/Tool", "/Acme/Tool"},
      {"", std::nullopt, std::nullopt},
  };
  const AppSettings app = App(L"Acme", L"Tool");
  for (const Case& c : cases) {
    EXPECT_EQ(Helper::AppDirectory(app, c.base, true), c.log) << c.base;
    EXPECT_EQ(Helper::AppDirectory(app, c.base, false), c.tmp) << c.base;
    EXPECT_EQ(Helper::AppLogDirectory(app, c.base), c.log) << c.base;
    EXPECT_EQ(Helper::AppTmpDirectory(app, c.base), c.tmp) << c.base;
  }
}

TEST(AppDirectoryTest, NamesOutsideAsciiAndEqualNames) {
  const AppSettings app = App(L"Рога и копыта", L"Учёт");
  EXPECT_EQ(Helper::AppLogDirectory(app, "/home/u"), "/home/u/.Рога и копыта/Учёт");
  EXPECT_EQ(Helper::AppTmpDirectory(app, "/home/u/Рога и копыта"), "/home/u/Рога и копыта/Учёт");
  EXPECT_EQ(Helper::AppTmpDirectory(app, "/opt/Рога и копыта/Учёт"), "/opt/Рога и копыта/Учёт");
  // The manufacturer test comes first when both names are the same.
  const AppSettings same = App(L"Same", L"Same");
  EXPECT_EQ(Helper::AppTmpDirectory(same, "/opt/Same"), "/opt/Same/Same");
  // A base component that is not UTF-8 matches no name.
  EXPECT_EQ(Helper::AppTmpDirectory(app, "/opt/\xFF"), "/opt/\xFF/Рога и копыта/Учёт");
}

class HomeTest : public appcore::testing::LogCaptureTest {};

const std::wstring kHomeUnset = L"ERROR <Helper::HomePath> Environment variable HOME is not set";
const std::wstring kHomeEmpty = L"ERROR <Helper::HomePath> Environment variable HOME is empty";
const std::wstring kHomeMissing = L"ERROR <Helper::HomePath> The folder that HOME names is not there: ";

// The home folder the user database gives this process's user, as getent reads it.
std::string AccountHome() {
  return Shell("getent passwd " + std::to_string(::geteuid()) + " | cut -d: -f6");
}

TEST_F(HomeTest, HomeWorkAndLogBasesFollowHome) {
  const std::string account = AccountHome();
  ASSERT_FALSE(account.empty()) << "getent names no home folder for this user";
  struct Case {
    const char* home;  // null: unset
    std::string homePath;
    std::string work;
    const std::wstring* logged;
  };
  char pattern[] = "/tmp/quor-home-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  for (const char* folder : {"/u", "/юзер", "/caf\xE9-\xFF\xFE"}) {
    ASSERT_EQ(::mkdir((base + folder).c_str(), 0700), 0) << folder;
  }
  const std::string u = base + "/u";
  const std::string user = base + "/юзер";
  const std::string bytes = base + "/caf\xE9-\xFF\xFE";
  const std::string missing = base + "/missing/home";
  const std::string slashed = u + "/";
  const Case cases[] = {
      {u.c_str(), u, u + "/.tmp", nullptr},
      {slashed.c_str(), slashed, u + "/.tmp", nullptr},
      {user.c_str(), user, user + "/.tmp", nullptr},
      // Paths are bytes: a HOME that is no UTF-8 is the folder it names.
      {bytes.c_str(), bytes, bytes + "/.tmp", nullptr},
      // Never /tmp or the working folder: the account's own home folder.
      {"", account, account + "/.tmp", &kHomeEmpty},
      {nullptr, account, account + "/.tmp", &kHomeUnset},
      // A HOME that is not there is never made: the account's home folder stands in.
      {missing.c_str(), account, account + "/.tmp", &kHomeMissing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunInChild([&] {
                if (c.home) {
                  ::setenv("HOME", c.home, 1);
                } else {
                  ::unsetenv("HOME");
                }
                CHILD_CHECK(Helper::HomePath() == c.homePath);
                CHILD_CHECK(Log().Count(kHomeUnset) == (c.logged == &kHomeUnset ? 1u : 0u));
                CHILD_CHECK(Log().Count(kHomeEmpty) == (c.logged == &kHomeEmpty ? 1u : 0u));
                CHILD_CHECK(Log().Count(kHomeMissing + FromUtf8(missing)) ==
                            (c.logged == &kHomeMissing ? 1u : 0u));
                CHILD_CHECK(Log().Count(L"INFO <Helper::HomePath> Home folder of the user's "
                                        L"account: " +
                                        FromUtf8(c.homePath)) == (c.logged ? 1u : 0u));
                CHILD_CHECK(Helper::LogBaseDirectory(std::nullopt) == c.homePath);
                CHILD_CHECK(Helper::WorkDirectory(std::nullopt) == c.work);
                // An empty log_path is no log_path.
                CHILD_CHECK(Helper::LogBaseDirectory(L"") == c.homePath);
                CHILD_CHECK(Helper::WorkDirectory(L"") == c.work);
                // A log_path replaces the home directory for both.
                CHILD_CHECK(Helper::LogBaseDirectory(L"/var/log/q") == "/var/log/q");
                CHILD_CHECK(Helper::WorkDirectory(L"/var/log/q") == "/var/log/q/.tmp");
              }),
              0)
        << (c.home ? c.home : "(unset)");
  }
  EXPECT_FALSE(boost::filesystem::exists(base + "/missing"));
  boost::system::error_code ignored;
  boost::filesystem::remove_all(base, ignored);
}

// A user the database does not know has no home folder at all: no base, so no work directory
// either, rather than one in the working folder. Only root can become such a user.
TEST_F(HomeTest, AnAccountWithoutAHomeGivesNoBase) {
  ASSERT_EQ(::geteuid(), 0u)
      << "only root can run as a user the database does not know, and the tests run as root";
  const uid_t stranger = 2147480001;
  ASSERT_TRUE(Shell("getent passwd " + std::to_string(stranger)).empty());
  EXPECT_EQ(RunInChild([&] {
              ::unsetenv("HOME");
              CHILD_CHECK(::setresuid(stranger, stranger, stranger) == 0);
              CHILD_CHECK(Helper::HomePath().empty());
              CHILD_CHECK(
                  Log().Has(L"ERROR <Helper::HomePath> The user's account names no home "
                            L"folder it can write to"));
              CHILD_CHECK(Helper::WorkDirectory(std::nullopt).empty());
              CHILD_CHECK(Helper::LogBaseDirectory(std::nullopt).empty());
            }),
            0);
}

TEST(WorkDirectoryTest, LogPathIsJoinedWithDotTmp) {
  struct Case {
    std::wstring logPath;
    std::string work;
    std::string base;
  };
  const Case cases[] = {
      {L"/var/log/q", "/var/log/q/.tmp", "/var/log/q"},
      {L"/var/log/q/", "/var/log/q/.tmp", "/var/log/q/"},
      {L"/журнал", "/журнал/.tmp", "/журнал"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Helper::WorkDirectory(c.logPath), c.work);
    EXPECT_EQ(Helper::LogBaseDirectory(c.logPath), c.base);
  }
}

TEST(WorkDirectoryTest, RelativeLogPathIsTakenFromTheWorkingDirectory) {
  const std::string cwd = boost::filesystem::current_path().string();
  EXPECT_EQ(Helper::LogBaseDirectory(L"relative"), cwd + "/relative");
  EXPECT_EQ(Helper::WorkDirectory(L"relative"), cwd + "/relative/.tmp");
  EXPECT_EQ(Helper::WorkDirectory(L"./a/../b"), cwd + "/./a/../b/.tmp");
}

// The two makers of a folder share every rule: one in a user's place, under the held commit point,
// and one of the installer's own folders.
struct Maker {
  const char* name;
  bool (*ensure)(const std::string& path, std::error_code& error);
};
const Maker kMakers[] = {
    {"EnsureDirectory",
     [](const std::string& path, std::error_code& error) {
       return Helper::EnsureDirectory(path, error, CommitPoint());
     }},
    {"EnsureOwnDirectory", &Helper::EnsureOwnDirectory},
};

TEST(EnsureDirectoryTest, MakesMissingLevelsPrivate) {
  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    TempDir dir;
    std::error_code error;
    const std::string deep = dir / "a/b/c";
    ASSERT_TRUE(maker.ensure(deep, error)) << error.message();
    EXPECT_FALSE(error);
    for (const char* level : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(dir / level), 0700) << level;
    // Present already: true, and its mode is left alone.
    ::chmod((dir / "a").c_str(), 0755);
    EXPECT_TRUE(maker.ensure(dir / "a", error));
    EXPECT_EQ(ModeOf(dir / "a"), 0755);
    // Trailing and doubled slashes.
    EXPECT_TRUE(maker.ensure(dir / "x//y/", error)) << error.message();
    EXPECT_EQ(ModeOf(dir / "x/y"), 0700);
    EXPECT_TRUE(maker.ensure("/", error));
  }
}

TEST(EnsureDirectoryTest, LinksAndFilesAreNotTakenForTheDirectory) {
  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    WriteBytes(dir / "file", "x");
    struct Case {
      std::string path;
      int error;
    };
    const Case cases[] = {
        {dir / "link", ELOOP},   {dir / "link/", ELOOP},      {dir / "dangling", ELOOP},
        {dir / "file", ENOTDIR}, {dir / "file/sub", ENOTDIR}, {"", ENOENT},
    };
    for (const Case& c : cases) {
      std::error_code error;
      EXPECT_FALSE(maker.ensure(c.path, error)) << c.path;
      EXPECT_EQ(error.value(), c.error) << c.path;
    }
    EXPECT_EQ(ModeOf(dir / "real"), 0755);
    EXPECT_EQ(ModeOf(dir / "nowhere"), -1);  // the dangling link's target was not made
    // A link on the way to the directory is a system's own arrangement and is followed.
    std::error_code error;
    EXPECT_TRUE(maker.ensure(dir / "link/inner", error)) << error.message();
    EXPECT_EQ(ModeOf(dir / "real/inner"), 0700);
  }
}

TEST(EnsureDirectoryTest, ReportsTheSystemsError) {
  for (const Maker& maker : kMakers) {
    std::error_code error;
    EXPECT_FALSE(maker.ensure("/proc/quor_no_such_level/x", error)) << maker.name;
    EXPECT_TRUE(error) << maker.name;
  }
}

// A folder in a user's place is made only under the held commit point: a call without one does
// not compile, and one refused because another thread holds the run's end makes nothing.
template <class... Arguments>
concept MakesAFolder = requires(Arguments... arguments) {
  Helper::EnsureDirectory(arguments...);
};
static_assert(MakesAFolder<const std::string&, std::error_code&, const CommitPoint&>);
static_assert(!MakesAFolder<const std::string&, std::error_code&>);

TEST(EnsureDirectoryTest, ARefusedCommitPointMakesNothing) {
  TempDir dir;
  testing_support::InChild([&] {
    std::thread([] { EXPECT_TRUE(ClaimExit()); }).join();
    const CommitPoint refused(CommitPoint::NoWait{});
    ASSERT_TRUE(refused.Refused());
    std::error_code error;
    EXPECT_FALSE(Helper::EnsureDirectory(dir / "a/b", error, refused));
    EXPECT_EQ(error.value(), ECANCELED);
  });
  EXPECT_EQ(ModeOf(dir / "a"), -1);
}

TEST(InstalledAppNamesTest, FixedTexts) {
  EXPECT_EQ(ProductWord(), "Kavro");
  EXPECT_EQ(ProductWordLower(), "kavro");
  EXPECT_EQ(InstalledAppName(), L"Kavro");
  EXPECT_EQ(InstalledAppFolderName(true), L"Kavro");
  EXPECT_EQ(InstalledAppFolderName(false), L"Kavro");
  EXPECT_EQ(UsrSharePrefix(), L"/usr/share/");
  EXPECT_EQ(InstalledAppDataDirectory(), L"/usr/share/Kavro/Kavro");
}

TEST(NarrowPathTest, Utf8BothWaysAndRefusalOfWhatCannotBeAName) {
  EXPECT_EQ(Helper::ToNarrowPath(L"/опт/x"), "/опт/x");
  EXPECT_EQ(Helper::FromNarrowPath("/опт/x"), L"/опт/x");
  EXPECT_THROW(Helper::ToNarrowPath(L"/\xD800"), EncodeException);
  EXPECT_THROW(Helper::ToNarrowPath(L"/\xDC7F"), EncodeException);
}

// Paths are bytes: whatever a path holds, UTF-8 or not, comes back byte for byte, and is shown
// with U+FFFD for each byte that is not UTF-8.
TEST(NarrowPathTest, EveryByteOfAPathComesBackAndIsShownWithReplacementCharacters) {
  const std::vector<std::string> paths = {
      "/srv/logs-\xFF\xFE",                 // bytes no UTF-8 text holds
      "/home/caf\xE9",                      // Latin-1 "é"
      "/x/\xC3",                            // a sequence cut short
      "/x/\xED\xA0\x80",                    // an encoded surrogate
      "/x/\xC0\xAF",                        // an overlong "/"
      "/x/\xE9t\xC3\xA9/\xF0\x9F\x98\x80",  // mixed with valid UTF-8
      "/\x01\x7F\x80\xBF\xF8",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(::testing::PrintToString(path));
    const std::wstring wide = Helper::FromNarrowPath(path);
    EXPECT_EQ(Helper::ToNarrowPath(wide), path);
    EXPECT_EQ(ToUtf8(PathForDisplay(wide)), ToUtf8(Helper::DisplayPath(path)));
  }
  EXPECT_EQ(Helper::DisplayPath("/srv/logs-\xFF\xFE"), L"/srv/logs-\uFFFD\uFFFD");
  EXPECT_EQ(PathForDisplay(Helper::FromNarrowPath("/home/caf\xE9")), L"/home/caf\uFFFD");
  // Every single byte value, alone and after valid text.
  for (int byte = 1; byte < 256; ++byte) {
    const std::string path = "/d\xC3\xA9/" + std::string(1, static_cast<char>(byte));
    EXPECT_EQ(Helper::ToNarrowPath(Helper::FromNarrowPath(path)), path) << byte;
  }
}

}  // namespace
}  // namespace quor::shared::setup::web
