// One "AppSettings" entry read into AppSettings: key rules, package filtering by platform, package
// keys, kinds and flags, and the search by install type.
#include "installer/startup/app_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/text/exception.h"
#include "core/text/uuid.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web {
namespace {

// Tests compare this with the whole log text, so the level and the function name in angle brackets
// are part of what must match. It is the line expected when the package list was read to its end
// and nothing was kept, an empty list included. A container of the wrong kind ends the entry
// earlier, with a DEBUG line instead.
const std::wstring kFilteredLine =
    L"ERROR <ParseConfig::ParseAppSettings> Packages were filtered for current Platform, "
    L"configuration is incorrect";
// In English: macos is an obsolete name, write separate packages for the supported architectures
// using macos-x86_64 and macos-arm64. The wording has to stay equal to what ParseTargetPlatform
// logs, because two tests compare the full line.
const std::wstring kMacosWarning =
    L"WARNING <(anonymous namespace)::ParseTargetPlatform> macos - является устаревшим "
    L"наименованием, пропишите отдельные пакеты под поддерживаемые архитектуры используя "
    L"macos-x86_64 и macos-arm64";

// Lets the case tables spell values as a document would. A case that means a JSON string therefore
// carries its own quotes: L"\"8443\"" is a text and L"80" is a number.
AnyValue Json(const std::wstring& text) { return AnyValue::FromString(StringView(text)); }

// The object at the end of a path of member names.
HashTable& Object(AnyValue& root, std::initializer_list<const wchar_t*> path) {
  // An empty path gives the root object itself, which the tables use for members at the top of an
  // entry. The result refers into `root`, so edits change that value in place and `root` must
  // outlive the reference.
  HashTable* object = &root.GetObject();
  for (const wchar_t* key : path) object = &object->At(StringView(key)).GetObject();
  return *object;
}

// A linux package with every required key; members of `overrides` replace or add keys, the keys
// in `drop` are removed.
AnyValue Package(const std::wstring& overrides = L"{}",
                 std::initializer_list<const wchar_t*> drop = {}) {
  // The two raw literals are joined into one JSON text. With no Id override, two packages made
  // here share the type "simple" and the id "a", so the later replaces the earlier; tests that
  // want several kept packages give distinct ids.
  AnyValue package = Json(
      LR"({"Id":"a","Type":"simple","OS":"linux","Url":"/linux/tool.sh","InstallPath":"/opt/t",)"
      LR"("Size":10,"LogSize":1})");
  HashTable& object = package.GetObject();
  // Kept in a named variable because the loop below walks a reference into it. Before C++23,
  // calling GetObject() on a temporary inside the range expression would leave that reference
  // dangling.
  const AnyValue extra = Json(overrides);
  for (const auto& [key, value] : extra.GetObject()) object.Set(std::wstring(key), AnyValue(value));
  // Dropping comes after the overrides, so a key named in both ends up absent.
  for (const wchar_t* key : drop) object.Erase(StringView(key));
  return package;
}

// A complete entry that parses without a log line when at least one package is for linux. Each
// test then damages or extends one part of it, so a failure points at that part.
AnyValue Entry(const std::vector<AnyValue>& packages = {Package()}) {
  AnyValue entry = Json(LR"({
    "Manufacturer": "Acme", "InternalName": "AcmeTool", "ExeName": "tool", "ProductName": "Tool",
    "UpdateUrlName": "tool", "Description": "d", "ServiceName": "svc", "InstallLogName": "log",
    "AppVersions": ["1.0", "1.1"],
    "DownloadSettings": {"Scheme": "https", "Domain": "update.acme.example", "Port": 8443},
    "SetupSettings": {
      "SkipOnError": {"CheckEnvironment": true, "Download": false, "Setup": true, "Analyze": false},
      "InstallTypes": {"DefaultType": "simple", "Types": []}
    }
  })");
  // The packages are added in the caller's order, which lets the tests speak of an earlier and a
  // later package. They replace the empty "Types" list of the literal above.
  MixedArray types;
  for (const AnyValue& package : packages) types.Add(AnyValue(package));
  Object(entry, {L"SetupSettings", L"InstallTypes"}).Set(L"Types", AnyValue(std::move(types)));
  return entry;
}

// `settings` is meaningful even when `kept` is false: it holds whatever was read before the entry
// ended or its packages were filtered out.
struct Parsed {
  bool kept = false;
  AppSettings settings;
};

// An exception passes straight through and the partly filled settings are lost with it. Tests that
// expect a throw call ParseAppSettings directly, with settings of their own.
Parsed Parse(const AnyValue& entry, std::optional<TargetPlatform> target = std::nullopt) {
  Parsed parsed;
  parsed.kept = ParseConfig::ParseAppSettings(entry, parsed.settings, target);
  return parsed;
}

// Returns a reference into `parsed`, so pass a named object; with a temporary the list would be
// gone after the full expression.
const std::vector<InstallPackage>& Types(const Parsed& parsed) {
  return parsed.settings.SetupSettings.InstallTypes.Types;
}

// The single kept package of an entry holding one package.
InstallPackage OnlyPackage(const AnyValue& package) {
  // No target is given, so the package must be a linux one to be kept.
  Parsed parsed = Parse(Entry({package}));
  // ASSERT_* cannot be used here, as it returns without a value and this function returns a
  // package. The checks record the failure and go on, and the empty case below yields a default
  // package so that front() is not called on an empty list.
  EXPECT_TRUE(parsed.kept);
  EXPECT_EQ(Types(parsed).size(), 1u);
  return Types(parsed).empty() ? InstallPackage{} : Types(parsed).front();
}

// Log() gathers lines for the length of a test, so loops that compare the whole log clear it
// before each case.
class AppSettingsTest : public appcore::testing::LogCaptureTest {};

