// The application start of the installer: makes what every controller shares, runs the windowed
// or the windowless application with the root controller, and returns the process exit code.
//   int code = web::ExecuteApplication("Installer", options);
#pragma once

#include <string>

namespace quor::shared::setup::web {
struct ProgramOptions;
}

namespace web {

// False when `silent` is true or `create_offline_archive` is non-empty; true otherwise.
bool IsGuiMode(const quor::shared::setup::web::ProgramOptions& options);

// Blocks until the application ends. 1 when no application object can be made.
int ExecuteApplication(const std::string& modeName,
                       const quor::shared::setup::web::ProgramOptions& options);

}  // namespace web
