// deb packages: installed by dpkg with its status lines on standard output as progress:
//   dpkg --status-fd=1 -i <package>
// dpkg always works on the system's package database; the per-user flag and install_dir change
// nothing here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/deployer.h"
#include "appcore/deploy/log_process.h"
#include "appcore/deploy/stop_signals.h"
#include "core/runtime/child_process.h"

namespace quor::remotehelper {

// One dpkg run.
class DebInstall {
 public:
  // Throws quor::EncodeException for a path that the file-system conversion cannot carry.
  DebInstall(const std::string& package, std::optional<std::filesystem::path> log_file,
             const deployers::PackageParameters& parameters, deployers::ProgressCallback progress,
             deployers::ToolOptions tools = {});

  // True when dpkg ended with exit code 0. Throws what opening the install log throws, before
  // anything is started. A stop lets dpkg go on; its own exit code decides how the run ends.
  bool Run();
  // Set when Run failed for want of what the run makes for the tool: what and why.
  const std::optional<std::string>& RunFailure() const noexcept { return run_failure_; }

  const std::vector<std::wstring>& Arguments() const noexcept { return arguments_; }

 private:
  std::string package_;
  std::optional<std::filesystem::path> log_file_;
  std::vector<std::wstring> arguments_;
  std::vector<std::wstring> environment_;
  deployers::ProgressCallback progress_;
  deployers::ToolOptions tools_;
  std::optional<std::string> run_failure_;
};

// Starts dpkg as the step's installing tool, its output into `output`; no child when the start
// failed, after an ERROR line saying why. A PATH without "/sbin" gets ":/sbin:/usr/sbin" appended,
// where dpkg finds ldconfig and start-stop-daemon.
struct DebExec {
  static std::optional<Process> Run(const std::vector<std::wstring>& arguments,
                                    const std::vector<std::wstring>& environment,
                                    const ToolOutput& output, PackageStep& step,
                                    const deployers::ToolOptions& tools = {});
};

namespace deployers {

class DebDeployer final : public PackageDeployer {
 public:
  using PackageDeployer::PackageDeployer;

  DeployResult Install(const InstallParams& params) override;
  // Nothing to do: success with the empty text.
  DeployResult Extract(const std::string& target_folder) override;
};

}  // namespace deployers

}  // namespace quor::remotehelper
