// The platform's folders on Linux: the desktop user's home from desktop_user.h, the named folders
// from xdg-user-dir run over that home, the executable from /proc/self/exe.
#include "appcore/deploy/platform_dirs.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "appcore/deploy/desktop_user.h"
#include "appcore/deploy/detail/deploy_steps.h"
#include "appcore/deploy/root_check.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/child_output.h"
#include "core/runtime/child_process.h"
#include "core/text/encoding.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::Log;
using generic::logging::LogFormatted;

constexpr char kHomeScope[] = "PlatformDirsLinux::GetUserHomeFolder";
constexpr char kCatalogScope[] = "PlatformDirsLinux::GetFolderByCatalog";
// xdg-user-dir reads one settings file; one still running then is ended with what it started.
constexpr std::chrono::seconds kXdgUserDirLimit{10};
constexpr char kDataRoot[] = "/usr/share";

constexpr char kExecutableScope[] = "PlatformDirsLinux::GetCurrentExecutable";
constexpr char kInstalledAppScope[] = "PlatformDirsLinux::GetInstalledAppPath";

// The whole target of the link: a buffer that the target fills is grown and the link read again.
std::optional<std::string> ReadLinkWhole(const char* link) {
  std::vector<char> buffer(1024);
  for (;;) {
    const ssize_t length = ::readlink(link, buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The text up to the last separator without trailing separators; a root stays a root.
std::string ParentPath(const std::string& path) {
  const std::size_t last = path.find_last_of('/');
  if (last == std::string::npos) return {};
  const std::size_t end = path.find_last_not_of('/', last);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

// The desktop user's home (the user found is kept in `user`), or, for a process that is not
// root, HOME's value.
std::optional<std::string> FindHome(std::optional<UserInfo>& user) {
  user = DesktopUser();
  if (user && !user->home.empty()) return user->home;
  if (user) Log(GenericLogLevel::kWarning, L"User home path is empty", kHomeScope);
  if (IsRoot()) {
    // Root's HOME is whatever the caller left there, not a home of the desktop user.
    Log(GenericLogLevel::kError, L"Unable to get current user info, HOME is not used as root",
        kHomeScope);
    return std::nullopt;
  }
  Log(GenericLogLevel::kWarning, L"Unable to get current user info, try env var HOME", kHomeScope);
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    Log(GenericLogLevel::kError, L"Unable to get env HOME value", kHomeScope);
    return std::nullopt;
  }
  return std::string(home);
}

}  // namespace

std::optional<std::string> PlatformDirsLinux::GetDesktopFolder() const {
  return GetFolderByCatalog("DESKTOP");
}

std::optional<std::string> PlatformDirsLinux::GetDocumentsFolder() const {
  return GetFolderByCatalog("DOCUMENTS");
}

std::optional<std::string> PlatformDirsLinux::GetDownloadsFolder() const {
  return GetFolderByCatalog("DOWNLOAD");
}

std::optional<std::string> PlatformDirsLinux::GetPicturesFolder() const {
  return GetFolderByCatalog("PICTURES");
}

std::optional<std::string> PlatformDirsLinux::GetVideosFolder() const {
  return GetFolderByCatalog("VIDEOS");
}

std::optional<std::string> PlatformDirsLinux::GetUserHomeFolder() const {
  std::optional<UserInfo> user;
  return FindHome(user);
}

std::optional<std::string> PlatformDirsLinux::GetDataRootFolder() const {
  if (IsRoot()) return std::string(kDataRoot);
  std::optional<std::string> home = GetUserHomeFolder();
  return home ? home : std::string(kDataRoot);
}

std::optional<std::string> PlatformDirsLinux::GetCommonDataFolder() const { return std::nullopt; }

std::optional<std::string> PlatformDirsLinux::GetProgramsFolder() const { return std::nullopt; }

std::optional<std::string> PlatformDirsLinux::GetLocalDataFolder() const { return std::nullopt; }

std::optional<std::string> PlatformDirsLinux::GetUserProfileFolder() const {
  return GetUserHomeFolder();
}

std::optional<std::string> PlatformDirsLinux::GetCurrentExecutable(bool use_appimage) const {
  if (use_appimage) {
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage != nullptr && *appimage != '\0') return std::string(appimage);
  }
  std::optional<std::string> target = ReadLinkWhole("/proc/self/exe");
  if (!target)
    Log(GenericLogLevel::kError, L"Unable to get realpath for executable", kExecutableScope);
  return target;
}

std::optional<std::string> PlatformDirsLinux::GetInstalledAppPath() const {
  const std::optional<std::string> executable = GetCurrentExecutable(true);
  if (!executable) {
    Log(GenericLogLevel::kError, L"Failed to get executable path", kInstalledAppScope);
    return std::nullopt;
  }
  return ParentPath(*executable);
}

std::optional<std::string> PlatformDirsLinux::GetExecutablePath() const {
  return GetCurrentExecutable(true);
}

std::optional<std::string> PlatformDirsLinux::GetFolderByCatalog(const std::string& catalog) const {
  std::optional<UserInfo> user;
  const std::optional<std::string> home = FindHome(user);
  if (!home) return std::nullopt;
  const std::string config = *home + (home->empty() || home->back() == '/' ? "" : "/") + ".config";
  LogFormatted(GenericLogLevel::kDebug, kCatalogScope, L"config dir %1%", config);

  // The two folders reach xdg-user-dir only: the process's own environment stays as it was.
  std::vector<std::wstring> environment = {L"HOME=" + PathBytesToWide(*home),
                                           L"XDG_CONFIG_HOME=" + PathBytesToWide(config)};
  std::wstring program = L"xdg-user-dir";
  std::vector<std::wstring> arguments = {
      DecodeToString<Encoding::Utf8>(catalog, detail::BaseReplacePolicy<wchar_t>(L'?'))};
  if (IsRoot()) {
    // xdg-user-dir runs the user's settings file as shell code: never as root. (A root process
    // has a home only through a desktop user.)
    if (!user) return std::nullopt;
    arguments.insert(arguments.begin(), {L"-u", FromUtf8(user->name), L"--", program});
    program = L"runuser";
  }
  Process child = Process::Start(ProcessStartOptions(std::move(program), std::move(arguments))
                                     .SetEnvironment(std::move(environment))
                                     .SetNewProcessGroup(true));
  // Read to the end before waiting, so no output can fill the pipe and stall the child. The
  // answer is a path and a line end: one that goes on past that is killed with what it started.
  const ChildOutput read =
      ReadChildOutput(child, {.bound = PATH_MAX + 1, .limit = kXdgUserDirLimit});
  child.Wait(kInfiniteWait);
  if (read.end != ChildOutputEnd::Ended) {
    LogFormatted(GenericLogLevel::kWarning, kCatalogScope, L"\"xdg-user-dir %1%\" is not used: %2%",
                 catalog, read.reason);
    return std::nullopt;
  }
  std::string output = read.out;
  if (child.WasSignalled() || child.ExitCode() != 0) {
    LogFormatted(GenericLogLevel::kError, kCatalogScope, L"Unable to run %1%",
                 std::string("xdg-user-dir"));
    return std::nullopt;
  }
  output.erase(std::remove(output.begin(), output.end(), '\n'), output.end());
  return output;
}

std::unique_ptr<IPlatformDirs> CreatePlatformDirs() {
  return std::make_unique<PlatformDirsLinux>();
}

}  // namespace quor::appcore
