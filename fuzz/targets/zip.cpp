// Offline archives as the installer unpacks them: opened with UTF-8 names, links refused, the
// declared sizes judged first (here against a fixed room instead of the disk's free space), and
// every entry extracted into an empty private folder.
#include "core/zip/zip.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/text/exception.h"
#include "core/zip/zip_reader.h"
#include "fuzz/fuzz_support.h"

namespace quor::fuzz::zip {
namespace {

// The room the scratch folder gives an archive's entries together.
constexpr std::uint64_t kRoom = 64 << 20;

bool Fits(UnZip& unzip) {
  std::vector<UnZipEntry> entries;
  if (unzip.List(entries) != kZipOk) return false;
  std::uint64_t total = 0;
  for (const UnZipEntry& entry : entries) {
    if (entry.size > kRoom - total) return false;
    total += entry.size;
  }
  return true;
}

}  // namespace

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive = WriteScratchFile("archive.zip", Bytes(data, size));
  const std::filesystem::path folder = ScratchFolder::Path() / "extracted";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directory(folder, ignored);
  try {
    UnZip unzip;
    if (unzip.Open(archive, kUnZipNamesUtf8, kUnZipRefuseLinks) == kZipOk) {
      if (Fits(unzip)) unzip.ExtractAll(folder.string());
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
