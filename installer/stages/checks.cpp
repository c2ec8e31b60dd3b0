// The size, space and path checks.
#include "installer/stages/checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "core/runtime/checked_file.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "installer/stages/log_text.h"
#include "installer/stages/pipeline_context.h"

namespace quor::shared::setup::web {

namespace {

namespace fs = std::filesystem;
namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;
using logging::LogFormatted;

// The disk that the error page names: always the root, whatever the location.
constexpr char kDiskName[] = "/";
// The install path's limits, as the error page states them.
constexpr std::size_t kPathLengthLimit = 200;
constexpr char kForbiddenPathCharacters[] = ";*?\"<>|";

std::wstring Decimal(std::uint64_t value) { return std::to_wstring(value); }

bool IsExists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  const bool exists =
      status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
  if (!exists && error) {
    LogFormatted(GenericLogLevel::kError, "(anonymous namespace)::IsExists", L"Is exists error %1%",
                 DecodeLossy(error.message()));
  }
  return exists;
}

bool IsDir(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) {
    LogFormatted(GenericLogLevel::kError, "(anonymous namespace)::IsDir", L"Is dir error %1%",
                 DecodeLossy(error.message()));
  }
  return status.type() == fs::file_type::directory;
}

// The path itself when it is an existing folder, else its nearest existing parent folder; nothing
// when none is found on the way up (a relative path is taken from the current folder).
std::optional<fs::path> NearestFolder(fs::path path) {
  while (!path.empty()) {
    if (IsExists(path) && IsDir(path)) return path;
    fs::path parent = path.parent_path();
    // The root is its own parent.
    if (parent == path) break;
    path = std::move(parent);
  }
  return std::nullopt;
}

// Why an install path that is there is no folder, or nothing: a path that names nothing yet is
// made by the package. Looked at by status only: nothing is opened, so a FIFO cannot hold it.
std::optional<std::string> NotAFolder(const std::string& location) {
  struct stat entry {};
  if (location.empty() || ::lstat(location.c_str(), &entry) != 0) return std::nullopt;
  struct stat target {};
  if (::stat(location.c_str(), &target) != 0) {
    if (S_ISLNK(entry.st_mode) && errno == ENOENT) {
      return ToUtf8(FailureText(L"a symbolic link to nothing"));
    }
    return ToUtf8(FailureText(L"not usable: %1%", ErrorReasonText(errno)));
  }
  if (S_ISDIR(target.st_mode)) return std::nullopt;
  return ToUtf8(
      FailureText(L"not a folder (%1%)", FailureText(StringView(FileKindName(target.st_mode)))));
}

