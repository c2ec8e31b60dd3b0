// Small system tasks of the installer and the update server's addressing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/startup/app_settings.h"
#include "installer/startup/program_options.h"

namespace quor {
class HashTable;
}

namespace quor::shared::setup::web {

// The built-in supported-OS patterns, used when the configuration gives none.
const std::vector<std::wstring>& DefaultSupportedOS();

namespace Helper {

// Makes an installer-made file or folder private to its owner (see the .cpp for the rules).
bool SetPermissions(const std::string& path);
bool FileRemove(const std::string& path);
// Writes the text as a JSON string into a new file; an existing file is left alone.
void FileCreate(const std::string& path, const std::wstring& text);
// 1 when the running system matches a pattern, 2 when that cannot be confirmed.
int IsOSSupport(const std::optional<std::vector<std::wstring>>& supportedOS);
// The same against a given OS description table (its "OSVersion").
int IsOSSupport(const std::optional<std::vector<std::wstring>>& supportedOS,
                const HashTable& osInfo);
void RestartOS();
std::wstring GetDomain(const ProgramOptions& options, const std::wstring& internalName,
                       const DownloadSettings& settings);
std::string PackageFilePath(const std::string& directory, const std::wstring& urlPath);
// The highest version whose status is "active" or "noautoupdate" in the versions file, or the
// given `version` when that is higher. A key that is no version name is skipped with a WARNING.
// Only a regular file of at most kMaxVersionsFileSize bytes is read (a FIFO, a device, a link at
// the path or a larger file is refused unread: false).
bool ParseJsonVersions(const std::string& path, std::wstring& version);
// A versions file is a small document, bounded as a download of one is.
inline constexpr std::uint64_t kMaxVersionsFileSize = 16 * 1024 * 1024;
// True for a version name: 1 to 4 dot-separated decimal numbers of 1 to 10 digits each
// ("26.5100.73.1", "7"); false for anything else ("1.0beta", "1..2", "9.9/../x", "1.2.3.4.5").
bool IsVersionName(std::wstring_view text);
// Text from outside (the environment, the update server) as a log line shows it: its first
// `limit` characters ("..." after them when it is longer), in double quotes, with JSON's escapes
// for quotes, backslashes and control characters.
std::wstring ShownOutsideText(const std::wstring& text, std::size_t limit = 64);
// The same for bytes, decoded from UTF-8 with "?" for what does not decode.
std::wstring ShownOutsideText(std::string_view bytes, std::size_t limit = 64);

}  // namespace Helper

void LogProgramOptions(const ProgramOptions& options);
std::wstring GetParamOrDefault(const std::optional<OptionMap>& option, const std::wstring& key,
                               const std::wstring& defaultValue);
std::wstring VersionBranch(const ProgramOptions& options, const std::wstring& internalName,
                           const std::wstring& updateUrlName, const std::wstring& tail);

// The installer's process-wide key/value storage (filled by the version checks).
struct Storage {
  static Storage& Instance();
  std::map<std::wstring, std::wstring> values;
};
std::wstring GetStoredOrDefault(const Storage& storage, const std::wstring& key,
                                const std::wstring& defaultValue);

}  // namespace quor::shared::setup::web