TEST_F(AppSettingsTest, PlatformTextsMapExactlyAndOnlyMacosWarns) {
  const std::pair<const wchar_t*, TargetPlatform> known[] = {
      {L"win32", TargetPlatform::kWin32},
      {L"win64", TargetPlatform::kWin64},
      {L"macos-x86_64", TargetPlatform::kMacosX86_64},
      {L"macos-arm64", TargetPlatform::kMacosArm64},
      {L"macos", TargetPlatform::kMacos},
      {L"linux", TargetPlatform::kLinux},
  };
  for (const auto& [text, platform] : known) {
    Log().Clear();
    EXPECT_EQ(ParseTargetPlatform(text), platform) << text;
    // The obsolete name still maps to its own value, kMacos, at this level. Turning it into
    // kMacosX86_64 happens later, when a package is stored.
    const std::vector<std::wstring> expected =
        platform == TargetPlatform::kMacos ? std::vector<std::wstring>{kMacosWarning}
                                           : std::vector<std::wstring>{};
    EXPECT_EQ(Log().Texts(), expected) << text;
  }
  // The near misses cover letter case, the empty text, a trailing space, a hyphen where
  // "macos-x86_64" has an underscore, and a mere prefix of a known name.
  for (const wchar_t* text : {L"Linux", L"LINUX", L"", L"linux ", L"macos-x86-64", L"win"}) {
    try {
      ParseTargetPlatform(text);
      ADD_FAILURE() << "accepted " << ToUtf8(text);
    } catch (const Exception& error) {
      // The message repeats the rejected text unchanged, so for the empty text it ends right after
      // "string ".
      EXPECT_EQ(error.Details(), std::wstring(L"Unknown platform string ") + text);
    }
  }
}

