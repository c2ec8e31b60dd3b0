// The updater pipeline's roads on the real framework: a stand-in window answers the update page,
// the error page and the finish page by a script. The ordinary and the immediate update run real
// entries against nginx (rules, changelog, an sh package that installs itself); the other roads
// use scripted entries. Each road is checked by the stages that ran, the pages shown, the exit
// code and what the run left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/eventually.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/pipeline/tests/pipeline_test_support.h"
#include "installer/stages/checks.h"
#include "installer/stages/entry.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/stages.h"
#include "installer/stages/tests/phase_test_support.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/locale_setup.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web::installer {
namespace {

namespace fs = std::filesystem;
using appcore::elevation::ElevationResult;
using testing::ControllerContextFixture;
using testing::Join;
using testing::Range;
using testing::ScopedConfig;
using testing::ScriptedElevation;
using testing::ScriptedEntry;

// The update window: records what it is shown, in order, and answers as a user would, through
// posted tasks. The update page first changes the language for each of `languages`, then starts
// the download with the next of `choices`.
struct UpdateWindow : testing::WindowStandIn {
  // The handlers capture `this` and are kept in `connections`, so the window must stay at one
  // address while they are subscribed. Analyze gets an empty answer because its stage waits for
  // nothing: the run goes on to the error page by itself.
  explicit UpdateWindow(ControllerContextFixture& f) : WindowStandIn(f) {
    Page<UI::Slot::Analyze>("Analyze", [] {});
    appcore::Subscribe<UI::Slot::Update>(connections, [this](const UI::Slot::Update& slot) {
      pages.push_back("Update");
      updates.emplace_back(slot.availableVersion, slot.installedVersion);
      // Copied at the moment the page shows, because the StartDownload answer makes the pipeline
      // replace the whole list. A test can thus tell what the run held before the user's choice.
      params.push_back(context->Params);
      errorTypes.push_back(context->Error.type);
      // A pending language comes before any choice, and the handler returns without touching
      // `choices`. With one language and one choice the page therefore shows twice: the first
      // showing answers SetLanguage, the second StartDownload.
      if (!languages.empty()) {
        // The window applies the language itself, then tells the pipeline.
        SetLang(languages.front());
        Answer(UI::Signal::SetLanguage{languages.front()});
        languages.erase(languages.begin());
        return;
      }
      // Without choices the page stays until the test goes on.
      if (choices.empty()) return;
      Answer(UI::Signal::StartDownload{choices.front()});
      // The last choice is never removed, so a page shown more often than there are choices gets
      // the last answer again. With {First, Second} and one retry, the first showing sends First
      // and drops it, the second sends Second and keeps it.
      if (choices.size() > 1) choices.erase(choices.begin());
    });
    appcore::Subscribe<UI::Slot::SetChangelog>(connections,
                                               [this](const UI::Slot::SetChangelog& slot) {
                                                 pages.push_back("Changelog");
                                                 changelogs.push_back(slot.changelog);
                                               });
    appcore::Subscribe<UI::Slot::SetChangelogDetailsUrl>(
        connections, [this](const UI::Slot::SetChangelogDetailsUrl& slot) {
          pages.push_back("DetailsUrl");
          urls.push_back(slot.url);
        });
  }

