// The checks that guard a run before anything is downloaded: the sizes of an application's
// packages on the update server, and the free space for installing and for downloading.
//   DownloadList list;
//   if (!Check::DownloadSize(context, L"https://updates.example", entry.UpdateUrls(), list)) ...
//   ErrorInfo error;
//   if (!Check::Path("/opt/acme", L"full", error, Helper::WorkDirectory(options.log_path.value)))
//     ...   // error.type: 7, 8 or 9; error.arguments: {"/", missing MB}
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "installer/stages/error_info.h"
#include "installer/startup/app_settings.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web {

class PipelineContext;

// (package path on the update server, size in bytes), in the order the sizes were asked.
using DownloadList = std::vector<std::pair<std::wstring, std::uint64_t>>;

namespace Check {

// Asks the context's download manager for the length of each path under `base` ("https://host"),
// in order, appending (path, size) to `list`; stops at the first path whose size is not given.
// True when every size was had (also for no paths).
bool DownloadSize(PipelineContext& context, const std::wstring& base,
                  const std::vector<std::wstring>& paths, DownloadList& list);

// The bytes that the packages of the install type need, over every configured application.
std::uint64_t SpaceRequirement(const std::vector<AppSettings>& apps,
                               const std::wstring& installType);

// True when the file system of `path` has room for the install type: all of the requirement
// for installing, half of it for downloading. A shortage is stored in `missing` (which the
// caller sets to 0 first). False, with `missing` unchanged, when the path does not exist.
// Counts only the space this user may take (blocks kept for the superuser do not count). Throws
// std::filesystem::filesystem_error when an existing path cannot be queried.
bool DiskSpace(const std::vector<AppSettings>& apps, const std::wstring& installType,
               const std::filesystem::path& path, std::uint64_t& missing, bool forInstall);

// Checks an install location (UTF-8) for the install type: its nearest existing folder must have
// room for installing, and the nearest existing folder of `downloadFolder` (where the packages are
// downloaded) room for downloading. On failure `error` becomes type 7 (no existing folder on the
// way up), 8 (installing) or 9 (downloading) with the arguments "/" and the missing space in MB;
// it is left untouched on success. A path that is there but is no folder (a file, a FIFO, a
// device, a link to nothing) is type 7 too, its kind named in the text.
bool Path(const std::string& location, const std::wstring& installType, ErrorInfo& error,
          const std::string& downloadFolder, const ParseConfig& config = ParseConfig::Instance());

// The missing space as the error page shows it: bytes times 2^-20 in single precision, rounded
// to a whole number (ties to the even one). 1572864 -> "2", 1 -> "0".
std::string MissingMegabytes(std::uint64_t bytes);

}  // namespace Check

}  // namespace quor::shared::setup::web
