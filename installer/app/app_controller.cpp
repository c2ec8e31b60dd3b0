// The root controller and its choice of controllers.
//
//   kind  run                          view                     pipeline             proxy
//   0     windowed install/uninstall   WindowController         Installer            yes
//   1     windowed update              WindowController         Updater              no
//   2     no window (also updates)     SilentInstallController  Installer            no
//   5     UI testing (wins over all)   WindowController         UiTesting            no
#include "installer/app/app_controller.h"

#include <exception>
#include <memory>

#include "appcore/deploy/desktop_user.h"
#include "appcore/deploy/root_check.h"
#include "appcore/deploy/run_as_user.h"
#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/task_queue.h"
#include "core/text/encoding.h"
#include "desktop_settings/proxy_controller.h"
#include "installer/app/execute_application.h"
#include "installer/app/report_to_stderr.h"
#include "installer/pages/window_view_events.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"
#include "installer/window/silent_install_controller.h"
#include "installer/window/window_controller.h"
#include "offline_shared/src/proxy-settings-lib/system_proxy.h"

namespace quor::shared::setup::web {

namespace {

namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;

constexpr char kChooseScope[] = "AppController::ChooseController";
// A run whose controllers cannot be made has nothing left that would end it.
constexpr std::int32_t kChoiceFailedExitCode = 1;
// The window's exit requests that the user chose.
constexpr std::int32_t kExitClosedByUser = 1;
constexpr std::int32_t kExitPostponed = 3;

// As root (after the pkexec re-launch) the system proxy is the desktop user's: gsettings runs as
// that user, in that user's session. Without a desktop user it does not run at all, so root's
// own settings never stand in for the user's. The user is looked up once for the run.
void RouteSystemProxyDetectionToTheDesktopUser() {
  if (!appcore::IsRoot()) return;
  proxy_settings::CommandSettings settings;
  settings.wrap = [user = appcore::DesktopUser()](proxy_settings::CommandLine command)
      -> std::optional<proxy_settings::CommandLine> {
    if (!user) return std::nullopt;
    return proxy_settings::CommandLine{
        L"runuser", appcore::RunAsUserArguments(*user, command.program, command.arguments)};
  };
  proxy_settings::SetCommandSettings(std::move(settings));
}

}  // namespace

AppController::AppController(const appcore::AppContext& app, appcore::GUIContext& gui,
                             appcore::IResourceManager& resources, appcore::AsyncThread& worker,
                             const ProgramOptions& options, appcore::DependencyTable& services)
    : context_{app, worker, options, services, ControllerGuiPart{gui, resources}, kWindowedInstall},
      connections_(app.event_bus) {
  context_.data = &data_;
  WatchFailures();
  PostChoice();
}

AppController::AppController(const appcore::AppContext& app,
                             appcore::IResourceManager& /*resources*/,
                             appcore::AsyncThread& worker, const ProgramOptions& options,
                             appcore::DependencyTable& services)
    : context_{app, worker, options, services, std::nullopt, kWindowedInstall},
      connections_(app.event_bus) {
  context_.data = &data_;
  WatchFailures();
  PostChoice();
}

AppController::~AppController() {
  proxy_.reset();
  view_.reset();
  pipeline_.reset();
  connections_.DisconnectAll();
}

void AppController::OnFrame() {
  if (view_) view_->OnFrame();
}

void AppController::WatchFailures() {
  // The error page's error, window or not, is what the run's line on standard error says.
  appcore::Subscribe<UI::Slot::Fail>(
      connections_, [](const UI::Slot::Fail& fail) { ::web::NoteRunFailure(fail.error); });
  // The user's own endings are no failures: the line says how the run ended, and nothing at all
  // once the run had finished its work.
  appcore::Subscribe<UI::Slot::Finish>(connections_,
                                       [](const UI::Slot::Finish&) { ::web::NoteRunSucceeded(); });
  appcore::Subscribe<installer::WindowViewEvents::Signal::CancelInstallDecision<true>>(
      connections_,
      [this](const installer::WindowViewEvents::Signal::CancelInstallDecision<true>&) {
        cancelConfirmed_ = true;
      });
  appcore::Subscribe<status::RequestExit>(connections_, [this](const status::RequestExit& exit) {
    if (exit.code == kExitClosedByUser) {
      ::web::NoteUserEnding(cancelConfirmed_ ? L"cancelled by the user" : L"closed by the user");
    } else if (exit.code == kExitPostponed) {
      ::web::NoteUserEnding(L"update postponed");
    }
  });
}

void AppController::PostChoice() {
  context_.app.logic_queue.Post(std::make_shared<appcore::task_queue::Task>([this] {
    try {
      ChooseController();
    } catch (const std::exception& e) {
      logging::LogFormatted(GenericLogLevel::kError, kChooseScope,
                            L"Could not make the run's controllers: %1%", e);
      ::web::NoteRunFailure(L"the run's controllers could not be made: " + FromUtf8(e.what()),
                            ::web::kGeneralErrorType);
      appcore::Emit(context_.app.event_bus, appcore::Events::System::Exit{kChoiceFailedExitCode});
    }
  }));
}

void AppController::ChooseController() {
  const bool updater =
      ParseConfig::Instance().WebSetupSettings.FirmwareType == ParseConfig::kUpdater;
  const bool windowed = ::web::IsGuiMode(context_.options);

  if (IsSet(context_.options.ui_testing)) {
    if (!context_.gui) {
      // The UI-testing pipeline drives the window; without one there is nothing to test.
      logging::Log(GenericLogLevel::kError,
                   L"UI testing needs the window, and this run has none: exit", kChooseScope);
      ::web::NoteRunFailure(L"UI testing needs the window, and this run has none",
                            ::web::kGeneralErrorType);
      appcore::Emit(context_.app.event_bus, appcore::Events::System::Exit{kChoiceFailedExitCode});
      return;
    }
    context_.kind = kUiTesting;
  } else if (!windowed) {
    context_.kind = kNoWindow;
  } else {
    context_.kind = updater ? kWindowedUpdate : kWindowedInstall;
  }
  logging::LogFormatted(GenericLogLevel::kInfo, kChooseScope, L"Controller kind: %1%",
                        context_.kind);

  switch (context_.kind) {
    case kUiTesting:
      view_ = std::make_unique<installer::WindowController>(&context_);
      pipeline_ = std::make_unique<installer::UiTestingPipelineController>(&context_);
      break;
    case kNoWindow:
      view_ = std::make_unique<installer::SilentInstallController>(&context_);
      pipeline_ = std::make_unique<installer::InstallerPipelineController>(&context_);
      break;
    case kWindowedUpdate:
      view_ = std::make_unique<installer::WindowController>(&context_);
      pipeline_ = std::make_unique<installer::UpdaterPipelineController>(&context_);
      break;
    default: {
      view_ = std::make_unique<installer::WindowController>(&context_);
      RouteSystemProxyDetectionToTheDesktopUser();
      proxy_ = std::make_unique<shared::ProxyController>(context_.app, data_, true);
      pipeline_ = std::make_unique<installer::InstallerPipelineController>(&context_);
      // The downloads follow the proxy in force: the one of the stored choice now, before the
      // pipeline's first stage runs (it is queued behind this task), then every change of it.
      ForwardEffectiveProxy();
      appcore::Subscribe<shared::ProxyController::Signal::ProxyChanged>(
          connections_, [this](const shared::ProxyController::Signal::ProxyChanged&) {
            ForwardEffectiveProxy();
          });
      appcore::EventBus* bus = &context_.app.event_bus;
      appcore::Subscribe<installer::WindowController::Signal::StartReinstall>(
          connections_, [bus](const installer::WindowController::Signal::StartReinstall&) {
            appcore::Emit(*bus, installer::InstallerPipelineController::Slot::LetReinstall{});
          });
      break;
    }
  }
}

void AppController::ForwardEffectiveProxy() {
  // None in force is an empty proxy, which puts the downloads back on a direct connection.
  const shared::ProxySettings* effective = data_.Find<shared::ProxySettings>();
  UI::Signal::SetProxySettings signal;
  if (effective && *effective) {
    signal.proxy = **effective;
    // The run's own bridge goes with its URL, however its SOCKS5 proxy was chosen: the downloads
    // keep it running and tell its refusals as the SOCKS5 proxy's.
    if (const auto* controller = dynamic_cast<const shared::ProxyController*>(proxy_.get())) {
      signal.bridge = controller->BridgeOf(signal.proxy);
    }
  }
  appcore::Emit(context_.app.event_bus, signal);
}

}  // namespace quor::shared::setup::web