  // Set by Start. The update handler dereferences it without a check, so it must be set before the
  // update page can show, and it must not be used between a controller's reset and the next Start.
  PipelineContext* context = nullptr;
  std::vector<std::wstring> languages;
  // One choice holding one pair. An empty outer list means no answer at all, while a list with one
  // empty element starts the download without parameters.
  std::vector<RunParams> choices{{{"AutoRun", "0"}}};
  std::vector<std::pair<std::wstring, std::wstring>> updates;
  std::vector<RunParams> params;       // the run parameters whenever the update page shows
  std::vector<ErrorTypes> errorTypes;  // the run's error whenever the update page shows
  std::vector<Changelog> changelogs;
  std::vector<std::wstring> urls;
};

// A string literal cannot be a template argument, so the pipeline's name needs an array with
// static storage.
constexpr char kUpdaterPipeline[] = "UpdaterPipeline";

// The usual order in a test is: change the configuration and options, call Start, script the
// entries, then RunToExit or RunToClose. A test that runs several rounds must reset the controller
// and clear `entries`, the log and `exit_codes` itself; otherwise the checks see what the round
// before left.
class UpdaterPipelineTest
    : public testing::PipelineRunTest<UpdaterPipelineController, UpdateWindow, kUpdaterPipeline> {
 protected:
  UpdaterPipelineTest() : PipelineRunTest(testing::Config({Application()})) {}

  // The language is set through free functions and so outlives the test; the old one is kept for
  // TearDown. English is fixed because tests compare an error text word for word and expect a
  // request for en.json.
  void SetUp() override {
    PipelineRunTest::SetUp();
    fs::create_directories(share);
    language = CurrentLanguage();
    SetLang(L"en");
  }
  // The run ends before the language and the stored values it may still use are put back. The
  // stored key carries the application name "A", which the tests here share, so a value left
  // behind would reach the next test.
  void TearDown() override {
    EndRun();
    SetLang(language);
    Storage::Instance().values.erase(L"last-version-A");
    PipelineRunTest::TearDown();
  }

  // Makes the controller; with `scripted`, every configured application gets a scripted entry.
  void Start(bool scripted = true) { window.context = &MakeController(scripted); }
  // For runs that send no exit event, or whose last step comes after it. The wait ends at the
  // first matching log line, so in a loop the log has to be cleared first, or the line of the
  // previous round would end the wait at once.
  void RunToClose() {
    RunUntil([this] { return Log().Has(kClosed); });
  }

  // One application "A" with an sh package of type "simple"; its product name is the test's
  // own, so that tests running side by side never hold each other's update locks.
  static AppSettings Application(
      AppSettings app = testing::App(L"A", {testing::Package(L"simple", PackageType::kSh,
                                                             L"/l/app.sh")})) {
    return testing::WithOwnProductName(std::move(app));
  }
  // Read from the current configuration on each call. A fixture that replaces the configuration
  // must do so before it builds paths from this name, and must not keep the reference across the
  // change.
  const std::wstring& Product() const { return ParseConfig::Instance().Apps[0].ProductName; }

  static constexpr wchar_t kClosed[] =
      L"INFO <DefaultPipelineExecutor::Exit> UpdaterPipeline - pipeline close";

  std::wstring language;
};

// Both ends of a Range count, and gateways count as stages. The successful run goes through 0 to
// 13, then from the setup straight to the finish page (15) and End (17); it skips the log analysis
// (14), the error page (16) and CloseApp (18).
const std::vector<int> kUpdateRoad = Join({Range(0, 13), {15, 17}});

// The real update: nginx serves the rules, the changelog of one language and the package; the
// installed version is described where the updater looks for it.
class ServedUpdateTest : public UpdaterPipelineTest {
 protected:
  // A fatal assertion here keeps the test body from running, so no test starts without
  // certificates or a server.
  void SetUp() override {
    UpdaterPipelineTest::SetUp();
    ASSERT_NE(testing::TestCertificates(), nullptr);
    ASSERT_TRUE(nginx.Started());
    nginx.Publish("rules/upd-A.json", testing::ActiveVersions({"1.0.0.0", "1.1.0.0"}), false,
                  false);
    // The script writes into the folder it is handed in INSTALLLOCATION, so who.txt shows both
    // that the package ran and which folder it was given.
    nginx.Publish("upd-A/1.1.0.0/l/app.sh",
                  "#!/bin/sh\nmkdir -p \"$INSTALLLOCATION\"\n"
                  "echo installed >\"$INSTALLLOCATION/who.txt\"\n");
    nginx.Publish("upd-A/1.1.0.0/changelog/kk.json",
                  R"({"0.9":{"added":["old"]},"1.1":{"added":["new"],"changed":["c"]}})", false,
                  false);
    InstallPackage package = testing::Package(L"simple", PackageType::kSh, L"/l/app.sh");
    package.Params = {{L"INSTALLLOCATION", L"InstallLocation"}};
    AppSettings app =
        Application(testing::ServedApp(L"A", {package}, nginx.Base(), {L"/rules/upd-A.json"}));
    app.ChangelogDir = L"/changelog/";
    app.ChangelogDetailsUrl = L"https://example.org/changes";
    // Replaces the configuration from the constructor. This comes before the installed version is
    // described, because Product() names both the ini file and the folder in ExePath.
    ParseConfig::Instance() = testing::Config({app});
    // Version 1.0.0.0 is installed under the prefix.
    fs::create_directories(Prefix());
    fs::create_directories(share + "Acme/Updater");
    testing::WriteFile(
        share + "Acme/Updater/" + ToUtf8(Product()) + ".ini",
        "[ExternalAppConfig]\nExePath=" + Installed() + "/bin/app\nVersion=1.0.0.0\nType=simple\n");
  }

