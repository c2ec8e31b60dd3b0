// Small system tasks of the installer (permissions, marker files, the supported-OS check, the
// reboot) and the update server's addressing (domain, version branch, package file, versions).
#include "installer/startup/installer_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cwchar>
#include <fstream>
#include <regex>
#include <sstream>

#include "appcore/deploy/application_version.h"
#include "appcore/framework/generic_log.h"
#include "appcore/system/os_info.h"
#include "core/runtime/checked_file.h"
#include "core/runtime/child_process.h"
#include "core/runtime/descriptor.h"
#include "core/runtime/place_file.h"
#include "core/runtime/quick_exit.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/json_syntax_error.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/option_arguments.h"

namespace quor::shared::setup::web {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

constexpr const char* kPermissionsScope = "Helper::SetPermissions";

// Changes the mode of the open file itself, never what a name might point to by now. A
// descriptor opened without read access (O_PATH) cannot take fchmod: its /proc entry names the
// same file.
bool ChangeMode(int fd, bool pathOnly, mode_t mode) {
  if (!pathOnly) return ::fchmod(fd, mode) == 0;
  return ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0;
}

// The status the C library's system() would report: the exit code in the second byte, or the
// signal number; -1 when no child could be started.
int RawStatus(const Process& process) {
  if (process.WasSignalled()) return process.ExitCode() - 1000;
  return process.ExitCode() << 8;
}

}  // namespace

const std::vector<std::wstring>& DefaultSupportedOS() {
  static const std::vector<std::wstring> patterns = {
      L".*CentOS.* (7\\.([6-9])|8).*",
      L".*Debian.*(11|12).*",
      L".*Fedora.*(35|36|39).*",
      L".*Red.*(7\\.2|7\\.3|8\\.0|9\\.4).*",
      L".*Rosa.*(12\\.2|12\\.6).*",
      L".*ROSA.*(2021\\.[0-9]).*",
      L".*Альт.*(9).*",
      L".*ALT.*(9|10|11).*",
      L".*Astra.*(1\\.6|1\\.7|1\\.8|2\\.12).*",
      L".*Ubuntu.*(20\\.04|22\\.04|24\\.04|25\\.04).*",
      L".*Kubuntu.*(20\\.04|22\\.04).*",
      L".*Mint.*(19\\.3|20|21|21\\.3|22).*",
      L".*OpenSUSE.*(15\\.3).*",
      L".*Alma.*(9\\.([0-9])).*",
      L".*MacOS (10\\.(1[3-9])|1[1-9]|[2-9]\\d|[1-9]\\d{2,}(\\.\\d)*).*",
  };
  return patterns;
}

namespace Helper {

// Files and folders the installer makes are kept private to their owner. Only the path itself is
// changed: nothing below a folder, nothing reached through a symbolic link, nothing another user
// owns. A folder becomes 0700; a file keeps its owner's execute bit and becomes 0600 or 0700.
bool SetPermissions(const std::string& path) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) {
    Log(GenericLogLevel::kDebug, quor::FromUtf8("[SetPermissions] Path not found: " + path),
        kPermissionsScope);
    return true;
  }
  if (S_ISLNK(before.st_mode) || (!S_ISDIR(before.st_mode) && !S_ISREG(before.st_mode)) ||
      before.st_uid != ::geteuid()) {
    LogFormatted(GenericLogLevel::kWarning, kPermissionsScope,
                 L"[SetPermissions] Not changed (a link, a special file or another user's): %1%",
                 path);
    return false;
  }
  bool pathOnly = false;
  quor::FileDescriptor file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.IsValid() && errno == EACCES) {  // the owner took away its own read access
    pathOnly = true;
    file = quor::FileDescriptor(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat opened {};
  if (!file.IsValid() || ::fstat(file.Get(), &opened) != 0) {
    const std::wstring reason = LastErrorText();
    LogFormatted(GenericLogLevel::kError, kPermissionsScope,
                 L"[SetPermissions] Can't open %1%: %2%", path, reason);
    return false;
  }
  // The name may have been replaced between the two looks.
  if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino ||
      opened.st_uid != ::geteuid() || (!S_ISDIR(opened.st_mode) && !S_ISREG(opened.st_mode))) {
    LogFormatted(GenericLogLevel::kWarning, kPermissionsScope,
                 L"[SetPermissions] Not changed (replaced while looked at): %1%", path);
    return false;
  }
  const mode_t mode = S_ISDIR(opened.st_mode) ? 0700 : 0600 | (opened.st_mode & S_IXUSR);
  if (!ChangeMode(file.Get(), pathOnly, mode)) {
    const std::wstring reason = LastErrorText();
    LogFormatted(GenericLogLevel::kError, kPermissionsScope,
                 L"[SetPermissions] Can't change permissions of %1%: %2%", path, reason);
    return false;
  }
  return true;
}

