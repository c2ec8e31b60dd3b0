// The UI-testing pipeline: shows the one window page the options choose, with empty content,
// so that a test client can look at it and drive it, and waits until the application is asked
// to exit. It installs and checks nothing.
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <optional>
#include <string>

#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/pipeline_stages.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/pipeline/stage_types.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace logging = appcore::generic::logging;
using appcore::pipeline::PipelineView;
using appcore::pipeline::StageEntry;
using logging::GenericLogLevel;

// The error type a test asks for: a decimal number after optional white space and a sign, ending
// at the first character that is not a digit ("12x" is 12). Nothing when no digit comes first or
// the number does not fit 32 bits.
std::optional<std::int32_t> ReadErrorType(const std::wstring& text) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const long long value = std::wcstoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

UiTestingPipelineController::UiTestingPipelineController(ControllerContext* environment)
    : PipelineControllerBase(environment) {
  StartPipeline("UiTestingPipeline", RegisterStages(),
                "UiTestingPipelineController::UiTestingPipelineController");
}

void UiTestingPipelineController::ShowPage() {
  const ProgramOptions options = environment_.options;
  const std::int32_t page = options.page.value.value_or(0);
  switch (page) {
    case 0: Publish(UI::Slot::CheckEnvironment{}); break;
    case 1: Publish(UI::Slot::AlreadyInstalled{}); break;
    case 2: Publish(UI::Slot::OSSupportMaybe{}); break;
    case 3: Publish(UI::Slot::Welcome{}); break;
    case 4: Publish(UI::Slot::Download{}); break;
    case 5:
      Publish(UI::Slot::NextSlide{});
      Publish(UI::Slot::Setup{});
      break;
    case 6: Publish(UI::Slot::Analyze{}); break;
    case 7: {
      ErrorTypes type = ErrorTypes::InstallError;
      const std::optional<std::wstring>& error = options.error.value;
      if (error && !error->empty()) {
        if (const std::optional<std::int32_t> number = ReadErrorType(*error)) {
          logging::LogFormatted(GenericLogLevel::kDebug, kTransitionScope, L"Testing error: %1%",
                                *number);
          type = static_cast<ErrorTypes>(*number);
        } else {
          // The page still shows, so the window stays usable and can be closed.
          logging::LogFormatted(GenericLogLevel::kError, kTransitionScope,
                                L"Testing error: bad value %1%", *error);
        }
      }
      Publish(UI::Slot::Fail{ErrorInfo{type, {}, {}, {}}});
      break;
    }
    case 8: Publish(UI::Slot::Finish{}); break;
    // The window chooses among the three update pages from its own options.
    case 9:
    case 10:
    case 11: Publish(UI::Slot::Update{}); break;
    default: break;
  }
  // Widened with its sign: a negative value reaches the page as it was given.
  const auto done = static_cast<std::uint64_t>(
      static_cast<std::int64_t>(options.progress.value.value_or(0)));
  Publish(status::ProgressStage{page == 5 ? 1 : 0, done, 100});
}

std::vector<StageEntry> UiTestingPipelineController::RegisterStages() {
  std::vector<StageEntry> stages;
  stages.reserve(5);
  // 0
  stages.push_back(Tag<UiTestingStages::CreateBaseControllersStage, NoFailStage>(
      "CreateBaseControllersStage", [this](const PipelineView& view) {
        CreateBaseControllers();
        view.pipeline.Next();
      }));
  // 1: an exit request only ends the application; nothing is launched.
  stages.push_back(Tag<UiTestingStages::PrepareExitActionStage, NoFailStage>(
      "PrepareExitActionStage", [this](const PipelineView& view) {
        Publish(UI::Slot::UiTesting{});
        appcore::Subscribe<status::RequestExit>(
            connections_, [this](const status::RequestExit& request) {
              Publish(appcore::Events::System::Exit{request.code});
            });
        view.pipeline.Next();
      }));
  // 2
  stages.push_back(Tag<UiTestingStages::ShowPageStage, NoFailStage>(
      "ShowPageStage", [this](const PipelineView& view) {
        ShowPage();
        view.pipeline.Next();
      }));
  // 3
  stages.push_back(Tag<UiTestingStages::End, NoFailStage>("End", [this](const PipelineView& view) {
    AwaitExit();
    view.pipeline.Exit();
  }));
  // 4: no transition leads here.
  stages.push_back(Tag<UiTestingStages::CloseApp, NoFailStage>(
      "CloseApp", [this](const PipelineView& view) { CloseApp(view); }));
  return stages;
}

}  // namespace quor::shared::setup::web::installer