TEST_F(AppSettingsTest, PackageTypeTextsCompareExactly) {
  // An unrecognised type gives kNone without an error, unlike a platform text, which throws. The
  // dot is not stripped here: ".deb" is unknown, so code that takes the kind from a file name has
  // to pass "deb".
  const std::pair<const wchar_t*, PackageType> cases[] = {
      {L"msi", PackageType::kMsi}, {L"rpm", PackageType::kRpm},   {L"deb", PackageType::kDeb},
      {L"pkg", PackageType::kPkg}, {L"dmg", PackageType::kDmg},   {L"sh", PackageType::kSh},
      {L"RPM", PackageType::kNone}, {L"", PackageType::kNone},    {L".deb", PackageType::kNone},
      {L"deb ", PackageType::kNone}, {L"none", PackageType::kNone}, {L"shell", PackageType::kNone},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(ParsePackageType(text), type) << ToUtf8(text);
}

TEST_F(AppSettingsTest, OptionalTextTakesOnlyTexts) {
  // One member for each JSON kind that matters, so that the loop below can show a wrong kind being
  // treated just like an absent key.
  const AnyValue object = Json(LR"({"t":"x","e":"","n":null,"i":5,"b":true,"a":["x"]})");
  const HashTable& table = object.GetObject();
  EXPECT_EQ(OptionalText(table, L"t"), std::optional<std::wstring>(L"x"));
  // An empty text counts as given. Callers can tell it from an absent one, which comes back as
  // nullopt.
  EXPECT_EQ(OptionalText(table, L"e"), std::optional<std::wstring>(L""));
  // "T" is not in the object, while "t" is, so the lookup is case-sensitive.
  for (const wchar_t* key : {L"n", L"i", L"b", L"a", L"absent", L"T"}) {
    EXPECT_EQ(OptionalText(table, key), std::nullopt) << ToUtf8(key);
  }
}

TEST_F(AppSettingsTest, EntryFieldsAreRead) {
  AnyValue entry = Entry();
  HashTable& object = entry.GetObject();
  object.Set(L"ChangelogDir", AnyValue(L"changes"));
  // An optional text of the wrong kind is dropped quietly and the field stays empty, as checked
  // below. The same number under a required key such as ServiceName would throw.
  object.Set(L"ChangelogDetailsUrl", AnyValue(5));
  object.Set(L"TrustedCertificate", AnyValue(L"PEM"));
  const Parsed parsed = Parse(entry);
  ASSERT_TRUE(parsed.kept);
  const AppSettings& s = parsed.settings;
  EXPECT_EQ(s.Manufacturer, L"Acme");
  EXPECT_EQ(s.InternalName, L"AcmeTool");
  EXPECT_EQ(s.ExeName, L"tool");
  EXPECT_EQ(s.ProductName, L"Tool");
  EXPECT_EQ(s.UpdateUrlName, L"tool");
  EXPECT_EQ(s.Description, L"d");
  EXPECT_EQ(s.ServiceName, L"svc");
  EXPECT_EQ(s.InstallLogName, L"log");
  EXPECT_EQ(s.ChangelogDir, L"changes");
  EXPECT_EQ(s.ChangelogDetailsUrl, L"");
  EXPECT_EQ(s.TrustedCertificate, L"PEM");
  EXPECT_EQ(s.AppVersions, (std::vector<std::wstring>{L"1.0", L"1.1"}));
  EXPECT_EQ(s.DownloadSettings.Scheme, L"https");
  EXPECT_EQ(s.DownloadSettings.Domain, L"update.acme.example");
  EXPECT_EQ(s.DownloadSettings.Port, 8443);
  EXPECT_TRUE(s.SetupSettings.SkipOnError.CheckEnvironment);
  EXPECT_FALSE(s.SetupSettings.SkipOnError.Download);
  EXPECT_TRUE(s.SetupSettings.SkipOnError.Setup);
  EXPECT_FALSE(s.SetupSettings.SkipOnError.Analyze);
  EXPECT_EQ(s.SetupSettings.InstallTypes.DefaultType, L"simple");
  EXPECT_FALSE(s.IsCenter);
  // The field is an optional, yet after parsing it holds false and is not empty when the entry has
  // no such key.
  EXPECT_EQ(s.IsHideName, std::optional<bool>(false));
  EXPECT_TRUE(Log().Texts().empty());
}

TEST_F(AppSettingsTest, EntryFlagsTakeOnlyBooleans) {
  struct Case {
    const wchar_t* json;  // members added to the entry
    bool center;
    bool hide;
  };
  // Quoted and numeric forms of true do not switch a flag on. They end in false just as a missing
  // key does.
  const Case cases[] = {
      {L"{}", false, false},
      {LR"({"__IsCenter__":true,"IsHideName":true})", true, true},
      {LR"({"__IsCenter__":"true","IsHideName":"true"})", false, false},
      {LR"({"__IsCenter__":1,"IsHideName":null})", false, false},
      {LR"({"__IsCenter__":false,"IsHideName":false})", false, false},
  };
  for (const Case& c : cases) {
    // A fresh entry per case, since the members are written into it and would otherwise carry over
    // to the next case.
    AnyValue entry = Entry();
    const AnyValue members = Json(c.json);
    for (const auto& [key, value] : members.GetObject()) {
      entry.GetObject().Set(std::wstring(key), AnyValue(value));
    }
    const Parsed parsed = Parse(entry);
    EXPECT_EQ(parsed.settings.IsCenter, c.center) << ToUtf8(c.json);
    EXPECT_EQ(parsed.settings.IsHideName, std::optional<bool>(c.hide)) << ToUtf8(c.json);
  }
}

TEST_F(AppSettingsTest, PortKeepsLowBitsOfAnIntegerAndIsZeroOtherwise) {
  struct Case {
    const wchar_t* port;  // nullptr: no key
    std::int32_t expected;
  };
  // Only an integer value is taken, and it is cut to 32 bits: 4294967376 is 2^32 + 80, so 80
  // remains. The text "8443" and the fraction form 80.0 both give 0, without a log line or an
  // exception being required here.
  const Case cases[] = {{nullptr, 0},   {L"\"8443\"", 0}, {L"80", 80},    {L"4294967376", 80},
                        {L"80.0", 0},   {L"null", 0},     {L"-1", -1}};
  for (const Case& c : cases) {
    AnyValue entry = Entry();
    HashTable& server = Object(entry, {L"DownloadSettings"});
    // The standard entry already has port 8443; without this the case with no key would read that
    // value.
    server.Erase(L"Port");
    if (c.port) server.Set(L"Port", Json(c.port));
    const Parsed parsed = Parse(entry);
    EXPECT_TRUE(parsed.kept);
    EXPECT_EQ(parsed.settings.DownloadSettings.Port, c.expected) << (c.port ? ToUtf8(c.port) : "");
  }
}

TEST_F(AppSettingsTest, MissingOrMistypedRequiredMembersThrow) {
  // For members outside the packages the two errors differ: an absent key is kKeyNotFound, a
  // present value of the wrong kind is kWrongType. Inside a package an absent required key raises
  // the wrong-type error instead.
  enum class Error { kKeyNotFound, kWrongType };
  struct Case {
    std::initializer_list<const wchar_t*> path;
    const wchar_t* key;
    const wchar_t* value;  // nullptr: the key is removed
    Error error;
  };
  // The containers themselves appear here only as absent. A container that is present but of
  // another kind does not throw; it ends the entry with a DEBUG line, which has its own test
  // below. A wrong element inside the AppVersions array does throw.
  const Case cases[] = {
      {{}, L"Manufacturer", nullptr, Error::kKeyNotFound},
      {{}, L"InstallLogName", nullptr, Error::kKeyNotFound},
      {{}, L"Manufacturer", L"null", Error::kWrongType},
      {{}, L"ServiceName", L"7", Error::kWrongType},
      {{}, L"AppVersions", nullptr, Error::kKeyNotFound},
      {{}, L"AppVersions", L"[\"1.0\", 2]", Error::kWrongType},
      {{}, L"DownloadSettings", nullptr, Error::kKeyNotFound},
      {{L"DownloadSettings"}, L"Scheme", nullptr, Error::kKeyNotFound},
      {{L"DownloadSettings"}, L"Domain", L"false", Error::kWrongType},
      {{}, L"SetupSettings", nullptr, Error::kKeyNotFound},
      {{L"SetupSettings"}, L"SkipOnError", nullptr, Error::kKeyNotFound},
      {{L"SetupSettings", L"SkipOnError"}, L"Analyze", nullptr, Error::kKeyNotFound},
      {{L"SetupSettings", L"SkipOnError"}, L"Setup", L"\"true\"", Error::kWrongType},
      {{L"SetupSettings"}, L"InstallTypes", nullptr, Error::kKeyNotFound},
      {{L"SetupSettings", L"InstallTypes"}, L"DefaultType", nullptr, Error::kKeyNotFound},
      {{L"SetupSettings", L"InstallTypes"}, L"DefaultType", L"[]", Error::kWrongType},
      {{L"SetupSettings", L"InstallTypes"}, L"Types", nullptr, Error::kKeyNotFound},
  };
  for (const Case& c : cases) {
    AnyValue entry = Entry();
    HashTable& object = Object(entry, c.path);
    object.Erase(StringView(c.key));
    if (c.value) object.Set(c.key, Json(c.value));
    // Made anew for each case because ParseAppSettings fills the object it is given, and what it
    // read before throwing stays there.
    AppSettings settings;
    const std::string label = ToUtf8(c.key) + (c.value ? " = " + ToUtf8(c.value) : " absent");
    if (c.error == Error::kKeyNotFound) {
      EXPECT_THROW(ParseConfig::ParseAppSettings(entry, settings, std::nullopt),
                   HashKeyNotFoundException)
          << label;
    } else {
      EXPECT_THROW(ParseConfig::ParseAppSettings(entry, settings, std::nullopt),
                   AnyValueWrongTypeException)
          << label;
    }
  }
}

TEST_F(AppSettingsTest, SkipOnErrorIsStoredOnlyWhenAllFourWereRead) {
  AnyValue entry = Entry();
  // Analyze is the one removed, while CheckEnvironment and Setup are true in the entry. Finding
  // both false afterwards shows that the group is written as a whole and not flag by flag.
  Object(entry, {L"SetupSettings", L"SkipOnError"}).Erase(L"Analyze");
  AppSettings settings;
  EXPECT_THROW(ParseConfig::ParseAppSettings(entry, settings, std::nullopt),
               HashKeyNotFoundException);
  EXPECT_FALSE(settings.SetupSettings.SkipOnError.CheckEnvironment);
  EXPECT_FALSE(settings.SetupSettings.SkipOnError.Setup);
  // What was read before the error stays.
  EXPECT_EQ(settings.DownloadSettings.Domain, L"update.acme.example");
  // AppVersions and DownloadSettings come before SetupSettings in the reading order, so both
  // survive the error. A caller that catches the exception must not take the settings as
  // untouched.
  EXPECT_EQ(settings.AppVersions.size(), 2u);
}

TEST_F(AppSettingsTest, ContainerOfWrongKindEndsTheEntryWithItsDebugLine) {
  struct Case {
    std::initializer_list<const wchar_t*> path;
    const wchar_t* key;
    const wchar_t* value;
    const wchar_t* line;
    // These columns record how far the reading got. The order is AppVersions, DownloadSettings,
    // SkipOnError, DefaultType, then Types, so each later row of the table has more of them
    // filled.
    std::size_t versions;
    bool download;
    bool skip;
    bool default_type;
  };
  // For example, SkipOnError given as null leaves two versions and the download settings in place,
  // while DefaultType, which is read after it, is still empty.
  const Case cases[] = {
      {{}, L"AppVersions", L"{}", L"AppVersions - failed", 0, false, false, false},
      {{}, L"DownloadSettings", L"[]", L"DownloadSettings - failed", 2, false, false, false},
      {{}, L"SetupSettings", L"\"x\"", L"SetupSettings - failed", 2, true, false, false},
      {{L"SetupSettings"}, L"SkipOnError", L"null", L"SkipOnError - failed", 2, true, false,
       false},
      {{L"SetupSettings"}, L"InstallTypes", L"[1]", L"InstallTypes - failed", 2, true, true,
       false},
      {{L"SetupSettings", L"InstallTypes"}, L"Types", L"{}", L"Types - failed", 2, true, true,
       true},
  };
  for (const Case& c : cases) {
    Log().Clear();
    AnyValue entry = Entry();
    Object(entry, c.path).Set(c.key, Json(c.value));
    const Parsed parsed = Parse(entry);
    const std::string label = ToUtf8(c.key);
    EXPECT_FALSE(parsed.kept) << label;
    // The whole log is this single line: an entry that ends this way does not also report filtered
    // packages.
    EXPECT_EQ(Log().Texts(), (std::vector<std::wstring>{
                                 std::wstring(L"DEBUG <ParseConfig::ParseAppSettings> ") + c.line}))
        << label;
    const AppSettings& s = parsed.settings;
    EXPECT_EQ(s.Manufacturer, L"Acme") << label;
    EXPECT_EQ(s.AppVersions.size(), c.versions) << label;
    EXPECT_EQ(s.DownloadSettings.Domain, c.download ? L"update.acme.example" : L"") << label;
    EXPECT_EQ(s.DownloadSettings.Port, c.download ? 8443 : 0) << label;
    EXPECT_EQ(s.SetupSettings.SkipOnError.CheckEnvironment, c.skip) << label;
    EXPECT_EQ(s.SetupSettings.InstallTypes.DefaultType, c.default_type ? L"simple" : L"") << label;
    EXPECT_TRUE(s.SetupSettings.InstallTypes.Types.empty()) << label;
  }
}

TEST_F(AppSettingsTest, EmptyListsAndNoKeptPackage) {
  // The braces pass an empty vector, which is not the same as leaving the argument out: the
  // default argument would supply one linux package.
  AnyValue entry = Entry({});
  entry.GetObject().Set(L"AppVersions", Json(L"[]"));
  const Parsed parsed = Parse(entry);
  EXPECT_FALSE(parsed.kept);
  EXPECT_TRUE(parsed.settings.AppVersions.empty());
  EXPECT_TRUE(Types(parsed).empty());
  // An empty list is reported with the same ERROR line as a list whose packages were all for other
  // platforms.
  EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{kFilteredLine});
  EXPECT_EQ(parsed.settings.SetupSettings.InstallTypes.DefaultType, L"simple");
}

