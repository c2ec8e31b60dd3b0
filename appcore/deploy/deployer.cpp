// The deployer factory, the result type and the steps the deployers share.
#include "appcore/deploy/deployer.h"


#include <exception>

#include "appcore/deploy/deb_deployer.h"
#include "appcore/deploy/detail/deploy_steps.h"
#include "appcore/deploy/rpm_deployer.h"
#include "appcore/deploy/sh_deployer.h"
#include "appcore/deploy/tool_environment.h"
#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"

namespace quor::remotehelper::deployers {

const std::string& DeployResult::Text() const noexcept {
  // A failure holds no string, so the returned reference needs an object that outlives the call;
  // one shared empty string serves them all.
  static const std::string kNone;
  const std::string* text = std::get_if<std::string>(&value_);
  return text != nullptr ? *text : kNone;
}

int DeployResult::ErrorCode() const noexcept {
  const int* code = std::get_if<int>(&value_);
  return code != nullptr ? *code : 0;
}

std::unique_ptr<Deployer> CreateDeployer(PackageType type, std::string package_path,
                                         PackageParameters parameters, ToolOptions tools) {
  switch (type) {
    case PackageType::kRpm:
      return std::make_unique<RpmDeployer>(std::move(package_path), std::move(parameters),
                                           std::move(tools));
    case PackageType::kDeb:
      return std::make_unique<DebDeployer>(std::move(package_path), std::move(parameters),
                                           std::move(tools));
    case PackageType::kSh:
      return std::make_unique<ShDeployer>(std::move(package_path), std::move(parameters),
                                          std::move(tools));
    default:
      // Types without a deployer get a null pointer, which the caller has to test before use.
      return nullptr;
  }
}

namespace detail {

DeployResult InstallOutcome(bool succeeded, const std::string& package,
                            const std::optional<std::string>& install_dir, const char* scope,
                            const std::optional<std::string>& run_failure) {
  if (succeeded) return DeployResult::Success(install_dir.value_or(std::string()));
  // Checked before the package message: the package had no part in this failure, and
  // MakeToolOutput has already logged the cause.
  if (run_failure) return DeployResult::RunFailure(*run_failure);
  appcore::generic::logging::LogFormatted(appcore::generic::logging::GenericLogLevel::kError, scope,
                                          L"Unable to install package %1% to %2%", package,
                                          install_dir.value_or("null"));
  return DeployResult::Failure(1);
}

std::optional<ToolOutput> MakeToolOutput(const char* scope, bool status_pipe,
                                         std::chrono::milliseconds tail_limit,
                                         std::optional<std::string>& cause) {
  try {
    // Built in place inside the optional, so no ToolOutput is copied or moved here, and a throw
    // from its constructor lands in the handler below.
    return std::optional<ToolOutput>(std::in_place, status_pipe, tail_limit);
  } catch (...) {
    const std::wstring why = DescribeCurrentException().message;
    // The same reason goes two ways: as UTF-8 into cause, for the DeployResult, and into the log.
    cause = ToUtf8(FailureText(
        L"the installer could not make the channel for the package tool's output: %1%", why));
    appcore::generic::logging::LogFormatted(appcore::generic::logging::GenericLogLevel::kError,
                                            scope,
                                            L"The run cannot make the channel for the tool's "
                                            L"output: %1%",
                                            why);
    return std::nullopt;
  }
}

bool FinishToolRun(std::optional<Process> child, std::optional<ToolOutput>& output,
                   const InstallLog& log, LineCallback handler, const char* scope,
                   PackageStep& step, std::chrono::milliseconds tail_limit) {
  using appcore::generic::logging::GenericLogLevel;
  if (!child || !output) {
    // There is no exit code to pass, yet the step begun before the start must still be closed.
    step.Ended();
    appcore::generic::logging::Log(GenericLogLevel::kError, L"Unable to install package", scope);
    return false;
  }
  // Followed before the wait, so the handler receives lines, and with them progress, while the
  // tool is still running.
  FollowToolOutput(*child, *output, log, std::move(handler), tail_limit);
  child->Wait(kInfiniteWait);
  // Read only after the wait, when the child has ended; the step gets the code even when it is 0.
  const int code = child->ExitCode();
  step.Ended(code);
  if (code != 0) {
    appcore::generic::logging::LogFormatted(GenericLogLevel::kError, scope,
                                            L"Install finished with error %1%",
                                            static_cast<unsigned>(code));
  }
  return code == 0;
}

CaughtException DescribeCurrentException() {
  try {
    // Rethrows the exception being handled so the clauses below can sort it by type; with none
    // being handled, the bare throw calls std::terminate.
    throw;
  } catch (const Exception& e) {
    return {CaughtException::Kind::kQuor, e.Details()};
  } catch (const std::exception& e) {
    return {CaughtException::Kind::kStandard,
            DecodeToString<Encoding::Utf8>(BinaryStringView(e.what()),
                                           quor::detail::BaseReplacePolicy<wchar_t>(L'?'))};
  } catch (...) {
    return {CaughtException::Kind::kUnknown, L"unknown exception"};
  }
}

}  // namespace detail

}  // namespace quor::remotehelper::deployers
