// The package-tool error table.
#include "installer/startup/package_tool_errors.h"

namespace quor::remotehelper::deployers {

const PackageToolErrorTable& PackageToolErrorCodes() {
  static const PackageToolErrorTable table{
      {"dpkg-deb: ошибка:", 5002},
      {"Ошибка", 5003},
  };
  return table;
}

}  // namespace quor::remotehelper::deployers