TEST_F(AppSettingsTest, DefaultRunKeepsOnlyLinuxPackages) {
  // With no target given, linux is the platform kept. The ids differ so that the count of two
  // comes from the platform filter and not from packages replacing one another.
  const Parsed parsed = Parse(Entry({
      Package(LR"({"Id":"w32","OS":"win32"})"),
      Package(LR"({"Id":"l1","Url":"/linux/one.sh"})"),
      Package(LR"({"Id":"w64","OS":"win64"})"),
      Package(LR"({"Id":"x86","OS":"macos-x86_64"})"),
      Package(LR"({"Id":"arm","OS":"macos-arm64"})"),
      Package(LR"({"Id":"l2","Url":"/linux/two.deb"})"),
  }));
  ASSERT_TRUE(parsed.kept);
  ASSERT_EQ(Types(parsed).size(), 2u);
  // Document order.
  EXPECT_EQ(Types(parsed)[0].Url, L"/linux/one.sh");
  EXPECT_EQ(Types(parsed)[1].Url, L"/linux/two.deb");
  for (const InstallPackage& package : Types(parsed)) EXPECT_EQ(package.OS, TargetPlatform::kLinux);
  EXPECT_TRUE(Log().Texts().empty());
}

TEST_F(AppSettingsTest, OnlyOtherPlatformsLeaveTheRestOfTheEntryFilled) {
  const Parsed parsed = Parse(Entry({Package(LR"({"OS":"win64"})"),
                                     Package(LR"({"OS":"macos-arm64","Id":"b"})")}));
  // A false result means that no package was kept, not that the entry is blank. The checks below
  // show the other fields filled as usual.
  EXPECT_FALSE(parsed.kept);
  EXPECT_TRUE(Types(parsed).empty());
  EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{kFilteredLine});
  EXPECT_EQ(parsed.settings.InternalName, L"AcmeTool");
  EXPECT_EQ(parsed.settings.DownloadSettings.Port, 8443);
  EXPECT_TRUE(parsed.settings.SetupSettings.SkipOnError.Setup);
  EXPECT_EQ(parsed.settings.SetupSettings.InstallTypes.DefaultType, L"simple");
}

