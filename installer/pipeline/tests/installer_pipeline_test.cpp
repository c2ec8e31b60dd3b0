// The installer pipeline's roads on the real framework: a stand-in window answers the pages by a
// script, scripted entries stand for the applications, and the re-launch with administrator
// rights answers what the test says. Each road is checked by the positions of the stages that
// ran, the pages shown, the exit code and what the run left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appcore/deploy/elevation.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/named_mutex.h"
#include "core/text/encoding.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/pipeline/statistics_sender.h"
#include "installer/pipeline/tests/pipeline_test_support.h"
#include "installer/pipeline/tests/statistics_test_server.h"
#include "installer/stages/entry.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/stages.h"
#include "installer/stages/tests/run_test_support.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::shared::setup::web::installer {
namespace {

using appcore::OptionArgument;
using appcore::elevation::ElevationResult;
using testing::ControllerContextFixture;
using testing::Join;
using testing::Range;
using testing::ScopedConfig;
using testing::ScriptedElevation;
using testing::ScriptedEntry;
using testing::ScriptEntries;

// The installer's window: the shared stand-in with the installer's own pages.
struct ScriptedWindow : testing::WindowStandIn {
  explicit ScriptedWindow(ControllerContextFixture& f) : WindowStandIn(f) {
    Page<UI::Slot::OSSupportMaybe>("OSSupportMaybe", [this] { Answer(UI::Signal::Welcome{}); });
    Page<UI::Slot::AlreadyInstalled>("AlreadyInstalled", [this] {
      if (reinstall) {
        // LetReinstall goes out before the Welcome answer that moves the run on, so the permission
        // to install the same version again is there when the run leaves this page.
        appcore::Emit(this->f.bus, InstallerPipelineController::Slot::LetReinstall{});
        Answer(UI::Signal::Welcome{});
      } else {
        Answer(status::RequestExit{0});
      }
    });
    Page<UI::Slot::Welcome>("Welcome", [this] {
      if (startsDownload) Answer(UI::Signal::StartDownload{choices});
    });
    appcore::Subscribe<status::SetupDefender>(connections,
                                              [this](const status::SetupDefender&) { ++defender; });
    appcore::Subscribe<UI::Signal::SetPreferences>(
        connections,
        [this](const UI::Signal::SetPreferences& p) { locations.push_back(p.installLocation); });
  }