  std::string Prefix() const { return dir.Path() + "/prefix"; }
  std::string Installed() const { return Prefix() + "/Acme/" + ToUtf8(Product()); }
  std::size_t Requests(const std::string& fragment) {
    return testing::LogLines(nginx, fragment).size();
  }

  testing::Nginx nginx;
};

TEST_F(ServedUpdateTest, TheUpdatePageFollowsTheLanguageAndTheUpdateInstallsThePackage) {
  // The first update page answers with kk, which sends the run from stage 7 back to stage 6; the
  // second showing uses the default choice. This gives the stages 0 to 7 followed by 6 to 13.
  window.languages = {L"kk"};
  Start(false);
  controller->Context().Params = {{"Kept", "1"}};
  RunToExit();
  EXPECT_EQ(Ran(), Join({Range(0, 7), Range(6, 13), {15, 17}}));
  // The English file is missing: no changes, but the link still goes out.
  EXPECT_EQ(window.pages,
            (std::vector<std::string>{"CheckEnvironment", "DetailsUrl", "Update", "Changelog",
                                      "DetailsUrl", "Update", "Download", "Setup", "Finish"}));
  EXPECT_EQ(Requests("GET /upd-A/1.1.0.0/changelog/en.json 404"), 1u);
  EXPECT_EQ(Requests("GET /upd-A/1.1.0.0/changelog/kk.json 200"), 1u);
  ASSERT_EQ(window.changelogs.size(), 1u);
  EXPECT_EQ(window.changelogs[0],
            (Changelog{{appcore::ParseVersion4("1.1"), ChangelogEntry{{"new"}, {"c"}, {}}}}));
  EXPECT_EQ(window.urls, (std::vector<std::wstring>(2, L"https://example.org/changes")));
  EXPECT_EQ(window.updates,
            (std::vector<std::pair<std::wstring, std::wstring>>(2, {L"1.1.0.0", L"1.0.0.0"})));
  EXPECT_EQ(window.params, (std::vector<RunParams>(2, RunParams{{"Kept", "1"}})))
      << "a language change leaves the run parameters alone";

  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
  EXPECT_TRUE(Log().Has(kClosed));
  EXPECT_EQ(testing::ReadFile(Installed() + "/who.txt"), "installed\n");
  const std::string location = controller->Context().InstallLocation;
  // "Kept" is gone because StartDownload replaces the list instead of adding to it. The location
  // and the type are appended after the choice, and the finish page's answer comes last.
  EXPECT_EQ(controller->Context().Params, (RunParams{{"AutoRun", "0"},
                                                     {"InstallLocation", location},
                                                     {"InstallType", "simple"},
                                                     {"IsRestartOS", "0"}}));
  // Normalising folds doubled slashes but keeps a trailing one, so the location has to end with a
  // slash to match. It is the prefix, not the product's folder: who.txt lies in Acme and the
  // product name below it.
  EXPECT_EQ(fs::path(location).lexically_normal(), fs::path(Prefix() + "/").lexically_normal());
  EXPECT_EQ(Log().Count(L"Error type:"), 0u);
}

// Plays the elevated copy. The options must be set before Start, since the controller decodes the
// raw arguments in its constructor and the stages capture the immediate flag when they are
// registered. Stage 5 then jumps to 8, past the changelog and the update page, while the
// environment check still runs.
TEST_F(ServedUpdateTest, AnImmediateUpdateAsksNothingAndFetchesNoChangelog) {
  PipelineContext sender;
  sender.Params = {{"AutoRun", "1"}};
  f.options.update_immediately.value = true;
  f.options.raw_arguments.value = sender.ParamsToRawArguments();
  Start(false);
  RunToExit();
  EXPECT_EQ(Ran(), Join({Range(0, 5), Range(8, 13), {15, 17}}));
  EXPECT_EQ(window.pages,
            (std::vector<std::string>{"CheckEnvironment", "Download", "Setup", "Finish"}));
  EXPECT_EQ(Requests("changelog"), 0u);
  EXPECT_GE(Requests("GET /rules/upd-A.json 200"), 1u);
  EXPECT_EQ(testing::ReadFile(Installed() + "/who.txt"), "installed\n");
  const RunParams& params = controller->Context().Params;
  // AutoRun comes from the sender, the location and type from SetUpdateParams, and the fourth pair
  // from the finish page. This sender passes AutoRun alone; a real re-launch encodes its list
  // after the location and type were added.
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0], (std::pair<std::string, std::string>{"AutoRun", "1"}));
  EXPECT_EQ(params[2], (std::pair<std::string, std::string>{"InstallType", "simple"}));
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
}

