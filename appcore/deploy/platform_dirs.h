// The few well-known places the installer needs: the desktop user's home and named folders (as
// xdg-user-dir reads them from the user's own settings) and the running executable. After the
// pkexec re-launch the process is root, so "the user" is the desktop user (desktop_user.h), not
// the process's account. Every query asks again; an empty answer means the place is unknown.
//   std::unique_ptr<IPlatformDirs> dirs = CreatePlatformDirs();
//   std::optional<std::string> downloads = dirs->GetDownloadsFolder();  // "/home/ann/Downloads"
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quor::appcore {

class IPlatformDirs {
 public:
  virtual ~IPlatformDirs() = default;

  virtual std::optional<std::string> GetDesktopFolder() const = 0;
  virtual std::optional<std::string> GetDocumentsFolder() const = 0;
  virtual std::optional<std::string> GetDownloadsFolder() const = 0;
  virtual std::optional<std::string> GetUserHomeFolder() const = 0;
  virtual std::optional<std::string> GetPicturesFolder() const = 0;
  virtual std::optional<std::string> GetVideosFolder() const = 0;
  // "/usr/share" as root; otherwise the home folder, or "/usr/share" without one.
  virtual std::optional<std::string> GetDataRootFolder() const = 0;
  // Places other systems have and Linux does not: always empty here.
  virtual std::optional<std::string> GetCommonDataFolder() const = 0;
  virtual std::optional<std::string> GetProgramsFolder() const = 0;
  virtual std::optional<std::string> GetLocalDataFolder() const = 0;
  // The same as GetUserHomeFolder.
  virtual std::optional<std::string> GetUserProfileFolder() const = 0;
  // The running executable. With use_appimage and a non-empty APPIMAGE, that value: inside an
  // AppImage /proc/self/exe names the mounted copy, which is gone once the image ends.
  virtual std::optional<std::string> GetCurrentExecutable(bool use_appimage) const = 0;
  // The folder that holds GetCurrentExecutable(true): "/opt/app/bin/setup" -> "/opt/app/bin".
  virtual std::optional<std::string> GetInstalledAppPath() const = 0;
  // GetCurrentExecutable(true).
  virtual std::optional<std::string> GetExecutablePath() const = 0;
};

class PlatformDirsLinux final : public IPlatformDirs {
 public:
  std::optional<std::string> GetDesktopFolder() const override;
  std::optional<std::string> GetDocumentsFolder() const override;
  std::optional<std::string> GetDownloadsFolder() const override;
  std::optional<std::string> GetUserHomeFolder() const override;
  std::optional<std::string> GetPicturesFolder() const override;
  std::optional<std::string> GetVideosFolder() const override;
  std::optional<std::string> GetDataRootFolder() const override;
  std::optional<std::string> GetCommonDataFolder() const override;
  std::optional<std::string> GetProgramsFolder() const override;
  std::optional<std::string> GetLocalDataFolder() const override;
  std::optional<std::string> GetUserProfileFolder() const override;
  std::optional<std::string> GetCurrentExecutable(bool use_appimage) const override;
  std::optional<std::string> GetInstalledAppPath() const override;
  std::optional<std::string> GetExecutablePath() const override;

  // The folder xdg-user-dir names for a catalog name ("DESKTOP", "DOCUMENTS", "DOWNLOAD",
  // "PICTURES", "VIDEOS") in the desktop user's settings.
  std::optional<std::string> GetFolderByCatalog(const std::string& catalog) const;
};

std::unique_ptr<IPlatformDirs> CreatePlatformDirs();

}  // namespace quor::appcore
