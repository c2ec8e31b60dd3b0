// Steps the three deployers share.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/deploy/deployer.h"
#include "appcore/deploy/log_process.h"
#include "appcore/deploy/stop_signals.h"
#include "core/runtime/child_process.h"

namespace quor::remotehelper::deployers::detail {

// The outcome of Install: the success text (install_dir, or empty) when the tool succeeded;
// otherwise "Unable to install package %1% to %2%" at ERROR with the deployer's scope (%2%
// "null" without install_dir) and error code 1.
DeployResult InstallOutcome(bool succeeded, const std::string& package,
                            const std::optional<std::string>& install_dir, const char* scope);

// The channel an rpm or dpkg run writes its output into (with a status pipe for dpkg); empty
// after an ERROR with the run's scope when it cannot be made: the run's own failure.
std::optional<ToolOutput> MakeToolOutput(const char* scope, bool status_pipe,
                                         std::chrono::milliseconds tail_limit);

// The end of an rpm or dpkg run, the step begun before the child was started: without a child
// "Unable to install package" at ERROR; with one, its output (the files it was given) followed
// through the handler into the log, then its exit code, which ends the step (a stop's verdict),
// "Install finished with error %1%" at ERROR when it is not 0. Both with the run's scope. The
// following reads on for at most `tail_limit` after the child's end. True for exit code 0.
bool FinishToolRun(std::optional<Process> child, std::optional<ToolOutput>& output,
                   const InstallLog& log, LineCallback handler, const char* scope,
                   PackageStep& step, std::chrono::milliseconds tail_limit);

// The exception being handled: a quor::Exception with its details, another standard exception
// with its what() (decoded from UTF-8, "?" for invalid bytes), or anything else ("unknown
// exception"). Call it inside a catch block only.
struct CaughtException {
  enum class Kind { kQuor, kStandard, kUnknown };
  Kind kind;
  std::wstring message;
};
CaughtException DescribeCurrentException();

}  // namespace quor::remotehelper::deployers::detail