  // What the user picks on the Welcome page. The page's lambda reads it when the page is shown, so
  // a test may replace it at any point before that.
  RunParams choices{{"InstallType", "simple"}, {"AutoRun", "0"}};
  bool reinstall = true;
  // False: the user never leaves the install options page.
  bool startsDownload = true;
  // Counts the SetupDefender signals. It is not reset between runs, so a test that loops over
  // cases has to zero it itself.
  int defender = 0;
  std::vector<std::string> locations;
};

// A named array because a string literal cannot be a template argument; an array with static
// storage can.
constexpr char kInstallerPipeline[] = "InstallerPipeline";

// Binds the shared run fixture to the installer's controller and window. Options, requireElevation
// and the config are set before Start; the answers of the scripted entries are set after it,
// because Start is what fills entries, and before RunToExit.
class InstallerPipelineTest : public testing::PipelineRunTest<InstallerPipelineController,
                                                              ScriptedWindow, kInstallerPipeline> {
 protected:
  InstallerPipelineTest() : PipelineRunTest(TwoApplications()) {}

  void SetUp() override {
    PipelineRunTest::SetUp();
    // The verdict 1 comes from the option, so the road does not depend on the system the tests run
    // on. With 0 the run would fail at once, and with 2 an extra page would be shown.
    f.options.os_support_type.value = 1;
  }

  // Makes the controller with two scripted applications, A (the primary one) and B.
  void Start() { MakeController(); }

  // Static because its result is an argument of the base class constructor, which runs before any
  // part of this fixture exists.
  static ParseConfig TwoApplications() {
    using testing::App;
    using testing::Package;
    using testing::WithOwnProductName;
    return testing::Config(
        {WithOwnProductName(App(L"A", {Package(L"simple", PackageType::kSh, L"/linux/a.sh")})),
         WithOwnProductName(App(L"B", {Package(L"simple", PackageType::kSh, L"/linux/b.sh")}))});
  }
  // Reads the name from the process-wide configuration at each call, so it is the same name the
  // run locks and logs. The configuration must hold at least one application.
  const std::wstring& PrimaryProduct() const { return ParseConfig::Instance().Apps[0].ProductName; }
};

// Range includes both ends, so this is 0 to 7, 9, 10, 12 to 17, 20 and 22. The gaps are stages
// that a plain run has no reason to enter: 8 asks about a doubtful system, 11 shows the already
// installed page, 18 analyses a failure and 21 is the error page.
const std::vector<int> kWindowedRoad = Join({Range(0, 7), Range(9, 10), Range(12, 17), {20, 22}});

TEST_F(InstallerPipelineTest, AWindowedInstallWalksToTheEndAndEndsWithTheUsersExit) {
  window.finish = {{"IsRestartOS", "0"}, {"Extra", "x"}};
  Start();
  RunToExit();
  EXPECT_EQ(Ran(), kWindowedRoad);
  EXPECT_EQ(window.pages, (std::vector<std::string>{"CheckEnvironment", "Welcome", "Download",
                                                    "Setup", "Finish"}));
  // The whole list is compared, so a second exit event would fail the test as well as a wrong
  // code.
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
  EXPECT_EQ(controller->Context().Params,
            (RunParams{
                {"InstallType", "simple"}, {"AutoRun", "0"}, {"IsRestartOS", "0"}, {"Extra", "x"}}))
      << "the finish choices join the user's";
  EXPECT_TRUE(
      Log().Has(L"INFO <DefaultPipelineExecutor::Exit> InstallerPipeline - pipeline close"));
  EXPECT_EQ(entries[0]->setups, 1);
  EXPECT_EQ(entries[1]->setups, 1);
  EXPECT_TRUE(elevation.requests.empty());
  struct stat st {};
  EXPECT_EQ(::stat((share + "Kavro/Kavro/single-app-install").c_str(), &st), 0)
      << "the flag of a finished installation";
  EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> Flag: " +
                        Helper::FromNarrowPath(share) + L"Kavro/Kavro/single-app-install"),
            1u);
  EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> Product name: " + PrimaryProduct()),
            1u);
  // The user's choices hold no SetupDefender here, and the signal is raised only for the value
  // "1".
  EXPECT_EQ(window.defender, 0);
  EXPECT_EQ(Log().Count(L"Error type:"), 0u);
}

