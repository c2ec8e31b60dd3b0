// Versions files of the update server as the version check reads them: a file read through the
// program's UTF-8 locale, whose newest active version is chosen.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>

#include "fuzz/fuzz_support.h"
#include "installer/startup/installer_helpers.h"

namespace quor::fuzz::versions {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  // The installer sets the environment's locale first; on the machines it runs on it is UTF-8.
  static const bool locale_set = [] {
    std::locale::global(std::locale("C.UTF-8"));
    return true;
  }();
  (void)locale_set;
  const std::string path = WriteScratchFile("versions.json", Bytes(data, size));
  std::wstring version;
  shared::setup::web::Helper::ParseJsonVersions(path, version);
  return 0;
}

}  // namespace quor::fuzz::versions
