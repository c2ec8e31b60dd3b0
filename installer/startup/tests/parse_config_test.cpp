// The installer configuration document read by ParseConfig::Init: whole documents from files
// (the shipped one included, checked against python3's own JSON reader), the reading rules of the
// top-level sections, the log lines, and the queries over the parsed object.
#include "installer/startup/parse_config.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/log/tests/log_test_support.h"
#include "core/text/encoding.h"
#include "core/text/hex.h"
#include "core/text/exception.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "installer/startup/installer_helpers.h"

namespace quor::shared::setup::web {
namespace {

namespace fs = std::filesystem;

// This file's folder. The compiler may name the file relative to the build directory, which is
// the test executable's folder or one of its parents.
fs::path SourceDirectory() {
  const fs::path file(__FILE__);
  if (file.is_absolute()) return file.parent_path();
  std::error_code error;
  for (fs::path dir = fs::read_symlink("/proc/self/exe", error).parent_path(); !dir.empty();
       dir = dir.parent_path()) {
    if (fs::exists(dir / file, error)) return fs::weakly_canonical(dir / file).parent_path();
    if (dir == dir.root_path()) break;
  }
  return file.parent_path();
}

const fs::path kSourceDir = SourceDirectory();
const fs::path kDataDir = kSourceDir / "data";
const fs::path kShippedConfig =
    kSourceDir.parent_path().parent_path().parent_path() / "resources" / "installer" / "config.json";

const std::wstring kFailurePrefix = L"ERROR <ParseConfig::Init> Config parsing failure: ";
const std::wstring kComplete = L"DEBUG <ParseConfig::Init> Config parsing complete";

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::wstring ReadDocument(const fs::path& path) {
  const std::string bytes = ReadBytes(path);
  EXPECT_FALSE(bytes.empty()) << path;
  return FromUtf8(BinaryStringView(bytes.data(), bytes.size()));
}

// A document with the one required member; `web` and `rest` are spliced into
// "WebSetupSettings" and the top level.
std::wstring Document(const std::wstring& web, const std::wstring& rest = L"") {
  return LR"({"WebSetupSettings":{"Theme":"LIGHT","Primary":"App","FirmwareType":0)" +
         (web.empty() ? std::wstring() : L"," + web) + L"},\"AppSettings\":[]" +
         (rest.empty() ? std::wstring() : L"," + rest) + L"}";
}

// One installable application entry with one linux package; `package_members` replace or add
// members of that package.
std::wstring AppEntry(const std::wstring& name, const std::wstring& package_members = L"") {
  AnyValue entry = AnyValue::FromString(StringView(
      LR"({"IsInstall":true,"Manufacturer":"Acme","ExeName":"e","ProductName":"P",)"
      LR"("UpdateUrlName":"u","Description":"","ServiceName":"","InstallLogName":"l",)"
      LR"("AppVersions":[],"DownloadSettings":{"Scheme":"https","Domain":"d.example"},)"
      LR"("SetupSettings":{"SkipOnError":{"CheckEnvironment":false,"Download":false,)"
      LR"("Setup":false,"Analyze":false},"InstallTypes":{"DefaultType":"simple","Types":[)"
      LR"({"Type":"simple","OS":"linux","Size":1,"LogSize":1}]}}})"));
  entry.GetObject().Set(L"InternalName", AnyValue(name));
  HashTable& package = entry.GetObject()
                           .At(L"SetupSettings")
                           .GetObject()
                           .At(L"InstallTypes")
                           .GetObject()
                           .At(L"Types")
                           .GetArray()
                           .At(0)
                           .GetObject();
  package.Set(L"Url", AnyValue(L"/l/" + name + L".sh"));
  package.Set(L"InstallPath", AnyValue(L"/opt/" + name));
  const AnyValue extra = AnyValue::FromString(StringView(L"{" + package_members + L"}"));
  for (const auto& [key, value] : extra.GetObject()) package.Set(std::wstring(key), AnyValue(value));
  return entry.ToString();
}

std::wstring WithApps(const std::vector<std::wstring>& entries, const std::wstring& primary,
                      const std::wstring& rest = L"") {
  std::wstring list;
  for (const std::wstring& entry : entries) list += (list.empty() ? L"" : L",") + entry;
  return LR"({"WebSetupSettings":{"Theme":"LIGHT","Primary":")" + primary +
         LR"(","FirmwareType":0},"AppSettings":[)" + list + L"]" +
         (rest.empty() ? std::wstring() : L"," + rest) + L"}";
}

class ParseConfigTest : public appcore::testing::LogCaptureTest {
 protected:
  // Init succeeded; otherwise the failure names what the log said.
  ::testing::AssertionResult Parses(ParseConfig& config, const std::wstring& text) {
    if (config.Init(text)) return ::testing::AssertionSuccess();
    std::string lines;
    for (const std::wstring& line : Log().Texts()) lines += ToUtf8(line) + "\n";
    return ::testing::AssertionFailure() << "Init failed:\n" << lines;
  }
  // The failure lines of Init.
  std::vector<std::wstring> Failures() { return Log().Matching(kFailurePrefix); }
  // Init failed with one failure line, and did not report completion.
  void ExpectFailed(bool result, const std::wstring& label) {
    EXPECT_FALSE(result) << ToUtf8(label);
    EXPECT_EQ(Failures().size(), 1u) << ToUtf8(label);
    EXPECT_FALSE(Log().Has(kComplete)) << ToUtf8(label);
  }
};

