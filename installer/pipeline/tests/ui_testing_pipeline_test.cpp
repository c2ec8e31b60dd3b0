// The UI-testing pipeline on the real framework: the events each chosen page publishes, in order,
// with the progress value after them; the error page's type from its option; and the exit request
// that ends the application without launching anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/text/encoding.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/pipeline/tests/pipeline_test_support.h"
#include "installer/stages/tests/run_test_support.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web::installer {
namespace {

using testing::ControllerContextFixture;

// Everything the pipeline publishes to the window, in order, as text.
struct Recorder {
  // Drives the pipeline through one fixture's options, bus and log, and checks what comes out.
  // Show sets the options, builds the controller and drains its work; a recorder subscribed
  // beforehand on the same bus has by then collected the events as text, with the error and
  // progress payloads kept beside them. The stages that ran are read back from the log, and exit
  // codes gather in the fixture. The cases of a loop share that fixture, so the log is cleared
  // before each one.
  explicit Recorder(appcore::EventBus& bus) : connections(bus) {
    Name<UI::Slot::UiTesting>("UiTesting");
    Name<UI::Slot::CheckEnvironment>("CheckEnvironment");
    Name<UI::Slot::AlreadyInstalled>("AlreadyInstalled");
    Name<UI::Slot::OSSupportMaybe>("OSSupportMaybe");
    Name<UI::Slot::Welcome>("Welcome");
    Name<UI::Slot::Download>("Download");
    Name<UI::Slot::NextSlide>("NextSlide");
    Name<UI::Slot::Setup>("Setup");
    Name<UI::Slot::Analyze>("Analyze");
    Name<UI::Slot::Finish>("Finish");
    appcore::Subscribe<UI::Slot::Update>(connections, [this](const UI::Slot::Update& slot) {
      events.push_back("Update(" + ToUtf8(slot.availableVersion) + "," +
                       ToUtf8(slot.installedVersion) + ")");
    });
    appcore::Subscribe<UI::Slot::Fail>(connections, [this](const UI::Slot::Fail& slot) {
      events.push_back("Fail");
      errors.push_back(slot.error);
    });
    appcore::Subscribe<status::ProgressStage>(connections,
                                              [this](const status::ProgressStage& progress) {
                                                events.push_back("Progress");
                                                progresses.push_back(progress);
                                              });
  }
  template <class Slot>
  void Name(const char* name) {
    appcore::Subscribe<Slot>(connections, [this, name](const Slot&) { events.push_back(name); });
  }

  // The handlers hold a pointer to this recorder, so it must stay at its address while connected.
  appcore::ScopedConnections connections;
  std::vector<std::string> events;
  std::vector<ErrorInfo> errors;
  std::vector<status::ProgressStage> progresses;
};

class UiTestingPipelineTest : public appcore::testing::LogCaptureTest {
 protected:
  void TearDown() override {
    // The fixture's members outlive TearDown, so the worker is ended here, while the log capture
    // is still in place.
    f.worker.reset();
    LogCaptureTest::TearDown();
  }

  // Starts the pipeline with the options and runs it until it waits for the exit.
  std::unique_ptr<UiTestingPipelineController> Show(std::optional<std::int32_t> page,
                                                    std::optional<std::int32_t> progress,
                                                    std::optional<std::wstring> error = {}) {
    // All three options are overwritten on each call, absent ones included, so nothing carries
    // over from the previous case. They must be set before the controller is built and drained.
    // The caller keeps the returned controller alive for as long as it wants the pipeline to
    // react, for example to an exit request.
    f.options.page.value = page;
    f.options.progress.value = progress;
    f.options.error.value = std::move(error);
    auto controller = std::make_unique<UiTestingPipelineController>(&f.context);
    f.Drain();
    return controller;
  }

  // Counts from the last Log().Clear(), so a loop that skipped the clear would see the stages of
  // earlier cases as well.
  std::vector<int> Ran() { return testing::StagesRan(Log(), "UiTestingPipeline"); }

