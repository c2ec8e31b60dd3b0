// The application start of the installer: makes what every controller shares, runs the windowed
// or the windowless application with the root controller, and returns the process exit code.
//   int code = web::ExecuteApplication("Installer", options);
#pragma once

#include <string>

namespace quor::shared::setup::web {
struct ProgramOptions;
}

namespace web {

// Blocks until the application ends. 1 when no application object can be made.
int ExecuteApplication(const std::string& modeName,
                       const quor::shared::setup::web::ProgramOptions& options);

}  // namespace web