TEST_F(ParseConfigTest, ValidDocumentFillsEveryField) {
  ParseConfig config;
  ASSERT_TRUE(Parses(config, ReadDocument(kDataDir / "config_valid.json")));
  const WebSetupSettings& web = config.WebSetupSettings;
  EXPECT_EQ(web.ExeName, L"AcmeSetup");
  EXPECT_EQ(web.LogName, L"acme_setup");
  EXPECT_EQ(web.Theme, L"PURPLE");
  EXPECT_EQ(web.ProductIcon, L"icon.png");
  EXPECT_EQ(web.Description, L"Acme Tool installer");
  EXPECT_EQ(web.Primary, L"AcmeTool");
  EXPECT_EQ(web.FirmwareType, 1);
  EXPECT_EQ(config.ModeName(), L"Updater");
  EXPECT_EQ(web.SupportedOS, (std::optional<std::vector<std::wstring>>{
                                 {L".*Debian.*(11|12).*", L".*Ubuntu.*(22\\.04).*"}}));
  EXPECT_EQ(web.Languages, (std::vector<std::wstring>{L"en", L"ru"}));
  EXPECT_EQ(web.FailPageInfo.InstructionsUrl, L"https://acme.example/help");
  EXPECT_EQ(web.FailPageInfo.TechSupportUrl, L"https://acme.example/support");
  EXPECT_EQ(web.UrlsInfo.LicenseAgreement, L"https://acme.example/license");
  EXPECT_EQ(web.UrlsInfo.PersonalData, L"https://acme.example/privacy");
  EXPECT_EQ(web.UrlsInfo.WhatRead, L"https://acme.example/read");
  EXPECT_EQ(web.UrlsInfo.Download, L"https://acme.example/download");
  EXPECT_EQ(web.UrlsInfo.Requirements, L"https://acme.example/requirements");
  EXPECT_EQ(web.UrlsInfo.ConfigureAntivirus, L"https://acme.example/antivirus");

  ASSERT_EQ(web.ErrorsInfo.size(), 2u);
  EXPECT_EQ(web.ErrorsInfo.begin()->first, -2);
  const ErrorDescription& disk = web.ErrorsInfo.at(-2);
  EXPECT_EQ(disk.Title, std::nullopt);
  EXPECT_EQ(disk.Url, std::nullopt);
  EXPECT_EQ(disk.Info, std::optional<std::wstring>(L"Недостаточно места"));
  EXPECT_EQ(disk.Details, std::optional<std::wstring>(L"disk"));
  const ErrorDescription& missing = web.ErrorsInfo.at(404);
  EXPECT_EQ(missing.Title, std::optional<std::wstring>(L"Нет пакета"));
  EXPECT_EQ(missing.Url, std::optional<std::wstring>(L"https://acme.example/404"));
  EXPECT_EQ(missing.Info, std::nullopt);

  const WelcomeInfo& welcome = web.WelcomeInfo;
  EXPECT_EQ(welcome.Title, L"Установка Acme");
  ASSERT_TRUE(welcome.LeftVersionInfo.has_value());
  EXPECT_EQ(welcome.LeftVersionInfo->Icon, L"l.png");
  EXPECT_EQ(welcome.LeftVersionInfo->PrimaryText, L"Простая");
  EXPECT_EQ(welcome.LeftVersionInfo->SecondaryText, L"Основное");
  EXPECT_FALSE(welcome.RightVersionInfo.has_value());
  EXPECT_TRUE(welcome.DrawAutoStart);
  EXPECT_FALSE(welcome.DrawCreateShortcut);
  EXPECT_FALSE(welcome.IsLeftVersionChoosen);
  EXPECT_EQ(welcome.InstallTypeLeft, L"basic");
  EXPECT_EQ(welcome.InstallTypeRight, L"full");
  EXPECT_FALSE(welcome.IsAutoStart);
  EXPECT_TRUE(welcome.IsCreateShortcut);
  EXPECT_TRUE(welcome.DrawSetupDefender);
  EXPECT_FALSE(welcome.IsSetupDefender);
  ASSERT_EQ(welcome.FeaturesInfo.size(), 2u);
  EXPECT_EQ(welcome.FeaturesInfo[0].first, "\xEF\x83\x82");  // U+F0C2
  EXPECT_EQ(welcome.FeaturesInfo[0].second, "\xD0\x9E\xD0\xB1\xD0\xBB\xD0\xB0\xD0\xBA\xD0\xBE");
  EXPECT_EQ(welcome.FeaturesInfo[1], (std::pair<std::string, std::string>{"b", "Bolt"}));

  EXPECT_TRUE(web.FinishInfo.DrawRestartOS);
  EXPECT_FALSE(web.FinishInfo.IsRestartOS);
  EXPECT_TRUE(web.UninstallWelcomeInfo.DrawSaveUserPreferences);
  EXPECT_FALSE(web.UninstallWelcomeInfo.IsSaveUserPreferences);
  EXPECT_TRUE(web.UninstallWelcomeInfo.DrawSaveDatabase);
  EXPECT_FALSE(web.UninstallWelcomeInfo.IsSaveDatabase);
  ASSERT_EQ(web.PreviewInfo.size(), 1u);
  EXPECT_EQ(web.PreviewInfo[0].Resource, L"slide1.png");
  EXPECT_EQ(web.PreviewInfo[0].Title, L"One");
  EXPECT_EQ(web.PreviewInfo[0].Info, L"First");
  ASSERT_EQ(web.ExtraPreviewInfo.size(), 1u);
  EXPECT_EQ(web.ExtraPreviewInfo[0].Resource, L"extra.png");

  // The first of two resources with one name wins; an empty one is dropped.
  ASSERT_EQ(web.Resources.size(), 1u);
  const ConfigResource& icon = web.Resources.at(L"icon.png");
  EXPECT_EQ(icon.Format, 0);
  EXPECT_EQ(std::string(icon.Data.begin(), icon.Data.end()), "\x89PNG\r\n\x1a\n");

  // The entry with IsInstall false is not stored, so the primary stays the first one.
  ASSERT_EQ(config.Apps.size(), 2u);
  EXPECT_EQ(config.PrimaryIndex, std::optional<std::size_t>(0));
  EXPECT_EQ(config.PrimaryInternalName(), L"AcmeTool");
  EXPECT_EQ(config.Apps[1].InternalName, L"AcmeHelper");
  const std::vector<InstallPackage>& tool = config.PrimaryAppSettings().SetupSettings.InstallTypes.Types;
  ASSERT_EQ(tool.size(), 2u);
  EXPECT_EQ(tool[0].Url, L"/linux/tool.sh");
  EXPECT_EQ(tool[1].Url, L"/linux/tool.deb");
  EXPECT_EQ(config.PrimaryAppSettings().IsHideName, std::optional<bool>(true));
  EXPECT_EQ(config.PrimaryAppSettings().DownloadSettings.Port, 8443);

  // The helper's package is per machine with elevation by default.
  EXPECT_EQ(config.InstallScope, InstallScope::perMachine);
  EXPECT_TRUE(config.RequireElevation);

  const std::vector<std::wstring> init_lines = Log().Matching(L"<ParseConfig::Init>");
  EXPECT_EQ(init_lines, (std::vector<std::wstring>{
                            L"DEBUG <ParseConfig::Init> AppEntry size: 3",
                            L"DEBUG <ParseConfig::Init> Resource empty.png: decode failed",
                            L"DEBUG <ParseConfig::Init> InstallScope perMachine",
                            L"DEBUG <ParseConfig::Init> RequireElevation true",
                            kComplete,
                        }));
}

