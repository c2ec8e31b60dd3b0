// os-release files as the operating-system record reads them: every line, and the name and
// version shown in the log and sent with the statistics.
#include <cstddef>
#include <cstdint>

#include "appcore/system/os_info.h"
#include "fuzz/fuzz_support.h"

namespace quor::fuzz::os_release {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteScratchFile("os-release", Bytes(data, size));
  try {
    (void)appcore::informers::ReadOsReleaseLines(path);
    const std::wstring shown = appcore::informers::ReadOsRelease(path);
    (void)appcore::informers::ChooseOSVersion(shown, L"");
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace quor::fuzz::os_release
