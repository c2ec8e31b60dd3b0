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
// A run that failed for want of what it makes for the tool (`run_failure`) says so instead.
DeployResult InstallOutcome(bool succeeded, const std::string& package,
                            const std::optional<std::string>& install_dir, const char* scope,
                            const std::optional<std::string>& run_failure = std::nullopt);

// The channel an rpm or dpkg run writes its output into (with a status pipe for dpkg); empty
// after an ERROR with the run's scope when it cannot be made: the run's own failure.
// `cause` gets the line that says what the run could not make.
std::optional<ToolOutput> MakeToolOutput(const char* scope, bool status_pipe,
                                         std::chrono::milliseconds tail_limit,
                                         std::optional<std::string>& cause);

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