TEST_F(ParseConfigTest, ShippedConfigurationParses) {
  ParseConfig config;
  ASSERT_TRUE(Parses(config, ReadDocument(kShippedConfig)));
  const WebSetupSettings& web = config.WebSetupSettings;
  EXPECT_EQ(web.FirmwareType, ParseConfig::kInstaller);
  EXPECT_EQ(config.ModeName(), L"Installer");
  EXPECT_EQ(web.Theme, L"LIGHT");
  EXPECT_EQ(web.Languages, (std::vector<std::wstring>{L"ru", L"en", L"kk"}));
  // The shipped document carries the built-in list of supported systems, character for
  // character (the JSON escapes of its backslashes included).
  ASSERT_TRUE(web.SupportedOS.has_value());
  EXPECT_EQ(web.SupportedOS->size(), 15u);
  EXPECT_EQ(*web.SupportedOS, DefaultSupportedOS());

  const AppSettings& primary = config.PrimaryAppSettings();
  EXPECT_EQ(primary.InternalName, web.Primary);
  EXPECT_EQ(primary.DownloadSettings.Scheme, L"https");
  EXPECT_EQ(primary.DownloadSettings.Domain, L"update.kavro.example");
  const std::vector<InstallPackage>& types = primary.SetupSettings.InstallTypes.Types;
  ASSERT_FALSE(types.empty());
  for (const InstallPackage& package : types) {
    EXPECT_EQ(package.OS, TargetPlatform::kLinux);
    EXPECT_EQ(package.Url.rfind(L"/", 0), 0u) << ToUtf8(package.Url);
    EXPECT_TRUE(package.PackageType == PackageType::kSh || package.PackageType == PackageType::kDeb ||
                package.PackageType == PackageType::kRpm)
        << ToUtf8(package.Url);
  }
  const std::optional<InstallPackage> chosen = config.PrimaryInstallType();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(chosen->Optional);
  EXPECT_FALSE(config.InstallPath().empty());
  for (const std::wstring& url : {web.FailPageInfo.InstructionsUrl, web.FailPageInfo.TechSupportUrl,
                                  web.UrlsInfo.LicenseAgreement, web.UrlsInfo.Download}) {
    EXPECT_EQ(url.rfind(L"https://", 0), 0u) << ToUtf8(url);
  }
  EXPECT_FALSE(web.ErrorsInfo.empty());
  EXPECT_FALSE(web.WelcomeInfo.Title.empty());
  EXPECT_TRUE(Failures().empty());
  EXPECT_EQ(Log().Count(L"Packages were filtered"), 0u);
}

// python3's JSON and Base64 readers as the oracle: the shipped document's lists, packages and
// resource bytes must read the same in both.
TEST_F(ParseConfigTest, ShippedConfigurationReadsAsPython3ReadsIt) {
  // Handed to the shell in single quotes, so the script uses none.
  const std::string script =
      "import json,sys,base64\n"
      "d=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
      "w=d[\"WebSetupSettings\"]\n"
      "out=[\"os \"+p for p in w[\"SupportedOS\"]]\n"
      "out+=[\"lang \"+l for l in w[\"Languages\"]]\n"
      "for a in d[\"AppSettings\"]:\n"
      "  if not a[\"IsInstall\"]: continue\n"
      "  for t in a[\"SetupSettings\"][\"InstallTypes\"][\"Types\"]:\n"
      "    if t[\"OS\"]==\"linux\": out.append(\"pkg %s %s %d\" % (t[\"Url\"],t[\"Type\"],t[\"Size\"]))\n"
      "out+=sorted(\"res \"+r[\"Name\"]+\" \"+base64.b64decode(r[\"Value\"]).hex() for r in d.get(\"Resources\",[]))\n"
      "sys.stdout.buffer.write(\"\".join(x+\"\\n\" for x in out).encode(\"utf-8\"))\n";
  const std::string command = "python3 -c '" + script + "' '" + kShippedConfig.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string expected;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) expected.append(buffer, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "python3 is not available";
  ASSERT_EQ(status, 0);

  ParseConfig config;
  ASSERT_TRUE(Parses(config, ReadDocument(kShippedConfig)));
  std::wstring actual;
  for (const std::wstring& pattern : *config.WebSetupSettings.SupportedOS) {
    actual += L"os " + pattern + L"\n";
  }
  for (const std::wstring& language : config.WebSetupSettings.Languages) {
    actual += L"lang " + language + L"\n";
  }
  for (const AppSettings& app : config.Apps) {
    for (const InstallPackage& package : app.SetupSettings.InstallTypes.Types) {
      actual += L"pkg " + package.Url + L" " + package.Type + L" " + std::to_wstring(package.Size) +
                L"\n";
    }
  }
  std::vector<std::wstring> resources;
  for (const auto& [name, resource] : config.WebSetupSettings.Resources) {
    std::wstring hex(2 * resource.Data.size(), L'0');
    WriteLowerHex(resource.Data.data(), resource.Data.size(), hex.data());
    resources.push_back(L"res " + name + L" " + hex);
  }
  std::sort(resources.begin(), resources.end());
  for (const std::wstring& line : resources) actual += line + L"\n";
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(ToUtf8(actual), expected);
}

