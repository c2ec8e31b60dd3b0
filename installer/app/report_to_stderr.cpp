// Lines for the user on standard error.
#include "installer/app/report_to_stderr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/deploy/elevation.h"
#include "appcore/deploy/stop_signals.h"
#include "core/config/mask_secrets.h"
#include "core/log/log_file.h"
#include "core/log/log_pipeline.h"
#include "core/runtime/descriptor.h"
#include "core/text/encoding.h"
#include "core/text/failure_text.h"
#include "installer/stages/error_info.h"
#include "installer/startup/installer_paths.h"

namespace web {

namespace {

using quor::shared::setup::web::ErrorInfo;
using quor::shared::setup::web::ErrorTypes;

constexpr wchar_t kPrefix[] = L"web-installer: ";
constexpr wchar_t kUnnamedFailure[] = L"the run failed";
// The error page's own record names no cause.
constexpr wchar_t kErrorTypeRecord[] = L"Error type: ";

struct Failure {
  std::mutex mutex;
  std::optional<std::pair<std::wstring, std::uint32_t>> noted;
  std::optional<std::wstring> ending;
  bool succeeded = false;
  std::string startupLog;
  // The text of the last ERROR record that names a cause, as much of it as the line can show.
  std::wstring lastText;
  // Where the elevated copy's logs stayed, and why.
  std::optional<quor::appcore::elevation::KeptLogs> keptLogs;
};

// The most of an ERROR record's text kept for the line: the line fits it to kCauseLimit later.
constexpr std::size_t kKeptCauseLimit = 16 * kCauseLimit;
constexpr wchar_t kEllipsis = L'\u2026';
// A path is never shortened below this many characters, the ellipsis included.
constexpr std::size_t kShortestPath = 24;

// Whether a path (or an address) starts at `at`: "/" or "http(s)://" at the text's start or
// after a blank, a quote, a bracket or "=".
bool StartsPath(const std::wstring& text, std::size_t at) {
  if (at > 0 && std::wstring_view(L" \"'([=").find(text[at - 1]) == std::wstring_view::npos) {
    return false;
  }
  return text[at] == L'/' || text.compare(at, 8, L"https://") == 0 ||
         text.compare(at, 7, L"http://") == 0;
}

struct Span {
  std::size_t start;
  std::size_t size;
  // The address's scheme, host and port ("https://127.0.0.1:19301"), which is never shortened:
  // 0 for a path.
  std::size_t fixed = 0;
};

// The paths a cause names. A path may hold blanks ("/home/ann/My Files/a.zip"), so it runs to the
// end of the word that holds its last "/" before the next ": " or " (" (or the text's end), and
// never into the next path, whether after a blank or an "=".
std::vector<Span> PathSpans(const std::wstring& text) {
  std::vector<Span> spans;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!StartsPath(text, at)) {
      ++at;
      continue;
    }
    std::size_t end = std::min({text.find(L": ", at), text.find(L" (", at), text.size()});
    // A command's next argument may be a path ("-i /tmp/a.deb", "--root=/tmp/r").
    for (std::size_t blank = text.find_first_of(L" =", at); blank < end;
         blank = text.find_first_of(L" =", blank + 1)) {
      if (blank + 1 < text.size() && StartsPath(text, blank + 1)) {
        end = text[blank] == L'=' ? blank + 1 : blank;
        break;
      }
    }
    const std::size_t slash = text.rfind(L'/', end - 1);
    std::size_t stop = std::min(text.find_first_of(L" ,;\"')", slash), end);
    Span span{at, 0};
    if (text[at] != L'/') {
      // An address: its host and port run to the first "/" after "://", or to its end.
      const std::size_t host = text.find(L"://", at) + 3;
      const std::size_t path = text.find(L'/', host);
      if (path == std::wstring::npos || path >= stop) {
        stop = std::min(text.find_first_of(L" ,;\"')", host), end);
        span.fixed = stop - at;
      } else {
        span.fixed = path - at;
      }
    }
    span.size = stop - at;
    spans.push_back(span);
    at = stop;
  }
  return spans;
}

// A path or an address of a part that shortens, and the part's index.
struct Found {
  std::size_t part;
  Span span;
};

// The paths and addresses of the parts that shorten, in the order of the joined text.
std::vector<Found> FoundSpans(const std::vector<LinePart>& parts) {
  std::vector<Found> found;
  for (std::size_t part = 0; part < parts.size(); ++part) {
    if (!parts[part].shortens) continue;
    for (const Span& span : PathSpans(parts[part].text)) found.push_back({part, span});
  }
  return found;
}

// The part of a span that may be shortened: a path, or an address's path.
std::wstring_view Shortenable(const std::vector<LinePart>& parts, const Found& found) {
  return std::wstring_view(parts[found.part].text)
      .substr(found.span.start + found.span.fixed, found.span.size - found.span.fixed);
}

// A path that an earlier path or address of the text already shows (the reason after an address
// naming its path again): what the line can lose first.
bool Repeats(const std::vector<LinePart>& parts, const std::vector<Found>& found,
             std::size_t index) {
  const std::wstring_view path = Shortenable(parts, found[index]);
  if (path.size() <= 1) return false;
  for (std::size_t earlier = 0; earlier < index; ++earlier) {
    if (Shortenable(parts, found[earlier]).find(path) != std::wstring_view::npos) return true;
  }
  return false;
}

