// The package-tool error table: texts a package tool writes when it fails, mapped to the
// installer error code the install-log analysis reports.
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