TEST_F(ParseConfigTest, DocumentFixturesAndTheirLogLines) {
  struct Case {
    const char* file;
    bool parsed;
    std::vector<std::wstring> lines;  // every line of the run, in order
  };
  const Case cases[] = {
      {"config_no_primary.json",
       true,
       {L"DEBUG <ParseConfig::Init> AppEntry size: 1",
        L"DEBUG <ParseConfig::Init> InstallScope perUser",
        L"DEBUG <ParseConfig::Init> RequireElevation false", kComplete}},
      {"config_partial_entries.json",
       true,
       {L"DEBUG <ParseConfig::Init> AppEntry size: 3",
        L"DEBUG <ParseConfig::ParseAppSettings> DownloadSettings - failed",
        L"ERROR <ParseConfig::ParseAppSettings> Packages were filtered for current Platform, "
        L"configuration is incorrect",
        L"DEBUG <ParseConfig::ParseAppSettings> Types - failed",
        L"DEBUG <ParseConfig::Init> InstallScope perUser",
        L"DEBUG <ParseConfig::Init> RequireElevation false", kComplete}},
  };
  for (const Case& c : cases) {
    Log().Clear();
    ParseConfig config;
    EXPECT_EQ(config.Init(ReadDocument(kDataDir / c.file)), c.parsed) << c.file;
    EXPECT_EQ(Log().Texts(), c.lines) << c.file;
  }
}

TEST_F(ParseConfigTest, MissingPrimaryApplicationThrowsOnlyWhenAsked) {
  ParseConfig config;
  ASSERT_TRUE(Parses(config, ReadDocument(kDataDir / "config_no_primary.json")));
  EXPECT_EQ(config.Apps.size(), 1u);
  EXPECT_FALSE(config.PrimaryIndex.has_value());
  EXPECT_FALSE(config.IsPrimary(L"Other"));
  EXPECT_TRUE(config.IsPrimary(L"Missing"));
  for (const auto& query : std::initializer_list<std::function<void()>>{
           [&] { config.PrimaryAppSettings(); }, [&] { config.PrimaryInstallType(); },
           [&] { config.PrimaryInternalName(); }, [&] { config.InstallPath(); }}) {
    try {
      query();
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Details(), L"Incorrect configuration, couldn't find primary app settings");
      EXPECT_EQ(error.ErrorCode(), -1);
      EXPECT_EQ(error.Message(), L"");
    }
  }
}

TEST_F(ParseConfigTest, PartlyReadEntriesAreStoredAndCanBePrimary) {
  ParseConfig config;
  ASSERT_TRUE(Parses(config, ReadDocument(kDataDir / "config_partial_entries.json")));
  ASSERT_EQ(config.Apps.size(), 3u);
  EXPECT_EQ(config.Apps[0].InternalName, L"BadServer");
  EXPECT_EQ(config.Apps[0].AppVersions, std::vector<std::wstring>{L"1.0"});
  EXPECT_EQ(config.Apps[0].DownloadSettings.Scheme, L"");
  EXPECT_EQ(config.PrimaryIndex, std::optional<std::size_t>(1));
  const AppSettings& primary = config.PrimaryAppSettings();
  EXPECT_TRUE(primary.SetupSettings.SkipOnError.Analyze);
  EXPECT_TRUE(primary.SetupSettings.InstallTypes.Types.empty());
  EXPECT_EQ(config.PrimaryInstallType(), std::nullopt);
  Log().Clear();
  EXPECT_EQ(config.InstallPath(), L"");
  EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{
                               L"DEBUG <ParseConfig::InstallPath> Parse: InstallLocation: "});
}

TEST_F(ParseConfigTest, BrokenAndMistypedDocumentsFail) {
  struct Case {
    std::wstring text;
    const wchar_t* mentions;  // a fragment of the failure line's details
  };
  const Case cases[] = {
      {ReadDocument(kDataDir / "config_broken.json"), L""},
      {ReadDocument(kDataDir / "config_wrong_kinds.json"), L"array"},
      {L"", L""},
      {L"[]", L"object"},
      {L"\"text\"", L"object"},
      {L"{}", L"WebSetupSettings"},
      {LR"({"AppSettings":[]})", L"WebSetupSettings"},
      {LR"({"WebSetupSettings":[],"AppSettings":[]})", L"object"},
      {LR"({"WebSetupSettings":{"Primary":"A","FirmwareType":0},"AppSettings":[]})", L"null"},
      {LR"({"WebSetupSettings":{"Theme":"LIGHT","FirmwareType":0},"AppSettings":[]})", L"null"},
      {LR"({"WebSetupSettings":{"Theme":"LIGHT","Primary":"A"},"AppSettings":[]})", L"null"},
      {LR"({"WebSetupSettings":{"Theme":"LIGHT","Primary":"A","FirmwareType":"0"},"AppSettings":[]})",
       L"text"},
      {LR"({"WebSetupSettings":{"Theme":"LIGHT","Primary":"A","FirmwareType":0}})", L"AppSettings"},
      {Document(L"") + L" trailing", L""},
  };
  for (const Case& c : cases) {
    Log().Clear();
    ParseConfig config;
    ExpectFailed(config.Init(c.text), c.text);
    const std::vector<std::wstring> failures = Failures();
    if (!failures.empty()) {
      EXPECT_NE(failures[0].find(c.mentions, kFailurePrefix.size()), std::wstring::npos)
          << ToUtf8(failures[0]);
    }
  }
}

