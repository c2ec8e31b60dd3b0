// rpm packages: the per-user database, the rpm run and unpacking without installing.
#include "appcore/deploy/rpm_deployer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "appcore/deploy/desktop_user.h"
#include "appcore/deploy/detail/deploy_steps.h"
#include "appcore/deploy/elevated_copy.h"
#include "appcore/deploy/log_process.h"
#include "appcore/deploy/progress_lines.h"
#include "appcore/deploy/root_check.h"
#include "appcore/deploy/stop_signals.h"
#include "appcore/deploy/test_seams.h"
#include "appcore/deploy/tool_environment.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/process_info.h"
#include "core/text/encoding.h"

namespace quor::remotehelper {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

constexpr char kPrepareScope[] = "remotehelper::PrepareLocalRun";
constexpr char kRpmExecScope[] = "RpmExec::Run";
constexpr char kRpmRunScope[] = "RpmInstall::Run";
constexpr char kRpmInstallScope[] = "RpmDeployer::Install";
constexpr char kExtractScope[] = "RpmDeployer::Extract";
constexpr char kDatabaseFolder[] = ".local/share/local_rpm_db";
constexpr wchar_t kNoHome[] = L"no home folder for the rpm database of user %1%";
// The package and the folder are the script's $1 and $2, never inside its text. The payload goes
// through GNU tar rather than cpio: cpio writes a later entry through a symbolic link an earlier
// entry made, tar refuses that, and it drops absolute names and ".." members.
constexpr wchar_t kUnpackScript[] =
    L"set -o pipefail; mkdir -p -- \"$2\" && cd -- \"$2\" && "
    L"{ rpm2archive -n - < \"$1\" | tar -xf -; }";

std::atomic<HomeFolderFunction> g_home_folder{nullptr};

// "--root <root>" of the tests' private file-system root, or nothing.
std::vector<std::wstring> RpmRootArguments() {
  const std::string root = deployers::testing::PackageRoot();
  if (root.empty()) return {};
  return {L"--root", deployers::detail::WidenPath(root)};
}

Process StartTool(std::wstring_view name, std::vector<std::wstring> arguments,
                  const std::vector<std::wstring>& environment) {
  ProcessStartOptions options(deployers::FindPackageTool(name), std::move(arguments));
  // A group of its own, which a stop signal reaches as a whole (stop_signals.h).
  options.SetEnvironment(environment).SetFlags(ProcessStartOptions::kPipeStreams);
  options.SetNewProcessGroup(true);
  return Process::Start(options);
}

// The home folder of the account a per-user run acts for: the desktop user's; without one, the
// process's own account's: $HOME (never as root, where it is whatever the caller left), else
// the account database's entry of the user pkexec names or of the process. `user` names the
// account in messages.
std::string AccountHome(std::string& user) {
  if (const std::optional<appcore::UserInfo> desktop = appcore::DesktopUser()) {
    user = desktop->name;
    if (!desktop->home.empty()) return desktop->home;
  }
  if (!appcore::IsRoot()) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
  }
  const std::uint32_t uid = appcore::elevation::PkexecUser().value_or(::geteuid());
  if (user.empty()) user = std::to_string(uid);
  const std::optional<AccountEntry> account = LookUpAccount(uid);
  if (!account) return {};
  user = account->name;
  return account->home;
}

// Makes the private database when it is missing; false when rpmdb could not make it. The
// folder is looked at where rpm sees it: inside the tests' private root when there is one.
bool PrepareLocalRun(const std::string& folder, const std::vector<std::wstring>& environment,
                     const InstallLog& log) {
  struct stat st {};
  if (::stat((deployers::testing::PackageRoot() + folder).c_str(), &st) == 0) {
    LogFormatted(GenericLogLevel::kInfo, kPrepareScope, L"rpm dbpath %1% exists", folder);
    return true;
  }
  LogFormatted(GenericLogLevel::kInfo, kPrepareScope, L"init rpm dbpath %1% ", folder);
  std::vector<std::wstring> arguments = RpmRootArguments();
  arguments.insert(arguments.end(),
                   {L"--initdb", L"--dbpath", deployers::detail::WidenPath(folder)});
  PackageStep step;
  Process rpmdb = StartTool(L"rpmdb", std::move(arguments), environment);
  step.Started(rpmdb.Pid());
  LogProcess(rpmdb, log, nullptr);
  rpmdb.Wait(kInfiniteWait);
  step.Ended();
  const int code = rpmdb.ExitCode();
  LogFormatted(GenericLogLevel::kDebug, kPrepareScope, L"init rpm dbpath finished with code %1% ",
               code);
  return code == 0;
}

}  // namespace

