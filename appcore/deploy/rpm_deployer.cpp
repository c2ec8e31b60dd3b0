// rpm packages: the per-user database, the rpm run and unpacking without installing.
#include "appcore/deploy/rpm_deployer.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <system_error>

#include "appcore/deploy/desktop_user.h"
#include "appcore/deploy/detail/deploy_steps.h"
#include "appcore/deploy/detail/rpm_database.h"
#include "appcore/deploy/elevated_copy.h"
#include "appcore/deploy/log_process.h"
#include "appcore/deploy/progress_lines.h"
#include "appcore/deploy/root_check.h"
#include "appcore/deploy/run_as_user.h"
#include "appcore/deploy/stop_signals.h"
#include "appcore/deploy/tool_environment.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/child_output.h"
#include "core/runtime/descriptor.h"
#include "core/runtime/process_info.h"
#include "core/runtime/quick_exit.h"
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
// The levels of kDatabaseFolder, made and checked one at a time.
constexpr const char* kDatabaseLevels[] = {".local", "share", "local_rpm_db"};
constexpr mode_t kDatabaseMode = 0700;
// The links a home's path may pass through, as the kernel's own limit.
constexpr int kLinkLimit = 40;
constexpr wchar_t kNoHome[] = L"no home folder for the rpm database of user %1%";
// The package and the folder are the script's $1 and $2, never inside its text. The payload goes
// through GNU tar rather than cpio: cpio writes a later entry through a symbolic link an earlier
// entry made, tar refuses that, and it drops absolute names and ".." members.
constexpr wchar_t kUnpackScript[] =
    L"set -o pipefail; mkdir -p -- \"$2\" && cd -- \"$2\" && "
    L"{ rpm2archive -n - < \"$1\" | tar -xf -; }";

// The unpacking prints nothing but its errors.
constexpr std::uint64_t kUnpackOutputBound = 1u << 20;
// Far beyond what unpacking a package of several GiB takes from a slow disk (minutes): only a
// stuck converter or tar meets it, and is ended with the shell.
constexpr std::chrono::hours kUnpackLimit{1};

// "--root <root>" of a private file-system root, or nothing.
std::vector<std::wstring> RpmRootArguments(const std::string& root) {
  if (root.empty()) return {};
  return {L"--root", PathBytesToWide(root)};
}

// The account a per-user run acts for, and whose database it works on.
struct RunAccount {
  std::string name;  // for messages
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string home;
  // Root acting for another account runs the database commands with that account's ids.
  bool AsOther() const { return ::geteuid() == 0 && uid != 0; }
};

// The primary group of the account, from the account database.
std::optional<std::uint32_t> PrimaryGroup(std::uint32_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return entry.pw_gid;
}

// Starts the tool; for another account through setpriv with that account's ids and home.
Process StartTool(std::wstring_view name, std::vector<std::wstring> arguments,
                  std::vector<std::wstring> environment, const RunAccount* account,
                  const std::vector<std::wstring>& tool_folders, const ToolOutput& output,
                  PackageStep& step, PackageStep::Tool tool) {
  std::wstring program = deployers::FindPackageTool(name, tool_folders);
  if (account != nullptr && account->AsOther()) {
    arguments = appcore::AsAccountArguments(account->uid, account->gid, program, arguments);
    program = deployers::FindPackageTool(L"setpriv", tool_folders);
    for (std::wstring& entry : environment) {
      if (entry.starts_with(L"HOME=")) entry = L"HOME=" + PathBytesToWide(account->home);
    }
  }
  ProcessStartOptions options(program, std::move(arguments));
  // A session of its own, made before setpriv drops the ids: no terminal to reach (a macro of
  // the user's cannot open root's). Its output goes into a channel no end of the run's can make
  // fail.
  options.SetEnvironment(environment);
  output.Give(options);
  return step.Start(std::move(options), tool);
}

// The account a per-user run acts for: the desktop user; without one, the process's own account:
// its home from $HOME (never as root, where it is whatever the caller left), else the account
// database's entry of the user pkexec names or of the process. A home given with the tools is
// the process's own account's.
RunAccount ActingAccount(const std::optional<std::string>& given_home) {
  RunAccount account;
  if (given_home) {
    account.uid = ::geteuid();
    account.gid = ::getegid();
    account.home = *given_home;
    return account;
  }
  if (const std::optional<appcore::UserInfo> desktop = appcore::DesktopUser()) {
    account.name = desktop->name;
    account.uid = desktop->uid;
    account.home = desktop->home;
  } else {
    account.uid = appcore::elevation::PkexecUser().value_or(::geteuid());
    if (!appcore::IsRoot() && account.uid == ::geteuid()) {
      const char* home = std::getenv("HOME");
      if (home != nullptr && *home != '\0') account.home = home;
    }
  }
  if (account.home.empty() || account.name.empty()) {
    if (const std::optional<AccountEntry> entry = LookUpAccount(account.uid)) {
      account.name = entry->name;
      if (account.home.empty()) account.home = entry->home;
    }
  }
  account.gid =
      account.uid == ::geteuid() ? ::getegid() : PrimaryGroup(account.uid).value_or(account.uid);
  return account;
}

