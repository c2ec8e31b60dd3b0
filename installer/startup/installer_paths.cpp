// The installer's directories: home, work and log bases, one application's folder under a base,
// and the installed application's fixed names.
#include "installer/startup/installer_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "core/runtime/process_info.h"
#include "core/text/encoding.h"

namespace quor::shared::setup::web {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

// The last component of a path as text, for comparing with names from the configuration. Names
// that are not UTF-8 become U+FFFD and so match no configured name.
std::wstring LastComponent(const boost::filesystem::path& path) {
  return quor::FromUtf8(path.filename().string());
}

constexpr char kHomeScope[] = "Helper::HomePath";

std::error_code LastError() { return std::error_code(errno, std::system_category()); }

// The path itself must be a real directory: a symbolic link is not followed, since the caller
// makes files in it.
bool IsOwnDirectory(const std::string& path, std::error_code& error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    error = LastError();
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  error = std::error_code(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR, std::system_category());
  return false;
}

// mkdir with mode 0700; an existing entry is left for the caller to judge.
bool MakeLevel(const std::string& level, std::error_code& error) {
  if (::mkdir(level.c_str(), 0700) == 0 || errno == EEXIST) return true;
  error = LastError();
  return false;
}

}  // namespace

namespace Helper {

std::string ToNarrowPath(const std::wstring& text) {
  // Strict: a character UTF-8 cannot carry never reaches the file system as '?'.
  for (const wchar_t c : text) {
    const bool escapedByte = c >= 0xDC80 && c <= 0xDCFF;
    if (!escapedByte && ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) {
      EncodeToString<Encoding::Utf8>(std::wstring(1, c), ExceptionThrowPolicy{});
    }
  }
  return WideToPathBytes(text);
}

std::wstring FromNarrowPath(const std::string& path) { return PathBytesToWide(path); }

std::wstring DisplayPath(const std::string& path) { return PathForDisplay(PathBytesToWide(path)); }

std::string HomePath() {
  const char* home = std::getenv("HOME");
  // The folder HOME names is used as it is, byte for byte, when it is there; it is never made.
  if (home && *home) {
    struct stat st {};
    if (::stat(home, &st) == 0 && S_ISDIR(st.st_mode)) return home;
    LogFormatted(GenericLogLevel::kError, kHomeScope,
                 L"The folder that HOME names is not there: %1%", DisplayPath(home));
  } else {
    Log(GenericLogLevel::kError,
        home ? L"Environment variable HOME is empty" : L"Environment variable HOME is not set",
        kHomeScope);
  }
  std::string account = GetAccountHomeFolder();
  struct stat st {};
  if (account.empty() || ::stat(account.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      ::access(account.c_str(), W_OK) != 0) {
    Log(GenericLogLevel::kError, L"The user's account names no home folder it can write to",
        kHomeScope);
    return {};
  }
  LogFormatted(GenericLogLevel::kInfo, kHomeScope, L"Home folder of the user's account: %1%",
               DisplayPath(account));
  return account;
}

std::string LogBaseDirectory(const std::optional<std::wstring>& logPath) {
  if (!logPath || logPath->empty()) return HomePath();
  // A relative log_path means the working directory's folder: the log files would otherwise be
  // written beside the executable while the folders are made here.
  const boost::filesystem::path base(ToNarrowPath(*logPath));
  if (base.empty() || base.is_absolute()) return base.string();
  return boost::filesystem::absolute(base).string();
}

std::string WorkDirectory(const std::optional<std::wstring>& logPath) {
  const std::string base = LogBaseDirectory(logPath);
  // Without a base there is no work directory: never ".tmp" in whatever the working folder is.
  if (base.empty()) return base;
  return (boost::filesystem::path(base) / ".tmp").string();
}

bool IsPrivateFolder(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool EnsureDirectory(const std::string& path, std::error_code& error, const CommitPoint& commit) {
  if (commit.Refused()) {
    error = std::error_code(ECANCELED, std::system_category());
    return false;
  }
  return EnsureOwnDirectory(path, error);
}

bool EnsureOwnDirectory(const std::string& path, std::error_code& error) {
  error.clear();
  if (path.empty()) {
    error = std::error_code(ENOENT, std::system_category());
    return false;
  }
  // Without trailing slashes, so that a link at the end is seen as a link.
  const std::size_t last = path.find_last_not_of('/');
  const std::string target = last == std::string::npos ? "/" : path.substr(0, last + 1);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return IsOwnDirectory(target, error);
  // Every level from the top down; levels that exist (also through a link, as system folders
  // may be) are kept as they are.
  for (std::size_t slash = target.find('/', 1); slash != std::string::npos;
       slash = target.find('/', slash + 1)) {
    if (target[slash - 1] == '/') continue;
    if (!MakeLevel(target.substr(0, slash), error)) return false;
  }
  if (!MakeLevel(target, error)) return false;
  return IsOwnDirectory(target, error);
}

std::optional<std::string> AppDirectory(const AppSettings& settings, const std::string& base,
                                        bool logFlavour) {
  if (base.empty()) return std::nullopt;
  const boost::filesystem::path basePath(base);
  const std::wstring& manufacturer = settings.Manufacturer;
  const std::wstring& product = settings.ProductName;
  // The log folder of the manufacturer is hidden; the tests below compare with the plain name.
  const std::string folder = ToNarrowPath(logFlavour ? L"." + manufacturer : manufacturer);
  const std::string productFolder = ToNarrowPath(product);

  const bool parentIsManufacturer = LastComponent(basePath.parent_path()) == manufacturer;
  const bool baseIsProduct = LastComponent(basePath) == product;
  const bool baseIsManufacturer = LastComponent(basePath) == manufacturer;
  const bool programFiles = quor::FromUtf8(base).find(L"Program Files") != std::wstring::npos;

  if (programFiles && parentIsManufacturer && baseIsProduct) return base;
  if (baseIsManufacturer) return (basePath / productFolder).string();
  if (!parentIsManufacturer && !baseIsProduct) return (basePath / folder / productFolder).string();
  if (baseIsProduct && !parentIsManufacturer) {
    return (basePath.parent_path() / folder / productFolder).string();
  }
  if (parentIsManufacturer && !baseIsProduct) {
    return (basePath.parent_path() / productFolder).string();
  }
  return base;
}

std::optional<std::string> AppLogDirectory(const AppSettings& settings, const std::string& base) {
  return AppDirectory(settings, base, true);
}

std::optional<std::string> AppTmpDirectory(const AppSettings& settings, const std::string& base) {
  return AppDirectory(settings, base, false);
}

}  // namespace Helper

std::string ProductWord() { return "Kavro"; }
std::string InstallerVersion() { return "26.5100.73"; }

std::string ProductWordLower() { return "kavro"; }

std::wstring InstalledAppName() { return quor::FromUtf8(ProductWord()); }

// The installed application's data folder carries the product word alone: this build has no
// edition name to put after it, so no separating blank is kept either.
std::wstring InstalledAppFolderName(bool /*productOnly*/) { return quor::FromUtf8(ProductWord()); }

namespace {

struct UsrShareSeam {
  std::mutex mutex;
  std::wstring prefix;  // empty: the system's
};

UsrShareSeam& UsrShare() {
  static UsrShareSeam seam;
  return seam;
}

}  // namespace

std::wstring UsrSharePrefix() {
  UsrShareSeam& seam = UsrShare();
  const std::lock_guard<std::mutex> lock(seam.mutex);
  return seam.prefix.empty() ? L"/usr/share/" : seam.prefix;
}

void SetUsrSharePrefixForTesting(std::wstring prefix) {
  UsrShareSeam& seam = UsrShare();
  const std::lock_guard<std::mutex> lock(seam.mutex);
  seam.prefix = std::move(prefix);
}

std::wstring InstalledAppDataDirectory() {
  return UsrSharePrefix() + InstalledAppName() + L"/" + InstalledAppFolderName(false);
}

}  // namespace quor::shared::setup::web
