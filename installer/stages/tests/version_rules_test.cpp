// Version rules fetched from nginx: the first AppVersions path that answers, a stale file that is
// never read, the choice among the released versions, the version the options require, and the
// offline archive's rules that need no server.
#include "installer/stages/version_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "installer/stages/download_manager.h"
#include "installer/stages/tests/phase_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

namespace fs = std::filesystem;

// Runs Check::CloudVersions against a local nginx, a dead port or an archive folder, and looks at
// everything a check leaves behind. A check takes the entry's version as input and output, fetches
// or opens the rules file, picks a version and lets the update_version option override it. Success
// also shows in the stored "last-version-<name>" value and, for the first application of the
// configuration, in context.AvailableVersion. Storage is shared by the whole process and the
// context by all checks of one test, so tests reset them or rely on what an earlier check left.
class VersionRulesTest : public PhaseTest {
 protected:
  // The storage is a singleton that outlives the fixture, so values left here would be seen by
  // later tests. A test that uses another application name has to add it to this list.
  void TearDown() override {
    for (const wchar_t* name : {L"A", L"B", L"C"}) {
      Storage::Instance().values.erase(std::wstring(L"last-version-") + name);
    }
    PhaseTest::TearDown();
  }
  // The entry's temporary folder, made as the entry makes it.
  std::string Tmp() {
    // May be called repeatedly: create_directories accepts a folder that already exists, and files
    // in it stay.
    const std::string tmp = dir.Path() + "/.tmp/work";
    fs::create_directories(tmp);
    return tmp;
  }
  // `version` goes in as well as out, because a version the entry already holds competes with
  // those in the file. The member does not hide the other Check: a name before `::` is looked up
  // among namespaces and types only.
  bool Check(const AppSettings& app, std::wstring& version, const ParseConfig& config) {
    return Check::CloudVersions(f.context, context, app, version, WideText(Tmp()), config);
  }
  // Nothing when the key was not written, which differs from a stored empty text.
  std::optional<std::wstring> Stored(const std::wstring& name) {
    const auto found = Storage::Instance().values.find(L"last-version-" + name);
    if (found == Storage::Instance().values.end()) return std::nullopt;
    return found->second;
  }
};

TEST_F(VersionRulesTest, TheFirstPathThatAnswersGivesTheFileAndLaterPathsAreNotAsked) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  nginx.Publish("rules/upd-A.json", ActiveVersions({"1.0.0.0", "2.5.0.0"}), false, false);
  // Higher than anything in the second path's file, so reading this one as well would show as
  // 9.0.0.0.
  nginx.Publish("third/upd-A.json", ActiveVersions({"9.0.0.0"}), false, false);
  const ParseConfig config = Config(
      {ServedApp(L"A", {}, nginx.Base(), {L"/old/upd-A.json", L"/rules/upd-A.json",
                                           L"/third/upd-A.json"}),
       ServedApp(L"B", {}, nginx.Base(), {L"/rules/upd-A.json"})});
  std::wstring version;
  ASSERT_TRUE(Check(config.Apps[0], version, config)) << Dump();
  EXPECT_EQ(version, L"2.5.0.0");
  // The first path is not published and gives a 404, which moves the check on to the next path
  // instead of failing it. The 1 makes LogLines wait, since nginx logs a request after answering
  // it.
  EXPECT_FALSE(LogLines(nginx, "GET /old/upd-A.json 404", 1).empty());
  EXPECT_EQ(LogLines(nginx, "GET /rules/upd-A.json 200", 1).size(), 1u);
  EXPECT_TRUE(LogLines(nginx, "/third/").empty());
  // The rules are no package: no hash side file is asked for.
  EXPECT_TRUE(LogLines(nginx, ".sha256").empty());
  EXPECT_TRUE(LogLines(nginx, ".md5").empty());
  EXPECT_EQ(ReadFile(Tmp() + "/upd-A.json"), ActiveVersions({"1.0.0.0", "2.5.0.0"}));
  EXPECT_EQ(Stored(L"A"), L"2.5.0.0");
  EXPECT_EQ(context.AvailableVersion, L"2.5.0.0");
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::CloudVersions> CloudVersionsCheck tmp_path: " +
                        WideText(Tmp())));
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::CloudVersions> [CloudVersionsCheck] last_version: 2.5.0.0"));

  // Another application's check never changes what the update pages show.
  context.AvailableVersion = L"shown";
  version.clear();
  ASSERT_TRUE(Check(config.Apps[1], version, config));
  EXPECT_EQ(Stored(L"B"), L"2.5.0.0");
  EXPECT_EQ(context.AvailableVersion, L"shown");
}

