// The UI-testing session.
#include "uitest/ui_testing_session.h"

#include "appcore/graphics/gui_context.h"
#include "uitest/app_actions.h"
#include "uitest/driver_auth.h"
#include "uitest/driver_controller.h"
#include "uitest/inspection_controller.h"
#include "uitest/window_binder.h"
#include "core/text/encoding.h"

namespace quor::appcore {

// Builds the parts of a UI-testing run and takes them down in a fixed order. The binder comes
// before both controllers, so their first events already have a route. The token is written before
// it is moved into the driver controller, which also keeps using the action registry by reference.
UiTestingSession::UiTestingSession(const AppContext& context, GUIContext& gui,
                                   const std::wstring& app_id, const std::string& token_folder)
    : context_(context) {
  actions_ = std::make_unique<AppActionRegistry>(ToUtf8(app_id));
  binder_ = std::make_unique<UiTestingDriverWindowBinder>(context_);
  inspection_ = std::make_unique<UiInspectionController>(context_, gui.TestContext(), gui,
                                                         gui.Root(), app_id);
  UiTestingDriverToken token = UiTestingDriverToken::Generate();
  WriteUiTestingToken(token, token_folder);
  driver_ = std::make_unique<UiTestingDriverController>(context_, *actions_, std::move(token));
}

UiTestingSession::~UiTestingSession() {
  // The binder goes first, so nothing that a controller emits while it is being destroyed reaches
  // the other.
  binder_.reset();
  driver_.reset();
  inspection_.reset();
  actions_.reset();
}

}  // namespace quor::appcore