// "root (uid 0)", or "uid N" for an id the account database does not know.
std::string OwnerText(std::uint32_t uid) {
  const std::optional<AccountEntry> entry = LookUpAccount(uid);
  const std::string number = "uid " + std::to_string(uid);
  return entry && !entry->name.empty() ? entry->name + " (" + number + ")" : number;
}

// The names of the path's levels, "." and empty ones left out ("/a//b/." -> a, b).
std::deque<std::string> PathLevels(const std::string& path) {
  std::deque<std::string> levels;
  for (const std::filesystem::path& name : std::filesystem::path(path).relative_path()) {
    if (!name.empty() && name != ".") levels.push_back(name.string());
  }
  return levels;
}

// The target of the entry `name` of the folder when it is a symbolic link that no account but
// root can have put there or changed: the link is root's, in a folder of root's that no one else
// may write (or whose sticky bit keeps root's entries root's). Such a level is the system's own
// ("/home -> var/home"); any other link is refused where it is met.
std::optional<std::string> RootsLink(int folder, const std::string& name) {
  struct stat link {};
  struct stat holder {};
  if (::fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode) ||
      link.st_uid != 0 || ::fstat(folder, &holder) != 0 || holder.st_uid != 0 ||
      ((holder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (holder.st_mode & S_ISVTX) == 0)) {
    return std::nullopt;
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t size = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(size));
  return target;
}