bool FileRemove(const std::string& path) {
  boost::system::error_code error;
  // The path itself: a link is removed, not what it points to, and a dangling one counts too.
  const boost::filesystem::file_status status = boost::filesystem::symlink_status(path, error);
  if (error || status.type() == boost::filesystem::status_error ||
      status.type() == boost::filesystem::file_not_found) {
    return true;
  }
  boost::filesystem::remove(path, error);
  if (error) {
    LogFormatted(GenericLogLevel::kDebug, "Helper::FileRemove",
                 L"FileRemove. Can't remove file: %1%", path);
    return false;
  }
  return true;
}

void FileCreate(const std::string& path, const std::wstring& text) {
  boost::system::error_code error;
  const boost::filesystem::file_status status = boost::filesystem::status(path, error);
  if (!error && status.type() != boost::filesystem::status_error &&
      status.type() != boost::filesystem::file_not_found) {
    return;  // an existing file is never overwritten
  }
  // Written whole into a file without a name (or one of the writer's mark) and named only where
  // nothing, a planted link included, is in the way. Nobody but the owner may change it,
  // whatever the umask allows.
  PlaceFile file(
      path, {.placing = Placing::kWhereNothing, .mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH});
  {
    // The folder and the temporary are made in one commit: once another thread holds the end,
    // neither is.
    const CommitPoint commit;
    const std::string parent = boost::filesystem::path(path).parent_path().string();
    struct stat st {};
    std::error_code created;
    if (!parent.empty() && ::stat(parent.c_str(), &st) != 0 &&
        !EnsureDirectory(parent, created, commit)) {
      LogFormatted(GenericLogLevel::kDebug, "Helper::FileCreate",
                   L"FileCreate. Can't create file: %1%", path);
      return;
    }
    if (file.Open() != 0) return;
  }
  const std::string content = quor::ToUtf8(AnyValue(text).ToString());
  if (!quor::WriteAll(file.Descriptor(), content.data(), content.size())) return;
  file.Commit();
}

int IsOSSupport(const std::optional<std::vector<std::wstring>>& supportedOS) {
  return IsOSSupport(supportedOS, appcore::informers::GetOSInfo());
}

int IsOSSupport(const std::optional<std::vector<std::wstring>>& supportedOS,
                const HashTable& osInfo) {
  constexpr const char* kScope = "Helper::IsOSSupport";
  const AnyValue* version = osInfo.TryGet(L"OSVersion");
  if (!version) {
    Log(GenericLogLevel::kDebug, L"IsOSSupport: Can't get version", kScope);
    return 2;
  }
  const std::wstring& text = version->GetText();
  Log(GenericLogLevel::kDebug, L"IsOSSupport: OS info: " + text, kScope);
  // A configured list, even an empty one, replaces the built-in patterns.
  const std::vector<std::wstring>& patterns = supportedOS ? *supportedOS : DefaultSupportedOS();
  for (const std::wstring& pattern : patterns) {
    const std::wregex expression(pattern, std::regex::ECMAScript | std::regex::icase);
    if (std::regex_match(text, expression)) {
      Log(GenericLogLevel::kDebug, L"IsOSSupport: true", kScope);
      return 1;
    }
  }
  return 2;
}