// The choices of the update page give way to the location and type of the update; entries that
// refuse them are no error. An empty location is checked as "/": an empty path has no folder.
TEST_F(UpdaterPipelineTest, TheUpdateTakesTheLocationAndTheDefaultTypeAfterTheChoices) {
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    Log().Clear();
    // `entries` holds bare pointers into the old run, so it is emptied together with the
    // controller. After the next Start, entries[0] is then the entry of the new round.
    controller.reset();
    entries.clear();
    f.exit_codes.clear();
    // One empty choice, not an empty list: the page is answered, but adds no parameters. With an
    // empty finish answer as well, the list ends with just the two pairs that SetUpdateParams
    // appends.
    window.choices = {{}};
    window.finish = {};
    Start();
    for (ScriptedEntry* entry : entries) entry->acceptChoices = accept;
    RunToExit();
    EXPECT_EQ(Ran(), kUpdateRoad);
    EXPECT_EQ(controller->Context().Params,
              (RunParams{{"InstallLocation", ""}, {"InstallType", "simple"}}));
    EXPECT_EQ(entries[0]->types, std::vector<std::wstring>{L"simple"});
    EXPECT_EQ(entries[0]->locations, std::vector<std::wstring>{L""});
    EXPECT_EQ(Log().Matching(L"INFO <(anonymous class)::operator()> setting "),
              (std::vector<std::wstring>{
                  L"INFO <(anonymous class)::operator()> setting InstallLocation: ",
                  L"INFO <(anonymous class)::operator()> setting InstallType: simple"}));
    EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> Failed to set InstallType "
                          L"simple for entry A"),
              accept ? 0u : 1u);
    // The two spaces are the empty location between its neighbours in the format. The entry
    // receives the empty text itself; "/" is used for the path check alone.
    EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> Failed to set "
                          L"InstallLocation  for entry A"),
              accept ? 0u : 1u);
    EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
    EXPECT_TRUE(Log().Has(L"WARNING <(anonymous class)::operator()> ChangelogDir is not set"));
  }
}

