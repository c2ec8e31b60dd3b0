// The silent install controller: the answers of a run without a window.
#include "installer/window/silent_install_controller.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "appcore/framework/task_queue.h"
#include "core/text/encoding.h"
#include "installer/stages/checks.h"
#include "installer/stages/error_info.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web::installer {

namespace {

constexpr char kWelcomeScope[] = "SilentInstallController::Welcome";

// The answer goes out from the logic queue, after the slot's emission has returned: the stage
// that published the slot is then waiting for it.
template <class E>
void PostEmit(appcore::task_queue::TaskQueueSystem& queue, appcore::EventBus& bus, E event) {
  queue.Post(std::make_shared<appcore::task_queue::Task>(
      [&bus, event = std::move(event)] { appcore::Emit(bus, event); }));
}

}  // namespace

SilentInstallController::SilentInstallController(ControllerContext* context)
    : context_(context),
      connections_(context->app.event_bus),
      queue_(context->app.logic_queue),
      bus_(context->app.event_bus) {
  using appcore::Subscribe;
  Subscribe<UI::Slot::CheckEnvironment>(connections_, [](const UI::Slot::CheckEnvironment&) {});
  Subscribe<UI::Slot::AlreadyInstalled>(connections_, [this](const UI::Slot::AlreadyInstalled&) {
    PostEmit(queue_, bus_, status::RequestExit{0});
  });
  // Go on as a user who continues on a system that may not be supported.
  Subscribe<UI::Slot::OSSupportMaybe>(connections_, [this](const UI::Slot::OSSupportMaybe&) {
    PostEmit(queue_, bus_, UI::Signal::Welcome{});
  });
  Subscribe<UI::Slot::Welcome>(connections_, [this](const UI::Slot::Welcome&) {
    const ParseConfig& config = ParseConfig::Instance();
    const ProgramOptions& options = context_->options;
    RunParams params = StartParams(config, options);
    // A location from the command line is checked as the window checks the one a user types; a
    // refused one ends the run as a failure, with its reason.
    if (HasText(options.install_path)) {
      const WelcomeInfo& welcome = config.WebSetupSettings.WelcomeInfo;
      ErrorInfo error;
      if (!Check::Path(
              Helper::ToNarrowPath(*options.install_path.value),
              welcome.IsLeftVersionChoosen ? welcome.InstallTypeLeft : welcome.InstallTypeRight,
              error, Helper::WorkDirectory(options.log_path.value))) {
        appcore::generic::logging::LogFormatted(
            appcore::generic::logging::GenericLogLevel::kError, kWelcomeScope,
            L"The install path of the command line is refused: %1%", FromUtf8(error.text));
        appcore::Emit(bus_, UI::Slot::Fail{error});
        return;
      }
    }
    PostEmit(queue_, bus_, UI::Signal::StartDownload{std::move(params)});
  });
  Subscribe<UI::Slot::Fail>(connections_, [this](const UI::Slot::Fail&) {
    PostEmit(queue_, bus_, status::RequestExit{2});
  });
  // The exit actions must hold the finish choices before the exit request reaches them.
  Subscribe<UI::Slot::Finish>(connections_, [this](const UI::Slot::Finish&) {
    appcore::Emit(bus_, UI::Signal::FinishInstall{FinishParams(ParseConfig::Instance())});
    PostEmit(queue_, bus_, status::RequestExit{0});
  });
}

SilentInstallController::~SilentInstallController() { connections_.DisconnectAll(); }

RunParams SilentInstallController::StartParams(const ParseConfig& config,
                                               const ProgramOptions& options) {
  const WelcomeInfo& welcome = config.WebSetupSettings.WelcomeInfo;
  // The configured location is asked for (and logged) even when the command line's wins.
  std::string location = ToUtf8(config.InstallPath());
  if (HasText(options.install_path)) location = Helper::ToNarrowPath(*options.install_path.value);
  return RunParams{
      {"InstallLocation", std::move(location)},
      {"AutoRun", RunParamFlag(welcome.IsAutoStart)},
      {"InstallType",
       ToUtf8(welcome.IsLeftVersionChoosen ? welcome.InstallTypeLeft : welcome.InstallTypeRight)},
      {"CreateShortcut", RunParamFlag(welcome.IsCreateShortcut)},
      {"IsReplaceUserInit", RunParamFlag(welcome.IsReplaceUserInit)},
  };
}

RunParams SilentInstallController::FinishParams(const ParseConfig& config) {
  return RunParams{{"IsRestartOS", RunParamFlag(config.WebSetupSettings.FinishInfo.IsRestartOS)}};
}

}  // namespace quor::shared::setup::web::installer
