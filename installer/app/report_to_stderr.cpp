// Lines for the user on standard error.
#include "installer/app/report_to_stderr.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/config/mask_secrets.h"
#include "core/log/log_file.h"
#include "core/log/log_pipeline.h"
#include "core/text/encoding.h"
#include "installer/stages/error_info.h"

namespace web {

namespace {

using quor::shared::setup::web::ErrorInfo;
using quor::shared::setup::web::ErrorTypes;

constexpr wchar_t kPrefix[] = L"web-installer: ";
constexpr wchar_t kUnnamedFailure[] = L"the run failed";

struct Failure {
  std::mutex mutex;
  std::optional<std::pair<std::wstring, std::uint32_t>> noted;
};

Failure& TheFailure() {
  static auto* failure = new Failure;  // read at the very end of the run: never destroyed
  return *failure;
}

// What the error page's type means, in a few words.
std::wstring Summary(ErrorTypes type) {
  switch (type) {
    case ErrorTypes::InstallError:
      return L"the installation failed";
    case ErrorTypes::PathTooLong:
      return L"the install path is too long";
    case ErrorTypes::PathForbiddenCharacters:
      return L"the install path holds characters that are not allowed";
    case ErrorTypes::DriveUnavailable:
      return L"the install location cannot be used";
    case ErrorTypes::NotEnoughSpace:
      return L"there is not enough free space to install";
    case ErrorTypes::NotEnoughSpaceForDownload:
      return L"there is not enough free space to download";
    case ErrorTypes::RemoveError:
      return L"the removal failed";
    case ErrorTypes::OsNotSupported:
      return L"this system is not supported";
    case ErrorTypes::RemoveNoInstallInfo:
      return L"there is nothing installed to remove";
    case ErrorTypes::ActualVersionInstalled:
      return L"the current version is installed already";
    case ErrorTypes::GetVersionFailed:
      return L"the versions could not be had from the update server";
    case ErrorTypes::SetupFailed:
      return L"the setup failed";
    case ErrorTypes::NoRights:
      return L"administrator rights were not granted";
    case ErrorTypes::UpdateLocked:
      return L"another installation of the application is running";
    case ErrorTypes::StageException:
      return L"an installation step failed unexpectedly";
    case ErrorTypes::NoPackage:
      return L"there is no package for this system";
    case ErrorTypes::NoShareAccess:
      return L"the shared folder cannot be reached";
    case ErrorTypes::InstallLogError:
    case ErrorTypes::PackageToolLogError:
    case ErrorTypes::PackageToolLogError2:
      return L"the package reported an error";
    default:
      return L"the installation failed";
  }
}

// The file the events sink of the current pipeline writes; else the log folder.
std::string EventsLogPath() {
  quor::log::FlushLogPipeline();
  const std::string name = quor::ToUtf8(quor::log::GetEventsLogName());
  if (const std::shared_ptr<quor::log::Pipeline> pipeline =
          quor::log::GetLogPipelineHolder().Current()) {
    for (std::size_t i = 0; i < pipeline->Size(); ++i) {
      const auto* file = dynamic_cast<const quor::log::FileSink*>(&pipeline->At(i));
      if (file == nullptr || !file->Series()) continue;
      std::lock_guard lock(file->Series()->Mutex());
      const std::string& path = file->Series()->CurrentPath();
      const std::size_t slash = path.rfind('/');
      if (path.find(name, slash == std::string::npos ? 0 : slash) != std::string::npos) {
        return path;
      }
    }
  }
  return quor::ToUtf8(quor::log::GetLogDirectory());
}

}  // namespace

void ReportToStderr(quor::StringView line) noexcept {
  try {
    const std::string bytes = quor::ToUtf8(line) + "\n";
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(STDERR_FILENO, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
  } catch (...) {
  }
}

void NoteRunFailure(std::wstring what, std::uint32_t error_type) noexcept {
  try {
    Failure& failure = TheFailure();
    std::lock_guard lock(failure.mutex);
    failure.noted.emplace(std::move(what), error_type);
  } catch (...) {
  }
}

void NoteRunFailure(const ErrorInfo& error) noexcept {
  try {
    std::wstring what = Summary(error.type);
    if (!error.text.empty()) what += L": " + quor::FromUtf8(error.text);
    NoteRunFailure(std::move(what), static_cast<std::uint32_t>(error.type));
  } catch (...) {
  }
}

std::wstring RunFailureLine(const std::wstring& what, std::uint32_t error_type,
                            const std::string& log) {
  // The text may come from a server or an option: no secret, and no second line.
  std::wstring shown = quor::MaskSecretText({}, what);
  std::replace_if(
      shown.begin(), shown.end(), [](wchar_t c) { return c == L'\n' || c == L'\r'; }, L' ');
  return kPrefix + shown + L" (error type " + std::to_wstring(error_type) + L"); log: " +
         quor::FromUtf8(log);
}

void ReportRunEnd(int exit_code) noexcept {
  if (exit_code != 1 && exit_code != 2) return;
  try {
    std::pair<std::wstring, std::uint32_t> failure{kUnnamedFailure, kGeneralErrorType};
    {
      Failure& noted = TheFailure();
      std::lock_guard lock(noted.mutex);
      if (noted.noted) failure = *noted.noted;
    }
    ReportToStderr(RunFailureLine(failure.first, failure.second, EventsLogPath()));
  } catch (...) {
  }
}

}  // namespace web