// The re-launch of the Welcome stage, by its answer.
TEST_F(InstallerPipelineTest, TheRelaunchAfterTheUsersChoicesGoesByItsAnswer) {
  // An answer is what the elevation call returns and a failure is the text it throws. With neither
  // set, the call ends without any answer.
  struct Case {
    const char* name;
    std::optional<ElevationResult> answer;
    std::optional<std::string> failure;
    std::vector<int> ran;
    std::vector<std::int32_t> exits;
    bool norights;
  };
  // The road of a re-launch that did not succeed: it stops after 13 and goes to the error page at
  // 21. A started copy leaves even earlier, from 12 straight to 23, and a process that is already
  // elevated goes on along the whole windowed road.
  const std::vector<int> failed = Join({Range(0, 7), Range(9, 10), Range(12, 13), {21}});
  const Case cases[] = {
      {"started",
       ElevationResult::Launched,
       std::nullopt,
       Join({Range(0, 7), Range(9, 10), {12, 23}}),
       {0},
       false},
      {"already elevated", ElevationResult::NotNeeded, std::nullopt, kWindowedRoad, {0}, false},
      {"refused", ElevationResult::AccessNotGranted, std::nullopt, failed, {2}, true},
      {"no executable", ElevationResult::NoExecutable, std::nullopt, failed, {2}, true},
      {"no answer", std::nullopt, std::nullopt, failed, {2}, true},
      {"thrown", std::nullopt, "pkexec is gone", failed, {2}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    controller.reset();
    entries.clear();
    // Each case gets its own context, window and elevation instead of the fixture's, so exit
    // codes, errors and requests start empty without being cleared one by one. Only the log is
    // shared, which is why it is cleared above.
    ControllerContextFixture run;
    run.options.log_path = f.options.log_path;
    run.options.os_support_type.value = 1;
    // The root copy must not serve the user's UI-testing driver.
    run.options.gui_test.value = true;
    run.options.gui_test_app_id.value = L"org.example.app";
    ScriptedWindow user(run);
    ScriptedElevation elevate;
    elevate.answer = c.answer;
    elevate.failure = c.failure;
    auto installer =
        std::make_unique<InstallerPipelineController>(&run.context, elevate.Function());
    testing::SkipClosingPauses(installer->Context());
    // Set directly on the context, because this controller is made by hand and does not go through
    // Start, which takes the fixture's requireElevation.
    installer->Context().RequireElevation = true;
    ScriptEntries(installer->Context());
    testing::RunUntil(run, [&run] { return !run.exit_codes.empty(); });
    EXPECT_EQ(Ran(), c.ran);
    EXPECT_EQ(run.exit_codes, c.exits);
    // Exactly one request in every case, including the one where the answer lets this same process
    // go on. The check is fatal because the options read below belong to that request.
    ASSERT_EQ(elevate.requests, std::vector<std::uint32_t>{1});
    EXPECT_EQ(elevate.Option(L"update_immediately"), L"true");
    EXPECT_EQ(elevate.Option(L"multi_start"), L"true");
    EXPECT_EQ(elevate.Option(L"log_path"), run.options.log_path.value);
    ASSERT_TRUE(elevate.Option(L"raw_arguments"));
    // A fresh context decodes the option the way the elevated copy would, which shows that the
    // user's choices survive the round trip through the command line.
    PipelineContext decoded;
    decoded.ParamsFromRawArguments(*elevate.Option(L"raw_arguments"));
    EXPECT_EQ(decoded.Params, (RunParams{{"AutoRun", "0"}, {"InstallType", "simple"}}));
    EXPECT_TRUE(elevate.Option(L"original_user_locale"));
    EXPECT_FALSE(elevate.Option(L"gui_test"));
    EXPECT_FALSE(elevate.Option(L"gui_test_app_id"));
    // A refusal, a missing executable, no answer and an exception all end as the same NoRights
    // error with exit code 2. Only the log tells the exception apart, by its text.
    if (c.norights) {
      ASSERT_FALSE(user.errors.empty());
      EXPECT_EQ(user.errors.front().type, ErrorTypes::NoRights);
      EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> Error type: 23"), 1u);
    }
    EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> Unable to elevate privileges "
                          L"pkexec is gone"),
              c.failure ? 1u : 0u);
    // The controller goes first, then the worker. Left to the end of the scope, user and elevate
    // would be destroyed while run.worker still existed, since locals go in reverse order and the
    // worker belongs to run.
    installer.reset();
    run.worker.reset();
  }
}

// A copy that failed before it started (its command line could not be parsed) fails the run with
// the copy's own reason, not as rights that were refused.
TEST_F(InstallerPipelineTest, ACopyThatFailedBeforeItStartedFailsTheRunWithItsReason) {
  // Has to be set before Start, which makes the controller with it.
  requireElevation = true;
  elevation.copyFailure =
      "Unable to parse options: the argument ('abc') for option '--page' is "
      "invalid";
  Start();
  RunToExit();
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
  ASSERT_FALSE(window.errors.empty());
  EXPECT_EQ(window.errors.front().type, ErrorTypes::InstallError);
  EXPECT_EQ(window.errors.front().text,
            "the elevated copy ended with exit code 2: " + *elevation.copyFailure);
  // 23 is the number NoRights is logged with, so its absence shows that the failure was not also
  // reported as refused rights.
  EXPECT_EQ(Log().Count(L"Error type: 23"), 0u);
}

TEST_F(InstallerPipelineTest, WithoutAHomeInTheOptionsTheRelaunchSendsTheLogsHome) {
  // With the option empty the run has to find the home by itself. The expected value is read from
  // HOME below, and an unset variable counts as an empty string, since a null pointer must not
  // reach the conversion.
  f.options.log_path.value.reset();
  requireElevation = true;
  elevation.answer = ElevationResult::Launched;
  const char* home = std::getenv("HOME");
  Start();
  RunToExit();
  EXPECT_EQ(elevation.Option(L"log_path"), Helper::FromNarrowPath(home ? home : ""));
}

