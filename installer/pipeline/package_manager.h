// Which package manager the running system installs with, judged from the operating system's
// name.
//   PackageManagerForOS(L"Debian GNU/Linux 12") == PacketManagerType::kDeb
#pragma once

#include <optional>
#include <string>

#include "appcore/deploy/package_type.h"

namespace quor::shared::setup::web::installer {

using remotehelper::deployers::PacketManagerType;

// The first row of the table (see the .cpp) found in the lower-cased name; nothing when none is.
std::optional<PacketManagerType> PackageManagerForOS(std::wstring name);
// The same for the name in the operating-system collector's record (no other collector runs: no
// other fact of the machine decides); nothing when the name cannot be read. Logs the record's
// display name ("OS: Debian GNU/Linux 12 (bookworm)"), or its name when it has none. What the
// collector throws (the shell for lsb_release cannot be started) goes on to the caller.
std::optional<PacketManagerType> DetectPackageManager();

}  // namespace quor::shared::setup::web::installer