// A syntax error names its line and column (from 1) and quotes at most 200 characters around
// its position, never the document; the reader's own (Russian) words for it go to the debug log
// only, whatever the run's language.
TEST_F(ParseConfigTest, SyntaxErrorsGiveLineColumnAndAShortExcerpt) {
  struct Case {
    std::wstring text;
    std::wstring details;
    std::wstring reason;
  };
  const Case cases[] = {
      {L"{\n  \"a\": 1,\n  \"b\": tru\n}",
       L"JSON syntax error at line 3, column 8; near: {\n  \"a\": 1,\n  \"b\": tru\n}",
       L"Ожидался true-литерал"},
      {L"{\"a\":1}\n\n  x", L"JSON syntax error at line 3, column 3; near: {\"a\":1}\n\n  x",
       L"Непробельные символы после распознанного значения типа object."},
      {L"x", L"JSON syntax error at line 1, column 1; near: x", L"Ожидался числовой литерал"},
      // The error is where the next element starts; a carriage return is a character of its line.
      {L"\r\n[1,\r\n2 3]", L"JSON syntax error at line 3, column 3; near: \r\n[1,\r\n2 3]",
       L"Не удалось прочитать разделитель между значениями массива из строки. Отсутствует символ "
       L"','"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    Log().Clear();
    ParseConfig config;
    ExpectFailed(config.Init(c.text), c.text);
    EXPECT_EQ(Failures(), std::vector<std::wstring>{kFailurePrefix + c.details});
    EXPECT_EQ(Log().Count(L"DEBUG <ParseConfig::Init> JSON reader: " + c.reason), 1u);
  }

  // A large document: only the 200 characters around the error, and never its secrets.
  std::wstring large = L"{\"Proxy\":\"http://user:pa55word@proxy\",\"Filler\":\"" +
                       std::wstring(100'000, L'a') + L"\",\n\"Broken\": [1 2]}";
  const std::size_t position = large.find(L"2]");
  Log().Clear();
  ParseConfig config;
  ExpectFailed(config.Init(large), L"large");
  const std::vector<std::wstring> failures = Failures();
  ASSERT_EQ(failures.size(), 1u);
  const std::wstring near = L"; near: ";
  const std::size_t excerpt = failures[0].find(near);
  ASSERT_NE(excerpt, std::wstring::npos);
  EXPECT_EQ(failures[0].substr(excerpt + near.size()), large.substr(position - 100, 200));
  EXPECT_NE(failures[0].find(L"at line 2, column 14;"), std::wstring::npos) << ToUtf8(failures[0]);
  EXPECT_EQ(Log().Count(L"pa55word"), 0u);

  // The excerpt passes the secret masking too.
  Log().Clear();
  ExpectFailed(config.Init(L"{\"Proxy\":\"http://user:pa55word@proxy\" x}"), L"secret");
  EXPECT_EQ(Log().Count(L"pa55word"), 0u);
  EXPECT_EQ(Log().Count(L"http://***@proxy"), 1u);
}

TEST_F(ParseConfigTest, FieldsReadBeforeAFailureStay) {
  ParseConfig config;
  EXPECT_FALSE(config.Init(ReadDocument(kDataDir / "config_wrong_kinds.json")));
  EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{
                               kFailurePrefix +
                               L"Тип значения AnyValue - object и его нельзя получить как array"});
  EXPECT_EQ(config.WebSetupSettings.Theme, L"MORWENT");
  EXPECT_EQ(config.WebSetupSettings.FirmwareType, 2);
  EXPECT_TRUE(config.IsUninstaller());
  EXPECT_EQ(config.WebSetupSettings.Languages, std::vector<std::wstring>{L"kk"});
  EXPECT_TRUE(config.WebSetupSettings.ErrorsInfo.empty());
  EXPECT_TRUE(config.Apps.empty());
}

TEST_F(ParseConfigTest, ModeNames) {
  const std::pair<std::int32_t, const wchar_t*> cases[] = {
      {0, L"Installer"}, {1, L"Updater"}, {2, L"Uninstaller"}, {3, L""}, {7, L""}, {-1, L""}};
  for (const auto& [mode, name] : cases) {
    ParseConfig config;
    ASSERT_TRUE(Parses(config, LR"({"WebSetupSettings":{"Theme":"LIGHT","Primary":"A","FirmwareType":)" +
                            std::to_wstring(mode) + L"},\"AppSettings\":[]}"));
    EXPECT_EQ(config.WebSetupSettings.FirmwareType, mode);
    EXPECT_EQ(config.ModeName(), name) << mode;
    EXPECT_EQ(config.IsUninstaller(), mode == 2);
  }
  ParseConfig wide;
  ASSERT_TRUE(Parses(wide, 
      LR"({"WebSetupSettings":{"Theme":"LIGHT","Primary":"A","FirmwareType":4294967297},"AppSettings":[]})"));
  EXPECT_EQ(wide.WebSetupSettings.FirmwareType, 1);
}

TEST_F(ParseConfigTest, SupportedOsAndLanguagesLists) {
  {
    ParseConfig config;
    ASSERT_TRUE(Parses(config, Document(LR"("SupportedOS":".*","Languages":null)")));
    EXPECT_FALSE(config.WebSetupSettings.SupportedOS.has_value());
    EXPECT_TRUE(config.WebSetupSettings.Languages.empty());
  }
  {
    ParseConfig config;
    ASSERT_TRUE(Parses(config, Document(LR"("SupportedOS":[],"Languages":["kk","ru"])")));
    EXPECT_EQ(config.WebSetupSettings.SupportedOS,
              std::optional<std::vector<std::wstring>>(std::vector<std::wstring>{}));
    EXPECT_EQ(config.WebSetupSettings.Languages, (std::vector<std::wstring>{L"kk", L"ru"}));
  }
  for (const wchar_t* bad : {LR"("SupportedOS":[".*",1])", LR"("Languages":["ru",null])"}) {
    Log().Clear();
    ParseConfig config;
    ExpectFailed(config.Init(Document(bad)), bad);
    EXPECT_FALSE(config.WebSetupSettings.SupportedOS.has_value());
  }
}

TEST_F(ParseConfigTest, ErrorsInfoRules) {
  {
    ParseConfig config;
    ASSERT_TRUE(Parses(config, Document(
        LR"("ErrorsInfo":[{"ErrorCode":5,"Title":"A","Url":"u","Info":"i","Details":"d"},)"
        LR"({"Title":"skipped"},{"ErrorCode":5,"Info":"second"},{"ErrorCode":6,"Title":3},)"
        LR"({"ErrorCode":4294967303,"Title":"wrapped"}])")));
    const auto& errors = config.WebSetupSettings.ErrorsInfo;
    ASSERT_EQ(errors.size(), 3u);  // 5, 6 and 7 (the low bits of the last code)
    EXPECT_EQ(errors.at(5).Title, std::nullopt);
    EXPECT_EQ(errors.at(5).Url, std::nullopt);
    EXPECT_EQ(errors.at(5).Info, std::optional<std::wstring>(L"second"));
    EXPECT_EQ(errors.at(5).Details, std::nullopt);
    EXPECT_EQ(errors.at(6).Title, std::nullopt);
    EXPECT_EQ(errors.at(7).Title, std::optional<std::wstring>(L"wrapped"));
  }
  for (const wchar_t* bad :
       {LR"("ErrorsInfo":{"ErrorCode":1})", LR"("ErrorsInfo":null)", LR"("ErrorsInfo":[1])",
        LR"("ErrorsInfo":[{"ErrorCode":"1"}])", LR"("ErrorsInfo":[{"ErrorCode":null}])"}) {
    Log().Clear();
    ParseConfig config;
    ExpectFailed(config.Init(Document(bad)), bad);
  }
}

TEST_F(ParseConfigTest, WelcomeInfoRules) {
  {
    ParseConfig config;
    ASSERT_TRUE(Parses(config, Document(L"")));
    const WelcomeInfo& welcome = config.WebSetupSettings.WelcomeInfo;
    EXPECT_EQ(welcome.Title, L"");
    EXPECT_FALSE(welcome.DrawAutoStart);
    EXPECT_FALSE(welcome.DrawCreateShortcut);
    EXPECT_TRUE(welcome.IsAutoStart);
    EXPECT_TRUE(welcome.IsCreateShortcut);
    EXPECT_TRUE(welcome.IsLeftVersionChoosen);
    EXPECT_EQ(welcome.InstallTypeLeft, L"simple");
    EXPECT_EQ(welcome.InstallTypeRight, L"full");
    EXPECT_FALSE(welcome.LeftVersionInfo.has_value());
    EXPECT_TRUE(welcome.FeaturesInfo.empty());
    const UninstallWelcomeInfo& uninstall = config.WebSetupSettings.UninstallWelcomeInfo;
    EXPECT_TRUE(uninstall.DrawSaveUserPreferences);
    EXPECT_TRUE(uninstall.IsSaveUserPreferences);
    EXPECT_FALSE(uninstall.DrawSaveDatabase);
    EXPECT_FALSE(uninstall.IsSaveDatabase);
    EXPECT_FALSE(config.WebSetupSettings.FinishInfo.DrawRestartOS);
  }
  {
    ParseConfig config;
    ASSERT_TRUE(Parses(config, Document(
        LR"("WelcomeInfo":{"Title":"T","DrawAutoStart":true,"DrawCreateShortcut":true,)"
        LR"("IsAutoStart":"no","IsCreateShortcut":0,"InstallTypeRight":5,)"
        LR"("RightVersionInfo":{"Icon":"i","PrimaryText":"p","SecondaryText":"s"},)"
        LR"("FeaturesInfo":[{"Icon":"1","Text":"a"},{"Icon":"2","Text":"b"},{"Icon":"3","Text":"c"},)"
        LR"({"Icon":"4","Text":"d"},{"Icon":"5","Text":")" + std::wstring(1, wchar_t{0xD800}) +
        LR"("}]},)"
        LR"("FinishInfo":{"DrawRestartOS":"yes","IsRestartOS":true},)"
        LR"("UninstallWelcomeInfo":{"DrawSaveUserPreferences":false,"IsSaveDatabase":1})")));
    const WelcomeInfo& welcome = config.WebSetupSettings.WelcomeInfo;
    EXPECT_TRUE(welcome.IsAutoStart);
    EXPECT_TRUE(welcome.IsCreateShortcut);
    EXPECT_EQ(welcome.InstallTypeRight, L"full");
    ASSERT_TRUE(welcome.RightVersionInfo.has_value());
    EXPECT_EQ(welcome.RightVersionInfo->SecondaryText, L"s");
    ASSERT_EQ(welcome.FeaturesInfo.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(welcome.FeaturesInfo[i].first, std::to_string(i + 1));
    }
    EXPECT_EQ(welcome.FeaturesInfo[3].second, "d");
    // A character UTF-8 cannot carry becomes a question mark.
    EXPECT_EQ(welcome.FeaturesInfo[4].second, "?");
    EXPECT_FALSE(config.WebSetupSettings.FinishInfo.DrawRestartOS);
    EXPECT_TRUE(config.WebSetupSettings.FinishInfo.IsRestartOS);
    EXPECT_FALSE(config.WebSetupSettings.UninstallWelcomeInfo.DrawSaveUserPreferences);
    EXPECT_FALSE(config.WebSetupSettings.UninstallWelcomeInfo.IsSaveDatabase);
  }
  for (const wchar_t* bad : {
           LR"("WelcomeInfo":{"Title":"T","DrawCreateShortcut":true})",
           LR"("WelcomeInfo":{"DrawAutoStart":true,"DrawCreateShortcut":true})",
           LR"("WelcomeInfo":{"Title":"T","DrawAutoStart":"true","DrawCreateShortcut":true})",
           LR"("WelcomeInfo":null)",
           LR"("WelcomeInfo":{"Title":"T","DrawAutoStart":true,"DrawCreateShortcut":true,)"
           LR"("LeftVersionInfo":{"PrimaryText":"p","SecondaryText":"s"}})",
           LR"("WelcomeInfo":{"Title":"T","DrawAutoStart":true,"DrawCreateShortcut":true,)"
           LR"("LeftVersionInfo":[]})",
           LR"("WelcomeInfo":{"Title":"T","DrawAutoStart":true,"DrawCreateShortcut":true,)"
           LR"("FeaturesInfo":{}})",
           LR"("WelcomeInfo":{"Title":"T","DrawAutoStart":true,"DrawCreateShortcut":true,)"
           LR"("FeaturesInfo":[{"Icon":"i"}]})",
           LR"("FinishInfo":[])",
           LR"("UninstallWelcomeInfo":"x")",
       }) {
    Log().Clear();
    ParseConfig config;
    ExpectFailed(config.Init(Document(bad)), bad);
  }
}

