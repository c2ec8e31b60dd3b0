// Install logs of a failed installation, as the error page's analysis reads them back: the
// records the output pumps wrote, searched for error messages and the package tools' markers.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "installer/stages/log_analysis.h"

namespace quor::fuzz::install_log {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteScratchFile("install.log", Bytes(data, size));
  try {
    const auto result = remotehelper::deployers::MakeShLogAnalyzer(path)->Run();
    if (result.text.size() > 2 * size) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace quor::fuzz::install_log
