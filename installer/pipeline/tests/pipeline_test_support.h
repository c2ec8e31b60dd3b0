// What the pipelines' tests share: scripted applications, a scripted re-launch with
// administrator rights, the window's stand-in, the process-wide configuration for one test, the
// positions of the stages a road is expected to run, and the fixture of a pipeline's run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appcore/deploy/elevation.h"
#include "appcore/deploy/option_argument.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/text/encoding.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/stages/entry.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/stages.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/helper_test_support.h"
#include "installer/startup/tests/scoped_config.h"

namespace quor::shared::setup::web::testing {

inline std::vector<int> Range(int first, int last) {
  std::vector<int> positions;
  for (int i = first; i <= last; ++i) positions.push_back(i);
  return positions;
}

inline std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const std::vector<int>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The positions of the stages of the pipeline that ran, in order, from the executor's log.
inline std::vector<int> StagesRan(const appcore::testing::CapturedLog& log,
                                  const std::string& pipeline) {
  const std::wstring prefix =
      L"INFO <DefaultPipelineExecutor::DoStage> " + FromUtf8(pipeline) + L" - Do stage ";
  std::vector<int> positions;
  for (const std::wstring& line : log.Matching(prefix)) {
    positions.push_back(std::stoi(line.substr(prefix.size())));
  }
  return positions;
}

// The update locks are shared by every process on the machine: the application gets a product
// name of its own, so that tests running side by side never hold each other's locks.
inline AppSettings WithOwnProductName(AppSettings app) {
  static int made = 0;
  app.ProductName += L" " + std::to_wstring(::getpid()) + L"-" + std::to_wstring(++made);
  return app;
}

// An application whose phases succeed, or fail with the code the test gives them.
class ScriptedEntry final : public IEntry {
 public:
  ScriptedEntry(std::wstring name, std::wstring product)
      : name_(std::move(name)), product_(std::move(product)) {}

  std::wstring ProductName() const override { return product_; }
  std::wstring InternalName() const override { return name_; }
  bool Init(PipelineContext&) override { return true; }
  bool CheckEnvironment(PipelineContext&) override { return Phase(check); }
  bool BeforeSetup(PipelineContext&, EntryList&, EntryList& installs) override {
    installs.emplace_back(name_, 0);
    return Phase(ErrorTypes::None);
  }
  bool Download(PipelineContext&, const DownloadProgress*) override { return Phase(download); }
  bool Setup(PipelineContext&, std::int64_t&, const SetupProgress*) override {
    ++setups;
    return Phase(setup);
  }
  bool BreakSetup() override { return true; }
  bool AfterSetup() override { return true; }
  bool Run() override { return true; }
  bool Rollback() override { return true; }
  void GetErrorInfo(ErrorInfo& info) const override {
    info = ErrorInfo{code_, {}, ToUtf8(name_), {}};
  }
  void SetErrorType(ErrorTypes type) override { code_ = type; }
  bool SetInstallType(const std::wstring& type) override {
    types.push_back(type);
    return acceptChoices;
  }
  bool SetInstallLocation(const std::wstring& location) override {
    locations.push_back(location);
    return acceptChoices;
  }
  bool Analyze(PipelineContext&) override { return true; }

  // Each phase's code on its next calls; None succeeds.
  ErrorTypes check = ErrorTypes::None;
  ErrorTypes download = ErrorTypes::None;
  ErrorTypes setup = ErrorTypes::None;
  int setups = 0;
  // What the run handed the entry, and whether the entry takes it.
  std::vector<std::wstring> types;
  std::vector<std::wstring> locations;
  bool acceptChoices = true;

 private:
  bool Phase(ErrorTypes code) {
    code_ = code;
    return code == ErrorTypes::None;
  }
  std::wstring name_;
  std::wstring product_;
  ErrorTypes code_ = ErrorTypes::None;
};

// What the re-launch was asked, and its scripted answer.
struct ScriptedElevation {
  installer::ElevateFunction Function() {
    return [this](std::uint32_t request, const std::vector<appcore::OptionArgument>& arguments)
               -> std::optional<appcore::elevation::ElevationResult> {
      EXPECT_NE(std::this_thread::get_id(), logic) << "asked on the logic thread";
      requests.push_back(request);
      this->arguments = arguments;
      if (failure) throw std::runtime_error(*failure);
      if (copyFailure) throw appcore::elevation::ElevatedCopyFailed(2, *copyFailure);
      return answer;
    };
  }
  // The value of one option of the last request; nothing when it was not passed.
  std::optional<std::wstring> Option(const std::wstring& name) const {
    for (const appcore::OptionArgument& argument : arguments) {
      if (argument.name == name && argument.hasValue) return argument.valueText;
    }
    return std::nullopt;
  }