void SetHomeFolderFunction(HomeFolderFunction function) noexcept { g_home_folder = function; }

std::optional<std::string> PrivateRpmDatabaseFolder() {
  const HomeFolderFunction function = g_home_folder.load();
  std::string user;
  const std::string home = function != nullptr ? function() : AccountHome(user);
  // rpm takes no relative database path, and one taken from the working directory is no home.
  if (home.empty() || home.front() != '/') {
    LogFormatted(GenericLogLevel::kError, kRpmExecScope, kNoHome,
                 user.empty() ? std::to_string(::geteuid()) : user);
    return std::nullopt;
  }
  return home + (home.back() == '/' ? "" : "/") + kDatabaseFolder;
}

RpmInstall::RpmInstall(const std::string& package, const std::optional<std::string>& prefix,
                       std::optional<std::filesystem::path> log_file, bool per_user,
                       const deployers::PackageParameters& parameters,
                       deployers::ProgressCallback progress)
    : log_file_(std::move(log_file)), per_user_(per_user), progress_(std::move(progress)) {
  if (prefix)
    arguments_.insert(arguments_.end(), {L"--prefix", deployers::detail::WidenPath(*prefix)});
  arguments_.insert(arguments_.end(), {L"--upgrade", deployers::detail::WidenPath(package),
                                       L"--force", L"--percent"});
  if (per_user_) arguments_.push_back(L"--nodeps");
  deployers::MakeChildEnvironment(parameters, environment_);
}

bool RpmInstall::Run() {
  const InstallLog log(log_file_);
  PackageStep step;
  return deployers::detail::FinishToolRun(RpmExec::Run(arguments_, per_user_, environment_, log),
                                          log, RpmPercentLines(progress_), kRpmRunScope, step);
}

std::optional<Process> RpmExec::Run(const std::vector<std::wstring>& arguments, bool per_user,
                                    const std::vector<std::wstring>& environment,
                                    const InstallLog& log) {
  try {
    std::vector<std::wstring> full = RpmRootArguments();
    if (per_user) {
      const std::optional<std::string> home_folder = PrivateRpmDatabaseFolder();
      if (!home_folder) return std::nullopt;
      const std::string& folder = *home_folder;
      if (!PrepareLocalRun(folder, environment, log)) {
        Log(GenericLogLevel::kError, L"Unable prepare per local run", kRpmExecScope);
        return std::nullopt;
      }
      full.insert(full.end(), {L"--dbpath", deployers::detail::WidenPath(folder)});
    }
    full.insert(full.end(), arguments.begin(), arguments.end());
    full.push_back(L"--verbose");
    deployers::LogToolStart(L"rpm", full, environment, kRpmExecScope);
    return StartTool(L"rpm", std::move(full), environment);
  } catch (...) {
    LogFormatted(GenericLogLevel::kError, kRpmExecScope, L"RpmExec::Run error %1%",
                 deployers::detail::DescribeCurrentException().message);
    return std::nullopt;
  }
}

namespace deployers {

DeployResult RpmDeployer::Install(const InstallParams& params) {
  RpmInstall run(package_path_, params.install_dir, params.log_file,
                 params.local_run && params.local_run_allowed, parameters_, params.progress);
  return detail::InstallOutcome(run.Run(), package_path_, params.install_dir, kRpmInstallScope);
}

DeployResult RpmDeployer::Extract(const std::string& target_folder) {
  std::error_code error;
  const std::filesystem::path package = std::filesystem::absolute(package_path_, error);
  if (error) {
    LogFormatted(GenericLogLevel::kError, kExtractScope,
                 L"Failed to get absolute path for %1%: %2%", package_path_, error.message());
    return DeployResult::Failure(2);
  }
  std::vector<std::wstring> environment;
  MakeChildEnvironment({}, environment);
  ProcessStartOptions options(L"/bin/bash",
                              {L"-c", kUnpackScript, L"--", detail::WidenPath(package.string()),
                               detail::WidenPath(target_folder)});
  options.SetEnvironment(std::move(environment)).SetFlags(ProcessStartOptions::kPipeStreams);
  Process child = Process::Start(options);
  const ChildOutput output = ReadChildOutput(child);
  child.Wait(kInfiniteWait);
  if (child.WasSignalled() || child.ExitCode() != 0) {
    LogFormatted(GenericLogLevel::kError, kExtractScope, L"Failed to unpack %1%: code %2%, \n%3%",
                 package.string(), child.ExitCode(),
                 "stdout:\n" + output.out + "\nstderr:\n" + output.err);
    return DeployResult::Failure(2);
  }
  return DeployResult::Success(target_folder);
}

}  // namespace deployers

}  // namespace quor::remotehelper
