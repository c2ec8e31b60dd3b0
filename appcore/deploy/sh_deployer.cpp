// Self-installing shell scripts: making the script executable, and its run.
#include "appcore/deploy/sh_deployer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "appcore/deploy/detail/deploy_steps.h"
#include "appcore/deploy/log_process.h"
#include "appcore/deploy/progress_lines.h"
#include "appcore/deploy/stop_signals.h"
#include "appcore/deploy/tool_environment.h"
#include "appcore/framework/generic_log.h"
#include "core/config/mask_secrets.h"
#include "core/log/log.h"
#include "core/runtime/checked_file.h"
#include "core/text/encoding.h"

namespace quor::remotehelper {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

constexpr char kShExecScope[] = "ShExec::Run";
constexpr char kShRunScope[] = "ShInstall::Run";
constexpr char kShInstallScope[] = "ShDeployer::Install";
constexpr mode_t kScriptMode = 0755;

// Sets the script's mode through a descriptor of the file itself, so that a link planted at its
// name cannot hand the mode to another file; what the installer did not download is refused.
void MakeExecutable(const std::string& script) {
  // A FIFO planted at the name cannot hold the open.
  const OpenedForReading file = OpenForReading(script, LastLink::Refuse);
  if (file.status == OpenStatus::WrongKind) {
    if (file.error == ELOOP) throw std::runtime_error(script + ": it is a symbolic link");
    throw std::runtime_error(script + ": it is not a regular file");
  }
  if (file.status != OpenStatus::Opened) {
    throw std::system_error(file.error, std::generic_category(), script);
  }
  if (file.owner != ::geteuid() && file.owner != 0) {
    throw std::runtime_error(script + ": it belongs to another user (uid " +
                             std::to_string(file.owner) + ")");
  }
  if (::fchmod(file.descriptor.Get(), kScriptMode) != 0) {
    throw std::system_error(errno, std::generic_category(), script);
  }
}

}  // namespace

ShInstall::ShInstall(std::string script, std::optional<std::filesystem::path> log_file,
                     const deployers::PackageParameters& parameters, deployers::ToolOptions tools)
    : script_(std::move(script)), log_file_(std::move(log_file)), tools_(std::move(tools)) {
  // A parameter may be a path, which is bytes: the child gets each byte back.
  for (const auto& [name, value] : parameters) {
    arguments_.push_back(PathBytesToWide(name));
    arguments_.push_back(PathBytesToWide(value));
  }
  deployers::MakeChildEnvironment(parameters, environment_);
}

bool ShInstall::Run(const deployers::ProgressCallback& progress) {
  // The child enters the script's folder itself; a script given by its bare name runs where the
  // installer runs. The script is started by its absolute path, which the folder cannot change.
  std::wstring script;
  std::wstring folder;
  try {
    MakeExecutable(script_);
    const std::filesystem::path absolute = std::filesystem::absolute(script_);
    script = PathBytesToWide(absolute.string());
    if (!std::filesystem::path(script_).parent_path().empty()) {
      folder = PathBytesToWide(absolute.parent_path().string());
    }
  } catch (const std::exception& e) {
    log::LogError(L"Исключение при установке прав запуска: %1%", FromUtf8(e.what()));
    return false;
  }
  const InstallLog log(log_file_, tools_.install_log_limit);
  PackageStep step;
  Process child = ShExec::Run(script, folder, arguments_, environment_, step);
  LogProcess(child, log, ShProgressLines(progress), tools_.output_tail_limit);
  child.Wait(kInfiniteWait);
  step.Ended();
  const auto code = static_cast<unsigned>(child.ExitCode());
  exit_code_ = child.ExitCode();
  if (code != 0) {
    LogFormatted(GenericLogLevel::kError, kShRunScope, L"Run exec finished with error %1%", code);
  } else {
    LogFormatted(GenericLogLevel::kDebug, kShRunScope, L"Run exec finished with code %1%", code);
  }
  return code == 0;
}

Process ShExec::Run(const std::wstring& script, const std::wstring& folder,
                    const std::vector<std::wstring>& arguments,
                    const std::vector<std::wstring>& environment, PackageStep& step) {
  // The values of secret-looking names stay out of the log.
  std::vector<std::wstring> shown = arguments;
  for (std::size_t i = 1; i < shown.size(); i += 2)
    shown[i] = MaskSecretText(shown[i - 1], shown[i]);
  deployers::LogToolStart(script, shown, environment, kShExecScope);
  ProcessStartOptions options(script, arguments);
  options.SetEnvironment(environment).SetFlags(ProcessStartOptions::kPipeStreams);
  // In a session of its own: no terminal to reach, and a group a stop signal reaches as a whole
  // (stop_signals.h).
  options.SetWorkingDirectory(folder);
  return step.Start(std::move(options));
}

namespace deployers {

DeployResult ShDeployer::Install(const InstallParams& params) {
  Log(GenericLogLevel::kInfo, L"ShDeployer::Install", kShInstallScope);
  ShInstall run(package_path_, params.log_file, parameters_, tools_);
  DeployResult result = detail::InstallOutcome(run.Run(params.progress), package_path_,
                                               params.install_dir, kShInstallScope);
  // The script's own code goes with the failure: the run's line names it.
  if (!result.Succeeded() && run.ExitCode().value_or(0) != 0) {
    return DeployResult::Failure(result.ErrorCode(), run.ExitCode());
  }
  return result;
}

DeployResult ShDeployer::Extract(const std::string& target_folder) {
  return DeployResult::Success(target_folder);
}

}  // namespace deployers

}  // namespace quor::remotehelper
