// The options record.
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

// Every member starts not given, with its key from the member declaration. The proxy credentials
// are marked hidden so that the options log never shows them; their values still travel to an
// elevated re-launch.
ProgramOptions::ProgramOptions() {
  proxy_login.hidden = true;
  proxy_password.hidden = true;
}

}  // namespace quor::shared::setup::web

namespace web {

bool IsGuiMode(const quor::shared::setup::web::ProgramOptions& options) {
  return !IsSet(options.silent) && !HasText(options.create_offline_archive);
}

}  // namespace web
