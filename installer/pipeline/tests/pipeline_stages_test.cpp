// The pipeline controllers on the real framework (logic queue, worker, event bus): their stage
// lists, the gateways, transitions to unknown stages, what the constructors put into the run's
// context, the signals they answer, and their destruction while a stage body runs.
#include "appcore/framework/pipeline_stages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/framework/type_identity.h"
#include "core/text/exception.h"
#include "core/values/base64.h"
#include "core/values/hash_table.h"
#include "installer/pipeline/package_manager.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/pipeline/stage_types.h"
#include "installer/pipeline/tests/pipeline_test_support.h"
#include "installer/stages/entry.h"
#include "installer/stages/stages.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/helper_test_support.h"
#include "installer/startup/tests/scoped_config.h"

namespace quor::shared::setup::web::installer {
namespace {

using appcore::pipeline::PipelineView;
using appcore::pipeline::StageEntry;
using testing::ControllerContextFixture;

// Prefixes from which the tests spell out full stage names. The exact text matters, because
// ExpectStages hashes it and compares the result with the registered id: moving a stage to another
// namespace changes its identity, and the prefix here has to follow.
const std::string kInstall = "quor::shared::setup::web::installer::InstallStages::";
const std::string kUpdate = "quor::shared::setup::web::installer::UpdateStages::";
const std::string kUiTesting = "quor::shared::setup::web::installer::UiTestingStages::";
const std::string kWeb = "quor::shared::setup::web::";
const std::string kGateway = "quor::appcore::pipeline::ExclusiveGateway<";
const std::string kUnique = "quor::appcore::pipeline::UniqueStage<";

class PipelineStagesTest : public appcore::testing::LogCaptureTest {
 protected:
  // Members are destroyed only after TearDown, so without this reset the worker would outlive the
  // log capture that its stages write to.
  void TearDown() override {
    f.worker.reset();
    LogCaptureTest::TearDown();
  }

  // The positions of the stages that ran, in order.
  std::vector<int> Ran(const std::string& pipeline) { return testing::StagesRan(Log(), pipeline); }