// The index of the path to shorten next: one the text repeats first, then the longest, of those
// longer than kShortestPath; none when every path is that short.
std::optional<std::size_t> NextToShorten(const std::vector<LinePart>& parts,
                                         const std::vector<Found>& found) {
  std::optional<std::size_t> chosen;
  bool chosenRepeats = false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::size_t size = Shortenable(parts, found[i]).size();
    if (size <= kShortestPath) continue;
    const bool repeats = Repeats(parts, found, i);
    const std::size_t best = chosen ? Shortenable(parts, found[*chosen]).size() : 0;
    if (!chosen || (repeats && !chosenRepeats) || (repeats == chosenRepeats && size > best)) {
      chosen = i;
      chosenRepeats = repeats;
    }
  }
  return chosen;
}

std::size_t JoinedSize(const std::vector<LinePart>& parts) {
  std::size_t size = 0;
  for (const LinePart& part : parts) size += part.text.size();
  return size;
}

// A record's text as the user reads it: without the tag of the code that wrote it
// ("[DownloadFile] File download at address ... failed" says "File download at address ...").
std::wstring WithoutTag(std::wstring text) {
  if (text.empty() || text[0] != L'[') return text;
  const std::size_t end = text.find(L"] ");
  if (end == std::wstring::npos || end == 1) return text;
  for (std::size_t i = 1; i < end; ++i) {
    if (!std::iswalnum(text[i]) && text[i] != L'_') return text;
  }
  return text.substr(end + 2);
}

