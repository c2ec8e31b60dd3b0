// Where the installer's configuration text comes from: a file or https URL named on the command
// line, the executable's own ".config" section, or "config.json" beside the executable; and the
// resource manager that serves named bytes from the resource pack and the configuration.
//   std::wstring path = L"my.json", text;
//   if (Helper::GetConfigByPath(path, text)) ...   // path is now absolute, beside the executable
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/framework/resource_manager.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web {

enum class ConfigPathKind : std::int32_t {
  Url = 0,
  File = 1,
  Unknown = 2,
};

namespace Helper {

// A larger configuration file is refused without being read.
inline constexpr std::uint64_t kMaxConfigFileSize = 16 * 1024 * 1024;

enum class ConfigFileStatus {
  Read,     // the text (possibly empty) was read
  Missing,  // no file of that name
  Refused,  // the file cannot or must not be read; the reason says why
};
// Reads a configuration file: only a regular file of at most kMaxConfigFileSize bytes, UTF-8,
// without a leading byte-order mark. It is opened without blocking and looked at before any read,
// so a FIFO, a device or a directory is refused at once. `reason` says why a file was not read.
ConfigFileStatus ReadConfigFile(const std::string& path, std::wstring& text, std::wstring& reason);

// Reads the configuration named by a path or https URL. True when a non-empty text was read; a
// local file's path is replaced by the absolute path that was read. A URL is fetched into a new
// private folder under the temporary directory; plain http is refused.
bool GetConfigByPath(std::wstring& path, std::wstring& text);
ConfigPathKind ClassifyConfigPath(const std::wstring& text, std::wstring& out);
// "https://host[:port]" and the rest; only lower-case http and https match.
bool SplitUrl(const std::wstring& url, std::wstring& server, std::wstring& rest);
// The directory of the running executable; throws when /proc/self/exe cannot be read.
std::wstring ExecutableDirectory();

// Fetches `rest` from `server` ("https://host[:port]") into `file` over a direct connection;
// true when the file was written. The installer's download client is plugged in here; until it
// is, the default fetcher fails every download.
using ConfigDownloader = std::function<bool(const std::wstring& server, const std::wstring& rest,
                                            const std::string& file)>;
// Replaces the fetcher used by GetConfigByPath and returns the previous one.
ConfigDownloader SetConfigDownloader(ConfigDownloader downloader);

}  // namespace Helper

namespace resources {

// The ".config" section of the running executable, cached once it is non-empty.
std::wstring GetConfigResources();
// Reads the section now; empty (after an ERROR line) when the executable has none. Throws when
// the section is not UTF-8.
std::wstring GetConfigResourcesLinux();
// The same reader for any ELF file; used by the above and by tests.
std::wstring ReadConfigSection(const std::string& elfPath);

// Asks each lookup in turn; a lookup that answers nothing or throws is logged and passed over.
// The first answer, an empty span too, is the result.
class ResourceManager final : public appcore::IResourceManager {
 public:
  using Lookup = std::function<std::optional<ByteSpan>(const std::wstring&)>;
  explicit ResourceManager(std::vector<Lookup> lookups) : providers(std::move(lookups)) {}
  ByteSpan GetData(std::wstring_view name) override;

  std::vector<Lookup> providers;
};

}  // namespace resources

}  // namespace quor::shared::setup::web