void RestartOS() {
  // Started directly, without a shell.
  int status = -1;
  try {
    Process process = Process::Start(L"systemctl", {L"reboot"}, 0);
    process.Wait();
    status = RawStatus(process);
  } catch (...) {
    status = -1;
  }
  if (status != 0) {
    LogFormatted(GenericLogLevel::kDebug, "Helper::RestartOS",
                 L"RestartOS: can't systemctl reboot: %1%", status);
  }
}

std::wstring GetDomain(const ProgramOptions& options, const std::wstring& internalName,
                       const DownloadSettings& settings) {
  Log(GenericLogLevel::kDebug, L"Update domain: " + settings.Domain, "Helper::GetDomain");
  const std::wstring domain =
      GetParamOrDefault(options.update_domain.value, internalName, settings.Domain);
  const std::wstring prefix = GetParamOrDefault(options.update_prefix.value, internalName, L"");
  const std::wstring& scheme = options.scheme.value ? *options.scheme.value : settings.Scheme;
  const std::wstring host = prefix.empty() ? domain : prefix + L"-" + domain;
  return scheme + L"://" + host;
}

std::string PackageFilePath(const std::string& directory, const std::wstring& urlPath) {
  if (urlPath.empty()) return std::string();
  // The last "/"-separated segment; a final "/" ends a segment without starting another.
  std::wstring segment = urlPath;
  if (segment.back() == L'/') segment.pop_back();
  const std::size_t slash = segment.rfind(L'/');
  if (slash != std::wstring::npos) segment.erase(0, slash + 1);
  return (boost::filesystem::path(directory) / ToNarrowPath(segment)).string();
}

bool ParseJsonVersions(const std::string& path, std::wstring& version) {
  constexpr const char* kScope = "Helper::ParseJsonVersions";
  const std::wstring shown = Helper::ShownOutsideText(path, 200);
  // The cause of a failed run: said at ERROR, in the user's words and language.
  auto refuse = [&](const std::wstring& cause) {
    Log(GenericLogLevel::kDebug, L"Config Json: failed", kScope);
    Log(GenericLogLevel::kError, cause, kScope);
    return false;
  };
  std::wstring text;
  try {
    // JSON's own encoding, whatever the run's locale: UTF-8 bytes, refused when they are not.
    // A FIFO or a device at the cached name is refused unread, as a file that is missing, and so
    // is a file larger than a small document, on the size its descriptor states.
    const WholeFile file = ReadRegularFile(AT_FDCWD, path, kMaxVersionsFileSize, LastLink::Refuse);
    if (file.too_large) {
      LogFormatted(GenericLogLevel::kWarning, kScope, L"The versions file %1% is refused: %2%",
                   FromNarrowPath(path), file.reason);
      return false;
    }
    const std::string& bytes = file.bytes;
    text = DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                          ExceptionThrowPolicy{});
  } catch (const EncodeException&) {
    return refuse(FailureText(L"The versions file %1% is not UTF-8 text", shown));
  } catch (const std::exception& e) {
    return refuse(FailureText(L"The versions file %1% cannot be read: %2%", shown,
                              quor::FromUtf8(std::string(e.what()))));
  } catch (...) {
    return refuse(FailureText(L"The versions file %1% is not a JSON document", shown));
  }
  try {
    const AnyValue document = AnyValue::FromString(text);
    for (const auto& [key, value] : document.GetObject()) {
      const std::wstring name = key.str();
      // A key that is no version never becomes a path or a package's argument.
      if (!IsVersionName(name)) {
        LogFormatted(GenericLogLevel::kWarning, kScope,
                     L"Skipped %1% in the versions file: it is no version", ShownOutsideText(name));
        continue;
      }
      Log(GenericLogLevel::kDebug, L"Version: " + name, kScope);
      const std::wstring& status = value.GetObject().At(L"status").GetText();
      Log(GenericLogLevel::kDebug, L"Status: " + status, kScope);
      if (status != L"active" && status != L"noautoupdate") continue;
      if (version.empty() || appcore::ParseVersion4(quor::ToUtf8(name).c_str()) >
                                 appcore::ParseVersion4(quor::ToUtf8(version).c_str())) {
        version = name;
      }
    }
    Log(GenericLogLevel::kDebug, L"Last version: " + version, kScope);
    return true;
  } catch (const AnyValueBadStringException& e) {
    // The reader's own words are Russian whatever the run's language: the log keeps them, the
    // line gives the place.
    const std::optional<JsonSyntaxError> place = FindJsonSyntaxError(text, e.Details());
    Log(GenericLogLevel::kDebug,
        L"JSON reader: " + (place ? place->reason : ShownOutsideText(e.Details(), 200)), kScope);
    if (place) {
      return refuse(FailureText(
          L"The versions file %1% is not a JSON document: syntax error at line %2%, column %3%",
          shown, place->line, place->column));
    }
    return refuse(FailureText(L"The versions file %1% is not a JSON document", shown));
  } catch (const std::exception& e) {
    Log(GenericLogLevel::kDebug,
        L"JSON reader: " + ShownOutsideText(std::string_view(e.what()), 200), kScope);
    return refuse(FailureText(
        L"The versions file %1% is not what was asked: an object of versions, each with its "
        L"text \"status\"",
        shown));
  }
}

