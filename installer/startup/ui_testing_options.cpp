// UI-testing options of a root run.
#include "installer/startup/ui_testing_options.h"

#include "appcore/framework/generic_log.h"

namespace quor::shared::setup::web {

// Empties both option values in place, so code that reads the options afterwards finds them as if
// never given. A run that is not root, or that gave neither option, changes nothing and logs
// nothing.
bool DropUiTestingForRoot(ProgramOptions& options, bool root) {
  if (!root || (!options.gui_test.value && !options.gui_test_app_id.value)) return false;
  options.gui_test.value.reset();
  options.gui_test_app_id.value.reset();
  namespace logging = appcore::generic::logging;
  logging::Log(logging::GenericLogLevel::kWarning,
               L"UI testing is not served to a run as root: gui_test and gui_test_app_id are "
               L"ignored",
               "DropUiTestingForRoot");
  return true;
}

}  // namespace quor::shared::setup::web
