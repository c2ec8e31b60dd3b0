// Whether a run serves a UI-testing driver. A root instance never obeys a user's driver: as root
// the UI-testing options are dropped, with one WARNING.
//   DropUiTestingForRoot(options, appcore::IsRoot());
#pragma once

#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

// Clears `gui_test` and `gui_test_app_id` when `root` and either was given; true when it did.
bool DropUiTestingForRoot(ProgramOptions& options, bool root);

}  // namespace quor::shared::setup::web
