// The package-tool error markers.
#include "appcore/deploy/package_tool_errors.h"

namespace quor::remotehelper::deployers {

const PackageToolErrorTable& PackageToolErrorMarkers() {
  // Built under the language's guard for local statics, so concurrent first calls still get one
  // table.
  static const PackageToolErrorTable table{
      {"dpkg-deb: ошибка:", 5002},
      {"Ошибка", 5003},
  };
  return table;
}

}  // namespace quor::remotehelper::deployers