// A run started for the elevated copy goes straight from the options to the installation.
TEST_F(InstallerPipelineTest, UpdateImmediatelyRestoresTheChoicesAndSkipsThePages) {
  // Never run as a pipeline: it only encodes the parameters into the form that raw_arguments
  // carries.
  PipelineContext sender;
  sender.Params = {{"InstallType", "full"}, {"IsRestartOS", "0"}};
  struct Case {
    const char* name;
    std::optional<std::wstring> raw;
    bool require;
    std::vector<int> ran;
    RunParams params;
    std::size_t requests;
  };
  // Compared with the windowed road, 7, 10, 12 and 13 drop out: 0 to 6, then 9, 14 to 17, 20 and
  // 22. The system check and the Welcome page are not repeated, because the process that started
  // the copy has been through them.
  const std::vector<int> immediate = Join({Range(0, 6), Range(9, 9), Range(14, 17), {20, 22}});
  const Case cases[] = {
      {"elevated, with raw_arguments",
       sender.ParamsToRawArguments(),
       true,
       immediate,
       {{"InstallType", "full"}, {"IsRestartOS", "0"}},
       1},
      {"elevated, without raw_arguments", std::nullopt, true, immediate, {}, 1},
      {"no elevation required", sender.ParamsToRawArguments(), false, immediate, {}, 0},
      {"raw_arguments not in transport form",
       L"no Base64 at all",
       true,
       Join({Range(0, 5), {21}}),
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    // The order matters: the old controller goes before the list of its entries is emptied, and
    // both before Start fills the list again. Otherwise entries[0] would still be the entry of the
    // previous case.
    controller.reset();
    entries.clear();
    window.pages.clear();
    f.exit_codes.clear();
    elevation.requests.clear();
    // The finish page's choices are merged into Params, so it is left with none. Params then holds
    // exactly what raw_arguments brought, which is nothing in the cases that have none to restore.
    window.finish = {};
    f.options.update_immediately.value = true;
    f.options.raw_arguments.value = c.raw;
    requireElevation = c.require;
    Start();
    RunToExit();
    EXPECT_EQ(Ran(), c.ran);
    EXPECT_EQ(elevation.requests.size(), c.requests);
    if (c.ran == immediate) {
      EXPECT_EQ(controller->Context().Params, c.params);
      EXPECT_EQ(window.pages, (std::vector<std::string>{"Download", "Setup", "Finish"}));
      EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
    } else {
      // The unreadable text is reported with the same message as a failed elevation, yet no
      // request is made: decoding fails at 5, before the stage that would ask for rights.
      EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> Unable to elevate privileges"),
                1u);
      EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
    }
  }
}

TEST_F(InstallerPipelineTest, TheInstalledCurrentVersionIsReinstalledOnceTheUserAsks) {
  // The user's own list already holds the key with "0". Agreeing to the reinstall must turn that
  // entry into "1" and not append a second pair, or readers that stop at the first match would see
  // the old value.
  window.choices = {{"IsShouldSkipSameVersionCheck", "0"}, {"InstallType", "simple"}};
  Start();
  entries[0]->check = ErrorTypes::ActualVersionInstalled;
  appcore::ScopedConnections probe(f.bus);
  // From the moment the page is shown the entry no longer reports an installed version, so the
  // rest of the run sees a clean check.
  appcore::Subscribe<UI::Slot::AlreadyInstalled>(
      probe, [this](const UI::Slot::AlreadyInstalled&) { entries[0]->check = ErrorTypes::None; });
  RunToExit();
  EXPECT_EQ(Ran(), Join({Range(0, 7), Range(9, 17), {20, 22}}));
  EXPECT_EQ(window.pages, (std::vector<std::string>{"CheckEnvironment", "AlreadyInstalled",
                                                    "Welcome", "Download", "Setup", "Finish"}));
  const RunParams& params = controller->Context().Params;
  EXPECT_EQ(params.front(),
            (std::pair<std::string, std::string>{"IsShouldSkipSameVersionCheck", "1"}))
      << "the user's value is replaced in place, so every reader sees one value";
  EXPECT_EQ(std::count_if(params.begin(), params.end(),
                          [](const auto& p) { return p.first == "IsShouldSkipSameVersionCheck"; }),
            1);
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
}

TEST_F(InstallerPipelineTest, WithoutTheReinstallTheInstalledVersionEndsTheRunWithZero) {
  window.reinstall = false;
  Start();
  entries[0]->check = ErrorTypes::ActualVersionInstalled;
  RunToExit();
  // The run ends on the already installed page at 11. It never reaches Welcome at 12, and leaving
  // this way counts as a success.
  EXPECT_EQ(Ran(), Join({Range(0, 7), Range(9, 11)}));
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
  for (ScriptedEntry* entry : entries) {
    ErrorInfo info;
    entry->GetErrorInfo(info);
    EXPECT_EQ(info.type, ErrorTypes::None) << "the page clears every entry's code";
  }
}