  // One context, queue, worker and bus for the whole test. Tests that build several controllers on
  // it mostly close each one in a block of its own, and draw on the pipeline name to tell their
  // log lines apart.
  ControllerContextFixture f;
};

// Both ends are included: StageRange(0, 2) gives 0, 1, 2, and a first above last gives an empty
// list.
std::vector<int> StageRange(int first, int last) {
  std::vector<int> positions;
  for (int i = first; i <= last; ++i) positions.push_back(i);
  return positions;
}

// Takes the first list by value and extends that copy, so calls can be nested: Join(StageRange(0,
// 2), StageRange(5, 7)) is 0, 1, 2, 5, 6, 7, a run that jumped over 3 and 4.
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Checks the registered names in order, the index, and which stages carry an object.
void ExpectStages(const PipelineControllerBase& controller, const std::vector<std::string>& names,
                  const std::vector<bool>& objects) {
  // The expected lists run parallel: objects needs one flag for each name, since only the length
  // of names is compared with the pipeline.
  const appcore::pipeline::PipelineDescription& description = controller.Stages();
  // Has to stop here on a mismatch, as the loop indexes the registered stages by the positions of
  // names. It leaves only this helper; the calling test goes on.
  ASSERT_EQ(description.stages.size(), names.size());
  // Two stages with the same id would share one key and leave the index shorter than the list.
  EXPECT_EQ(description.stage_index.size(), names.size()) << "every identity is distinct";
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    const StageEntry& stage = description.stages[i];
    EXPECT_EQ(stage.name, names[i]);
    // The id is a hash of the full name alone, so position and pipeline have no part in it.
    EXPECT_EQ(stage.id, appcore::detail::HashName(names[i], appcore::detail::kPrimaryBasis));
    EXPECT_EQ(description.stage_index.at(stage.id), i);
    EXPECT_EQ(stage.stage != nullptr, objects[i]);
  }
}

TEST_F(PipelineStagesTest, TheThreePipelinesRegisterTheirStagesInOrder) {
  // The number is part of the name. Without it the two gateways to the same Fail stage would have
  // equal names, hence equal ids, and the index could hold only one of them.
  const std::string fail356 = kUnique + kGateway + kInstall + "Fail>, 356>";
  const std::string fail550 = kUnique + kGateway + kInstall + "Fail>, 550>";
  const std::string fail215 = kUnique + kGateway + kUpdate + "Fail>, 215>";
  const std::string fail386 = kUnique + kGateway + kUpdate + "Fail>, 386>";
  {
    f.options.os_support_type.value = 1;
    InstallerPipelineController controller(&f.context);
    ExpectStages(
        controller,
        {kInstall + "CreateBaseControllersStage",
         kInstall + "PrepareExitActionStage",
         kInstall + "AnalyzeLogStage",
         kWeb + "CreateArchiveStage",
         kInstall + "Elevate",
         fail356,
         kGateway + kWeb + "OfflineArchiveStage>",
         kInstall + "CheckOSSupportStage",
         kInstall + "OSSupportMaybe",
         kWeb + "OfflineArchiveStage",
         kWeb + "CheckEnvironmentStage",
         kInstall + "AlreadyInstalled",
         kInstall + "Welcome",
         fail550,
         kWeb + "UpdateParamsStage",
         kInstall + "LockUpdate",
         kWeb + "DownloadStage",
         kWeb + "SetupStage",
         kWeb + "AnalyzeLogStage",
         kWeb + "RecoveryStage",
         kInstall + "Finish",
         kInstall + "Fail",
         kInstall + "End",
         kInstall + "CloseApp"},
        {false, false, false, true,  false, true, true, false, false, true,  true,  false,
         false, true,  true,  false, true,  true, true, true,  false, false, false, false});
    // The stage bodies run on the worker: wait for the pipeline to stop at the options page.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Worker bodies hand their results back through the queue, so this thread must keep processing
    // it while it waits. Eleven is the length of the expected run: positions 0 to 7, then 9, 10
    // and 12. At the deadline the loop gives up and the comparison below reports the stages
    // reached.
    while (Ran("InstallerPipeline").size() < 11 && std::chrono::steady_clock::now() < deadline) {
      if (f.queue.IsEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      f.queue.ProcessTasks();
    }
    // One more drain after the expected count, so that a stage running past the options page would
    // show up in the comparison.
    f.Drain();
    // Without a window nobody answers the install options page.
    EXPECT_EQ(Ran("InstallerPipeline"), Join(Join(StageRange(0, 7), StageRange(9, 10)), {12}));
  }
  {
    UpdaterPipelineController controller(&f.context);
    ExpectStages(
        controller,
        {kUpdate + "CreateBaseControllersStage", kUpdate + "PrepareExitActionStage",
         kGateway + kUpdate + "AfterCheckEnvironment>", kWeb + "CheckEnvironmentStage", fail215,
         kUpdate + "AfterCheckEnvironment", kWeb + "GetChangelog", kUpdate + "Update",
         kUpdate + "SetUpdateParams", kUpdate + "Elevate", fail386, kUpdate + "LockUpdate",
         kWeb + "DownloadStage", kWeb + "SetupStage", kWeb + "AnalyzeLogStage", kUpdate + "Finish",
         kUpdate + "Fail", kUpdate + "End", kUpdate + "CloseApp"},
        {false, false, true, true, true, false, true, false, false, false, true, false, true, true,
         true, false, false, false, false});
    // Without a window nobody answers the update page.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Eight stages, positions 0 to 7, end at the update page. Ran looks at one pipeline's lines
    // only, so the installer's stages still in the log do not count towards this.
    while (Ran("UpdaterPipeline").size() < 8 && std::chrono::steady_clock::now() < deadline) {
      if (f.queue.IsEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      f.queue.ProcessTasks();
    }
    f.Drain();
    EXPECT_EQ(Ran("UpdaterPipeline"), StageRange(0, 7));
  }
  {
    UiTestingPipelineController controller(&f.context);
    ExpectStages(controller,
                 {kUiTesting + "CreateBaseControllersStage", kUiTesting + "PrepareExitActionStage",
                  kUiTesting + "ShowPageStage", kUiTesting + "End", kUiTesting + "CloseApp"},
                 {false, false, false, false, false});
    f.Drain();
    EXPECT_EQ(Ran("UiTestingPipeline"), StageRange(0, 3)) << "the page shows until an exit request";
  }
  EXPECT_EQ(f.exit_codes, (std::vector<std::int32_t>{})) << "no run ended by itself";
  // The log is not cleared between the blocks, so this covers the three controllers together: each
  // started its pipeline once.
  EXPECT_EQ(Log().Count(L"INFO <DefaultPipelineExecutor::Start> Execute pipeline "), 3u);
}

TEST_F(PipelineStagesTest, StageClassesInBothPipelinesHaveOneIdentity) {
  InstallerPipelineController installer(&f.context);
  UpdaterPipelineController updater(&f.context);
  // Reads the id by position, so the numbers below follow the stage lists of the test above and
  // shift when a stage is inserted there.
  const auto id = [](const PipelineControllerBase& c, int i) { return c.Stages().stages[i].id; };
  EXPECT_EQ(id(installer, 10), id(updater, 3));
  // Ties the registered id to the compile-time identity of the class, which is what a transition
  // by type has to find in the index.
  EXPECT_EQ(id(installer, 10), appcore::TypeId<CheckEnvironmentStage>());
  EXPECT_EQ(id(installer, 16), id(updater, 12));
  EXPECT_EQ(id(installer, 17), id(updater, 13));
  EXPECT_EQ(id(installer, 18), id(updater, 14));
  // Equal names in different groups are different stages.
  EXPECT_NE(id(installer, 2), id(installer, 18));
  EXPECT_NE(id(installer, 21), id(updater, 16));
  // Both are gateways to the installer's Fail stage within one pipeline; only the numbers 356 and
  // 550 in their names keep them apart.
  EXPECT_NE(id(installer, 5), id(installer, 13));
}

// Each case sets the options, builds a controller, plants an error and runs until a page is shown;
// the positions that ran then tell which gateways jumped. Position 2 can jump to 5, past the check
// at 3, while 4 and 10 can jump to Fail at 16.
TEST_F(PipelineStagesTest, TheUpdatersGatewaysChooseByTheRecordedErrorAndTheOptions) {
  struct Case {
    const char* name;
    bool updater;
    // Applied before the controller is built, so the constructor already sees the changed options.
    std::function<void(ProgramOptions&)> options;
    std::optional<ErrorInfo> error;  // recorded before the first stage
    std::vector<int> ran;
    const char* page;  // the first page shown
  };
  const auto none = [](ProgramOptions&) {};
  const ErrorInfo locked{ErrorTypes::UpdateLocked, "", "", {}};
  // Type None with every other field filled: the leftover text must not send the run to Fail.
  const ErrorInfo textOnly{ErrorTypes::None, "a text", "App", {"x"}};
  // Every road waits on the first page it shows, which nobody answers here.
  const Case cases[] = {
      {"updater", true, none, std::nullopt, StageRange(0, 7), "Update"},
      {"updater, type 0 with a text", true, none, textOnly, StageRange(0, 7), "Update"},
      {"updater, an error the check clears", true, none, locked, StageRange(0, 7), "Update"},
      {"updater, skip_check", true, [](ProgramOptions& o) { o.skip_check.value = true; },
       std::nullopt, Join(StageRange(0, 2), StageRange(5, 7)), "Update"},
      {"updater, skip_check false", true, [](ProgramOptions& o) { o.skip_check.value = false; },
       std::nullopt, StageRange(0, 7), "Update"},
      {"updater, obsolete", true, [](ProgramOptions& o) { o.obsolete.value = true; }, std::nullopt,
       Join(StageRange(0, 2), StageRange(5, 7)), "Update"},
      {"updater, skip_check false and obsolete", true,
       [](ProgramOptions& o) {
         // An explicit false does not hold the gateway back when obsolete is set: the run still
         // goes from 2 straight to 5.
         o.skip_check.value = false;
         o.obsolete.value = true;
       },
       std::nullopt, Join(StageRange(0, 2), StageRange(5, 7)), "Update"},
      {"updater, obsolete false", true, [](ProgramOptions& o) { o.obsolete.value = false; },
       std::nullopt, StageRange(0, 7), "Update"},
      {"updater, skip_check and an error", true,
       [](ProgramOptions& o) {
         // With the check at 3 skipped, the planted error stays. The run goes 0, 1, 2, jumps to 5,
         // passes over the changelog and the page at 6 and 7 to 8, 9 and 10, and the gateway at 10
         // leads to Fail at 16.
         o.skip_check.value = true;
         o.update_immediately.value = true;
       },
       locked, Join(Join(Join(StageRange(0, 2), {5}), StageRange(8, 10)), {16}), "Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    // A new context per case, so options, exit codes and queued tasks of one case cannot reach the
    // next.
    ControllerContextFixture run;
    c.options(run.options);
    std::vector<std::string> pages;
    // Declared after pages, which the handlers write to, so the connections end before the vector
    // does. They are made before the controller exists, so its first page cannot be missed.
    appcore::ScopedConnections window(run.bus);
    appcore::Subscribe<UI::Slot::Update>(
        window, [&](const UI::Slot::Update&) { pages.push_back("Update"); });
    appcore::Subscribe<UI::Slot::Fail>(window,
                                       [&](const UI::Slot::Fail&) { pages.push_back("Fail"); });
    std::unique_ptr<PipelineControllerBase> controller;
    if (c.updater) {
      controller = std::make_unique<UpdaterPipelineController>(&run.context);
    } else {
      controller = std::make_unique<InstallerPipelineController>(&run.context);
    }
    testing::SkipClosingPauses(controller->Context());
    // The context belongs to the controller, so this must follow construction; it must also come
    // before the first ProcessTasks, because the queue is what starts stage 0.
    if (c.error) controller->Context().Error = *c.error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Stops at the first page instead of a stage count, since the cases differ in length. The
    // drain below then lets a wrong second page appear.
    while (pages.empty() && std::chrono::steady_clock::now() < deadline) {
      if (run.queue.IsEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      run.queue.ProcessTasks();
    }
    run.Drain();
    EXPECT_EQ(Ran(c.updater ? "UpdaterPipeline" : "InstallerPipeline"), c.ran);
    EXPECT_EQ(pages, std::vector<std::string>{c.page});
    EXPECT_TRUE(run.exit_codes.empty());
    // The controller goes first, while the worker that may still be running one of its bodies
    // exists.
    controller.reset();
    run.worker.reset();
  }
}

// A controller of a pipeline made for the test, on the same base as the real ones; the builder
// makes the stage list, with stage objects of the controller's own.
class TestController final : public PipelineControllerBase {
 public:
  using Builder = std::function<std::vector<StageEntry>(TestController&)>;
  // The builder is called once, after the base is complete, and may therefore already create stage
  // objects through the controller it is given. Stage functions run later, when the builder has
  // returned, so they may refer to the test's locals but not to the builder's.
  TestController(ControllerContext* environment, const Builder& build)
      : PipelineControllerBase(environment) {
    StartPipeline("TestPipeline", build(*this), "TestController::TestController");
  }

  using PipelineControllerBase::MakeStageObject;
};

// Only the identities of these two types are used. Unregistered is a gateway's target and is left
// out of the stage list on purpose; Later is registered behind that gateway.
struct Unregistered {};
struct Later {};

TEST_F(PipelineStagesTest, ATransitionToAStageThePipelineLacksEndsThePipelineOnly) {
  TestController controller(&f.context, [](TestController&) {
    std::vector<StageEntry> stages;
    stages.push_back(
        appcore::pipeline::MakeGatewayStage<appcore::pipeline::ExclusiveGateway<Unregistered>>(
            [] { return true; }));
    // A failed jump must not fall through to the next position: were this stage to run, Ran would
    // give 0 and 1 instead of 0 alone.
    stages.push_back(appcore::pipeline::MakeStageEntry<Later>(
        [](StageEntry&, const PipelineView& view) { view.pipeline.Next(); }));
    return stages;
  });
  f.Drain();
  EXPECT_TRUE(
      Log().Has(L"ERROR <PipelineView::NextStage> REQUESTED UNKNOWN STAGE, EXITING "
                L"PIPELINE!"));
  EXPECT_TRUE(Log().Has(L"INFO <DefaultPipelineExecutor::Exit> TestPipeline - pipeline close"));
  EXPECT_EQ(Ran("TestPipeline"), std::vector<int>{0});
  EXPECT_TRUE(f.exit_codes.empty()) << "the application goes on";
  // The controller still answers.
  controller.Context().Reinstall = true;
  EXPECT_TRUE(controller.Context().Reinstall);
}

TEST_F(PipelineStagesTest,
       TheInstallerAnswersReinstallAndProxyChoicesTheUpdaterStartsReinstalling) {
  InstallerPipelineController installer(&f.context);
  EXPECT_FALSE(installer.Context().Reinstall);
  // The slot is answered within Emit: the flag is checked on the next line without processing the
  // queue.
  appcore::Emit(f.bus, InstallerPipelineController::Slot::LetReinstall{});
  EXPECT_TRUE(installer.Context().Reinstall);

  appcore::Emit(
      f.bus, UI::Signal::SetProxySettings{{L"http://127.0.0.1:3128", L"user", L"pw", 0}, nullptr});
  const ProxySettings settings = installer.Context().DownloadManager.Settings();
  EXPECT_EQ(settings.type, 1);
  EXPECT_EQ(settings.address, "127.0.0.1");
  EXPECT_EQ(settings.port, 3128);
  EXPECT_TRUE(settings.use_auth);
  EXPECT_EQ(settings.login, "user");
  EXPECT_EQ(settings.pass, "pw");

  // A second context with its own bus, so the installer's connection on the first one cannot be
  // mistaken for one of the updater's.
  ControllerContextFixture other;
  UpdaterPipelineController updater(&other.context);
  EXPECT_TRUE(updater.Context().Reinstall);
  EXPECT_EQ(
      other.bus.GetConnectionList(appcore::TypeId<UI::Signal::SetProxySettings>()).IsConnected(0),
      false)
      << "the updater takes no proxy choice";
}

TEST_F(PipelineStagesTest, TheUpdaterTakesTheRunParametersOfItsRawArguments) {
  PipelineContext sender;
  // The name b is given twice. After the round trip through the raw arguments one b is left, with
  // the later value 3, and the Cyrillic pair comes back unchanged.
  sender.Params = {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"ключ", "значение"}};
  f.options.raw_arguments.value = sender.ParamsToRawArguments();
  {
    UpdaterPipelineController updater(&f.context);
    EXPECT_EQ(updater.Context().Params, (RunParams{{"a", "2"}, {"b", "3"}, {"ключ", "значение"}}));
  }
  f.options.raw_arguments.value.reset();
  {
    UpdaterPipelineController updater(&f.context);
    EXPECT_TRUE(updater.Context().Params.empty());
  }
  // Runs whatever the two destroyed controllers left in the queue, then empties the records, so
  // the checks at the end speak only of the constructors that throw.
  f.Drain();
  f.exit_codes.clear();
  Log().Clear();

  // Wraps a text in valid Base64, so the second bad input gets past the decoding and fails one
  // step later, when an array is found in place of an object.
  const auto base64 = [](const std::string& text) {
    return Base64::Encode(BinaryStringView(text.data(), text.size()), false);
  };
  f.options.raw_arguments.value = L"no Base64 at all";
  EXPECT_THROW(UpdaterPipelineController updater(&f.context), Base64Exception);
  f.options.raw_arguments.value = base64("[\"not an object\"]");
  EXPECT_THROW(UpdaterPipelineController updater(&f.context), HashTableBadStringException);
  f.Drain();
  // Had a constructor queued the start before it threw, the drain above would have logged this
  // line.
  EXPECT_EQ(Log().Count(L"Execute pipeline"), 0u) << "no pipeline was started";
  EXPECT_TRUE(f.exit_codes.empty());
}

TEST_F(PipelineStagesTest, TheInstallerNamesThePackageManagerTheOthersDoNot) {
  {
    InstallerPipelineController installer(&f.context);
    EXPECT_EQ(installer.Context().PackageManager, DetectPackageManager());
    EXPECT_EQ(
        Log().Matching(L"Package Type: "),
        std::vector<std::wstring>{
            L"INFO <InstallerPipelineController::InstallerPipelineController> Package Type: " +
            PacketManagerText(DetectPackageManager())});
  }
  UpdaterPipelineController updater(&f.context);
  // The updater sets the package manager as well but writes no line about it, which the count of
  // one below shows; the UI testing controller leaves the value empty.
  EXPECT_EQ(updater.Context().PackageManager, DetectPackageManager());
  UiTestingPipelineController testing(&f.context);
  EXPECT_EQ(testing.Context().PackageManager, std::nullopt);
  EXPECT_EQ(Log().Count(L"Package Type: "), 1u);
}

// An application with one Linux package whose type is also the default, so there is exactly one
// package to choose. Its name goes into the address, App(L"C") giving /linux/C.sh, which lets a
// test tell whose package an entry holds.
AppSettings App(const std::wstring& name) {
  AppSettings app;
  app.Manufacturer = L"Acme";
  app.InternalName = name;
  app.ProductName = L"Product " + name;
  app.UpdateUrlName = name;
  InstallPackage package;
  package.OS = TargetPlatform::kLinux;
  package.Type = L"simple";
  package.PackageType = PackageType::kSh;
  package.Url = L"/linux/" + name + L".sh";
  app.SetupSettings.InstallTypes.Types = {package};
  app.SetupSettings.InstallTypes.DefaultType = L"simple";
  return app;
}

TEST_F(PipelineStagesTest, TheContextTakesTheOptionsTheConfigurationAndOneEntryPerApplication) {
  testing::TempDir dir;
  ParseConfig config;
  config.Apps = {App(L"A"), App(L"B"), App(L"C")};
  config.PrimaryIndex = 0;
  config.WebSetupSettings.Primary = L"A";
  config.InstallScope = InstallScope::perMachine;
  config.RequireElevation = true;
  testing::ScopedConfig scoped(config);
  f.options.log_path.value = std::wstring(dir.Path().begin(), dir.Path().end());
  // Neither name belongs to a configured application; the list must still reach the context as
  // given.
  f.options.update_block.value = OptionList{L"X", L"Y"};
  // Takes B out of the three applications, so entries are expected for A and C only, in the order
  // of the configuration.
  f.options.install_block.value = OptionList{L"B"};
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    Log().Clear();
    std::unique_ptr<PipelineControllerBase> controller;
    if (kind == 0) {
      controller = std::make_unique<InstallerPipelineController>(&f.context);
    } else {
      controller = std::make_unique<UpdaterPipelineController>(&f.context);
    }
    PipelineContext& context = controller->Context();
    EXPECT_EQ(context.UpdateBlock, (std::vector<std::wstring>{L"X", L"Y"}));
    EXPECT_EQ(context.InstallScope, 1);
    EXPECT_TRUE(context.RequireElevation);
    ASSERT_EQ(context.Entries.size(), 2u);
    EXPECT_EQ(context.Entries[0]->InternalName(), L"A");
    EXPECT_EQ(context.Entries[1]->InternalName(), L"C");
    EXPECT_EQ(static_cast<Entry&>(*context.Entries[1]).PrimaryPackage().Url, L"/linux/C.sh")
        << "initialised with the run's package manager";
    EXPECT_EQ(Log().Matching(L"Add Entry name: "),
              (std::vector<std::wstring>{L"DEBUG <web::CreateEntries> Add Entry name: Product A",
                                         L"DEBUG <web::CreateEntries> Add Entry name: Product C"}));
  }
  f.Drain();
  EXPECT_EQ(f.exit_codes, (std::vector<std::int32_t>{}))
      << "the controllers went before their pipelines ran";
}

// A stage whose body runs on the worker through the run's runner.
class BodyStage : private StageBase {
 public:
  using StageBase::StageBase;
  // Makes the privately inherited RunBody callable from the test's stage function.
  bool Run(std::function<bool()> body) { return RunBody(std::move(body), false); }
  PipelineContext& Context() { return *context_; }

  // Lives in the stage object itself, so a body that writes here during destruction needs that
  // object to be still alive.
  std::vector<std::string> written;
};

TEST_F(PipelineStagesTest, DestructionWaitsForTheBodyInProgressAndTouchesNothingAfterwards) {
  std::promise<void> started;
  // Atomic because the worker sets it and the test thread reads it. The plain bool below is set by
  // the stage function, which runs from the queue the test itself processes.
  std::atomic<bool> ended{false};
  bool resumed = false;
  auto controller = std::make_unique<TestController>(&f.context, [&](TestController& self) {
    std::vector<StageEntry> stages;
    stages.push_back(appcore::pipeline::MakeStageEntry<BodyStage>(
        [&](StageEntry& entry, const PipelineView& view) {
          BodyStage* stage = static_cast<BodyStage*>(entry.stage.get());
          // The pointer is captured by value because it is a local of the stage function; what is
          // captured by reference belongs to the test and outlives the controller.
          stage->Run([&, stage] {
            started.set_value();
            // The download manager's stop is the run's.
            const StopToken stop = stage->Context().DownloadManager.stop;
            // The body cannot end before a stop is requested, and here that comes only from the
            // controller's destruction.
            while (!stop.IsStopRequested())
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Keeps the body busy for a while after the stop, so a destructor that did not wait
            // would return with ended still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            stage->written.push_back("after the stop");
            stage->Context().SetUpList.push_back(L"after the stop");
            // Set last, after the writes to the stage object and the run's context, so a true
            // value means that both were finished before the destructor returned.
            ended = true;
            return true;
          });
          resumed = true;
          view.pipeline.Next();
        },
        self.MakeStageObject<BodyStage>()));
    stages.push_back(appcore::pipeline::MakeStageEntry<Later>(
        [&](StageEntry&, const PipelineView&) { ADD_FAILURE() << "the pipeline went on"; }));
    return stages;
  });
  // Returns while the body is still in progress, as the stage gives the queue back during Run;
  // otherwise the test could never reach the reset that stops the body.
  f.queue.ProcessTasks();
  started.get_future().wait();
  EXPECT_FALSE(ended);
  controller.reset();
  EXPECT_TRUE(ended) << "the destructor returned before the body ended";

  std::promise<void> settled;
  // Waits for a new task on the worker and then drains the queue, which gives a late continuation
  // of the stage its chance to run and set resumed.
  f.worker->Submit([&] { settled.set_value(); });
  settled.get_future().wait();
  f.Drain();
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(f.exit_codes.empty());
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