TEST_F(AppSettingsTest, OverrideSelectsItsPlatform) {
  const std::vector<AnyValue> packages = {
      Package(LR"({"Id":"l","OS":"linux"})"),
      Package(LR"({"Id":"w","OS":"win64","Url":"/w/setup.msi"})"),
      Package(LR"({"Id":"a","OS":"macos-arm64","Url":"/m/arm.pkg"})"),
  };
  // A target takes the place of linux and is not added to it: the linux package is dropped here.
  const Parsed win = Parse(Entry(packages), TargetPlatform::kWin64);
  ASSERT_EQ(Types(win).size(), 1u);
  EXPECT_EQ(Types(win)[0].Url, L"/w/setup.msi");
  EXPECT_EQ(Types(win)[0].OS, TargetPlatform::kWin64);
  const Parsed none = Parse(Entry(packages), TargetPlatform::kWin32);
  EXPECT_FALSE(none.kept);
  // The log was not cleared between the two runs, so one line in total also shows that the win64
  // run logged none.
  EXPECT_EQ(Log().Count(L"Packages were filtered"), 1u);
}

TEST_F(AppSettingsTest, ObsoleteMacosNameIsStoredAsMacosX86AndWarnsEveryTime) {
  const std::vector<AnyValue> packages = {
      Package(LR"({"Id":"m1","OS":"macos","Url":"/m/one.dmg"})"),
      Package(LR"({"Id":"m2","OS":"macos","Url":"/m/two.dmg"})"),
      Package(LR"({"Id":"x","OS":"macos-x86_64","Url":"/m/three.pkg"})"),
  };
  // The warnings appear although both packages are then dropped, because the platform text has to
  // be read before the filter can compare it. Two packages give two warnings, followed by the line
  // for an empty result.
  const Parsed dropped = Parse(Entry(packages));
  EXPECT_FALSE(dropped.kept);
  EXPECT_EQ(Log().Texts(),
            (std::vector<std::wstring>{kMacosWarning, kMacosWarning, kFilteredLine}));

  Log().Clear();
  // The two "macos" packages match this target because their platform is turned into kMacosX86_64
  // before the comparison. All three packages are kept and carry that value.
  const Parsed kept = Parse(Entry(packages), TargetPlatform::kMacosX86_64);
  ASSERT_TRUE(kept.kept);
  ASSERT_EQ(Types(kept).size(), 3u);
  for (const InstallPackage& package : Types(kept)) {
    EXPECT_EQ(package.OS, TargetPlatform::kMacosX86_64);
  }
  EXPECT_EQ(Types(kept)[0].PackageType, PackageType::kDmg);
  EXPECT_EQ(Log().Count(L"macos - является устаревшим"), 2u);

  // A target given with the obsolete name means the same packages.
  Log().Clear();
  // The target goes through the same replacement as the packages. Compared as plain kMacos, it
  // would match none of the stored values and the result would be empty.
  const Parsed obsolete_target = Parse(Entry(packages), TargetPlatform::kMacos);
  EXPECT_TRUE(obsolete_target.kept);
  EXPECT_EQ(Types(obsolete_target).size(), 3u);
  EXPECT_EQ(Log().Count(L"Packages were filtered"), 0u);
}

// Url and OS are read first, then the platform filter runs, and the remaining keys are read just
// for packages that pass it. A package for another platform may therefore lack them.
TEST_F(AppSettingsTest, OtherPlatformPackageNeedsOnlyUrlAndOs) {
  for (const wchar_t* key : {L"Type", L"InstallPath", L"Size", L"LogSize"}) {
    AnyValue foreign = Package(LR"({"OS":"win64","Id":"w"})", {key});
    const Parsed parsed = Parse(Entry({foreign, Package()}));
    EXPECT_TRUE(parsed.kept) << ToUtf8(key);
    EXPECT_EQ(Types(parsed).size(), 1u) << ToUtf8(key);

    AppSettings settings;
    // The same key missing from a linux package ends the parse. The error is the wrong-type one
    // even though the key is absent, unlike a required key at the entry's own level.
    EXPECT_THROW(ParseConfig::ParseAppSettings(Entry({Package(L"{}", {key})}), settings,
                                               std::nullopt),
                 AnyValueWrongTypeException)
        << ToUtf8(key);
  }
  // Nothing but Url and OS at all.
  const Parsed bare = Parse(Entry({Json(LR"({"Url":"/w/x.msi","OS":"win32"})"), Package()}));
  EXPECT_TRUE(bare.kept);
  EXPECT_EQ(Types(bare).size(), 1u);
}

TEST_F(AppSettingsTest, EveryObjectNeedsATextUrlAndAKnownOs) {
  struct Case {
    const wchar_t* package;
    bool unknown_platform;
  };
  // Apart from the last two rows, whose platform text is unknown, the packages are for another
  // platform or have no usable one. They still throw, because Url and OS are read before the
  // filter.
  const Case cases[] = {
      {LR"({"OS":"win64","Type":"simple"})", false},
      {LR"({"OS":"win64","Url":5})", false},
      {LR"({"Url":"/w/x.msi"})", false},
      {LR"({"Url":"/w/x.msi","OS":null})", false},
      {LR"({"Url":"/w/x.msi","OS":"beos"})", true},
      {LR"({"Url":"/w/x.msi","OS":"Linux"})", true},
  };
  for (const Case& c : cases) {
    AppSettings settings;
    try {
      // A valid linux package follows the bad one, so an implementation that skipped bad packages
      // would succeed here. One bad package ends the whole entry.
      ParseConfig::ParseAppSettings(Entry({Json(c.package), Package()}), settings, std::nullopt);
      ADD_FAILURE() << "accepted " << ToUtf8(c.package);
    } catch (const AnyValueWrongTypeException&) {
      EXPECT_FALSE(c.unknown_platform) << ToUtf8(c.package);
    } catch (const Exception& error) {
      EXPECT_TRUE(c.unknown_platform) << ToUtf8(c.package);
      // rfind with position 0 looks at the start of the text alone, so this is a test for the
      // prefix.
      EXPECT_EQ(error.Details().rfind(L"Unknown platform string ", 0), 0u) << ToUtf8(c.package);
    }
  }
}