// The location of the installed version goes to the pages, after the configured one was asked
// for and logged.
TEST_F(InstallerPipelineTest, AnInstalledLocationReplacesTheConfiguredOneAfterItIsLogged) {
  window.reinstall = false;
  Start();
  entries[0]->check = ErrorTypes::ActualVersionInstalled;
  // Written after Start, into the context of the controller that will run, because each controller
  // has a context of its own.
  controller->Context().InstallLocation = "/opt/installed-here";
  RunToExit();
  const std::vector<std::wstring> locations = Log().Matching(L"InstallLocation: ");
  // Fatal, because the checks below index the last two lines. The configured location has to be
  // the last but one and the installed location the last, which also fixes their order.
  ASSERT_GE(locations.size(), 2u);
  EXPECT_TRUE(locations[locations.size() - 2].starts_with(
      L"DEBUG <ParseConfig::InstallPath> Parse: InstallLocation: "))
      << ToUtf8(locations[locations.size() - 2]);
  EXPECT_EQ(locations.back(),
            L"DEBUG <(anonymous class)::operator()> CheckEnvironmentStage "
            L"InstallLocation: /opt/installed-here");
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
}

TEST_F(InstallerPipelineTest, TheOsVerdictChoosesThePage) {
  struct Case {
    std::int64_t type;
    std::vector<int> ran;
    std::vector<std::string> firstPages;
  };
  // The value 7 is ignored with a warning and the configured list of systems decides instead. The
  // row for 7 is therefore worked out with the same check on the machine at hand: a result of 1
  // expects the supported road, anything else the one with the question page.
  const int configured = Helper::IsOSSupport(ParseConfig::Instance().WebSetupSettings.SupportedOS);
  const std::vector<int> supported = kWindowedRoad;
  // The windowed road with 8 added, the stage that asks the user whether to go on with a system
  // that may not be supported.
  const std::vector<int> maybe = Join({Range(0, 10), Range(12, 17), {20, 22}});
  const Case cases[] = {
      {0, Join({Range(0, 7), {21}}), {"Fail"}},
      {1, supported, {"CheckEnvironment"}},
      {2, maybe, {"OSSupportMaybe", "CheckEnvironment"}},
      {7, configured == 1 ? supported : maybe,
       configured == 1 ? std::vector<std::string>{"CheckEnvironment"}
                       : std::vector<std::string>{"OSSupportMaybe", "CheckEnvironment"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Log().Clear();
    controller.reset();
    entries.clear();
    window.pages.clear();
    window.errors.clear();
    f.exit_codes.clear();
    f.options.os_support_type.value = c.type;
    Start();
    RunToExit();
    EXPECT_EQ(Ran(), c.ran);
    // Fatal, since taking the first pages below would run past the end of a shorter list.
    ASSERT_GE(window.pages.size(), c.firstPages.size());
    EXPECT_EQ(
        std::vector<std::string>(window.pages.begin(), window.pages.begin() + c.firstPages.size()),
        c.firstPages);
    EXPECT_EQ(Log().Count(L"WARNING <(anonymous class)::operator()> os_support_type 7 is not 0, 1 "
                          L"or 2: ignored"),
              c.type == 7 ? 1u : 0u);
    if (c.type == 0) {
      ASSERT_EQ(window.errors.size(), 1u);
      EXPECT_EQ(window.errors[0].type, ErrorTypes::OsNotSupported);
      EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
    }
  }
}

TEST_F(InstallerPipelineTest, ALogAnalysisAloneGoesFromTheStartToTheErrorPage) {
  f.options.analyze_log_path.value = Helper::FromNarrowPath(dir.Path() + "/install.log");
  Start();
  RunToExit();
  // The run jumps from 2 to the analysis at 18 and on to the error page at 21. Nothing is
  // downloaded or installed, and the exit code is that of a failed run.
  EXPECT_EQ(Ran(), (std::vector<int>{0, 1, 2, 18, 21}));
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});

  Log().Clear();
  controller.reset();
  entries.clear();
  f.exit_codes.clear();
  f.options.analyze_log_path.value = L"";
  Start();
  RunToExit();
  EXPECT_EQ(Ran(), kWindowedRoad) << "an empty path is no analysis";
}

