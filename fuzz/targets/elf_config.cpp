// The executable's ".config" section as the installer reads it from its own ELF file: the
// section table walked with every offset and size checked against the file, then the section's
// text decoded as UTF-8.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz/fuzz_support.h"
#include "installer/startup/config_sources.h"

namespace quor::fuzz::elf_config {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteScratchFile("executable", Bytes(data, size));
  try {
    const std::wstring text = shared::setup::web::resources::ReadConfigSection(path);
    // The section's bytes come from inside the file: its text cannot be longer than the file.
    if (text.size() > size) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace quor::fuzz::elf_config