TEST_F(AppSettingsTest, ElementsThatAreNotObjectsArePassedOver) {
  const Parsed parsed =
      Parse(Entry({AnyValue(5), AnyValue(L"linux"), AnyValue(), Json(L"[]"), Package()}));
  EXPECT_TRUE(parsed.kept);
  EXPECT_EQ(Types(parsed).size(), 1u);
  EXPECT_TRUE(Log().Texts().empty());
}

TEST_F(AppSettingsTest, PackagesWithOneTypeAndIdCollapseIntoTheLaterOne) {
  // Packages are identified by Type and Id together. second.sh replaces first.sh, as both are
  // ("simple", "same"); full.sh has the same id under another type and stays, so four packages
  // become three.
  const Parsed parsed = Parse(Entry({
      Package(LR"({"Id":"same","Url":"/linux/first.sh"})"),
      Package(LR"({"Id":"other","Url":"/linux/middle.sh"})"),
      Package(LR"({"Id":"same","Url":"/linux/second.sh"})"),
      Package(LR"({"Id":"same","Type":"full","Url":"/linux/full.sh"})"),
  }));
  ASSERT_EQ(Types(parsed).size(), 3u);
  std::vector<std::wstring> urls;
  for (const InstallPackage& package : Types(parsed)) urls.push_back(package.Url);
  // Counting by Url leaves open which position the replacing package takes.
  EXPECT_EQ(std::count(urls.begin(), urls.end(), L"/linux/second.sh"), 1);
  EXPECT_EQ(std::count(urls.begin(), urls.end(), L"/linux/first.sh"), 0);
  EXPECT_EQ(std::count(urls.begin(), urls.end(), L"/linux/middle.sh"), 1);
  EXPECT_EQ(std::count(urls.begin(), urls.end(), L"/linux/full.sh"), 1);
}

TEST_F(AppSettingsTest, PackagesWithoutATextIdAreAllKept) {
  // Without a text Id there is nothing to match on, so packages of the same type do not replace
  // one another. The number 7 is not a text, hence even the last two, with equal values, both
  // stay.
  const Parsed parsed = Parse(Entry({
      Package(LR"({"Url":"/linux/a.sh"})", {L"Id"}),
      Package(LR"({"Url":"/linux/b.sh"})", {L"Id"}),
      Package(LR"({"Url":"/linux/c.sh","Id":7})"),
      Package(LR"({"Url":"/linux/d.sh","Id":7})"),
  }));
  EXPECT_EQ(Types(parsed).size(), 4u);
}

TEST_F(AppSettingsTest, PackageKindComesFromPackageTypeOrTheUrl) {
  struct Case {
    const wchar_t* url;
    const wchar_t* package_type;  // JSON value; nullptr: no key
    PackageType expected;
  };
  // A text PackageType decides alone: "RPM" gives kNone and does not fall back to the Url's "deb".
  // A value of another kind, such as 3 or null, is treated as absent and the Url decides.
  const Case cases[] = {
      {L"/linux/tool.deb", nullptr, PackageType::kDeb},
      {L"/linux/tool.deb", L"\"rpm\"", PackageType::kRpm},
      {L"/linux/tool.deb", L"\"RPM\"", PackageType::kNone},
      {L"/linux/tool.deb", L"\"\"", PackageType::kNone},
      {L"/linux/tool.deb", L"3", PackageType::kDeb},
      {L"/linux/tool.deb", L"null", PackageType::kDeb},
      {L"/linux/tool", nullptr, PackageType::kNone},
      {L"/linux/deb", nullptr, PackageType::kNone},
      {L"sh", nullptr, PackageType::kNone},
      {L"/linux/", nullptr, PackageType::kNone},
      {L"tool.rpm", nullptr, PackageType::kRpm},
      {L"/linux/.deb", nullptr, PackageType::kDeb},
      {L"/linux/.", nullptr, PackageType::kNone},
      {L"/linux/..", nullptr, PackageType::kNone},
      {L"/linux/tool.tar.sh", nullptr, PackageType::kSh},
      {L"/linux/tool.", nullptr, PackageType::kNone},
      {L"/pkgs.deb/tool", nullptr, PackageType::kNone},
      {L"/linux/tool.DEB", nullptr, PackageType::kNone},
      {L"", nullptr, PackageType::kNone},
      {L"/mac/tool.dmg", nullptr, PackageType::kDmg},
  };
  for (const Case& c : cases) {
    AnyValue package = Package();
    package.GetObject().Set(L"Url", AnyValue(c.url));
    // The Url is set in the line above for every case, while PackageType is added just for the
    // cases that have one.
    if (c.package_type) package.GetObject().Set(L"PackageType", Json(c.package_type));
    EXPECT_EQ(OnlyPackage(package).PackageType, c.expected)
        << ToUtf8(c.url) << " " << (c.package_type ? ToUtf8(c.package_type) : "");
  }
}

TEST_F(AppSettingsTest, InstallScopeIsPerUserOnlyForThatExactText) {
  struct Case {
    const wchar_t* value;  // JSON; nullptr: no key
    InstallScope expected;
  };
  // Whatever is not exactly "perUser" becomes perMachine, including an absent key, a different
  // letter case and a trailing space. A misspelt scope is thus read as perMachine and not
  // reported.
  const Case cases[] = {
      {L"\"perUser\"", InstallScope::perUser},      {L"\"perMachine\"", InstallScope::perMachine},
      {L"\"\"", InstallScope::perMachine},          {L"\"peruser\"", InstallScope::perMachine},
      {L"\"perUser \"", InstallScope::perMachine},  {L"0", InstallScope::perMachine},
      {L"null", InstallScope::perMachine},          {nullptr, InstallScope::perMachine},
  };
  for (const Case& c : cases) {
    AnyValue package = Package();
    if (c.value) package.GetObject().Set(L"InstallScope", Json(c.value));
    EXPECT_EQ(OnlyPackage(package).InstallScope, c.expected) << (c.value ? ToUtf8(c.value) : "");
  }
}