Failure& TheFailure() {
  static auto* failure = new Failure;  // read at the very end of the run: never destroyed
  return *failure;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

std::wstring FitCause(const std::vector<LinePart>& given, std::size_t limit) {
  std::vector<LinePart> parts = given;
  for (std::size_t size = JoinedSize(parts); size > limit; size = JoinedSize(parts)) {
    const std::vector<Found> found = FoundSpans(parts);
    const std::optional<std::size_t> chosen = NextToShorten(parts, found);
    if (!chosen) break;
    std::wstring& text = parts[found[*chosen].part].text;
    const std::size_t start = found[*chosen].span.start + found[*chosen].span.fixed;
    const std::size_t length = Shortenable(parts, found[*chosen]).size();
    const std::size_t excess = size - limit;
    const std::size_t target = std::max(kShortestPath, length > excess ? length - excess : 0);
    // A third of what stays from its start, the rest (the file's own name) from its end.
    const std::size_t head = (target - 1) / 3;
    const std::size_t tail = target - 1 - head;
    text = text.substr(0, start + head) + kEllipsis + text.substr(start + length - tail);
  }
  std::wstring text;
  for (const LinePart& part : parts) text += part.text;
  // Words are never given up for the limit: only a runaway text is cut, before a whole word.
  const std::size_t ceiling = std::max(limit, kLongestCause);
  if (text.size() <= ceiling) return text;
  std::size_t cut = text.rfind(L' ', ceiling - 1);
  if (cut == std::wstring::npos || cut == 0) cut = ceiling - 1;
  text.resize(cut);
  return text + kEllipsis;
}

std::wstring FitCause(std::wstring text, std::size_t limit) {
  return FitCause(std::vector<LinePart>{{std::move(text)}}, limit);
}

void ReportToStderr(quor::StringView line) noexcept {
  try {
    const std::string bytes = quor::ToUtf8(line) + "\n";
    quor::WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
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
    std::wstring what = WithoutTag(quor::FromUtf8(error.text));
    if (what.empty()) {
      Failure& failure = TheFailure();
      std::lock_guard lock(failure.mutex);
      what = failure.lastText;
    }
    if (what.empty()) what = Summary(error.type);
    NoteRunFailure(std::move(what), static_cast<std::uint32_t>(error.type));
  } catch (...) {
  }
}

void ForgetRecordedCause() noexcept {
  Failure& failure = TheFailure();
  std::lock_guard lock(failure.mutex);
  failure.lastText.clear();
}

void NoteRunFailureWithCause(std::wstring what, std::uint32_t error_type) noexcept {
  try {
    {
      Failure& failure = TheFailure();
      std::lock_guard lock(failure.mutex);
      if (!failure.lastText.empty()) what = quor::FailureText(L"%1%: %2%", what, failure.lastText);
    }
    NoteRunFailure(std::move(what), error_type);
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

void NoteErrorRecord(std::string_view, quor::StringView text) noexcept {
  try {
    if (text.size() >= std::size(kErrorTypeRecord) - 1 &&
        std::wstring_view(text.data(), std::size(kErrorTypeRecord) - 1) == kErrorTypeRecord) {
      return;
    }
    // A cause that runs long keeps its end: its paths are shortened first.
    std::wstring cause =
        FitCause(WithoutTag(std::wstring(text.data(), text.size())), kKeptCauseLimit);
    Failure& failure = TheFailure();
    std::lock_guard lock(failure.mutex);
    failure.lastText = std::move(cause);
  } catch (...) {
  }
}

std::wstring RunFailureLine(const std::vector<LinePart>& cause, std::uint32_t error_type,
                            const std::wstring& log) {
  // The text may come from a server or an option: no secret, and no second line.
  std::vector<LinePart> parts;
  for (const LinePart& part : cause) {
    std::wstring shown = quor::MaskSecretText({}, part.text);
    std::replace_if(
        shown.begin(), shown.end(), [](wchar_t c) { return c == L'\n' || c == L'\r'; }, L' ');
    parts.push_back({std::move(shown), part.shortens});
  }
  std::wstring shown = FitCause(parts, kCauseLimit);
  const std::size_t first = shown.find_first_not_of(L' ');
  shown = first == std::wstring::npos ? std::wstring() : shown.substr(first);
  shown.erase(shown.find_last_not_of(L' ') + 1);
  return kPrefix + shown + L" (error type " + std::to_wstring(error_type) + L"); log: " + log;
}

std::wstring RunFailureLine(const std::wstring& what, std::uint32_t error_type,
                            const std::wstring& log) {
  return RunFailureLine(std::vector<LinePart>{{what}}, error_type, log);
}

void AwaitElevatedCopy() noexcept {
  try {
    std::optional<quor::appcore::elevation::KeptLogs> kept =
        quor::appcore::elevation::AwaitElevatedCopyEnd();
    if (!kept) return;
    Failure& failure = TheFailure();
    std::lock_guard lock(failure.mutex);
    failure.keptLogs = std::move(kept);
  } catch (...) {
  }
}

void ReportRunEnd(int exit_code) noexcept {
  try {
    std::pair<std::wstring, std::uint32_t> failure{kUnnamedFailure, kGeneralErrorType};
    std::optional<std::wstring> ending;
    std::string startupLog;
    std::optional<quor::appcore::elevation::KeptLogs> kept;
    bool succeeded = false;
    {
      Failure& noted = TheFailure();
      std::lock_guard lock(noted.mutex);
      succeeded = noted.succeeded;
      if (noted.noted) failure = *noted.noted;
      ending = noted.ending;
      startupLog = noted.startupLog;
      kept = noted.keptLogs;
    }
    if (kept) {
      // Only root can read them there: the line says so even after a launch that went well, and
      // names the folder whole.
      const bool failed = !succeeded && (exit_code == 1 || exit_code == 2) && !ending;
      ReportToStderr(RunFailureLine(
          {{failed ? failure.first : L"the logs could not be handed back: " + kept->why},
           {L"; the elevated run's logs stayed in " + kept->folder, false}},
          failed ? failure.second : kGeneralErrorType, ShownLog(startupLog)));
      return;
    }
    if (succeeded) return;
    if (ending && (exit_code == 1 || exit_code == 3)) {
      ReportToStderr(kPrefix + *ending + L"; log: " + ShownLog(startupLog));
    } else if (exit_code == 1 || exit_code == 2) {
      ReportToStderr(RunFailureLine(failure.first, failure.second, ShownLog(startupLog)));
    }
  } catch (...) {
  }
}

std::wstring StopLine(int signal, const std::vector<quor::remotehelper::LeftProcess>& left,
                      const std::wstring& log) {
  std::wstring pids;
  for (std::size_t i = 0; i < left.size() && i < kShownProcesses; ++i) {
    if (i > 0) pids += L", ";
    pids += std::to_wstring(left[i].pid);
  }
  if (left.size() > kShownProcesses) {
    pids += L" and " + std::to_wstring(left.size() - kShownProcesses) + L" more";
  }
  // The signal's words come first and stay whole; only the tool's command may lose the middles
  // of its paths.
  std::vector<LinePart> cause{{L"stopped by signal " + std::to_wstring(signal), false}};
  // A package manager's tool that still runs: how its transaction ends is not known yet when it
  // installs; one that only prepares (rpmdb) is named alone, as no installing tool follows.
  bool processes = true;
  if (!left.empty() && !left.front().tool_command.empty()) {
    cause.push_back({L"; " + quor::FromUtf8(left.front().tool_command)});
    const std::wstring still = L" (pid " + std::to_wstring(left.front().pid) + L") still runs";
    if (left.front().installs) {
      cause.push_back({still + L"; whether the package gets installed is not known yet", false});
    } else {
      cause.push_back({still, false});
      processes = left.size() > 1;
    }
  }
  if (processes) cause.push_back({L"; the package's processes " + pids + L" still run", false});
  return RunFailureLine(cause, static_cast<std::uint32_t>(ErrorTypes::SetupFailed), log);
}

void ReportStopWithLeftProcesses(
    int signal, const std::vector<quor::remotehelper::LeftProcess>& left) noexcept {
  try {
    std::string startupLog;
    {
      Failure& failure = TheFailure();
      std::lock_guard lock(failure.mutex);
      startupLog = failure.startupLog;
    }
    ReportToStderr(StopLine(signal, left, ShownLog(startupLog)));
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
  failure.lastText.clear();
  failure.keptLogs.reset();
}

}  // namespace web
