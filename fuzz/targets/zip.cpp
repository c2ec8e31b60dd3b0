// Offline archives as the installer unpacks them: opened with UTF-8 names, links refused, and
// every entry extracted into an empty private folder.
#include "core/zip/zip.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "core/text/exception.h"
#include "core/zip/zip_reader.h"
#include "fuzz/fuzz_support.h"

namespace quor::fuzz::zip {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive = WriteScratchFile("archive.zip", Bytes(data, size));
  const std::filesystem::path folder = ScratchFolder::Path() / "extracted";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directory(folder, ignored);
  try {
    UnZip unzip;
    if (unzip.Open(archive, kUnZipNamesUtf8, kUnZipRefuseLinks) == kZipOk) {
      unzip.ExtractAll(folder.string());
      unzip.Close();
    }
  } catch (const Exception&) {
  } catch (const std::exception&) {
  }
  // Nothing may land outside the folder the archive was extracted into.
  for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder::Path())) {
    const std::string name = entry.path().filename().string();
    if (name != "archive.zip" && name != "extracted") __builtin_trap();
  }
  std::filesystem::remove_all(folder, ignored);
  return 0;
}

}  // namespace quor::fuzz::zip
