// The silent install controller: the answers of a run without a window.
#include "installer/window/silent_install_controller.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "appcore/framework/task_queue.h"
#include "core/text/encoding.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web::installer {

namespace {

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
    PostEmit(queue_, bus_, UI::Signal::StartDownload{StartParams(ParseConfig::Instance())});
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

RunParams SilentInstallController::StartParams(const ParseConfig& config) {
  const WelcomeInfo& welcome = config.WebSetupSettings.WelcomeInfo;
  return RunParams{
      {"InstallLocation", ToUtf8(config.InstallPath())},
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
