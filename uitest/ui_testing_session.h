// UI testing in a run: the application actions, the window binder, the UI-inspection controller
// and the driver controller, which connects to the outside driver. The run's token is written to
// the private folder given, where the driver (started by the same user) reads it.
//   UiTestingSession session(context, gui, L"org.example.app", log_folder);
// Made and destroyed on the logic thread.
#pragma once

#include <memory>
#include <string>

#include "appcore/framework/application.h"

namespace quor::appcore {

class AppActionRegistry;
class GUIContext;
class UiInspectionController;
class UiTestingDriverController;
class UiTestingDriverWindowBinder;

class UiTestingSession {
 public:
  // Throws when the token cannot be written; what was made is destroyed first.
  UiTestingSession(const AppContext& context, GUIContext& gui, const std::wstring& app_id,
                   const std::string& token_folder);
  // Binder, driver, inspection controller, then the actions.
  ~UiTestingSession();
  UiTestingSession(const UiTestingSession&) = delete;
  UiTestingSession& operator=(const UiTestingSession&) = delete;

 private:
  AppContext context_;
  std::unique_ptr<AppActionRegistry> actions_;
  std::unique_ptr<UiInspectionController> inspection_;
  std::unique_ptr<UiTestingDriverController> driver_;
  std::unique_ptr<UiTestingDriverWindowBinder> binder_;
};

}  // namespace quor::appcore