TEST_F(InstallerPipelineTest, AnUpdateLockHeldElsewhereFailsTheRunWithItsType) {
  Start();
  std::unique_ptr<NamedMutex> held = TryLockProductMutex(PrimaryProduct());
  // A null result would mean that the lock was already taken by something else. Once obtained, it
  // stays with this test until the end of the scope, so the run cannot get it at any point.
  ASSERT_TRUE(held);
  RunToExit();
  // The lock is asked for at 15, so the run fails before the download at 16 and the installation
  // at 17.
  EXPECT_EQ(Ran(), Join({Range(0, 7), Range(9, 10), Range(12, 15), {21}}));
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_EQ(window.errors[0].type, ErrorTypes::UpdateLocked);
  EXPECT_EQ(window.errors[0].text, "");
  EXPECT_EQ(Log().Count(L"INFO <(anonymous class)::operator()> LockUpdate: failed"), 1u);
  EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> Error type: 24"), 1u);
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
}

// Creating an archive on a system whose package format is unknown, with no format given: the user
// is told what to pass, and the run fails with the unsupported-system type.
TEST_F(InstallerPipelineTest, ArchiveCreationWithoutAPackageFormatTellsWhatToPass) {
  f.options.create_offline_archive.value = Helper::FromNarrowPath(dir.Path() + "/out.zip");
  Start();
  // Has to follow Start, because the value belongs to the context that Start creates.
  controller->Context().PackageManager = std::nullopt;  // as for an unknown system's name
  ::testing::internal::CaptureStderr();
  RunToExit();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      err.find("Unable to detect package type.\n"
               "Use option '--offline_package_type rpm|deb' to explicitly specify the type.\n"),
      std::string::npos)
      << err;
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_EQ(window.errors[0].type, ErrorTypes::OsNotSupported);
  EXPECT_EQ(static_cast<int>(window.errors[0].type), 18);
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
  struct stat st {};
  EXPECT_NE(::stat((dir.Path() + "/out.zip").c_str(), &st), 0) << "no archive is written";
}

// An offline archive that is refused fails the run right after its stage, with the cause the
// stage recorded: the version check does not replace it with one of its own.
TEST_F(InstallerPipelineTest, ARefusedOfflineArchiveFailsTheRunWithItsCause) {
  const std::string archive = dir.Path() + "/missing.zip";
  f.options.offline_archive.value = Helper::FromNarrowPath(archive);
  Start();
  RunToExit();
  // The road leaves 9 for the error page at 21. Stage 10 does not run, so it cannot overwrite the
  // cause.
  EXPECT_EQ(Ran(), Join({Range(0, 7), {9}, {21}}));
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_EQ(window.errors[0].type, ErrorTypes::GetVersionFailed);
  EXPECT_EQ(window.errors[0].text,
            "Offline archive " + archive + " cannot be opened: no such file or directory");
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
}

TEST_F(InstallerPipelineTest, AFailedDownloadIsRetriedFromTheOsCheck) {
  window.retries = 1;
  Start();
  entries[0]->download = ErrorTypes::GetVersionFailed;
  bool errorKeptOnRetry = false;
  appcore::ScopedConnections probe(f.bus);
  appcore::Subscribe<UI::Slot::CheckEnvironment>(probe, [&](const UI::Slot::CheckEnvironment&) {
    // The page is shown twice. The first time no error has been recorded and the size is 0; the
    // second time, after the retry, it is 1. Only then is the download mended, so the first
    // attempt fails and the second succeeds.
    if (window.errors.size() == 1) {
      // The check's body clears the error only once it runs.
      errorKeptOnRetry = controller->Context().Error.type == ErrorTypes::GetVersionFailed;
      entries[0]->download = ErrorTypes::None;
    }
  });
  RunToExit();
  const std::vector<int> toDownload = Join({Range(0, 7), Range(9, 10), Range(12, 16)});
  // The retry goes back to 7 and not to 0, so the options are not read again. After that the run
  // takes the usual road, and the exit code is 0 despite the earlier failure.
  EXPECT_EQ(Ran(), Join({toDownload, {21}, {7}, Range(9, 10), Range(12, 17), {20, 22}}));
  EXPECT_TRUE(errorKeptOnRetry);
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_EQ(window.errors[0].type, ErrorTypes::GetVersionFailed);
  EXPECT_EQ(window.errors[0].application, "A");
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
}