TEST_F(UpdaterPipelineTest, AFailedPathCheckShowsItsOwnRecordAndTouchesNoEntry) {
  // Packages of the type that need 8 TiB together, more than any test machine has.
  std::vector<InstallPackage>& packages =
      ParseConfig::Instance().Apps[0].SetupSettings.InstallTypes.Types;
  // 2147483647 bytes times 4096 packages is 8796093018112 bytes, just under 8 TiB. The sum does
  // not fit 32 bits, so it also needs a wider total in the check.
  packages[0].Size = std::numeric_limits<std::int32_t>::max();
  packages.resize(4096, packages[0]);
  // The same check is run directly, with the arguments SetUpdateParams will use, to get a record
  // to compare with. If it passed, the road below could not fail as planned, so the test stops
  // there.
  ErrorInfo expected;
  ASSERT_FALSE(
      Check::Path("/", L"simple", expected, Helper::WorkDirectory(f.options.log_path.value)));
  Start();
  RunToExit();
  EXPECT_EQ(Ran(), Join({Range(0, 8), {16}}));
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_EQ(window.errors[0].type, ErrorTypes::NotEnoughSpace);
  EXPECT_EQ(window.errors[0].type, expected.type);
  // The missing megabytes follow the disk's free space, which other processes change: the text
  // is the check's own but for that number.
  const std::string prefix = "not enough free space to install in /: ";
  EXPECT_EQ(window.errors[0].text.substr(0, prefix.size()), prefix);
  EXPECT_EQ(expected.text.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(window.errors[0].text.ends_with(" MB missing")) << window.errors[0].text;
  ASSERT_EQ(window.errors[0].arguments.size(), expected.arguments.size());
  EXPECT_EQ(window.errors[0].arguments.front(), expected.arguments.front());
  EXPECT_EQ(window.errors[0].arguments.front(), "/");
  EXPECT_EQ(Log().Count(L"INFO <(anonymous class)::operator()> Check::Path: failed"), 1u);
  // SetUpdateParams leaves for the error page before its loop over the entries, so neither setter
  // was called.
  EXPECT_TRUE(entries[0]->types.empty());
  EXPECT_TRUE(entries[0]->locations.empty());
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
}

TEST_F(UpdaterPipelineTest, AFailedEnvironmentCheckGoesToTheErrorPageBeforeTheUpdatePage) {
  Start();
  // Set after Start, which works because the stages do not reach the check until the test runs the
  // loop. The check records the error, and the gateway at stage 4 turns it into the error page.
  entries[0]->check = ErrorTypes::GetVersionFailed;
  RunToExit();
  EXPECT_EQ(Ran(), Join({Range(0, 4), {16}}));
  EXPECT_EQ(window.pages, (std::vector<std::string>{"CheckEnvironment", "Fail"}));
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
}

// The re-launch after the update page, by its answer.
TEST_F(UpdaterPipelineTest, TheRelaunchGoesByItsAnswer) {
  struct Case {
    const char* name;
    std::optional<ElevationResult> answer;
    std::optional<std::string> failure;
    std::vector<int> ran;
    std::int32_t exit;
  };
  // Stage 9 goes on to the next stage even when the re-launch fails; the gateway at stage 10 finds
  // the recorded error and leads to 16. A successful launch jumps from 9 to CloseApp (18) instead.
  const std::vector<int> failed = Join({Range(0, 10), {16}});
  const Case cases[] = {
      {"started", ElevationResult::Launched, std::nullopt, Join({Range(0, 9), {18}}), 0},
      {"already elevated", ElevationResult::NotNeeded, std::nullopt, kUpdateRoad, 0},
      {"refused", ElevationResult::AccessNotGranted, std::nullopt, failed, 2},
      {"no executable", ElevationResult::NoExecutable, std::nullopt, failed, 2},
      {"no answer", std::nullopt, std::nullopt, failed, 2},
      {"thrown", std::nullopt, "pkexec is gone", failed, 2},
  };
  requireElevation = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    controller.reset();
    entries.clear();
    window.errors.clear();
    f.exit_codes.clear();
    elevation.requests.clear();
    elevation.answer = c.answer;
    elevation.failure = c.failure;
    Start();
    RunToExit();
    EXPECT_EQ(Ran(), c.ran);
    EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{c.exit});
    ASSERT_EQ(elevation.requests, std::vector<std::uint32_t>{1});
    EXPECT_EQ(elevation.Option(L"update_immediately"), L"true");
    EXPECT_EQ(elevation.Option(L"multi_start"), L"true");
    EXPECT_EQ(elevation.Option(L"log_path"), f.options.log_path.value);
    EXPECT_EQ(elevation.Option(L"original_user_locale"), GetSystemLocaleName());
    ASSERT_TRUE(elevation.Option(L"raw_arguments"));
    PipelineContext decoded;
    decoded.ParamsFromRawArguments(*elevation.Option(L"raw_arguments"));
    // The list is encoded at stage 9, after stage 8 added the location and the type. IsRestartOS
    // is missing because the finish page has not been shown yet.
    EXPECT_EQ(decoded.Params,
              (RunParams{{"AutoRun", "0"}, {"InstallLocation", ""}, {"InstallType", "simple"}}));
    const bool norights = c.exit == 2;
    EXPECT_EQ(window.errors.size(), norights ? 1u : 0u);
    if (norights) {
      EXPECT_EQ(window.errors[0].type, ErrorTypes::NoRights);
      EXPECT_EQ(window.errors[0].text, "");
      EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> Error type: 23"), 1u);
    }
    // An exception from the launch does not leave the stage: its text goes to the log, and the run
    // takes the same road as a refusal.
    EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> Unable to elevate privileges "
                          L"pkexec is gone"),
              c.failure ? 1u : 0u);
  }
}