TEST_F(ParseConfigTest, PageSectionsNeedAllTheirMembers) {
  for (const wchar_t* bad : {
           LR"("FailPageInfo":{"InstructionsUrl":"a"})",
           LR"("FailPageInfo":{"InstructionsUrl":"a","TechSupportUrl":null})",
           LR"("FailPageInfo":["a","b"])",
           LR"("UrlsInfo":{"LicenseAgreement":"a","PersonalData":"b","WhatRead":"c",)"
           LR"("Download":"d","Requirements":"e"})",
       }) {
    Log().Clear();
    ParseConfig config;
    ExpectFailed(config.Init(Document(bad)), bad);
  }
}

TEST_F(ParseConfigTest, PreviewLists) {
  {
    ParseConfig config;
    ASSERT_TRUE(Parses(config, Document(
        LR"("PreviewInfo":{"Resource":"r"},"ExtraPreviewInfo":[{"Resource":"a","Title":"b","Info":"c"},)"
        LR"({"Resource":"d","Title":"e","Info":"f"}])")));
    EXPECT_TRUE(config.WebSetupSettings.PreviewInfo.empty());
    ASSERT_EQ(config.WebSetupSettings.ExtraPreviewInfo.size(), 2u);
    EXPECT_EQ(config.WebSetupSettings.ExtraPreviewInfo[1].Info, L"f");
  }
  for (const wchar_t* bad : {LR"("PreviewInfo":[{"Resource":"a","Title":"b"}])",
                             LR"("ExtraPreviewInfo":[1])"}) {
    Log().Clear();
    ParseConfig config;
    ExpectFailed(config.Init(Document(bad)), bad);
  }
}