TEST_F(InstallerPipelineTest, AFailedSetupIsAnalysedAndReleasesTheLocks) {
  Start();
  entries[0]->setup = ErrorTypes::SetupFailed;
  bool lockFree = false;
  appcore::ScopedConnections probe(f.bus);
  appcore::Subscribe<UI::Slot::Fail>(probe, [&](const UI::Slot::Fail&) {
    // The lock obtained here is a temporary and is released at the end of the statement, so the
    // probe itself does not keep it from anyone.
    lockFree = TryLockProductMutex(PrimaryProduct()) != nullptr;
  });
  RunToExit();
  // A failed installation passes through the log analysis at 18 before the error page. A failed
  // download goes from 16 to 21 directly.
  EXPECT_EQ(Ran(), Join({Range(0, 7), Range(9, 10), Range(12, 18), {21}}));
  EXPECT_TRUE(lockFree) << "another run may take the locks while the error page shows";
  ASSERT_EQ(window.errors.size(), 1u);
  EXPECT_EQ(window.errors[0].type, ErrorTypes::SetupFailed);
  EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> Error type: 22"), 1u);
  EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> AnalyzeLogStage result: 22 ()"),
            1u);
  EXPECT_EQ(entries[1]->setups, 0) << "nothing is installed after the primary application failed";
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{2});
}

// The statistics of the Setup, Finish and Fail stages, read from the requests the sender posts
// to a loopback server; an updater's run sends none.
TEST_F(InstallerPipelineTest, StatisticsAreReportedOnlyOutsideTheUpdaterMode) {
  testing::StatisticsServer server;
  server.Answer(200, "{}");
  // Both endpoints are the loopback server, so it does not matter which one useTestServer selects.
  // The empty last member keeps the system clock.
  StatisticsSender::SetTestSwitch({true, server.Base(), server.Base(), {}});
  // The server keeps the requests of earlier rounds, so this marks where those of the current
  // round begin.
  std::size_t seen = 0;
  for (const bool updater : {false, true}) {
    SCOPED_TRACE(updater);
    ParseConfig::Instance().WebSetupSettings.FirmwareType =
        updater ? ParseConfig::kUpdater : ParseConfig::kInstaller;
    for (const bool fail : {false, true}) {
      SCOPED_TRACE(fail);
      Log().Clear();
      controller.reset();
      entries.clear();
      f.exit_codes.clear();
      window.choices = fail ? RunParams{} : RunParams{{"InstallType", "simple"}};
      Start();
      entries[0]->setup = fail ? ErrorTypes::SetupFailed : ErrorTypes::None;
      RunToExit();
      // Reports are posted by the sender's own thread. Without this wait a request could arrive
      // after the count, and the updater's rounds, which expect none, would pass without proving
      // anything.
      StatisticsSender::Instance().WaitForSends();
      const std::vector<testing::StatisticsServer::Received> requests = server.Requests();
      std::vector<std::string> actions;
      for (std::size_t i = seen; i < requests.size(); ++i) {
        const std::string& body = requests[i].body;
        // The action is the fifth value of the record's row.
        const std::size_t at = body.find("\"action\"");
        ASSERT_NE(at, std::string::npos) << body;
        actions.push_back(body);
      }
      seen = requests.size();
      std::vector<std::string> expected;
      if (!updater) {
        // Two reports per run, first the type and then the outcome. The failing rounds choose no
        // InstallType and are reported as full; 22 is the number of SetupFailed.
        expected = {fail ? "\"Тип=full\"" : "\"Тип=simple\"", fail ? "\"Ошибка=22\"" : "\"Успех\""};
      }
      ASSERT_EQ(actions.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(actions[i].find(expected[i]), std::string::npos) << actions[i];
      }
    }
  }
  // The switch is process-wide, so later tests would otherwise go on sending to a server that no
  // longer exists.
  StatisticsSender::SetTestSwitch({});
}

