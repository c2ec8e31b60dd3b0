// What the package tools' runs are given besides the package: the product runs them with the
// defaults; tests hand their own, to run the tools on private roots, with stand-in tools, their
// own home folder and shorter limits.
//   ToolOptions tools;  tools.package_root = "/tmp/root";  tools.output_tail_limit = 100ms;
//   auto deployer = CreateDeployer(PackageType::kRpm, "/tmp/app.rpm", {}, tools);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/log_process.h"

namespace quor::remotehelper::deployers {

struct ToolOptions {
  // A folder the package tools treat as the file-system root: rpm and rpmdb get "--root <root>",
  // dpkg "--root=<root> --admindir=<root>/var/lib/dpkg --log=<root>/dpkg.log" (and
  // "--force-not-root" when the process is not root). Empty: the tools work on the real system.
  std::string package_root;
  // Folders searched for package tools instead of kToolSearchPath (the tools' PATH stays the
  // fixed one). Empty: the fixed search path.
  std::vector<std::wstring> tool_folders;
  // The home folder of a per-user rpm run's private database; the run then acts for the
  // process's own account. Empty: the home of the account the run acts for.
  std::optional<std::string> home_folder;
  // How long the output pumps read on after the tool's end.
  std::chrono::milliseconds output_tail_limit = kOutputTailLimit;
  // How many bytes of records one tool run may write into its install log.
  std::uint64_t install_log_limit = kInstallLogLimit;
};

}  // namespace quor::remotehelper::deployers
