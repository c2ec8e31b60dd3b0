// The platform's folders on Linux: the desktop user's home from desktop_user.h, the named folders
// from xdg-user-dir run over that home, the executable from /proc/self/exe.
#include "appcore/deploy/platform_dirs.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "appcore/framework/generic_log.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::Log;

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

std::optional<std::string> PlatformDirsLinux::GetUserHomeFolder() const { return std::nullopt; }

std::optional<std::string> PlatformDirsLinux::GetDataRootFolder() const { return std::nullopt; }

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
  if (!target) Log(GenericLogLevel::kError, L"Unable to get realpath for executable", kExecutableScope);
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

std::optional<std::string> PlatformDirsLinux::GetFolderByCatalog(const std::string&) const {
  return std::nullopt;
}

std::unique_ptr<IPlatformDirs> CreatePlatformDirs() {
  return std::make_unique<PlatformDirsLinux>();
}

}  // namespace quor::appcore
