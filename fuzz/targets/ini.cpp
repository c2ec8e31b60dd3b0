// Ini files as the installer reads them from an installed application: read from a file with its
// includes, then looked up by name.
#include <cstddef>
#include <cstdint>

#include "core/locale/ini_file.h"
#include "core/text/exception.h"
#include "fuzz/fuzz_support.h"

namespace quor::fuzz::ini {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteScratchFile("settings.ini", Bytes(data, size));
  try {
    const IniFile ini(std::wstring(path.begin(), path.end()));
    for (const auto& [section, keys] : ini.GetSections()) {
      for (const auto& [key, value] : keys) {
        (void)ini.GetValue(section.empty() ? key : section + L"." + key, L"");
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}

}  // namespace quor::fuzz::ini
