// The signals of the window's user actions. The view and the page drawers never change the model:
// they post a task to the logic queue that emits one of these on the event bus (pages::PostSignal,
// page_context.h), and the window controller answers it.
#pragma once

#include <cstdint>
#include <string>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"

namespace quor::shared::setup::web::installer {

namespace WindowViewEvents::Signal {

struct LanguageSelected {
  std::string Code;  // UTF-8, upper case
};
struct CancelInstallClicked {};
// true: the user confirmed the cancel popup; false: the popup is to close.
template <bool Confirmed>
struct CancelInstallDecision {};
struct LicenseAgreementClickedEvent {};
struct PersonalDataClickedEvent {};
struct WhatReadClickedEvent {};
struct RequirementsClickedEvent {};
struct AttemptSetupClicked {};
struct StartSetupClicked {};
struct SetInstallType {
  bool LeftChosen = true;
};
struct AutoStart {
  bool Value = false;
};
struct ReplaceUserInit {
  bool Value = false;
};
struct RestartOS {
  bool Value = false;
};
struct CreateShortcut {
  bool Value = false;
};
struct SetupDefender {
  bool Value = false;
};
struct ShowDangerCloud {
  bool Value = false;
};
struct SelectFolderClickedEvent {};
struct SelectFolderCancelled {};
struct SetInstallPath {
  std::string Path;  // the path's bytes (typed text is UTF-8)
};
struct InstallPathBufferUpdated {};
struct StartInstallClicked {};
struct ShowLowSpeedCloud {
  bool Value = false;
};
struct RetryInstallClicked {};
struct FinishInstallClicked {};
struct HoldOverClicked {};
struct UpdateClicked {};
struct WhatNewClicked {};
struct ResetStorageInit {};
struct ProxyMenuShowed {};
struct CloseProxyMenu {};
struct ProxyOptionClicked {
  std::int32_t Option = 0;  // 0 proxy server, 1 no proxy, 2 system settings
};
struct ProxyTypeClicked {
  std::int32_t Type = 0;  // 0 HTTP, 1 SOCKS5
};
struct InputChanged {
  std::int32_t Index = 0;  // 0 server, 1 port, 2 login, 3 password
  std::string Text;        // UTF-8
};
struct InputDeactivated {};
struct InputFocused {};

}  // namespace WindowViewEvents::Signal

// Where the window's user actions go: posted to the logic queue, emitted there on the bus.
struct SignalTarget {
  appcore::task_queue::TaskQueueSystem* Queue = nullptr;
  appcore::EventBus* Bus = nullptr;
};

}  // namespace quor::shared::setup::web::installer
