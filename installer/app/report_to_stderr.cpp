// Lines for the user on standard error.
#include "installer/app/report_to_stderr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/config/mask_secrets.h"
#include "core/log/log_file.h"
#include "core/log/log_pipeline.h"
#include "core/text/encoding.h"
#include "installer/stages/error_info.h"
#include "installer/startup/installer_paths.h"

namespace web {

namespace {

using quor::shared::setup::web::ErrorInfo;
using quor::shared::setup::web::ErrorTypes;

constexpr wchar_t kPrefix[] = L"web-installer: ";
constexpr wchar_t kUnnamedFailure[] = L"the run failed";
// The most of an events log's end that is searched for its last ERROR record.
constexpr std::size_t kLogTailLimit = 1 << 20;
constexpr char kErrorMark[] = "ERROR <";
constexpr char kErrorTypeRecord[] = "Error type: ";

struct Failure {
  std::mutex mutex;
  std::optional<std::pair<std::wstring, std::uint32_t>> noted;
  std::optional<std::wstring> ending;
  bool succeeded = false;
  std::string startupLog;
};

Failure& TheFailure() {
  static auto* failure = new Failure;  // read at the very end of the run: never destroyed
  return *failure;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last `kLogTailLimit` bytes of the file; empty when it cannot be read.
std::string FileTail(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  const std::streamoff from = std::max<std::streamoff>(0, size - kLogTailLimit);
  in.seekg(from);
  std::string text(static_cast<std::size_t>(size - from), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  return text;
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

// The file the events sink of the current pipeline writes; empty when there is none.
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
  return {};
}

// The log the line names: one that exists.
std::wstring ShownLog(const std::string& startupLog) {
  std::string path = EventsLogPath();
  if (!IsFile(path)) path = startupLog;
  if (!IsFile(path)) return kNoLog;
  return quor::shared::setup::web::Helper::DisplayPath(path);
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
    std::wstring what;
    if (!error.text.empty()) {
      what = quor::FromUtf8(error.text);
    } else {
      const std::string log = EventsLogPath();
      if (IsFile(log)) what = LastErrorCause(FileTail(log));
    }
    if (what.empty()) what = Summary(error.type);
    NoteRunFailure(std::move(what), static_cast<std::uint32_t>(error.type));
  } catch (...) {
  }
}

void NoteRunSucceeded() noexcept {
  Failure& failure = TheFailure();
  std::lock_guard lock(failure.mutex);
  failure.succeeded = true;
}

void NoteUserEnding(std::wstring words) noexcept {
  try {
    Failure& failure = TheFailure();
    std::lock_guard lock(failure.mutex);
    failure.ending = std::move(words);
  } catch (...) {
  }
}

void NoteStartupLog() noexcept {
  try {
    std::string path = EventsLogPath();
    Failure& failure = TheFailure();
    std::lock_guard lock(failure.mutex);
    failure.startupLog = std::move(path);
  } catch (...) {
  }
}

std::wstring LastErrorCause(const std::string& log_text) {
  std::size_t end = log_text.size();
  while (end > 0) {
    const std::size_t mark = log_text.rfind(kErrorMark, end - 1);
    if (mark == std::string::npos) return {};
    const std::size_t from = mark + sizeof kErrorMark - 1;
    const std::size_t stop = std::min(log_text.find('\n', from), log_text.size());
    const std::string record = log_text.substr(from, stop - from);
    end = mark;
    // "<scope>> <text>": the step that failed, and what it said. The error page's own record
    // ("Error type: N") names no cause.
    const std::size_t close = record.find("> ");
    if (close == std::string::npos) continue;
    const std::string text = record.substr(close + 2);
    if (text.rfind(kErrorTypeRecord, 0) == 0) continue;
    return quor::FromUtf8(record.substr(0, close)) + L": " + quor::FromUtf8(text);
  }
  return {};
}

std::wstring RunFailureLine(const std::wstring& what, std::uint32_t error_type,
                            const std::wstring& log) {
  // The text may come from a server or an option: no secret, and no second line.
  std::wstring shown = quor::MaskSecretText({}, what);
  std::replace_if(
      shown.begin(), shown.end(), [](wchar_t c) { return c == L'\n' || c == L'\r'; }, L' ');
  if (shown.size() > kCauseLimit) shown = shown.substr(0, kCauseLimit - 3) + L"...";
  return kPrefix + shown + L" (error type " + std::to_wstring(error_type) + L"); log: " + log;
}

void ReportRunEnd(int exit_code) noexcept {
  if (exit_code == 0) return;
  try {
    std::pair<std::wstring, std::uint32_t> failure{kUnnamedFailure, kGeneralErrorType};
    std::optional<std::wstring> ending;
    std::string startupLog;
    {
      Failure& noted = TheFailure();
      std::lock_guard lock(noted.mutex);
      if (noted.succeeded) return;
      if (noted.noted) failure = *noted.noted;
      ending = noted.ending;
      startupLog = noted.startupLog;
    }
    if (ending && (exit_code == 1 || exit_code == 3)) {
      ReportToStderr(kPrefix + *ending + L"; log: " + ShownLog(startupLog));
    } else if (exit_code == 1 || exit_code == 2) {
      ReportToStderr(RunFailureLine(failure.first, failure.second, ShownLog(startupLog)));
    }
  } catch (...) {
  }
}

void ResetRunEndForTesting() noexcept {
  Failure& failure = TheFailure();
  std::lock_guard lock(failure.mutex);
  failure.noted.reset();
  failure.ending.reset();
  failure.succeeded = false;
  failure.startupLog.clear();
}

}  // namespace web