bool IsVersionName(std::wstring_view text) {
  constexpr std::size_t kMaxParts = 4;
  constexpr std::size_t kMaxDigits = 10;
  std::size_t parts = 0;
  while (true) {
    const std::size_t dot = std::min(text.find(L'.'), text.size());
    const std::wstring_view part = text.substr(0, dot);
    if (part.empty() || part.size() > kMaxDigits || ++parts > kMaxParts) return false;
    for (const wchar_t c : part) {
      if (c < L'0' || c > L'9') return false;
    }
    if (dot == text.size()) return true;
    text.remove_prefix(dot + 1);
  }
}

std::wstring ShownOutsideText(const std::wstring& text, std::size_t limit) {
  if (text.size() <= limit) return AnyValue(text).ToString();
  return AnyValue(text.substr(0, limit)).ToString() + L"...";
}

std::wstring ShownOutsideText(std::string_view bytes, std::size_t limit) {
  return ShownOutsideText(
      DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                     quor::detail::BaseReplacePolicy<wchar_t>(L'?')),
      limit);
}

}  // namespace Helper

void LogProgramOptions(const ProgramOptions& options) { OptionsLogger::Log(ToArguments(options)); }

std::wstring GetParamOrDefault(const std::optional<OptionMap>& option, const std::wstring& key,
                               const std::wstring& defaultValue) {
  if (option) {
    const auto found = option->find(key);
    if (found != option->end()) return found->second;
  }
  return defaultValue;
}

std::wstring VersionBranch(const ProgramOptions& options, const std::wstring& internalName,
                           const std::wstring& updateUrlName, const std::wstring& tail) {
  const std::wstring requested = GetParamOrDefault(options.update_version.value, internalName, L"");
  const std::wstring key = internalName.empty() ? L"last-version" : L"last-version-" + internalName;
  const std::wstring stored = GetStoredOrDefault(Storage::Instance(), key, L"master");
  return L"/" + updateUrlName + L"/" + (requested.empty() ? stored : requested) + tail;
}

Storage& Storage::Instance() {
  static Storage storage;
  return storage;
}

std::wstring GetStoredOrDefault(const Storage& storage, const std::wstring& key,
                                const std::wstring& defaultValue) {
  const auto found = storage.values.find(key);
  return found != storage.values.end() ? found->second : defaultValue;
}

}  // namespace quor::shared::setup::web