// End: the user's exit choices count only when exactly "1", and only after a success.
TEST_F(InstallerPipelineTest, TheEndRestartsOnlyForAChosenRestartAfterASuccess) {
  const std::string bin = dir.Path() + "/bin";
  ::mkdir(bin.c_str(), 0700);
  const std::string record = dir.Path() + "/systemctl.args";
  // Stands in for the real systemctl and writes down its arguments, so a restart shows up as the
  // line "reboot" and the machine is left running. It is found first because its directory is put
  // at the front of PATH.
  testing::WriteFile(bin + "/systemctl", "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
  ::chmod((bin + "/systemctl").c_str(), 0700);
  const char* path = std::getenv("PATH");
  // Copied, because the pointer from getenv may become invalid once setenv changes the variable.
  const std::string saved = path ? path : "";
  ::setenv("PATH", (bin + ":" + saved).c_str(), 1);
  struct Case {
    const char* restart;
    const char* defender;
    bool fail;
    bool restarted;
  };
  // Only the exact text "1" counts: "true", "yes" and " 1" with its leading space do nothing. The
  // last row chooses both and fails, so even a proper "1" must not restart the system.
  const Case cases[] = {
      {"1", "1", false, true},   {"true", "0", false, false}, {" 1", "", false, false},
      {"", "yes", false, false}, {"1", "1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.restart) + "/" + c.defender + (c.fail ? "/fail" : ""));
    Log().Clear();
    controller.reset();
    entries.clear();
    f.exit_codes.clear();
    window.defender = 0;
    ::unlink(record.c_str());
    window.choices = {{"SetupDefender", c.defender}};
    window.finish = {{"IsRestartOS", c.restart}};
    // A failed run is cancelled on its error page and ended by the user.
    appcore::ScopedConnections cancel(f.bus);
    if (c.fail) {
      window.finish = {};
      appcore::Subscribe<UI::Slot::Fail>(cancel, [&](const UI::Slot::Fail&) {
        // A failed run never shows the finish page, so the restart choice is put into the
        // parameters directly. What is tested is then that the failure stops the restart, and not
        // that the choice was missing.
        controller->Context().MergeParams({{"IsRestartOS", "1"}});
        window.Answer(UI::Signal::Cancel{});
      });
    }
    Start();
    if (c.fail) entries[0]->download = ErrorTypes::GetVersionFailed;
    RunToExit();
    if (!c.fail) {
      EXPECT_EQ(window.defender, std::string(c.defender) == "1" ? 1 : 0);
    }
    // The record was deleted before the run, so an empty text means that systemctl was not called,
    // and one line means exactly one call.
    EXPECT_EQ(testing::ReadFile(record), c.restarted ? "reboot\n" : "");
    EXPECT_EQ(Log().Count(L"DEBUG <(anonymous class)::operator()> Restarting OS"),
              c.restarted ? 1u : 0u);
  }
  ::setenv("PATH", saved.c_str(), 1);
}

// The exit action: the installed application is launched only by a successful run that asks for
// it, and the exit event always follows with the request's code.
TEST_F(InstallerPipelineTest, TheExitRequestAlwaysEndsTheRunWithItsCode) {
  // Keeps the run waiting on the Welcome page, so no stage ends it and each exit event comes from
  // a request made below.
  window.startsDownload = false;
  Start();
  RunUntil([this] { return !window.pages.empty() && window.pages.back() == "Welcome"; });
  for (const std::int32_t code : {3, 0, 2}) {
    appcore::Emit(f.bus, status::RequestExit{code});
  }
  // Nothing runs the loop between the requests and this check, so every code has to arrive while
  // Emit is still working. The codes come out in the order they were asked for, and an earlier
  // exit does not swallow a later one.
  EXPECT_EQ(f.exit_codes, (std::vector<std::int32_t>{3, 0, 2}));
  EXPECT_EQ(Log().Count(L"[rh]"), 0u);
}

// Makes ReportLaunchFailures callable from the test. It is called on the class itself, so no
// controller is created.
class ThrowingLaunch final : public PipelineControllerBase {
 public:
  explicit ThrowingLaunch(ControllerContext* environment) : PipelineControllerBase(environment) {}
  using PipelineControllerBase::ReportLaunchFailures;
};

TEST_F(InstallerPipelineTest, AFailedLaunchIsReportedOnceThroughTheErrorSink) {
  // Three endings of a launch: a standard exception is logged with its text, a thrown int has no
  // text and is logged as unknown, and a normal return logs nothing. None of the exceptions may
  // leave the call, or the test would end here.
  ThrowingLaunch::ReportLaunchFailures([] { throw std::runtime_error("no such program"); });
  ThrowingLaunch::ReportLaunchFailures([] { throw 5; });
  ThrowingLaunch::ReportLaunchFailures([] {});
  EXPECT_EQ(Log().Matching(L"[rh]"),
            (std::vector<std::wstring>{
                L"ERROR <ExceptionLogFunc::Error> [rh][RunInstalledApplication] launch exception: "
                L"no such program",
                L"ERROR <ExceptionLogFunc::Error> [rh][RunInstalledApplication] launch unknown "
                L"exception"}));
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
