// The installer's configuration as a --config_path file gives it: read with the file reader's
// limits (UTF-8, a byte-order mark dropped) and parsed into a fresh configuration.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "installer/startup/config_sources.h"
#include "installer/startup/parse_config.h"

namespace quor::fuzz::config {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace web = shared::setup::web;
  const std::string path = WriteScratchFile("config.json", Bytes(data, size));
  std::wstring text;
  std::wstring reason;
  if (web::Helper::ReadConfigFile(path, text, reason) != web::Helper::ConfigFileStatus::Read ||
      text.empty()) {
    return 0;
  }
  web::ParseConfig parsed;
  if (!parsed.Init(text)) return 0;
  // What the main sequence asks of an accepted configuration next.
  try {
    (void)parsed.ModeName();
    (void)parsed.PrimaryAppSettings();
    (void)parsed.PrimaryInstallType();
    (void)parsed.InstallPath();
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace quor::fuzz::config
