// The package-tool error markers: texts a package tool writes when it fails, which the setup
// phase's install-log analysis looks for, mapped to the installer error code it reports.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace quor::remotehelper::deployers {

// Keys are UTF-8 texts compared byte by byte (a shorter text first on a common prefix).
using PackageToolErrorTable = std::map<std::string, int, std::less<>>;

// The process-wide table, made on first use and never changed.
//   PackageToolErrorMarkers().at("dpkg-deb: ошибка:") == 5002
const PackageToolErrorTable& PackageToolErrorMarkers();

}  // namespace quor::remotehelper::deployers
