// rpm packages: installed by rpm with its percent lines as progress. A per-user run works on a
// private rpm database in the user's home folder (made on first use) and skips the dependency
// checks:
//   rpm --dbpath <home>/.local/share/local_rpm_db [--prefix <dir>] --upgrade <package> --force
//       --percent --nodeps --verbose
// other runs:
//   rpm [--prefix <dir>] --upgrade <package> --force --percent --verbose
// Root's per-user run for another account starts rpmdb and rpm through
//   setpriv --reuid=<uid> --regid=<gid> --init-groups -- <tool> ...
// so the kernel checks what they touch against that account's rights. The home is opened level by
// level from "/" without following links, but for a link of root's in a folder only root may
// change ("/home -> var/home"), whose target is walked the same way; the database folder and the
// levels above it inside the home must be real folders of that account (never links; another
// owner is named, as in "<home>/.local: it belongs to root (uid 0), not to ann (uid 1000)"); the
// missing ones are made for it, 0700. A stop removes the copy of the package that such a run
// makes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/deployer.h"
#include "appcore/deploy/stop_signals.h"
#include "core/runtime/child_process.h"

namespace quor::remotehelper {

class InstallLog;
class ToolOutput;

// The private database folder of per-user runs, always absolute, in the home folder of the
// account the run acts for: the desktop user's, else the process's own ($HOME, not as root; else
// the account database's entry, so root outside a desktop session uses root's home), or the
// tools' home_folder when they have one (the run then acts for the process's own account).
// Empty after the ERROR "no home folder for the rpm database of user %1%" when the home is
// unknown or not absolute.
std::optional<std::string> PrivateRpmDatabaseFolder(const deployers::ToolOptions& tools = {});

// One rpm run: its argument list is made at construction, Run starts rpm, pumps its output and
// waits for it.
class RpmInstall {
 public:
  // Throws quor::EncodeException for a path that the file-system conversion cannot carry.
  RpmInstall(const std::string& package, const std::optional<std::string>& prefix,
             std::optional<std::filesystem::path> log_file, bool per_user,
             const deployers::PackageParameters& parameters, deployers::ProgressCallback progress,
             deployers::ToolOptions tools = {});

  // True when rpm ended with exit code 0. Throws what opening the install log throws, before
  // anything is started. A stop lets rpm go on; its own exit code decides how the run ends.
  bool Run();
  // Set when Run failed for want of what the run makes for the tool: what and why.
  const std::optional<std::string>& RunFailure() const noexcept { return run_failure_; }

  const std::vector<std::wstring>& Arguments() const noexcept { return arguments_; }

 private:
  std::string package_;
  std::optional<std::filesystem::path> log_file_;
  std::vector<std::wstring> arguments_;
  std::vector<std::wstring> environment_;
  bool per_user_;
  deployers::ProgressCallback progress_;
  deployers::ToolOptions tools_;
  std::optional<std::string> run_failure_;
};

// Starts rpm as the step's installing tool, its output (and rpmdb's) into files (`output`, and
// rpmdb's own) (after making the private database of a per-user run,
// rpmdb being a tool of a step inside it); no child when that or the start failed, after an
// ERROR line saying why. Root's per-user run for another account runs
// rpmdb and rpm with that account's ids, on a copy of the package that the account can read, in
// a folder of root's that `copy_folder` receives and the caller removes once rpm has ended.
struct RpmExec {
  static std::optional<Process> Run(const std::vector<std::wstring>& arguments, bool per_user,
                                    const std::vector<std::wstring>& environment,
                                    const InstallLog& log, const ToolOutput& output,
                                    PackageStep& step, std::filesystem::path* copy_folder = nullptr,
                                    const deployers::ToolOptions& tools = {});
};

namespace deployers {

class RpmDeployer final : public PackageDeployer {
 public:
  using PackageDeployer::PackageDeployer;

  DeployResult Install(const InstallParams& params) override;
  // Unpacks the package's files under the folder (made when missing) with rpm2archive and tar;
  // the folder as success text, error code 2 on failure.
  DeployResult Extract(const std::string& target_folder) override;
};

}  // namespace deployers

}  // namespace quor::remotehelper