TEST_F(AppSettingsTest, PackageFlagsFallBackToTheirDefaults) {
  // A value other than a JSON boolean counts as absent.
  const std::vector<const wchar_t*> not_booleans = {nullptr, L"\"true\"", L"\"false\"", L"1",
                                                    L"0", L"null", L"{}"};
  struct Flag {
    const wchar_t* key;
    bool fallback;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    bool (*read)(const InstallPackage&);
  };
  const Flag flags[] = {
      {L"RequireElevation", true, [](const InstallPackage& p) { return p.RequireElevation; }},
      {L"CanSelectInstallPath", true,
       [](const InstallPackage& p) { return p.CanSelectInstallPath; }},
      {L"Optional", false, [](const InstallPackage& p) { return p.Optional; }},
  };
  for (const Flag& flag : flags) {
    for (const wchar_t* value : not_booleans) {
      AnyValue package = Package();
      if (value) package.GetObject().Set(flag.key, Json(value));
      EXPECT_EQ(flag.read(OnlyPackage(package)), flag.fallback)
          << ToUtf8(flag.key) << " " << (value ? ToUtf8(value) : "absent");
    }
    // Real booleans are tried both ways, so that a flag which ignored its key and returned the
    // default would fail in one of the two.
    for (const bool given : {true, false}) {
      AnyValue package = Package();
      package.GetObject().Set(flag.key, AnyValue(given));
      EXPECT_EQ(flag.read(OnlyPackage(package)), given) << ToUtf8(flag.key);
    }
  }
}

TEST_F(AppSettingsTest, OptionalPackageTextsAndRequiredNumbers) {
  const InstallPackage bare = OnlyPackage(Package());
  EXPECT_EQ(bare.BundlePath, std::nullopt);
  EXPECT_EQ(bare.ProductId, std::nullopt);
  EXPECT_EQ(bare.RunAfterInstall.has_value(), false);
  EXPECT_TRUE(bare.Params.empty());
  EXPECT_EQ(bare.Type, L"simple");
  EXPECT_EQ(bare.InstallPath, L"/opt/t");
  EXPECT_EQ(bare.Size, 10);
  EXPECT_EQ(bare.LogSize, 1);

  // Required means that the key is present with a text. An empty InstallPath meets that and is
  // stored as it stands.
  const InstallPackage full =
      OnlyPackage(Package(LR"({"BundlePath":"/b","ProductId":"{p}","InstallPath":""})"));
  EXPECT_EQ(full.BundlePath, std::optional<std::wstring>(L"/b"));
  EXPECT_EQ(full.ProductId, std::optional<std::wstring>(L"{p}"));
  EXPECT_EQ(full.InstallPath, L"");

  // Optional texts of the wrong kind become nullopt, while the required members in the loop below
  // throw for the same mistake.
  const InstallPackage numbers = OnlyPackage(Package(LR"({"BundlePath":1,"ProductId":null})"));
  EXPECT_EQ(numbers.BundlePath, std::nullopt);
  EXPECT_EQ(numbers.ProductId, std::nullopt);

  // Size and LogSize must be integers: a quoted number, a fraction and null are each refused,
  // unlike Port, which turns them into 0.
  for (const wchar_t* bad : {LR"({"Size":"10"})", LR"({"LogSize":1.5})", LR"({"Size":null})",
                             LR"({"Type":5})", LR"({"InstallPath":null})"}) {
    AppSettings settings;
    EXPECT_THROW(ParseConfig::ParseAppSettings(Entry({Package(bad)}), settings, std::nullopt),
                 AnyValueWrongTypeException)
        << ToUtf8(bad);
  }
}

TEST_F(AppSettingsTest, SizesKeepTheLow32Bits) {
  struct Case {
    const wchar_t* value;
    std::int32_t expected;
  };
  // Sizes are held in 32 bits and larger ones wrap: 5000000000 - 4294967296 = 705032704, and
  // 2147483648 becomes the most negative value. Code that uses these fields can meet negative
  // numbers and should not take the value as the true size above 2147483647.
  const Case cases[] = {
      {L"0", 0},
      {L"2147483647", INT32_MAX},
      {L"2147483648", INT32_MIN},
      {L"4294967295", -1},
      {L"4294967297", 1},
      {L"5000000000", static_cast<std::int32_t>(705032704)},
      {L"-5", -5},
  };
  for (const Case& c : cases) {
    AnyValue package = Package();
    package.GetObject().Set(L"Size", Json(c.value));
    package.GetObject().Set(L"LogSize", Json(c.value));
    const InstallPackage read = OnlyPackage(package);
    EXPECT_EQ(read.Size, c.expected) << ToUtf8(c.value);
    EXPECT_EQ(read.LogSize, c.expected) << ToUtf8(c.value);
  }
}

TEST_F(AppSettingsTest, ParamsComeOutInKeyOrderAndMustBeTexts) {
  const InstallPackage read =
      OnlyPackage(Package(LR"({"Params":{"zeta":"1","alpha":"2","Mid":"3","alpha2":""}})"));
  // The order is by character code and not by the document. "Mid" comes first because capital
  // letters precede small ones, and "alpha" precedes "alpha2" because it is its prefix. An empty
  // text is kept as a value.
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"Mid", L"3"}, {L"alpha", L"2"}, {L"alpha2", L""}, {L"zeta", L"1"}};
  EXPECT_EQ(read.Params, expected);

  // Params that are not an object are ignored and the list stays empty. Once they are an object, a
  // single value that is not a text ends the parse, as the last check shows.
  EXPECT_TRUE(OnlyPackage(Package(LR"({"Params":["a","b"]})")).Params.empty());
  EXPECT_TRUE(OnlyPackage(Package(LR"({"Params":"a=b"})")).Params.empty());
  EXPECT_TRUE(OnlyPackage(Package(LR"({"Params":{}})")).Params.empty());

  AppSettings settings;
  EXPECT_THROW(ParseConfig::ParseAppSettings(Entry({Package(LR"({"Params":{"a":"x","b":2}})")}),
                                             settings, std::nullopt),
               AnyValueWrongTypeException);
}