  ControllerContextFixture f;
};

TEST_F(UiTestingPipelineTest, EachPageShowsItsEventsThenTheProgress) {
  struct Case {
    std::optional<std::int32_t> page;
    std::optional<std::int32_t> progress;
    std::vector<std::string> page_events;
    std::int32_t kind;
    // Unsigned, which is why a progress of -2 is expected as 18446744073709551614.
    std::uint64_t done;
  };
  // An absent page acts like page 0, and an absent progress gives 0. Page 5 alone publishes two
  // events and reports kind 1. The numbers 12 and -1 match no page: they add no event of their
  // own, yet the progress still follows.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"CheckEnvironment"}, 0, 0},
      {0, 10, {"CheckEnvironment"}, 0, 10},
      {1, std::nullopt, {"AlreadyInstalled"}, 0, 0},
      {2, std::nullopt, {"OSSupportMaybe"}, 0, 0},
      {3, std::nullopt, {"Welcome"}, 0, 0},
      {4, 40, {"Download"}, 0, 40},
      {5, 40, {"NextSlide", "Setup"}, 1, 40},
      {6, std::nullopt, {"Analyze"}, 0, 0},
      {7, std::nullopt, {"Fail"}, 0, 0},
      {8, 100, {"Finish"}, 0, 100},
      {9, std::nullopt, {"Update(,)"}, 0, 0},
      {10, std::nullopt, {"Update(,)"}, 0, 0},
      {11, std::nullopt, {"Update(,)"}, 0, 0},
      {12, 5, {}, 0, 5},
      // A negative progress is widened with its sign.
      {-1, -2, {}, 0, static_cast<std::uint64_t>(std::int64_t{-2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page ? std::to_string(*c.page) : std::string("no page"));
    Log().Clear();
    // Subscribed before Show, because everything the page publishes is already out when Show
    // returns.
    Recorder window(f.bus);
    auto controller = Show(c.page, c.progress);
    // For page 5 this builds UiTesting, NextSlide, Setup, Progress. Whole lists are compared, so
    // an extra or reordered event fails too.
    std::vector<std::string> expected{"UiTesting"};
    expected.insert(expected.end(), c.page_events.begin(), c.page_events.end());
    expected.push_back("Progress");
    EXPECT_EQ(window.events, expected);
    ASSERT_EQ(window.progresses.size(), 1u);
    EXPECT_EQ(window.progresses[0].kind, c.kind);
    EXPECT_EQ(window.progresses[0].done, c.done);
    EXPECT_EQ(window.progresses[0].total, 100u);
    EXPECT_EQ(Ran(), (std::vector<int>{0, 1, 2, 3})) << "the page shows until an exit request";
    EXPECT_TRUE(f.exit_codes.empty());
  }
}

TEST_F(UiTestingPipelineTest, TheErrorPageTakesItsTypeFromTheOption) {
  struct Case {
    std::optional<std::wstring> error;
    ErrorTypes type;
    const wchar_t* line;  // the one line about the option; none when empty
  };
  // An absent or empty option gives InstallError without a log line. Parsing accepts leading space
  // and a sign and stops at the first non-digit, so " +12x" gives 12. Text without a number, or a
  // number outside 32 bits, falls back to InstallError with an ERROR line; 2147483648 is one above
  // the largest accepted value.
  const Case cases[] = {
      {std::nullopt, ErrorTypes::InstallError, L""},
      {L"", ErrorTypes::InstallError, L""},
      {L"25", static_cast<ErrorTypes>(25),
       L"DEBUG <(anonymous class)::operator()> Testing error: 25"},
      {L" +12x", static_cast<ErrorTypes>(12),
       L"DEBUG <(anonymous class)::operator()> Testing error: 12"},
      {L"-3", static_cast<ErrorTypes>(-3),
       L"DEBUG <(anonymous class)::operator()> Testing error: -3"},
      {L"bad", ErrorTypes::InstallError,
       L"ERROR <(anonymous class)::operator()> Testing error: bad value bad"},
      {L"2147483648", ErrorTypes::InstallError,
       L"ERROR <(anonymous class)::operator()> Testing error: bad value 2147483648"},
      {L"-99999999999999999999", ErrorTypes::InstallError,
       L"ERROR <(anonymous class)::operator()> Testing error: bad value -99999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? ToUtf8(*c.error) : std::string("absent"));
    Log().Clear();
    Recorder window(f.bus);
    // Page 7 is the one that publishes Fail, which carries the error type under test.
    auto controller = Show(7, 30, c.error);
    EXPECT_EQ(window.events, (std::vector<std::string>{"UiTesting", "Fail", "Progress"}))
        << "a bad value still shows the page";
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors[0].type, c.type);
    EXPECT_EQ(window.errors[0].text, "");
    EXPECT_EQ(window.errors[0].application, "");
    EXPECT_TRUE(window.errors[0].arguments.empty());
    // Compares the full list of matching lines, so a repeated line fails as well as a missing one.
    EXPECT_EQ(Log().Matching(L"Testing error: "), std::wstring(c.line).empty()
                                                      ? std::vector<std::wstring>{}
                                                      : std::vector<std::wstring>{c.line});
    EXPECT_EQ(Log().Count(L"Error type:"), 0u);
    // The exit request still ends the run.
    appcore::Emit(f.bus, status::RequestExit{0});
    f.Drain();
    EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{0});
    // The codes pile up in the shared fixture; without this the second case would see two zeros
    // instead of one.
    f.exit_codes.clear();
  }
}

TEST_F(UiTestingPipelineTest, TheExitRequestEndsTheApplicationWithItsCodeAndLaunchesNothing) {
  testing::TempDir dir;
  const std::string probe = dir.Path() + "/probe";
  // The probe leaves a file behind when it runs, so a launch can be detected from outside the
  // pipeline. It is made executable below, so that missing permission cannot be the reason the
  // file is absent.
  testing::WriteFile(probe, "#!/bin/sh\ntouch '" + dir.Path() + "/launched'\n");
  ::chmod(probe.c_str(), 0700);
  ParseConfig config = testing::Config(
      {testing::App(L"A", {testing::Package(L"simple", PackageType::kSh, L"/l/a.sh")})});
  // Gives the first install type something to run after the install; otherwise a run that launches
  // nothing would prove little.
  config.Apps[0].SetupSettings.InstallTypes.Types[0].RunAfterInstall =
      RunAfterInstall{L"probe", Helper::FromNarrowPath(dir.Path()), std::nullopt, false, true};
  testing::ScopedConfig scoped(config);
  // A zero and a nonzero code, to show that the request's own code is passed on and that neither
  // one leads to a launch.
  for (const std::int32_t code : {0, 4}) {
    SCOPED_TRACE(code);
    Log().Clear();
    f.exit_codes.clear();
    auto controller = Show(8, std::nullopt);
    appcore::Emit(f.bus, status::RequestExit{code});
    f.Drain();
    EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{code});
    EXPECT_TRUE(
        Log().Has(L"INFO <DefaultPipelineExecutor::Exit> UiTestingPipeline - pipeline close"));
    // The same four stages as before any exit request: closing adds no further stage.
    EXPECT_EQ(Ran(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Log().Count(L"LaunchApp"), 0u);
  }
  // access fails when the file is absent, so a nonzero result means that neither run started the
  // probe.
  EXPECT_NE(::access((dir.Path() + "/launched").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