// For a path that names nothing yet: its nearest existing ancestor and why that is no folder, or
// nothing. The package would make the path below it, and cannot below a file.
std::optional<std::pair<std::string, std::string>> AncestorNotAFolder(const std::string& location) {
  struct stat entry {};
  if (location.empty() || ::lstat(location.c_str(), &entry) == 0) return std::nullopt;
  for (fs::path path(location), parent = path.parent_path(); !parent.empty() && parent != path;
       path = parent, parent = path.parent_path()) {
    // Nothing there (or a file on the way, which is met further up): the next one up.
    if (::lstat(parent.c_str(), &entry) != 0) continue;
    if (std::optional<std::string> kind = NotAFolder(parent.string())) {
      return std::pair(parent.string(), std::move(*kind));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void Fail(ErrorInfo& error, ErrorTypes type, std::vector<std::string> arguments) {
  error = ErrorInfo{type, {}, {}, std::move(arguments)};
}

}  // namespace

namespace Check {

bool DownloadSize(PipelineContext& context, const std::wstring& base,
                  const std::vector<std::wstring>& paths, DownloadList& list) {
  std::uint64_t total = 0;
  bool complete = true;
  for (const std::wstring& path : paths) {
    const std::optional<std::int64_t> length = context.DownloadManager.ContentLength(base, path);
    if (!length) {
      complete = false;
      break;
    }
    // A file without an announced length counts nothing into the total.
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(*length, 0));
    list.emplace_back(path, size);
    total += size;
  }
  logging::Log(GenericLogLevel::kDebug, L"Total Content length: " + Decimal(total),
               "Check::DownloadSize");
  return complete;
}

std::uint64_t SpaceRequirement(const std::vector<AppSettings>& apps,
                               const std::wstring& installType) {
  // 64 bits: a few packages of up to 2 GiB each may well need more than 4 GiB together.
  std::int64_t total = 0;
  for (const AppSettings& app : apps) {
    for (const InstallPackage& package : app.SetupSettings.InstallTypes.Types) {
      if (package.Type == installType) total += package.Size;
    }
  }
  return total > 0 ? static_cast<std::uint64_t>(total) : 0;
}

bool DiskSpace(const std::vector<AppSettings>& apps, const std::wstring& installType,
               const fs::path& path, std::uint64_t& missing, bool forInstall) {
  constexpr char kScope[] = "Check::DiskSpace";
  if (!fs::exists(path)) {
    logging::Log(GenericLogLevel::kDebug, L"InstallLocation: not found", kScope);
    return false;
  }
  // What this user may fill: blocks kept for the superuser are free but not for the install.
  const std::uint64_t available = fs::space(path).available;
  logging::Log(GenericLogLevel::kDebug, L"Free space: " + Decimal(available) + L" bytes", kScope);
  std::uint64_t requirement = SpaceRequirement(apps, installType);
  if (!forInstall) requirement /= 2;
  LogFormatted(GenericLogLevel::kDebug, kScope, L"Required: %1% bytes (%2%)", Decimal(requirement),
               forInstall ? L"install" : L"download");
  if (available < requirement) missing = requirement - available;
  if (missing != 0) {
    logging::Log(GenericLogLevel::kDebug, L"Missing: " + Decimal(missing) + L" bytes", kScope);
    return false;
  }
  return true;
}

bool Path(const std::string& location, const std::wstring& installType, ErrorInfo& error,
          const std::string& downloadFolder, const ParseConfig& config) {
  const std::wstring shown = DecodeLossy(location);
  if (shown.size() > kPathLengthLimit) {
    Fail(error, ErrorTypes::PathTooLong, {});
    // The path's start follows the colon as it is, never read as a reason.
    error.text =
        ToUtf8(FailureText(L"the install path is longer than %1% characters", kPathLengthLimit)) +
        ": " + ToUtf8(shown.substr(0, 40)) + "...";
    return false;
  }
  if (location.find_first_of(kForbiddenPathCharacters) != std::string::npos) {
    Fail(error, ErrorTypes::PathForbiddenCharacters, {});
    error.text = ToUtf8(FailureText(L"the install path %1% holds one of %2%", shown,
                                    FromUtf8(kForbiddenPathCharacters)));
    return false;
  }
  // A file, a FIFO, a device or a dangling link at the path, or as the nearest existing folder
  // above it, is refused before anything is fetched: the package would be handed
  // "<file>/<product>" to install into.
  if (const std::optional<std::string> kind = NotAFolder(location)) {
    Fail(error, ErrorTypes::DriveUnavailable, {});
    error.text = ToUtf8(FailureText(L"the install path %1% is %2%", shown, FromUtf8(*kind)));
    return false;
  }
  if (const auto ancestor = AncestorNotAFolder(location)) {
    Fail(error, ErrorTypes::DriveUnavailable, {});
    error.text = ToUtf8(FailureText(L"the install path %1% lies below %2%, which is %3%", shown,
                                    DecodeLossy(ancestor->first), FromUtf8(ancestor->second)));
    return false;
  }
  const std::optional<fs::path> installFolder = NearestFolder(location);
  if (!installFolder) {
    Fail(error, ErrorTypes::DriveUnavailable, {});
    error.text = ToUtf8(
        location.empty() ? FailureText(L"the install path is empty")
                         : FailureText(L"the install path %1% leads to no existing folder", shown));
    return false;
  }
  std::uint64_t missing = 0;
  if (!DiskSpace(config.Apps, installType, *installFolder, missing, true)) {
    Fail(error, ErrorTypes::NotEnoughSpace, {kDiskName, MissingMegabytes(missing)});
    error.text = "not enough free space to install in " +
                 ToUtf8(DecodeLossy(installFolder->string())) + ": " + MissingMegabytes(missing) +
                 " MB missing";
    return false;
  }
  // A download folder without any existing folder above it is checked as it is: it does not
  // exist, so the check fails with nothing missing.
  const fs::path downloadTarget = NearestFolder(downloadFolder).value_or(fs::path(downloadFolder));
  if (!DiskSpace(config.Apps, installType, downloadTarget, missing, false)) {
    Fail(error, ErrorTypes::NotEnoughSpaceForDownload, {kDiskName, MissingMegabytes(missing)});
    error.text = "not enough free space to download into " +
                 ToUtf8(DecodeLossy(downloadTarget.string())) + ": " + MissingMegabytes(missing) +
                 " MB missing";
    return false;
  }
  return true;
}

std::string MissingMegabytes(std::uint64_t bytes) {
  const float megabytes = static_cast<float>(bytes) * 0x1p-20f;
  char text[64];
  const std::to_chars_result end =
      std::to_chars(std::begin(text), std::end(text), megabytes, std::chars_format::fixed, 0);
  return std::string(text, end.ptr);
}

}  // namespace Check

}  // namespace quor::shared::setup::web