  std::thread::id logic = std::this_thread::get_id();
  std::optional<appcore::elevation::ElevationResult> answer =
      appcore::elevation::ElevationResult::NotNeeded;
  std::optional<std::string> failure;
  // What the copy says when it fails before it starts (with exit code 2).
  std::optional<std::string> copyFailure;
  std::vector<std::uint32_t> requests;
  std::vector<appcore::OptionArgument> arguments;
};

// Replaces the controller's entries by scripted ones for the configured applications.
inline std::vector<ScriptedEntry*> ScriptEntries(PipelineContext& context) {
  std::vector<ScriptedEntry*> scripted;
  context.Entries.clear();
  for (const AppSettings& app : ParseConfig::Instance().Apps) {
    auto entry = std::make_unique<ScriptedEntry>(app.InternalName, app.ProductName);
    scripted.push_back(entry.get());
    context.Entries.push_back(std::move(entry));
  }
  return scripted;
}

// The window of a run: records the pages it is shown, in order, and answers the pages both
// pipelines have as a user would, through posted tasks. The tests add the pages of their own.
struct WindowStandIn {
  explicit WindowStandIn(ControllerContextFixture& f) : f(f), connections(f.bus) {
    Page<UI::Slot::CheckEnvironment>("CheckEnvironment", [] {});
    Page<UI::Slot::Download>("Download", [] {});
    Page<UI::Slot::Setup>("Setup", [] {});
    Page<UI::Slot::Finish>("Finish", [this] {
      appcore::Emit(this->f.bus, UI::Signal::FinishInstall{finish});
      Answer(status::RequestExit{0});
    });
    appcore::Subscribe<UI::Slot::Fail>(connections, [this](const UI::Slot::Fail& slot) {
      pages.push_back("Fail");
      errors.push_back(slot.error);
      if (retries > 0) {
        --retries;
        Answer(UI::Signal::Retry{});
      } else if (cancel) {
        Answer(UI::Signal::Cancel{});
      } else {
        Answer(status::RequestExit{2});
      }
    });
  }

  template <class Slot, class Handler>
  void Page(const char* name, Handler handler) {
    appcore::Subscribe<Slot>(connections, [this, name, handler](const Slot&) {
      pages.push_back(name);
      handler();
    });
  }
  template <class Signal>
  void Answer(Signal signal) {
    f.queue.Post([bus = &f.bus, signal] { appcore::Emit(*bus, signal); });
  }

  ControllerContextFixture& f;
  appcore::ScopedConnections connections;
  RunParams finish{{"IsRestartOS", "0"}};
  // The error page retries this many times, then cancels or asks for the exit with 2.
  int retries = 0;
  bool cancel = false;
  std::vector<std::string> pages;
  std::vector<ErrorInfo> errors;
};

// Runs the logic queue until the condition holds (the stage bodies run on the worker), then
// drains it; fails the test when that takes more than 20 seconds.
// The stage bodies' closing pauses only slow the roads down: the context's bodies end at once.
inline void SkipClosingPauses(PipelineContext& context) {
  context.ClosingPauseCall = [](std::chrono::milliseconds, const StopToken&) {};
}

inline void RunUntil(ControllerContextFixture& f, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (f.queue.IsEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.queue.ProcessTasks();
  }
  EXPECT_TRUE(done()) << "the run did not get there";
  f.Drain();
}

// A pipeline controller's run on the test's own logic queue and worker: the configuration for the
// test, the logs in the test's folder, the shared files under its "share/" folder, no closing
// pauses, the window's stand-in and a scripted re-launch. `kPipeline` names the pipeline in the
// stage records.
template <class Controller, class Window, const char* kPipeline>
class PipelineRunTest : public appcore::testing::LogCaptureTest {
 protected:
  explicit PipelineRunTest(ParseConfig configuration) : config(std::move(configuration)) {}

  void SetUp() override {
    LogCaptureTest::SetUp();
    f.options.log_path.value = Helper::FromNarrowPath(dir.Path());
    share = dir.Path() + "/share/";
    SetUsrSharePrefixForTesting(Helper::FromNarrowPath(share));
  }
  void TearDown() override {
    EndRun();
    SetUsrSharePrefixForTesting(L"");
    LogCaptureTest::TearDown();
  }

  // The controller goes, then the worker; again is harmless.
  void EndRun() {
    controller.reset();
    f.worker.reset();
  }

  // Makes the controller; with `scripted`, every configured application gets a scripted entry.
  PipelineContext& MakeController(bool scripted = true) {
    controller = std::make_unique<Controller>(&f.context, elevation.Function());
    PipelineContext& context = controller->Context();
    SkipClosingPauses(context);
    context.RequireElevation = requireElevation;
    if (scripted) entries = ScriptEntries(context);
    return context;
  }

  // Runs the logic queue until the condition holds (the stage bodies run on the worker).
  void RunUntil(const std::function<bool()>& done) { testing::RunUntil(f, done); }
  void RunToExit() {
    RunUntil([this] { return !f.exit_codes.empty(); });
  }

  std::vector<int> Ran() { return StagesRan(Log(), kPipeline); }

  TempDir dir;
  std::string share;
  ScopedConfig config;
  ControllerContextFixture f;
  Window window{f};
  ScriptedElevation elevation;
  bool requireElevation = false;
  std::unique_ptr<Controller> controller;
  std::vector<ScriptedEntry*> entries;
};

}  // namespace quor::shared::setup::web::testing