TEST_F(ParseConfigTest, AppSettingsElementsAndThePrimaryChoice) {
  {
    // A number is skipped, IsInstall false is neither stored nor primary, and of two entries
    // carrying the primary name the later one is primary.
    ParseConfig config;
    ASSERT_TRUE(Parses(config, WithApps(
        {L"7", AppEntry(L"App"), LR"({"IsInstall":false,"InternalName":"App"})", AppEntry(L"Aux"),
         AppEntry(L"App", LR"("InstallPath":"/second")")},
        L"App")));
    ASSERT_EQ(config.Apps.size(), 3u);
    EXPECT_EQ(config.PrimaryIndex, std::optional<std::size_t>(2));
    EXPECT_EQ(config.InstallPath(), L"/second");
    EXPECT_TRUE(Log().Has(L"DEBUG <ParseConfig::Init> AppEntry size: 5"));
  }
  {
    Log().Clear();
    ParseConfig config;
    ASSERT_TRUE(Parses(config, WithApps({LR"({"IsInstall":false,"InternalName":"App"})"}, L"App")));
    EXPECT_TRUE(config.Apps.empty());
    EXPECT_THROW(config.PrimaryAppSettings(), Exception);
  }
  {
    Log().Clear();
    ParseConfig config;
    ASSERT_TRUE(Parses(config, 
        LR"({"WebSetupSettings":{"Theme":"LIGHT","Primary":"App","FirmwareType":0},)"
        LR"("AppSettings":{"IsInstall":true}})"));
    EXPECT_TRUE(config.Apps.empty());
    EXPECT_EQ(Log().Count(L"AppEntry size"), 0u);
    EXPECT_THROW(config.PrimaryAppSettings(), Exception);
  }
  for (const std::wstring& bad : {WithApps({LR"({"InternalName":"App"})"}, L"App"),
                                  WithApps({LR"({"IsInstall":"true"})"}, L"App"),
                                  WithApps({AppEntry(L"App", LR"("Size":"big")")}, L"App"),
                                  WithApps({AppEntry(L"App", LR"("Params":{"a":1})")}, L"App")}) {
    Log().Clear();
    ParseConfig config;
    ExpectFailed(config.Init(bad), bad);
  }
  // A missing member of an entry names the key.
  Log().Clear();
  ParseConfig config;
  EXPECT_FALSE(config.Init(WithApps({LR"({"IsInstall":true})"}, L"App")));
  ASSERT_EQ(Failures().size(), 1u);
  EXPECT_NE(Failures()[0].find(L"Manufacturer"), std::wstring::npos);
}

TEST_F(ParseConfigTest, PrimaryQueriesUseTheDefaultTypeInDocumentOrder) {
  const std::wstring entry =
      LR"({"IsInstall":true,"Manufacturer":"Acme","InternalName":"App","ExeName":"e",)"
      LR"("ProductName":"P","UpdateUrlName":"u","Description":"","ServiceName":"",)"
      LR"("InstallLogName":"l","AppVersions":[],"DownloadSettings":{"Scheme":"https","Domain":"d"},)"
      LR"("SetupSettings":{"SkipOnError":{"CheckEnvironment":false,"Download":false,"Setup":false,)"
      LR"("Analyze":false},"InstallTypes":{"DefaultType":"simple","Types":[)"
      LR"({"Id":"f","Type":"full","OS":"linux","Url":"/f.sh","InstallPath":"/full","Size":1,"LogSize":1},)"
      LR"({"Id":"s","Type":"simple","OS":"linux","Url":"/s.sh","InstallPath":"/sh","Size":1,"LogSize":1},)"
      LR"({"Id":"d","Type":"simple","OS":"linux","Url":"/d.deb","InstallPath":"/deb","Size":1,)"
      LR"("LogSize":1,"Optional":true}]}}})";
  ParseConfig config;
  ASSERT_TRUE(Parses(config, WithApps({entry}, L"App")));
  const std::optional<InstallPackage> chosen = config.PrimaryInstallType();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->Url, L"/s.sh");
  EXPECT_EQ(chosen->PackageType, PackageType::kSh);
  Log().Clear();
  EXPECT_EQ(config.InstallPath(), L"/sh");
  EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{
                               L"DEBUG <ParseConfig::InstallPath> Parse: InstallLocation: /sh"});
  EXPECT_TRUE(config.IsPrimary(L"App"));
  EXPECT_FALSE(config.IsPrimary(L"app"));
  EXPECT_FALSE(config.IsPrimary(L"App "));
  EXPECT_FALSE(config.IsPrimary(L""));
}