TEST_F(VersionRulesTest, AStaleFileIsRemovedFirstAndNeverRead) {
  const std::string base = "https://127.0.0.1:" + std::to_string(FreePort());  // nobody listens
  WriteFile(Tmp() + "/upd-A.json", ActiveVersions({"7.0.0.0"}));
  // A requirement that would win if it were applied, so that the empty results below mean
  // something.
  f.options.update_version.value = OptionMap{{L"A", L"8.0.0.0"}};
  const ParseConfig config = Config({ServedApp(L"A", {}, base, {L"/rules/upd-A.json"})});
  std::wstring version;
  EXPECT_FALSE(Check(config.Apps[0], version, config));
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::CloudVersions> [CloudVersionsCheck] was not downloaded"));
  // Gone even though nothing replaced it: the removal comes before the download and does not
  // depend on its success.
  EXPECT_FALSE(fs::exists(Tmp() + "/upd-A.json"));
  EXPECT_EQ(version, L"");
  // The required version is not applied to a check that failed.
  EXPECT_EQ(Stored(L"A"), std::nullopt);
  EXPECT_EQ(context.AvailableVersion, L"");

  // No paths at all fail the same way.
  AppSettings none = config.Apps[0];
  none.AppVersions.clear();
  // The first check logged the same line, so it has to be cleared for the next expectation to
  // prove anything.
  Log().Clear();
  EXPECT_FALSE(Check(none, version, config));
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::CloudVersions> [CloudVersionsCheck] was not downloaded"));
}

TEST_F(VersionRulesTest, ATemporaryFileAnEarlierRunLeftIsDiscardedNotResumed) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  const std::string json = ActiveVersions({"3.0.0.0", "3.1.0.0"});
  nginx.Publish("rules/upd-A.json", json, false, false);
  // The first bytes of another document, where a resumed transfer would append to them.
  WriteFile(Tmp() + "/" + TemporaryFileName(nginx.Base(), "/rules/upd-A.json"),
            json.substr(0, 10) + "\"9.9.9.9\":");
  const ParseConfig config = Config({ServedApp(L"A", {}, nginx.Base(), {L"/rules/upd-A.json"})});
  std::wstring version;
  ASSERT_TRUE(Check(config.Apps[0], version, config)) << Dump();
  EXPECT_EQ(version, L"3.1.0.0");
  // Byte for byte the served document, so none of the leftover bytes came first.
  EXPECT_EQ(ReadFile(Tmp() + "/upd-A.json"), json);
  // nginx logs "-" for an absent value: the one request carried no Range header and was answered
  // with 200, the whole file.
  EXPECT_EQ(LogLines(nginx, "GET /rules/upd-A.json", 1),
            std::vector<std::string>{"GET /rules/upd-A.json 200 range=-"});
}

TEST_F(VersionRulesTest, TheNewestInstallableVersionIsChosen) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  struct Case {
    const char* name;
    std::string json;
    std::wstring incoming;  // the version the entry held before
    bool ok;
    std::wstring version;
  };
  const Case cases[] = {
      {"10 is newer than 9 although its name sorts first",
       R"({"9.9.9.9":{"status":"active"},"10.0.0.0":{"status":"active"}})", L"", true,
       L"10.0.0.0"},
      {"an equal version written longer does not replace the first",
       R"({"1.2":{"status":"active"},"1.2.0.0":{"status":"active"}})", L"", true, L"1.2"},
      {"noautoupdate counts as installable",
       R"({"1.0.0.0":{"status":"active"},"2.0.0.0":{"status":"noautoupdate"}})", L"", true,
       L"2.0.0.0"},
      {"other statuses are passed over however high",
       R"({"1.0.0.0":{"status":"active"},"5.0.0.0":{"status":"beta"},)"
       R"("6.0.0.0":{"status":"Active"},"7.0.0.0":{"status":"disabled"}})",
       L"", true, L"1.0.0.0"},
      {"nothing installable", R"({"5.0.0.0":{"status":"beta"},"6.0.0.0":{"status":"old"}})", L"",
       false, L""},
      {"a rule without status fails the whole file",
       R"({"1.0.0.0":{"status":"active"},"2.0.0.0":{"released":"2024-01-01"}})", L"", false,
       L"1.0.0.0"},
      {"a status that is no text", R"({"1.0.0.0":{"status":1}})", L"", false, L""},
      {"not an object", R"(["1.0.0.0"])", L"", false, L""},
      {"not JSON", "version 1.0", L"", false, L""},
      {"the incoming version takes part", R"({"2.0.0.0":{"status":"active"}})", L"2.1.0.0", true,
       L"2.1.0.0"},
      {"an older incoming version is replaced", R"({"2.0.0.0":{"status":"active"}})", L"1.9.9.9",
       true, L"2.0.0.0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    // A new name for each case, upd-1, upd-2 and so on, so that no case can be answered with the
    // file of the one before.
    const std::string name = "upd-" + std::to_string(++n);
    nginx.Publish("rules/" + name + ".json", c.json, false, false);
    AppSettings app = ServedApp(L"C", {}, nginx.Base(), {WideText("/rules/" + name + ".json")});
    app.UpdateUrlName = WideText(name);
    // As the only application it is the primary one, so a successful check must also change
    // AvailableVersion.
    const ParseConfig config = Config({app});
    // Without this the value of an earlier successful case would remain, and a failed check could
    // not be seen to store nothing.
    Storage::Instance().values.erase(L"last-version-C");
    // A marker no rules file contains: it must survive a failed check and be replaced by a
    // successful one.
    context.AvailableVersion = L"before";
    std::wstring version = c.incoming;
    EXPECT_EQ(Check(app, version, config), c.ok) << Dump();
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(Stored(L"C"), c.ok ? std::optional<std::wstring>(c.version) : std::nullopt);
    EXPECT_EQ(context.AvailableVersion, c.ok ? c.version : L"before");
    EXPECT_EQ(Log().Has(L"DEBUG <Check::CloudVersions> [CloudVersionsCheck] empty or can't parse"),
              !c.ok);
  }
}

