// The changelog fetched from nginx: the file of the interface language beside the application's
// versions, the versions newer than the installed one with their three lists, the documents that
// give no changelog at all, and the runs that ask nothing of the server.
#include "installer/stages/changelog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "installer/stages/download_manager.h"
#include "installer/stages/tests/phase_test_support.h"
#include "installer/startup/locale_setup.h"

// Failure messages show versions and lists as text ("1.1.0.0", {"a"}); internal linkage keeps
// these printers out of the other test files.
namespace quor::appcore {
// GoogleTest finds PrintTo through the namespace of the argument's type, so this printer sits in
// appcore and not in the test's own namespace, where the lookup would miss it.
[[maybe_unused]] static void PrintTo(const ApplicationVersion& version, std::ostream* out) {
  *out << shared::setup::web::ToUtf8(ApplicationVersionToText(version));
}
}  // namespace quor::appcore

namespace quor::shared::setup::web {
// PrintToString quotes each text, so a list holding one empty text prints differently from an
// empty list. The cases whose elements are not texts depend on that difference.
[[maybe_unused]] static void PrintTo(const ChangelogEntry& entry, std::ostream* out) {
  *out << "added " << ::testing::PrintToString(entry.added) << " changed "
       << ::testing::PrintToString(entry.changed) << " removed "
       << ::testing::PrintToString(entry.removed);
}
}  // namespace quor::shared::setup::web

namespace quor::shared::setup::web::testing {
namespace {

using appcore::ApplicationVersion;

ApplicationVersion V(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0, std::uint64_t d = 0) {
  return ApplicationVersion{{a, b, c, d}};
}

// Each test starts with the language kk, no stored version for application A and an empty log. The
// language and the stored values outlive a test, so TearDown puts the first back and erases the
// second. Without a stored version or an option, requests go to the master branch.
class ChangelogTest : public PhaseTest {
 protected:
  void SetUp() override {
    PhaseTest::SetUp();
    // The version rules of a test that ran before may have stored a version for the same name.
    Storage::Instance().values.erase(L"last-version-A");
    // Saved before SetLang changes it, or TearDown would restore kk instead of the language found
    // here.
    language = CurrentLanguage();
    SetLang(L"kk");
    // Comes last, so that lines logged during the set-up do not count. One test compares the whole
    // log, and a single leftover line would fail it.
    Log().Clear();
  }
  void TearDown() override {
    Storage::Instance().values.erase(L"last-version-A");
    SetLang(language);
    PhaseTest::TearDown();
  }

  // The primary application, served by the server, its changelog under the folder given.
  AppSettings Primary(const std::string& base, const std::wstring& changelogDir) {
    // The request path is joined from the application's folder, the branch, changelogDir and the
    // language, so changelogDir brings its own slashes: "/changelog/" leads to
    // /upd-A/master/changelog/kk.json.
    AppSettings app = ServedApp(L"A", {}, base, {L"/upd-A.json"});
    app.ChangelogDir = changelogDir;
    return app;
  }
  // Builds a new stage for every call and fetches on the calling thread, without the worker that
  // Run goes through. An absent value means no changelog could be had; an empty Changelog means
  // the document was read and holds nothing newer than `from`.
  std::optional<Changelog> Fetch(const AppSettings& app, const ApplicationVersion& from) {
    return GetChangelog(f.context, context, run, app).Fetch(from);
  }
  // Counts since the last Clear, and only ERROR lines: a failed connection is logged as a WARNING
  // and does not show here.
  std::size_t Errors() { return Log().Count(L"ERROR <"); }