TEST_F(ParseConfigTest, InstallScopeAndElevationRollUp) {
  struct Case {
    std::vector<std::wstring> entries;
    InstallScope scope;
    bool elevation;
  };
  const std::wstring user = LR"("InstallScope":"perUser","RequireElevation":false)";
  const Case cases[] = {
      {{AppEntry(L"App", user)}, InstallScope::perUser, false},
      {{AppEntry(L"App", user), AppEntry(L"Aux", LR"("RequireElevation":false)")},
       InstallScope::perMachine, false},
      {{AppEntry(L"App", LR"("InstallScope":"perUser")"), AppEntry(L"Aux", user)},
       InstallScope::perUser, true},
      {{}, InstallScope::perUser, false},
  };
  for (const Case& c : cases) {
    Log().Clear();
    ParseConfig config;
    ASSERT_TRUE(Parses(config, WithApps(c.entries, L"App")));
    EXPECT_EQ(config.InstallScope, c.scope);
    EXPECT_EQ(config.RequireElevation, c.elevation);
    const std::wstring scope_line = std::wstring(L"DEBUG <ParseConfig::Init> InstallScope ") +
                                    (c.scope == InstallScope::perUser ? L"perUser" : L"perMachine");
    const std::wstring elevation_line = std::wstring(L"DEBUG <ParseConfig::Init> RequireElevation ") +
                                        (c.elevation ? L"true" : L"false");
    const std::vector<std::wstring> texts = Log().Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::vector<std::wstring>(texts.end() - 3, texts.end()),
              (std::vector<std::wstring>{scope_line, elevation_line, kComplete}));
  }
}

TEST_F(ParseConfigTest, TargetPlatformOverrideReachesTheEntries) {
  const std::wstring entry = AppEntry(L"App", LR"("OS":"macos")");
  {
    ParseConfig config;
    ASSERT_TRUE(Parses(config, WithApps({entry}, L"App")));
    EXPECT_TRUE(config.PrimaryAppSettings().SetupSettings.InstallTypes.Types.empty());
  }
  {
    ParseConfig config;
    config.TargetPlatformOverride = TargetPlatform::kMacosX86_64;
    ASSERT_TRUE(Parses(config, WithApps({entry}, L"App")));
    ASSERT_EQ(config.PrimaryAppSettings().SetupSettings.InstallTypes.Types.size(), 1u);
    EXPECT_EQ(config.PrimaryInstallType()->OS, TargetPlatform::kMacosX86_64);
  }
}

TEST_F(ParseConfigTest, ResourcesRules) {
  {
    ParseConfig config;
    ASSERT_TRUE(Parses(config, Document(
        L"", LR"("Resources":[{"Name":"a","Format":3,"Value":"QU\nJD"},)"
             LR"({"Name":"blank","Value":" \n\t "},{"Name":"none","Value":""},)"
             LR"({"Name":"a","Format":4,"Value":"WFla"},{"Name":"b","Format":4294967297,"Value":"WA=="}])")));
    const auto& resources = config.WebSetupSettings.Resources;
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources.at(L"a").Format, 3);
    EXPECT_EQ(std::string(resources.at(L"a").Data.begin(), resources.at(L"a").Data.end()), "ABC");
    EXPECT_EQ(resources.at(L"b").Format, 1);
    EXPECT_EQ(std::string(resources.at(L"b").Data.begin(), resources.at(L"b").Data.end()), "X");
    EXPECT_EQ(Log().Matching(L"decode failed"),
              (std::vector<std::wstring>{L"DEBUG <ParseConfig::Init> Resource blank: decode failed",
                                         L"DEBUG <ParseConfig::Init> Resource none: decode failed"}));
  }
  {
    // Not an array: ignored.
    ParseConfig config;
    ASSERT_TRUE(Parses(config, Document(L"", LR"("Resources":{"Name":"a","Value":"QUJD"},"Version":[])")));
    EXPECT_TRUE(config.WebSetupSettings.Resources.empty());
  }
  for (const wchar_t* bad : {
           LR"("Resources":[{"Name":"a","Format":0,"Value":"QU*D"}])",
           LR"("Resources":[{"Name":"a","Format":0,"Value":"QUJ"}])",
           LR"("Resources":[{"Name":"a","Format":0,"Value":"0JA="}, 5])",
           LR"("Resources":[{"Name":"a","Value":"QUJD"}])",
           LR"("Resources":[{"Format":0,"Value":"QUJD"}])",
           LR"("Resources":[{"Name":"a","Format":0}])",
       }) {
    Log().Clear();
    ParseConfig config;
    ExpectFailed(config.Init(Document(L"", bad)), bad);
  }
}

// GetBytes reads the process-wide object, so each check runs in its own child process.
TEST(ParseConfigInstanceTest, GetBytesServesParsedResourcesAndLogsAbsentOnes) {
  using log::testing::RunInChild;
  EXPECT_EQ(RunInChild([] {
              auto captured = std::make_shared<appcore::testing::CapturedLog>();
              auto pipeline = std::make_shared<log::Pipeline>();
              pipeline->Add(std::make_unique<appcore::testing::CaptureSink>(captured));
              log::GetLogPipelineHolder().Replace(pipeline);

              CHILD_CHECK(&ParseConfig::Instance() == &ParseConfig::Instance());
              const ByteSpan before = ParseConfig::GetBytes(L"icon.png");
              CHILD_CHECK(before.data() == nullptr && before.empty());
              CHILD_CHECK(captured->Texts() ==
                          std::vector<std::wstring>{L"DEBUG <bin_res_config::GetBytes> "
                                                    L"[ParseConfig::GetBytes] Resource [icon.png] "
                                                    L"not found"});

              CHILD_CHECK(ParseConfig::Instance().Init(ReadDocument(kDataDir / "config_valid.json")));
              const ByteSpan icon = ParseConfig::GetBytes(L"icon.png");
              CHILD_CHECK(std::string(icon.begin(), icon.end()) == "\x89PNG\r\n\x1a\n");
              const auto& stored = ParseConfig::Instance().WebSetupSettings.Resources.at(L"icon.png");
              CHILD_CHECK(icon.data() == stored.Data.data());

              captured->Clear();
              CHILD_CHECK(ParseConfig::GetBytes(L"ICON.PNG").empty());
              CHILD_CHECK(ParseConfig::GetBytes(L"empty.png").empty());
              CHILD_CHECK(captured->Count(L"[ParseConfig::GetBytes] Resource [ICON.PNG] not found") == 1);
              CHILD_CHECK(captured->Count(L"[ParseConfig::GetBytes] Resource [empty.png] not found") == 1);
            }),
            0);
}

}  // namespace
}  // namespace quor::shared::setup::web
