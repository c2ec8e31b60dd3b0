// Self-installing shell scripts: the package file itself is made executable and run in its own
// folder and process group, with the package parameters as its arguments (in name order) and in
// its environment:
//   <script> -scheme file -version 1.2
// It reports progress on standard output with "install progress: <percent>" lines. The
// installer's own working directory never changes: the script's folder is entered by the child
// alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/deployer.h"
#include "appcore/deploy/stop_signals.h"
#include "core/runtime/child_process.h"

namespace quor::remotehelper {

// One script run.
class ShInstall {
 public:
  ShInstall(std::string script, std::optional<std::filesystem::path> log_file,
            const deployers::PackageParameters& parameters, deployers::ToolOptions tools = {});

  // True when the script ended with exit code 0. A script that is a symbolic link, not a
  // regular file, owned by neither this user nor root, or that cannot be made executable
  // (0755) is not run ("Исключение при установке прав запуска: ..." in the platform's error log).
  // Throws what opening the install log throws, before anything is started, and what starting
  // the script throws.
  bool Run(const deployers::ProgressCallback& progress);
  // The script's exit code once Run has waited for it; nothing before, or when it never ran.
  std::optional<int> ExitCode() const noexcept { return exit_code_; }

  const std::vector<std::wstring>& Arguments() const noexcept { return arguments_; }

 private:
  std::string script_;
  std::optional<std::filesystem::path> log_file_;
  std::vector<std::wstring> arguments_;
  std::vector<std::wstring> environment_;
  std::optional<int> exit_code_;
  deployers::ToolOptions tools_;
};

// Starts the script (by its absolute path) in the folder as the step's installing tool, the
// leader of a session of its own.
struct ShExec {
  static Process Run(const std::wstring& script, const std::wstring& folder,
                     const std::vector<std::wstring>& arguments,
                     const std::vector<std::wstring>& environment, PackageStep& step);
};

namespace deployers {

class ShDeployer final : public PackageDeployer {
 public:
  using PackageDeployer::PackageDeployer;

  DeployResult Install(const InstallParams& params) override;
  // Nothing to do: success with the folder as the text.
  DeployResult Extract(const std::string& target_folder) override;
};

}  // namespace deployers

}  // namespace quor::remotehelper