  std::wstring language;
  RunControl run;
};

TEST_F(ChangelogTest, TheVersionsNewerThanTheInstalledOneAreReadAsTheFileSays) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  struct Case {
    const char* name;
    // The installed version, an exclusive bound: with V(1, 0) the member "1.0" is left out and
    // "1.1" is kept.
    ApplicationVersion from;
    std::string json;
    std::optional<Changelog> expected;
    std::wstring error;  // the one ERROR line expected, empty for none
  };
  const Case cases[] = {
      {"only newer versions, in version order although 10 sorts before 2 as text", V(1, 0),
       R"({"0.9":{"added":["old"]},"1.0":{"added":["same"]},"1.1":{"added":["a1","a2"],)"
       R"("changed":["c"]},"2.0.0.5":{"removed":["r"]},"10.0":{"changed":["ten"]}})",
       Changelog{{V(1, 1), {{"a1", "a2"}, {"c"}, {}}},
                 {V(2, 0, 0, 5), {{}, {}, {"r"}}},
                 {V(10, 0), {{}, {"ten"}, {}}}},
       L""},
      {"two names of one version: the first in name order wins", V(1, 0),
       R"({"1.1.0.0":{"added":["long"]},"1.1":{"added":["short"]}})",
       Changelog{{V(1, 1), {{"short"}, {}, {}}}}, L""},
      {"the later name of a version is still read as an object", V(1, 0),
       R"({"1.1":{"added":["short"]},"1.1.0.0":"junk"})", std::nullopt, L"Parse changes error "},
      {"a word as a version drops the valid members too", V(1, 0),
       R"({"1.1":{"added":["a"]},"latest":{"added":["b"]},"2.0":{"added":["c"]}})", std::nullopt,
       L"Bad version format latest"},
      {"0.0.0.0 is a bad version, even below the installed one", V(1, 0),
       R"({"0.0.0.0":{"added":["a"]},"2.0":{"added":["c"]}})", std::nullopt,
       L"Bad version format 0.0.0.0"},
      {"a list that is a text is empty, the others are read", V(1, 0),
       R"({"2.0":{"added":"x","changed":["c"],"removed":["r"]}})",
       Changelog{{V(2, 0), {{}, {"c"}, {"r"}}}}, L""},
      {"elements that are not texts become empty texts", V(1, 0),
       R"({"2.0":{"added":["t",5,null],"removed":[{"a":1},["b"],true]}})",
       Changelog{{V(2, 0), {{"t", "", ""}, {}, {"", "", ""}}}}, L""},
      {"missing lists are empty and other members are not read", V(1, 0),
       R"({"2.0":{"fixed":["x"],"Added":["y"]}})", Changelog{{V(2, 0), {}}}, L""},
      {"nothing installed: every valid version is listed", V(0, 0),
       R"({"0.1":{"added":["first"]},"1.0":{"changed":["second"]}})",
       Changelog{{V(0, 1), {{"first"}, {}, {}}}, {V(1, 0), {{}, {"second"}, {}}}}, L""},
      {"nothing newer: an empty changelog", V(2, 0),
       R"({"1.0":{"added":["a"]},"2.0":{"added":["b"]}})", Changelog{}, L""},
      {"an empty object: an empty changelog", V(1, 0), "{}", Changelog{}, L""},
      {"texts stay UTF-8", V(1, 0), "{\"2.0\":{\"added\":[\"Экспорт в PDF\"]}}",
       Changelog{{V(2, 0), {{"Экспорт в PDF"}, {}, {}}}}, L""},
      {"the value of an older version is not read", V(1, 0), R"({"0.5":"junk","2.0":{}})",
       Changelog{{V(2, 0), {}}}, L""},
      {"the value of a newer version that is not an object", V(1, 0),
       R"({"1.5":{"added":["a"]},"2.0":["b"]})", std::nullopt, L"Parse changes error "},
      {"an array instead of an object", V(1, 0), R"([{"2.0":{}}])", std::nullopt,
       L"Parse changes error "},
      {"not JSON", V(1, 0), "added: x", std::nullopt, L"Parse changes error "},
      {"bytes that are not UTF-8", V(1, 0), "{\"2.0\":{\"added\":[\"\xff\"]}}", std::nullopt,
       L"Parse changes error wstring_convert::from_bytes"},
      {"an escape of half a surrogate pair has no UTF-8", V(1, 0),
       R"({"2.0":{"added":["\ud800"]}})", std::nullopt, L"Parse changes error "},
  };
  // Numbers a folder for each case, /case1/, /case2/ and so on, so that the access log line
  // checked below can belong to this case alone.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    const std::string folder = "case" + std::to_string(++index);
    nginx.Publish("upd-A/master/" + folder + "/kk.json", c.json, false, false);
    const AppSettings app = Primary(nginx.Base(), L"/" + WideText(folder) + L"/");
    const std::optional<Changelog> changelog = Fetch(app, c.from);
    EXPECT_EQ(changelog, c.expected) << Dump();
    // The file was really served, so an absent changelog comes from reading the document and not
    // from a failed request.
    EXPECT_EQ(LogLines(nginx, "GET /upd-A/master/" + folder + "/kk.json 200", 1).size(), 1u);
    if (c.error.empty()) {
      EXPECT_EQ(Errors(), 0u) << Dump();
    } else {
      // One error in all, and the next line requires it to be the expected one: a second error of
      // another kind would fail here.
      EXPECT_EQ(Errors(), 1u) << Dump();
      EXPECT_EQ(Log().Count(L"ERROR <GetChangelog::ParseChangelog> " + c.error), 1u) << Dump();
    }
  }
}