TEST_F(UpdaterPipelineTest, AnUpdateLockHeldElsewhereFailsTheRunWithItsType) {
  Start();
  // `held` keeps the lock until the test ends. It also blocks a second attempt from the same
  // process, so no other program is needed to play the other updater.
  std::unique_ptr<NamedMutex> held = TryLockProductMutex(Product());
  ASSERT_TRUE(held);
  RunToExit();
  EXPECT_EQ(Ran(), Join({Range(0, 11), {16}}));
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_EQ(window.errors[0].type, ErrorTypes::UpdateLocked);
  EXPECT_EQ(Log().Count(L"INFO <(anonymous class)::operator()> LockUpdate: failed"), 1u);
  EXPECT_EQ(entries[0]->setups, 0);
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
}

TEST_F(UpdaterPipelineTest, AFailedSetupIsAnalysedAfterTheLocksWereReleased) {
  Start();
  entries[0]->setup = ErrorTypes::SetupFailed;
  // Starts as false, so the test also fails when the analysis never shows. The probe's own lock is
  // a temporary and is released at the end of its statement.
  bool lockFreeAtAnalysis = false;
  appcore::ScopedConnections probe(f.bus);
  appcore::Subscribe<UI::Slot::Analyze>(probe, [&](const UI::Slot::Analyze&) {
    lockFreeAtAnalysis = TryLockProductMutex(Product()) != nullptr;
  });
  RunToExit();
  EXPECT_EQ(Ran(), Join({Range(0, 14), {16}}));
  EXPECT_EQ(window.pages, (std::vector<std::string>{"CheckEnvironment", "DetailsUrl", "Update",
                                                    "Download", "Setup", "Analyze", "Fail"}));
  EXPECT_TRUE(lockFreeAtAnalysis);
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_EQ(window.errors[0].type, ErrorTypes::SetupFailed);
  EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> SetupStage result: 0"), 1u);
  // The analysis itself succeeds, yet the run still ends on the error page with SetupFailed: stage
  // 14 goes to 16 whatever its result.
  EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> AnalyzeLogStage result: 1"), 1u);
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
}

TEST_F(UpdaterPipelineTest, RetryShowsTheUpdatePageAgainWithTheErrorClearedAndNewChoices) {
  window.retries = 1;
  window.choices = {{{"First", "1"}}, {{"Second", "2"}}};
  Start();
  entries[0]->download = ErrorTypes::GetVersionFailed;
  appcore::ScopedConnections probe(f.bus);
  // The download is repaired as soon as the error page shows. The window answers through a posted
  // task, so the repair is in place before Retry is handled, whichever subscriber is called first.
  appcore::Subscribe<UI::Slot::Fail>(
      probe, [&](const UI::Slot::Fail&) { entries[0]->download = ErrorTypes::None; });
  RunToExit();
  EXPECT_EQ(Ran(), Join({Range(0, 12), {16}, Range(7, 13), {15, 17}}))
      << "neither the check nor the changelog runs again";
  EXPECT_EQ(window.errorTypes, (std::vector<ErrorTypes>{ErrorTypes::None, ErrorTypes::None}));
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_EQ(window.errors[0].type, ErrorTypes::GetVersionFailed);
  // The second choice replaces the whole list, including the location and type appended on the
  // first pass. That is why neither pair appears twice.
  EXPECT_EQ(controller->Context().Params, (RunParams{{"Second", "2"},
                                                     {"InstallLocation", ""},
                                                     {"InstallType", "simple"},
                                                     {"IsRestartOS", "0"}}));
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
}

TEST_F(UpdaterPipelineTest, CancelOnTheErrorPageEndsThePipelineWithoutAnExitEvent) {
  window.cancel = true;
  Start();
  entries[0]->download = ErrorTypes::GetVersionFailed;
  // A wait for the exit code would not end here, because Cancel leaves the pipeline without one.
  RunToClose();
  EXPECT_EQ(Ran(), Join({Range(0, 12), {16}}));
  EXPECT_TRUE(f.exit_codes.empty());
  // The application still ends on the window's request.
  appcore::Emit(f.bus, status::RequestExit{5});
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{5});
}

