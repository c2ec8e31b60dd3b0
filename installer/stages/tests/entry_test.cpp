// Application entries: the primary package chosen for the run's package manager, the download
// paths and their version branch, the local package paths (online, offline, and apart for two
// applications), the install type, the error report and the entries a run makes.
#include "installer/stages/entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/text/exception.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/tests/run_test_support.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"

namespace quor::shared::setup::web {
namespace {

namespace fs = std::filesystem;
using testing::App;
using testing::Config;
using testing::Package;

// Drives Entry and CreateEntries against a fixture and checks the choices, paths and log lines
// they produce. A test builds a ParseConfig, constructs an Entry from the fixture's context, one
// application and the whole config, may set an install type, then calls Init with a
// PipelineContext and reads the results back. The options, the log and the stored versions are
// shared between the cases of a loop, so loops set or clear what they use before each case, and
// some tests reset it at the end.
class EntryTest : public testing::RunTest {
 protected:
  // The primary application's temporary folder for this run.
  std::string Tmp(const ParseConfig& config) {
    // Built from the primary application's settings and the log path option, whichever application
    // an entry belongs to. The result is dereferenced unchecked, so a config must have a primary
    // application and a folder must be obtainable.
    return *Helper::AppTmpDirectory(config.PrimaryAppSettings(),
                                    Helper::WorkDirectory(f.options.log_path.value));
  }
};

TEST_F(EntryTest, ThePrimaryPackageSuitsThePackageManagerAndTheOptionalOnesFollow) {
  // The shell package is the only one not marked optional (the last argument). With kDeb and type
  // simple it becomes primary, app.deb follows as the matching optional package, app.rpm drops out
  // by package type and full.deb by install type.
  const std::vector<InstallPackage> mixed = {
      Package(L"simple", PackageType::kSh, L"/l/app.sh"),
      Package(L"simple", PackageType::kRpm, L"/l/app.rpm", true),
      Package(L"simple", PackageType::kDeb, L"/l/app.deb", true),
      Package(L"full", PackageType::kDeb, L"/l/full.deb", true),
  };
  // Two required packages with the rpm first, so that "first in the list" and "preferred by the
  // manager" give different answers: app.rpm without a manager, app.deb with kDeb.
  const std::vector<InstallPackage> native = {
      Package(L"simple", PackageType::kRpm, L"/l/app.rpm"),
      Package(L"simple", PackageType::kDeb, L"/l/app.deb"),
      Package(L"simple", PackageType::kDeb, L"/l/extra.deb", true),
  };
  struct Case {
    const char* name;
    std::vector<InstallPackage> packages;
    // No value and an unsuitable value differ: without a manager optional packages are not
    // filtered, while with kRaw none of them is kept, although both leave the preferred type
    // empty.
    std::optional<PacketManagerType> manager;
    std::wstring type;  // set before Init; empty: the default type
    // Also gives the expected result of Init, which is true only for None.
    ErrorTypes code;
    std::wstring primaryUrl;  // empty when none was selected
    // Order matters: the primary package's url comes first, then the optional ones in the order of
    // the package list.
    std::vector<std::wstring> urls;
    std::optional<PackageType> preferred;
  };
  // The failing rows fix the limits of the choice. A required rpm is not used on a deb system, an
  // optional package is never promoted to primary even when it is the only one of its type, and a
  // package that is found but has an empty url gives InstallError instead of NoPackage.
  const Case cases[] = {
      {"sh on a deb system",
       mixed,
       PacketManagerType::kDeb,
       L"",
       ErrorTypes::None,
       L"/l/app.sh",
       {L"/upd-A/master/l/app.sh", L"/upd-A/master/l/app.deb"},
       PackageType::kDeb},
      {"sh on an rpm system",
       mixed,
       PacketManagerType::kRpm,
       L"",
       ErrorTypes::None,
       L"/l/app.sh",
       {L"/upd-A/master/l/app.sh", L"/upd-A/master/l/app.rpm"},
       PackageType::kRpm},
      {"no package manager: every optional package",
       mixed,
       std::nullopt,
       L"",
       ErrorTypes::None,
       L"/l/app.sh",
       {L"/upd-A/master/l/app.sh", L"/upd-A/master/l/app.rpm", L"/upd-A/master/l/app.deb"},
       std::nullopt},
      {"an unknown package manager prefers nothing",
       mixed,
       PacketManagerType::kRaw,
       L"",
       ErrorTypes::None,
       L"/l/app.sh",
       {L"/upd-A/master/l/app.sh"},
       std::nullopt},
      {"the preferred type over the first",
       native,
       PacketManagerType::kDeb,
       L"",
       ErrorTypes::None,
       L"/l/app.deb",
       {L"/upd-A/master/l/app.deb", L"/upd-A/master/l/extra.deb"},
       PackageType::kDeb},
      {"no package manager: the first package",
       native,
       std::nullopt,
       L"",
       ErrorTypes::None,
       L"/l/app.rpm",
       {L"/upd-A/master/l/app.rpm", L"/upd-A/master/l/extra.deb"},
       std::nullopt},
      {"only an rpm package on a deb system",
       {native[0]},
       PacketManagerType::kDeb,
       L"",
       ErrorTypes::NoPackage,
       L"",
       {},
       PackageType::kDeb},
      {"only native packages, unknown manager",
       native,
       PacketManagerType::kMsi,
       L"",
       ErrorTypes::NoPackage,
       L"",
       {},
       std::nullopt},
      {"only an optional package of the type",
       mixed,
       PacketManagerType::kDeb,
       L"full",
       ErrorTypes::NoPackage,
       L"",
       {},
       PackageType::kDeb},
      {"no package of the type",
       mixed,
       std::nullopt,
       L"absent",
       ErrorTypes::NoPackage,
       L"",
       {},
       std::nullopt},
      {"empty url",
       {Package(L"simple", PackageType::kSh, L"")},
       PacketManagerType::kDeb,
       L"",
       ErrorTypes::InstallError,
       L"",
       {},
       PackageType::kDeb},
      {"a type given",
       {Package(L"full", PackageType::kSh, L"/l/full.sh")},
       std::nullopt,
       L"full",
       ErrorTypes::None,
       L"/l/full.sh",
       {L"/upd-A/master/l/full.sh"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a line logged by an earlier case could satisfy the checks below.
    Log().Clear();
    const ParseConfig config = Config({App(L"A", c.packages)});
    PipelineContext context;
    context.PackageManager = c.manager;
    Entry entry(f.context, config.Apps[0], config);
    // Must come before Init, which picks the primary package among those of the install type.
    if (!c.type.empty()) entry.SetInstallType(c.type);
    EXPECT_EQ(entry.Init(context), c.code == ErrorTypes::None);
    EXPECT_EQ(entry.ResultCode(), c.code);
    EXPECT_EQ(entry.InstallType(), c.type.empty() ? L"simple" : c.type);
    EXPECT_EQ(entry.PreferredPackageType(), c.preferred);
    EXPECT_EQ(entry.PrimaryPackage().Url, c.primaryUrl);
    EXPECT_EQ(entry.UpdateUrls(), c.urls);
    // The local path is filled exactly when a primary package was chosen.
    EXPECT_EQ(entry.InstallerPath().empty(), c.primaryUrl.empty());
    const std::wstring type = c.type.empty() ? L"simple" : c.type;
    // A missing package is logged at DEBUG as a skipped install, an empty url at ERROR as a failed
    // one.
    if (c.code == ErrorTypes::NoPackage) {
      EXPECT_TRUE(
          Log().Has(L"DEBUG <(anonymous namespace)::PrimaryPackage> Primary package for "
                    L"configuration " +
                    type + L" is missing, will be skip install"));
    } else if (c.code == ErrorTypes::InstallError) {
      EXPECT_TRUE(
          Log().Has(L"ERROR <(anonymous namespace)::PrimaryPackage> Primary package for "
                    L"configuration simple contains invalid url ! Installation failed"));
    } else {
      // The log carries the package type as its enum number, so reordering PackageType's values
      // changes the line.
      const int kind = static_cast<int>(entry.PrimaryPackage().PackageType);
      EXPECT_TRUE(Log().Has(
          L"INFO <(anonymous namespace)::PrimaryPackage> Primary package for "
          L"configuration[" +
          type + L"] - { url: " + c.primaryUrl + L", type: " + std::to_wstring(kind) + L" }"));
      EXPECT_TRUE(
          Log().Has(L"DEBUG <(anonymous namespace)::UpdateUrls> Primary package download "
                    L"url: " +
                    c.urls[0]));
      // One line for each url after the primary: three urls give two lines.
      EXPECT_EQ(
          Log().Count(L"<(anonymous namespace)::UpdateUrls> Optional package download link: "),
          c.urls.size() - 1);
      EXPECT_TRUE(Log().Has(L"DEBUG <Entry::ApplyPrimaryPackage> UpdateUrls qty: " +
                            std::to_wstring(c.urls.size())));
    }
    // Filled with stale values so that a field GetErrorInfo left untouched would show up. Text and
    // arguments must come back empty even after a failure.
    ErrorInfo info{ErrorTypes::SetupFailed, "old", "old", {"old"}};
    entry.GetErrorInfo(info);
    EXPECT_EQ(info.type, c.code);
    EXPECT_EQ(info.text, "");
    EXPECT_EQ(info.application, "A");
    EXPECT_TRUE(info.arguments.empty());
  }
}

TEST_F(EntryTest, DownloadPathsTakeTheRequestedVersionThenTheStoredOneThenMaster) {
  struct Case {
    const char* name;
    std::optional<std::wstring> requested;
    // Put into Storage under the key last-version-A, that is, by application name.
    std::optional<std::wstring> stored;
    std::wstring branch;
  };
  const Case cases[] = {
      {"nothing known", std::nullopt, std::nullopt, L"master"},
      {"stored", std::nullopt, L"2.0.0.1", L"2.0.0.1"},
      {"requested over stored", L"3.1.0.0", L"2.0.0.1", L"3.1.0.0"},
      {"an empty request counts as none", L"", L"2.0.0.1", L"2.0.0.1"},
  };
  // The optional package is there to show that it gets the same branch as the primary one.
  const ParseConfig config =
      Config({App(L"A", {Package(L"simple", PackageType::kSh, L"/l/a.sh"),
                         Package(L"simple", PackageType::kDeb, L"/l/a.deb", true)})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.options.update_version.value.reset();
    if (c.requested) f.options.update_version.value = OptionMap{{L"A", *c.requested}};
    // Erased before the optional assignment, otherwise a version from the previous case or an
    // earlier test would stand in for "not stored".
    Storage::Instance().values.erase(L"last-version-A");
    if (c.stored) Storage::Instance().values[L"last-version-A"] = *c.stored;
    // No package manager is set, which keeps the optional deb in the list of urls.
    PipelineContext context;
    Entry entry(f.context, config.Apps[0], config);
    ASSERT_TRUE(entry.Init(context));
    EXPECT_EQ(entry.UpdateUrls(), (std::vector<std::wstring>{L"/upd-A/" + c.branch + L"/l/a.sh",
                                                             L"/upd-A/" + c.branch + L"/l/a.deb"}));
  }
  // Storage is reached through a shared instance, so a version left behind could move a later
  // test's paths off master.
  Storage::Instance().values.erase(L"last-version-A");
  f.options.update_version.value.reset();
}

TEST_F(EntryTest, PackagesLiveInTheApplicationsOwnFolderOrInTheOfflineArchive) {
  // Two applications whose package files have the same name.
  const ParseConfig config =
      Config({App(L"A", {Package(L"simple", PackageType::kSh, L"/a/setup.sh")}),
              App(L"B", {Package(L"simple", PackageType::kSh, L"/b/setup.sh")})});
  PipelineContext context;
  Entry first(f.context, config.Apps[0], config);
  Entry second(f.context, config.Apps[1], config);
  ASSERT_TRUE(first.Init(context));
  ASSERT_TRUE(second.Init(context));
  const std::string tmp = Tmp(config);
  EXPECT_EQ(first.TmpDirectory(), tmp);
  EXPECT_EQ(second.TmpDirectory(), tmp) << "the primary application's folder serves every entry";
  // Only the last part of /a/setup.sh is kept. The folder named by the application keeps the two
  // setup.sh files from overwriting each other.
  EXPECT_EQ(first.InstallerPath(), tmp + "/A/setup.sh");
  EXPECT_EQ(second.InstallerPath(), tmp + "/B/setup.sh");
  // Init creates the folders as well as naming them.
  EXPECT_TRUE(fs::is_directory(tmp + "/A"));
  EXPECT_TRUE(fs::is_directory(tmp + "/B"));
  // Widens the path byte by byte, which matches the log only while the temporary path is plain
  // ASCII.
  EXPECT_TRUE(Log().Has(L"DEBUG <Entry::ApplyPrimaryPackage> InstallerPath: " +
                        std::wstring(tmp.begin(), tmp.end()) + L"/A/setup.sh"));

  // An offline run takes the package from the archive, but downloads name the version branch.
  context.OfflineArchiveDir = "/srv/archive";
  // The same entry is initialised a second time, so Init has to replace the path left by the
  // online run.
  ASSERT_TRUE(first.Init(context));
  // The archive folder is followed by the same path as the download url: update name, branch, then
  // the package's own url.
  EXPECT_EQ(first.InstallerPath(), "/srv/archive/upd-A/master/a/setup.sh");
  EXPECT_EQ(first.UpdateUrls(), std::vector<std::wstring>{L"/upd-A/master/a/setup.sh"});
  AppSettings unnamed = config.Apps[1];
  // With an empty update name that segment disappears altogether, leaving /master/b/setup.sh under
  // the archive.
  unnamed.UpdateUrlName.clear();
  Entry third(f.context, unnamed, config);
  ASSERT_TRUE(third.Init(context));
  EXPECT_EQ(third.InstallerPath(), "/srv/archive/master/b/setup.sh");

  // A package path that climbs out of the archive is refused.
  for (const wchar_t* url : {L"/../../etc/x.sh", L"/a/../../../x.sh"}) {
    const ParseConfig escaping = Config({App(L"E", {Package(L"simple", PackageType::kSh, url)})});
    Entry entry(f.context, escaping.Apps[0], escaping);
    // The refusal does not fail Init. It shows as an empty installer path and one log line.
    ASSERT_TRUE(entry.Init(context));
    EXPECT_EQ(entry.InstallerPath(), "") << std::string(url, url + std::wcslen(url));
    EXPECT_EQ(Log().Count(L"Package path leaves the offline archive: "), 1u);
    // Keeps the count at one for the next url.
    Log().Clear();
  }
}

TEST_F(EntryTest, NothingIsMadeThroughAWorkFolderThatIsALink) {
  const ParseConfig config = Config({App(L"A", {Package(L"simple", PackageType::kSh, L"/a.sh")})});
  const fs::path target = fs::path(dir.Path()) / "elsewhere";
  fs::create_directories(target);
  // Placed before the entry is constructed, so that both the constructor and Init meet the link.
  fs::create_symlink(target, fs::path(dir.Path()) / ".tmp");
  PipelineContext context;
  Entry entry(f.context, config.Apps[0], config);
  // Init still succeeds; what counts is that no application folder appears behind the link.
  EXPECT_TRUE(entry.Init(context));
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(EntryTest, APackageFolderIsNamedByTheApplicationOrByItsDigest) {
  // Longer than the 255 bytes that common Linux file systems allow for one name.
  const std::wstring longName(300, L'x');
  struct Case {
    std::wstring name;
    bool digest;
  };
  // A digest replaces names that cannot be a single folder: empty, ".", "..", too long, or holding
  // a slash or a NUL. Three dots, spaces and Cyrillic letters are valid and stay readable. The
  // explicit length 3 keeps the NUL inside the string, which would otherwise end at "a".
  const Case cases[] = {
      {L"App", false},  {L"Кавро", false}, {L"", true},     {L".", true},
      {L"..", true},    {L"a/b", true},    {L"/", true},    {std::wstring(L"a\0b", 3), true},
      {longName, true}, {L"...", false},   {L"a b", false},
  };
  for (const Case& c : cases) {
    const std::string folder = PackageFolderName(c.name);
    SCOPED_TRACE(folder);
    if (c.digest) {
      // The digest form is 32 lowercase hexadecimal digits, so it contains no separator or dot.
      EXPECT_EQ(folder.size(), 32u);
      EXPECT_EQ(folder.find_first_not_of("0123456789abcdef"), std::string::npos);
    } else {
      EXPECT_EQ(folder, Helper::ToNarrowPath(c.name));
    }
  }
  // Replaced names must still be told apart, and the same name must give the same folder on each
  // call.
  EXPECT_NE(PackageFolderName(L"."), PackageFolderName(L".."));
  EXPECT_EQ(PackageFolderName(L""), PackageFolderName(L""));
}

TEST_F(EntryTest, TheInstallTypeGivenByOptionWinsAndTheLocationIsKept) {
  const ParseConfig config = Config({App(L"A", {Package(L"simple", PackageType::kSh, L"/a.sh")})});
  Entry entry(f.context, config.Apps[0], config);
  EXPECT_TRUE(entry.SetInstallType(L"full"));
  EXPECT_EQ(entry.InstallType(), L"full");
  // The option maps application names to types, so a value for B leaves A's argument in force.
  f.options.update_type.value = OptionMap{{L"B", L"other"}};
  EXPECT_TRUE(entry.SetInstallType(L"full"));
  EXPECT_EQ(entry.InstallType(), L"full") << "an entry for another application";
  f.options.update_type.value = OptionMap{{L"A", L"simple"}};
  Log().Clear();
  // Returns true even though the option overrides the argument.
  EXPECT_TRUE(entry.SetInstallType(L"full"));
  EXPECT_EQ(entry.InstallType(), L"simple");
  // Compares the whole list, so number and order count too. The requested type is logged as full
  // before the result shows simple.
  EXPECT_EQ(
      Log().Matching(L"<Entry::SetInstallType>"),
      (std::vector<std::wstring>{L"DEBUG <Entry::SetInstallType> SetInstallType: Product A",
                                 L"DEBUG <Entry::SetInstallType> SetInstallType. type: full",
                                 L"DEBUG <Entry::SetInstallType> Result Install type: simple"}));

  EXPECT_TRUE(entry.SetInstallLocation(L"/opt/a"));
  EXPECT_EQ(entry.InstallLocation(), L"/opt/a");
  EXPECT_TRUE(Log().Has(L"INFO <Entry::SetInstallLocation> SetInstallLocation /opt/a for A"));
}

TEST_F(EntryTest, WithoutAPrimaryApplicationOrATemporaryFolderNoEntryIsMade) {
  ParseConfig config = Config({App(L"A", {Package(L"simple", PackageType::kSh, L"/a.sh")})});
  // The temporary folder is derived from the primary application, so the constructor itself throws
  // and Init is never reached.
  config.PrimaryIndex.reset();
  EXPECT_THROW(Entry(f.context, config.Apps[0], config), Exception);
}

TEST_F(EntryTest, EveryApplicationThatIsNotBlockedGetsAnInitialisedEntry) {
  const ParseConfig config = Config({App(L"A", {Package(L"simple", PackageType::kSh, L"/a.sh")}),
                                     App(L"B", {Package(L"simple", PackageType::kSh, L"/b.sh")}),
                                     App(L"", {Package(L"simple", PackageType::kSh, L"/c.sh")})});
  struct Case {
    const char* name;
    // No value means the option was not given, as opposed to a list that names something.
    std::optional<OptionList> blocked;
    std::vector<std::wstring> made;
  };
  // Names are compared exactly: "a" does not block A, and an empty string blocks the application
  // with the empty name. The order of the list does not matter, and the entries made keep the
  // config's order.
  const Case cases[] = {
      {"no option", std::nullopt, {L"A", L"B", L""}},
      {"one", OptionList{L"B"}, {L"A", L""}},
      {"all", OptionList{L"B", L"", L"A"}, {}},
      {"the empty name", OptionList{L""}, {L"A", L"B"}},
      {"names differing in case", OptionList{L"a", L"b"}, {L"A", L"B", L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    f.options.install_block.value = c.blocked;
    PipelineContext context;
    const std::vector<std::unique_ptr<IEntry>> entries = CreateEntries(f.context, context, config);
    std::vector<std::wstring> made;
    // Expected lines are built from the entries returned, so the comparison below also proves that
    // a blocked application logs nothing here.
    std::vector<std::wstring> lines;
    for (const auto& entry : entries) {
      made.push_back(entry->InternalName());
      lines.push_back(L"DEBUG <web::CreateEntries> Add Entry name: " + entry->ProductName());
      // The cast relies on CreateEntries making Entry objects behind IEntry. The default type is
      // read to show that Init has already run.
      EXPECT_EQ(static_cast<Entry&>(*entry).InstallType(), L"simple") << "initialised";
    }
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(Log().Matching(L"<web::CreateEntries>"), lines);
  }
  f.options.install_block.value.reset();
}

}  // namespace
}  // namespace quor::shared::setup::web