TEST_F(AppSettingsTest, RunAfterInstallReading) {
  const InstallPackage plain =
      OnlyPackage(Package(LR"({"RunAfterInstall":{"BinaryName":"tool"}})"));
  ASSERT_TRUE(plain.RunAfterInstall.has_value());
  // BinaryName is the one required member. The others fall back to nullopt or false when absent.
  EXPECT_EQ(plain.RunAfterInstall->BinaryName, L"tool");
  EXPECT_EQ(plain.RunAfterInstall->FullBinaryPath, std::nullopt);
  EXPECT_EQ(plain.RunAfterInstall->RunParams, std::nullopt);
  EXPECT_FALSE(plain.RunAfterInstall->ImpersonateUser);
  EXPECT_FALSE(plain.RunAfterInstall->RunAlways);

  // RunAlways is the text "true" and so counts as absent, which gives false. From RunParams the
  // number and the null are left out and the two texts keep their order.
  const InstallPackage full = OnlyPackage(Package(
      LR"({"RunAfterInstall":{"BinaryName":"tool","FullBinaryPath":"/opt/t/tool",)"
      LR"("ImpersonateUser":true,"RunAlways":"true","RunParams":["--a",1,null,"--b"]}})"));
  ASSERT_TRUE(full.RunAfterInstall.has_value());
  EXPECT_EQ(full.RunAfterInstall->FullBinaryPath, std::optional<std::wstring>(L"/opt/t/tool"));
  EXPECT_TRUE(full.RunAfterInstall->ImpersonateUser);
  EXPECT_FALSE(full.RunAfterInstall->RunAlways);
  EXPECT_EQ(full.RunAfterInstall->RunParams,
            (std::optional<std::vector<std::wstring>>{{L"--a", L"--b"}}));

  // A list with no text in it is stored as nullopt and not as an empty vector, so a RunParams that
  // has a value holds at least one argument.
  for (const wchar_t* params : {L"[]", L"[1,2]"}) {
    AnyValue package = Package(LR"({"RunAfterInstall":{"BinaryName":"tool"}})");
    Object(package, {L"RunAfterInstall"}).Set(L"RunParams", Json(params));
    const InstallPackage read = OnlyPackage(package);
    ASSERT_TRUE(read.RunAfterInstall.has_value());
    EXPECT_EQ(read.RunAfterInstall->RunParams, std::nullopt) << ToUtf8(params);
  }

  // Anything but an object counts as no RunAfterInstall at all, and the package itself is still
  // kept.
  for (const wchar_t* not_object : {L"\"tool\"", L"[]", L"null"}) {
    AnyValue package = Package();
    package.GetObject().Set(L"RunAfterInstall", Json(not_object));
    EXPECT_FALSE(OnlyPackage(package).RunAfterInstall.has_value()) << ToUtf8(not_object);
  }

  // Inside a RunAfterInstall object the rules are stricter: RunParams given as one text throws and
  // is not taken as a single argument, and a missing or numeric BinaryName throws too.
  for (const wchar_t* bad : {LR"({"RunAfterInstall":{"BinaryName":"t","RunParams":"--a"}})",
                             LR"({"RunAfterInstall":{"RunParams":["--a"]}})",
                             LR"({"RunAfterInstall":{"BinaryName":3}})"}) {
    AppSettings settings;
    EXPECT_THROW(ParseConfig::ParseAppSettings(Entry({Package(bad)}), settings, std::nullopt),
                 AnyValueWrongTypeException)
        << ToUtf8(bad);
  }
}

TEST_F(AppSettingsTest, FindByNameTakesTheFirstMatchThePredicateAccepts) {
  // Index 2 is an optional "simple" package ahead of the ordinary one at index 3, so the predicate
  // changes the answer. Index 1 has an empty type.
  std::vector<InstallPackage> packages(4);
  packages[0].Type = L"full";
  packages[1].Type = L"";
  packages[1].Url = L"/empty";
  packages[2].Type = L"simple";
  packages[2].Optional = true;
  packages[2].Url = L"/optional";
  packages[3].Type = L"simple";
  packages[3].Url = L"/main";
  const auto first = packages.begin();
  const auto last = packages.end();

  // An empty name is compared like any other and finds the package whose type is empty; it does
  // not mean any package. The {} passes an empty predicate, which accepts every match.
  EXPECT_EQ(FindByName(first, last, L"", {}), first + 1);
  EXPECT_EQ(FindByName(first, last, L"simple", {}), first + 2);
  // The match at index 2 is optional and refused, and the search goes on to index 3 instead of
  // stopping at the first equal name.
  EXPECT_EQ(FindByName(first, last, L"simple",
                       [](const InstallPackage& p) { return !p.Optional; }),
            first + 3);
  EXPECT_EQ(FindByName(first, last, L"simple", [](const InstallPackage&) { return false; }), last);
  EXPECT_EQ(FindByName(first, last, L"Simple", {}), last);
  EXPECT_EQ(FindByName(first, last, L"simpl", {}), last);
  // The view has length 5 and includes the terminating zero, so it differs from the four-character
  // type "full". The comparison goes by length and does not stop at a zero character.
  EXPECT_EQ(FindByName(first, last, std::wstring_view(L"full\0", 5), {}), last);
  // In an empty range the result is its end, which here equals `first`. Compare the result with
  // the end that was passed in before using it.
  EXPECT_EQ(FindByName(first, first, L"full", {}), first);
}

}  // namespace
}  // namespace quor::shared::setup::web