// The exit action launches the primary application through its run-after-install settings:
// after a success, or whatever the code when RunAlways says so; the exit event follows always.
TEST_F(UpdaterPipelineTest, TheExitRequestLaunchesByItsCodeAndEndsWithIt) {
  const std::string probe = dir.Path() + "/probe";
  const std::string record = dir.Path() + "/probe.args";
  // The script writes to a temporary name and then renames it, so the record appears complete.
  // Otherwise the test could find the file after it was created but before the arguments were in
  // it.
  testing::WriteFile(probe, "#!/bin/sh\necho \"$@\" > '" + record + ".tmp'\nmv '" + record +
                                ".tmp' '" + record + "'\n");
  ::chmod(probe.c_str(), 0700);
  struct Case {
    std::int32_t code;
    bool settings;
    bool always;
    bool launched;
  };
  // With code 3, RunPrimaryApplication returns before the launch unless RunAlways is set; with 0
  // only missing settings prevent it. The exit event carries the code in all four cases.
  const Case cases[] = {
      {0, true, false, true},
      {3, true, false, false},
      {3, true, true, true},
      {0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.settings ? "" : " without settings") +
                 (c.always ? " always" : ""));
    Log().Clear();
    controller.reset();
    entries.clear();
    f.exit_codes.clear();
    ::unlink(record.c_str());
    InstallPackage& package = ParseConfig::Instance().Apps[0].SetupSettings.InstallTypes.Types[0];
    package.RunAfterInstall.reset();
    if (c.settings) {
      package.RunAfterInstall =
          RunAfterInstall{L"probe", Helper::FromNarrowPath(dir.Path()),
                          std::vector<std::wstring>{L"--updated", L"x"}, false, c.always};
    }
    // The exit request comes from the window while the update page shows.
    window.choices.clear();
    Start();
    appcore::ScopedConnections hold(f.bus);
    bool shown = false;
    appcore::Subscribe<UI::Slot::Update>(hold, [&](const UI::Slot::Update&) { shown = true; });
    testing::RunUntil(f, [&] { return shown; });
    appcore::Emit(f.bus, status::RequestExit{c.code});
    EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{c.code});
    EXPECT_EQ(Log().Count(L"[LaunchApp] run program: " + Helper::FromNarrowPath(probe)),
              c.launched ? 1u : 0u);
    if (c.launched) {
      // The launched program is a process of its own, so its record may come later than the exit
      // event.
      testing_support::Eventually([&] { return ::access(record.c_str(), F_OK) == 0; });
      EXPECT_EQ(testing::ReadFile(record), "--updated x\n");
    }
    EXPECT_EQ(Log().Count(L"[rh]"), 0u);
  }
}

// End restarts the system for a finish page that chose exactly "1", after the exit event.
TEST_F(UpdaterPipelineTest, TheEndRestartsOnlyForAChosenRestart) {
  const std::string bin = dir.Path() + "/bin";
  ::mkdir(bin.c_str(), 0700);
  const std::string record = dir.Path() + "/systemctl.args";
  testing::WriteFile(bin + "/systemctl", "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
  ::chmod((bin + "/systemctl").c_str(), 0700);
  const char* path = std::getenv("PATH");
  // The value is copied because setenv may invalidate the pointer from getenv.
  const std::string saved = path ? path : "";
  ::setenv("PATH", (bin + ":" + saved).c_str(), 1);
  for (const char* restart : {"1", "true", "yes"}) {
    SCOPED_TRACE(restart);
    Log().Clear();
    controller.reset();
    entries.clear();
    f.exit_codes.clear();
    ::unlink(record.c_str());
    window.finish = {{"IsRestartOS", restart}};
    bool restartedBeforeExit = false;
    appcore::ScopedConnections probe(f.bus);
    // End waits for the exit request before it looks at the restart choice, so the record must not
    // exist yet when the exit event arrives.
    appcore::Subscribe<appcore::Events::System::Exit>(
        probe, [&](const auto&) { restartedBeforeExit = ::access(record.c_str(), F_OK) == 0; });
    Start();
    // The restart follows the exit event, so a wait for the exit code could stop too early to see
    // it.
    RunToClose();
    const bool chosen = std::string(restart) == "1";
    EXPECT_EQ(Ran(), kUpdateRoad);
    EXPECT_FALSE(restartedBeforeExit);
    EXPECT_EQ(testing::ReadFile(record), chosen ? "reboot\n" : "");
    EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> Restarting OS"),
              chosen ? 1u : 0u);
  }
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