TEST_F(ChangelogTest, EscapedTextsArriveAsTheirUtf8AsPythonWritesThem) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  // Python writes the document with every non-ASCII character escaped (an emoji as a surrogate
  // pair), and separately the texts' own UTF-8 bytes, one a line.
  TempDir out;
  // The raw literal hands the backslashes on untouched, so Python and not C++ turns \U0001F600
  // into the emoji. No text may contain a line feed, since that separates the texts in the second
  // file.
  const std::string script = R"(
import json, sys
texts = ["Добавлен экспорт", "emoji \U0001F600 ok", "tab\tquote\"slash\\", "ü€"]
open(sys.argv[1], "w").write(json.dumps({"3.0": {"changed": texts}}, ensure_ascii=True))
open(sys.argv[2], "wb").write(b"".join(t.encode("utf-8") + b"\n" for t in texts))
)";
  // The system's interpreter starts in a tenth of the time a version manager's shim takes.
  const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  ASSERT_EQ(RunTool({python, "-c", script, out.Path() + "/doc.json", out.Path() + "/texts"}), 0);
  const std::string document = ReadFile(out.Path() + "/doc.json");
  // Makes sure the document holds the emoji as an escaped surrogate pair; otherwise the test could
  // pass without decoding one.
  ASSERT_NE(document.find("\\ud83d\\ude00"), std::string::npos) << document;
  std::vector<std::string> expected;
  std::string texts = ReadFile(out.Path() + "/texts");
  // Takes the bytes before each line feed. Whatever followed the last one would be dropped, but
  // the script ends every text with a line feed, so four texts give four elements.
  for (std::size_t start = 0, end; (end = texts.find('\n', start)) != std::string::npos;
       start = end + 1) {
    expected.push_back(texts.substr(start, end - start));
  }
  ASSERT_EQ(expected.size(), 4u);
  nginx.Publish("upd-A/master/changes/kk.json", document, false, false);

  const std::optional<Changelog> changelog =
      Fetch(Primary(nginx.Base(), L"/changes/"), V(2, 9, 9, 9));
  ASSERT_TRUE(changelog) << Dump();
  EXPECT_EQ(*changelog, (Changelog{{V(3, 0), {{}, expected, {}}}}));
}