// Makes the database folder inside the home level by level, never through a link the account
// controls: the home is opened from "/" one level at a time without following links (but the
// links of root's that RootsLink takes, as "/home -> var/home"), and every level below it must be
// a folder of the account itself; a missing one is made for it, 0700. True when the database
// folder was there already; empty with `reason` (the level and why, with its owner's name) when
// a level is refused or cannot be made. The home is looked at where rpm sees it: inside the
// private root when there is one (where it is made when missing).
std::optional<bool> MakeDatabaseFolder(const RunAccount& account, const std::string& root,
                                       std::string& reason) {
  const std::string home = root + account.home;
  if (!root.empty()) {
    const CommitPoint commit;
    std::error_code ignored;
    std::filesystem::create_directories(home, ignored);
  }
  std::string path;
  auto fail = [&](const std::string& what) {
    reason = (path.empty() ? "/" : path) + ": " + what;
    return std::nullopt;
  };
  FileDescriptor level(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!level.IsValid()) return fail(std::generic_category().message(errno));
  // Opens the level below without following a link (fixing a level made now for the account);
  // its status, or empty after `fail`.
  auto descend = [&](const std::string& name, bool made) -> std::optional<struct stat> {
    path += '/';
    path += name;
    FileDescriptor next(
        ::openat(level.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!next.IsValid()) {
      const int error = errno;
      if (::fstatat(level.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return fail("it is a symbolic link");
      }
      return fail(std::generic_category().message(error));
    }
    if (::fstat(next.Get(), &st) != 0) return fail(std::generic_category().message(errno));
    if (made && st.st_uid != account.uid &&
        (::fchown(next.Get(), account.uid, account.gid) != 0 || ::fstat(next.Get(), &st) != 0)) {
      return fail(std::generic_category().message(errno));
    }
    if (made && ::fchmod(next.Get(), kDatabaseMode) != 0) {
      return fail(std::generic_category().message(errno));
    }
    level = std::move(next);
    return st;
  };
  // The home's own levels: a link that only root can have put there is followed, its target
  // walked level by level the same way.
  std::deque<std::string> names = PathLevels(home);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    std::optional<std::string> target = RootsLink(level.Get(), name);
    if (!target) {
      if (!descend(name, false)) return std::nullopt;
      continue;
    }
    if (++links > kLinkLimit) {
      path += '/';
      path += name;
      return fail(std::generic_category().message(ELOOP));
    }
    if (target->starts_with('/')) {
      level = FileDescriptor(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!level.IsValid()) return fail(std::generic_category().message(errno));
      path.clear();
    }
    std::deque<std::string> inner = PathLevels(*target);
    names.insert(names.begin(), inner.begin(), inner.end());
  }
  bool existed = true;
  for (const char* name : kDatabaseLevels) {
    std::optional<struct stat> st;
    {
      // A folder in the user's home is an act outside the run: made, given to the account and
      // closed to others inside the commit point, none once a stop holds the run's end.
      const CommitPoint commit;
      existed = ::mkdirat(level.Get(), name, kDatabaseMode) != 0;
      if (const int error = errno; existed && error != EEXIST) {
        path += '/';
        path += name;
        return fail(std::generic_category().message(error));
      }
      st = descend(name, !existed);
    }
    if (!st) return std::nullopt;
    if (st->st_uid != account.uid) {
      return fail("it belongs to " + OwnerText(st->st_uid) + ", not to " + OwnerText(account.uid));
    }
  }
  return existed;
}

// The package (the argument after "--upgrade") as a copy that any account may read, in a fresh
// folder of root's that others may only pass through: the downloaded package lies in root's
// private folder.
void ReadablePackage(std::vector<std::wstring>& arguments, std::filesystem::path& folder) {
  auto upgrade = std::find(arguments.begin(), arguments.end(), L"--upgrade");
  if (upgrade == arguments.end() || upgrade + 1 == arguments.end()) return;
  // A stop removes it too.
  folder = MakeStepFolder((std::filesystem::temp_directory_path() / "quor-rpm-XXXXXX").string());
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
  const std::filesystem::path package(WideToPathBytes(upgrade[1]));
  const std::filesystem::path copy = folder / package.filename();
  std::filesystem::copy_file(package, copy);
  std::filesystem::permissions(
      copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  upgrade[1] = PathBytesToWide(copy.string());
}

// Initialises the private database in the folder made for it now; false when rpmdb failed.
bool PrepareLocalRun(const std::string& folder, bool existed, const RunAccount& account,
                     const std::vector<std::wstring>& environment, const InstallLog& log,
                     const deployers::ToolOptions& tools) {
  if (existed) {
    LogFormatted(GenericLogLevel::kInfo, kPrepareScope, L"rpm dbpath %1% exists", folder);
    return true;
  }
  LogFormatted(GenericLogLevel::kInfo, kPrepareScope, L"init rpm dbpath %1% ", folder);
  std::vector<std::wstring> arguments = RpmRootArguments(tools.package_root);
  arguments.insert(arguments.end(), {L"--initdb", L"--dbpath", PathBytesToWide(folder)});
  PackageStep step;
  ToolOutput output(!ToolOutput::kStatusPipe, tools.output_tail_limit);
  Process rpmdb = StartTool(L"rpmdb", std::move(arguments), environment, &account,
                            tools.tool_folders, output, step, PackageStep::Tool::kPrepares);
  FollowToolOutput(rpmdb, output, log, nullptr, tools.output_tail_limit);
  rpmdb.Wait(kInfiniteWait);
  const int code = rpmdb.ExitCode();
  step.Ended(code);
  LogFormatted(GenericLogLevel::kDebug, kPrepareScope, L"init rpm dbpath finished with code %1% ",
               code);
  return code == 0;
}

// The database folder in the account's home, or empty after the ERROR kNoHome.
std::optional<std::string> DatabaseFolder(const RunAccount& account) {
  const std::string& home = account.home;
  // rpm takes no relative database path, and one taken from the working directory is no home.
  if (home.empty() || home.front() != '/') {
    LogFormatted(GenericLogLevel::kError, kRpmExecScope, kNoHome,
                 account.name.empty() ? std::to_string(account.uid) : account.name);
    return std::nullopt;
  }
  return home + (home.back() == '/' ? "" : "/") + kDatabaseFolder;
}

}  // namespace

std::optional<std::string> PrivateRpmDatabaseFolder(const deployers::ToolOptions& tools) {
  return DatabaseFolder(ActingAccount(tools.home_folder));
}

RpmInstall::RpmInstall(const std::string& package, const std::optional<std::string>& prefix,
                       std::optional<std::filesystem::path> log_file, bool per_user,
                       const deployers::PackageParameters& parameters,
                       deployers::ProgressCallback progress, deployers::ToolOptions tools)
    : package_(package),
      log_file_(std::move(log_file)),
      per_user_(per_user),
      progress_(std::move(progress)),
      tools_(std::move(tools)) {
  if (prefix) arguments_.insert(arguments_.end(), {L"--prefix", PathBytesToWide(*prefix)});
  arguments_.insert(arguments_.end(),
                    {L"--upgrade", PathBytesToWide(package), L"--force", L"--percent"});
  if (per_user_) arguments_.push_back(L"--nodeps");
  deployers::MakeChildEnvironment(parameters, environment_);
}

bool RpmInstall::Run() {
  const InstallLog log(log_file_, tools_.install_log_limit);
  // The copy of the package goes however the run ends: a stop removes it itself.
  struct CopyFolder {
    std::filesystem::path path;
    ~CopyFolder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } copy_folder;
  PackageStep step(PackageStep::Transaction{});
  std::optional<ToolOutput> output = deployers::detail::MakeToolOutput(
      kRpmRunScope, !ToolOutput::kStatusPipe, tools_.output_tail_limit, run_failure_);
  std::optional<Process> child;
  if (output) {
    child = RpmExec::Run(arguments_, per_user_, environment_, log, *output, step, &copy_folder.path,
                         tools_);
  }
  return deployers::detail::FinishToolRun(std::move(child), output, log, RpmPercentLines(progress_),
                                          kRpmRunScope, step, tools_.output_tail_limit);
}

std::optional<Process> RpmExec::Run(const std::vector<std::wstring>& arguments, bool per_user,
                                    const std::vector<std::wstring>& environment,
                                    const InstallLog& log, const ToolOutput& output,
                                    PackageStep& step, std::filesystem::path* copy_folder,
                                    const deployers::ToolOptions& tools) {
  try {
    std::vector<std::wstring> full = RpmRootArguments(tools.package_root);
    std::vector<std::wstring> given = arguments;
    std::optional<RunAccount> account;
    if (per_user) {
      account = ActingAccount(tools.home_folder);
      const std::optional<std::string> home_folder = DatabaseFolder(*account);
      if (!home_folder) return std::nullopt;
      const std::string& folder = *home_folder;
      std::string reason;
      const std::optional<bool> existed = MakeDatabaseFolder(*account, tools.package_root, reason);
      if (!existed) {
        LogFormatted(GenericLogLevel::kError, kRpmExecScope,
                     L"The rpm database folder %1% is refused: %2%", folder, reason);
        return std::nullopt;
      }
      if (!PrepareLocalRun(folder, *existed, *account, environment, log, tools)) {
        Log(GenericLogLevel::kError, L"Unable prepare per local run", kRpmExecScope);
        return std::nullopt;
      }
      full.insert(full.end(), {L"--dbpath", PathBytesToWide(folder)});
      if (account->AsOther() && copy_folder != nullptr) ReadablePackage(given, *copy_folder);
    }
    full.insert(full.end(), given.begin(), given.end());
    full.push_back(L"--verbose");
    deployers::LogToolStart(L"rpm", full, environment, kRpmExecScope);
    return StartTool(L"rpm", std::move(full), environment, account ? &*account : nullptr,
                     tools.tool_folders, output, step, PackageStep::Tool::kInstalls);
  } catch (...) {
    LogFormatted(GenericLogLevel::kError, kRpmExecScope, L"RpmExec::Run error %1%",
                 deployers::detail::DescribeCurrentException().message);
    return std::nullopt;
  }
}

namespace deployers {

std::optional<bool> detail::MakeRpmDatabaseFolder(std::uint32_t uid, std::uint32_t gid,
                                                  const std::string& home, const std::string& root,
                                                  std::string& reason) {
  RunAccount account;
  account.uid = uid;
  account.gid = gid;
  account.home = home;
  return MakeDatabaseFolder(account, root, reason);
}

DeployResult RpmDeployer::Install(const InstallParams& params) {
  RpmInstall run(package_path_, params.install_dir, params.log_file,
                 params.local_run && params.local_run_allowed, parameters_, params.progress,
                 tools_);
  const bool installed = run.Run();
  return detail::InstallOutcome(installed, package_path_, params.install_dir, kRpmInstallScope,
                                run.RunFailure());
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
                              {L"-c", kUnpackScript, L"--", PathBytesToWide(package.string()),
                               PathBytesToWide(target_folder)});
  // A group of its own: past the bound the converter and tar go with the shell, never to
  // extract on after the call has failed.
  options.SetEnvironment(std::move(environment))
      .SetFlags(ProcessStartOptions::kPipeStreams)
      .SetNewProcessGroup(true);
  Process child = Process::Start(options);
  const ChildOutput output = ReadChildOutput(
      child,
      {.bound = kUnpackOutputBound, .limit = kUnpackLimit, .keep_out = true, .keep_err = true});
  child.Wait(kInfiniteWait);
  if (output.end != ChildOutputEnd::Ended) {
    LogFormatted(GenericLogLevel::kError, kExtractScope, L"Failed to unpack %1%: %2%",
                 package.string(), output.reason);
    return DeployResult::Failure(2);
  }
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