TEST_F(VersionRulesTest, TheRequiredVersionReplacesTheNewestWhetherHigherOrLower) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  nginx.Publish("rules/upd-A.json", ActiveVersions({"2.0.0.0", "3.0.0.0"}), false, false);
  nginx.Publish("rules/upd-B.json", ActiveVersions({"2.0.0.0", "3.0.0.0"}), false, false);
  const ParseConfig config =
      Config({ServedApp(L"A", {}, nginx.Base(), {L"/rules/upd-A.json"}),
              ServedApp(L"B", {}, nginx.Base(), {L"/rules/upd-B.json"})});
  struct Case {
    std::size_t app;
    std::wstring required;
    std::wstring available;  // the context's, from before the case for B
  };
  const Case cases[] = {
      {0, L"2.5.0.0", L"2.5.0.0"},
      {0, L"4.0.0.0", L"4.0.0.0"},
      {1, L"1.0.0.0", L"4.0.0.0"},  // not the primary application: the pages keep A's
  };
  for (const Case& c : cases) {
    const AppSettings& app = config.Apps[c.app];
    SCOPED_TRACE(ToUtf8(app.InternalName + L" " + c.required));
    Log().Clear();
    f.options.update_version.value = OptionMap{{app.InternalName, c.required}};
    std::wstring version;
    ASSERT_TRUE(Check(app, version, config)) << Dump();
    EXPECT_EQ(version, c.required);
    EXPECT_EQ(Stored(app.InternalName), c.required);
    EXPECT_EQ(context.AvailableVersion, c.available);
    // The newest version is still chosen first and then overridden, even when the required one is
    // higher.
    EXPECT_TRUE(Log().Has(L"DEBUG <Check::CloudVersions> [CloudVersionsCheck] require_version: " +
                          c.required + L", overriding last_version: 3.0.0.0"));
  }
  // A requirement for another application changes nothing here.
  f.options.update_version.value = OptionMap{{L"B", L"1.0.0.0"}};
  // The stored value and the context still hold versions from the loop; the result must come from
  // the file again, not from them.
  std::wstring version;
  ASSERT_TRUE(Check(config.Apps[0], version, config));
  EXPECT_EQ(version, L"3.0.0.0");
}

TEST_F(VersionRulesTest, AnOfflineArchiveIsReadWithoutAskingTheServer) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  // The server offers a higher version than the archive, so the result tells which of the two was
  // read.
  nginx.Publish("rules/upd-A.json", ActiveVersions({"9.0.0.0"}), false, false);
  const std::string archive = dir.Path() + "/archive";
  fs::create_directories(archive + "/rules");
  WriteFile(archive + "/rules/upd-A.json", ActiveVersions({"1.4.0.0"}));
  // A set archive folder switches the source: the path from AppVersions is appended to it, giving
  // <archive>/rules/upd-A.json.
  context.OfflineArchiveDir = archive;
  const ParseConfig config =
      Config({ServedApp(L"A", {}, nginx.Base(), {L"/rules/upd-A.json"}),
              ServedApp(L"B", {}, nginx.Base(), {L"/rules/upd-B.json"})});
  std::wstring version;
  ASSERT_TRUE(Check(config.Apps[0], version, config)) << Dump();
  EXPECT_EQ(version, L"1.4.0.0");
  EXPECT_TRUE(Log().Has(
      L"DEBUG <Check::CloudVersions> [CloudVersionsCheck] Using offline archive: " +
      WideText(archive) + L"/rules/upd-A.json"));
  // A file the archive lacks is missing, whatever the server has.
  version.clear();
  EXPECT_FALSE(Check(config.Apps[1], version, config));
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::CloudVersions> [CloudVersionsCheck] json not found"));
  // The log was not cleared in between, so this covers both checks: neither got as far as the
  // temporary folder used for downloads.
  EXPECT_EQ(Log().Count(L"tmp_path"), 0u);
  EXPECT_TRUE(nginx.AccessLog().empty());
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