TEST_F(ChangelogTest, TheFileOfTheInterfaceLanguageIsFetchedFromTheVersionsBranch) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  const std::string kk = R"({"1.1":{"added":["kk"]}})";
  const std::string en = R"({"1.1":{"added":["en"]}})";
  // All three branches serve the same kk document, so the result cannot tell which one was asked.
  // The access log checks at the end do.
  for (const std::string branch : {"master", "3.0.0.0", "4.0.0.0"}) {
    nginx.Publish("upd-A/" + branch + "/changelog/kk.json", kk, false, false);
  }
  nginx.Publish("upd-A/master/changelog/en.json", en, false, false);
  const AppSettings app = Primary(nginx.Base(), L"/changelog/");
  const Changelog kkChanges{{V(1, 1), {{"kk"}, {}, {}}}};

  // No version known yet: the master branch.
  EXPECT_EQ(Fetch(app, V(1, 0)), kkChanges) << Dump();
  const std::wstring path = L"/upd-A/master/changelog/kk.json";
  EXPECT_TRUE(Log().Has(L"DEBUG <(anonymous class)::operator()> GetChangelog from " +
                        WideText(nginx.Base()) + path))
      << Dump();
  EXPECT_TRUE(Log().Has(L"DEBUG <GetChangelog::ParseChangelog> Parse changes from " +
                        WideText(kk) + L", from version 1.0.0.0"))
      << Dump();
  // The language chosen in the window: a new request, for its own file.
  SetLang(L"EN");
  // The language is given as EN, yet the file asked for is en.json. Only master has that file.
  EXPECT_EQ(Fetch(app, V(1, 0)), (Changelog{{V(1, 1), {{"en"}, {}, {}}}})) << Dump();
  SetLang(L"kk");
  EXPECT_EQ(Fetch(app, V(1, 0)), kkChanges);
  EXPECT_EQ(LogLines(nginx, "GET /upd-A/master/changelog/", 3),
            (std::vector<std::string>{"GET /upd-A/master/changelog/kk.json 200 range=-",
                                      "GET /upd-A/master/changelog/en.json 200 range=-",
                                      "GET /upd-A/master/changelog/kk.json 200 range=-"}));

  // The version the last check found, and the one the options require over it.
  Storage::Instance().values[L"last-version-A"] = L"3.0.0.0";
  EXPECT_EQ(Fetch(app, V(1, 0)), kkChanges) << Dump();
  f.options.update_version.value = OptionMap{{L"A", L"4.0.0.0"}};
  EXPECT_EQ(Fetch(app, V(1, 0)), kkChanges) << Dump();
  EXPECT_EQ(LogLines(nginx, "GET /upd-A/3.0.0.0/changelog/kk.json 200", 1).size(), 1u);
  EXPECT_EQ(LogLines(nginx, "GET /upd-A/4.0.0.0/changelog/kk.json 200", 1).size(), 1u);
  // Three requests to master and one to each version's branch make five: no fetch asked for
  // anything else, such as the application's upd-A.json.
  EXPECT_EQ(nginx.AccessLog().size(), 5u);
}

TEST_F(ChangelogTest, WithoutAChangelogDirNothingIsAsked) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  // A document lies directly in the branch folder, so the absent result below is not due to an
  // empty folder on the server.
  nginx.Publish("upd-A/master/kk.json", R"({"2.0":{}})", false, false);
  EXPECT_EQ(Fetch(Primary(nginx.Base(), L""), V(1, 0)), std::nullopt);
  // Compares the whole log: the warning is its only line, with no error beside it.
  EXPECT_EQ(Log().Texts(), (std::vector<std::wstring>{
                               L"WARNING <(anonymous class)::operator()> ChangelogDir is not set"}));
  EXPECT_TRUE(LogLines(nginx, "GET").empty());
}

TEST_F(ChangelogTest, AChangelogThatCannotBeFetchedIsAbsent) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  EXPECT_EQ(Fetch(Primary(nginx.Base(), L"/missing/"), V(1, 0)), std::nullopt);
  EXPECT_EQ(LogLines(nginx, "GET /upd-A/master/missing/kk.json 404", 1).size(), 1u);
  EXPECT_EQ(Log().Count(L"http status 404"), 1u) << Dump();

  // A port on which no server was started, so this fetch fails at the connection, while the one
  // above got an answer with status 404.
  const std::string nobody = "https://127.0.0.1:" + std::to_string(FreePort());
  EXPECT_EQ(Fetch(Primary(nobody, L"/changelog/"), V(1, 0)), std::nullopt);
  // The log is not cleared between the two fetches, so this count and the next cover both. Neither
  // failure reaches the parser.
  EXPECT_EQ(Log().Count(L"WARNING <DownloadManager::Fetch> Error fetching "), 1u) << Dump();
  EXPECT_EQ(Log().Count(L"ParseChangelog"), 0u) << Dump();
}

TEST_F(ChangelogTest, TheStageFetchesOnTheWorkerAndResumesWithTheChangelog) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  nginx.Publish("upd-A/master/changelog/kk.json", R"({"1.0":{},"1.5":{"removed":["x"]}})", false,
                false);
  GetChangelog stage(f.context, context, run, Primary(nginx.Base(), L"/changelog/"));
  // The outer optional says whether Run has returned, the inner one whether there is a changelog.
  // With a single level, an absent changelog would look like a run still going on, and the wait
  // below would not end.
  std::optional<std::optional<Changelog>> result;
  Spawn([&] { result = stage.Run(V(1, 0)); });
  // The spawned lambda writes to `result` by reference, so the test must wait here before it reads
  // the value or leaves the scope.
  DrainUntil([&] { return result.has_value(); });
  EXPECT_EQ(*result, (Changelog{{V(1, 5), {{}, {}, {"x"}}}})) << Dump();
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
