// The offline archive's checks of its end record (count, directory size) and its listed entries
// (count, rules documents, room), judged against what the ZIP reader really unpacks: an archive
// the checks let through must unpack into no more files than the count allows, no rules document
// larger than its limit, and no more bytes than the room, whatever its names and declared sizes
// say.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/zip/zip.h"
#include "core/zip/zip_reader.h"
#include "fuzz/fuzz_support.h"
#include "installer/stages/archive_entries.h"

namespace quor::fuzz::offline_archive_entries {
namespace {

namespace fs = std::filesystem;
using shared::setup::web::ArchiveBounds;
using shared::setup::web::ArchiveEntriesRefusal;
using shared::setup::web::DirectoryBounds;

// Small bounds, so that inputs reach them.
constexpr std::uint64_t kDocumentLimit = 4096;
constexpr std::uint64_t kRoom = 1 << 20;
constexpr std::size_t kMaxEntries = 64;

}  // namespace

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive = WriteScratchFile("archive.zip", Bytes(data, size));
  const fs::path folder = ScratchFolder::Path() / "extracted";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directory(folder, ignored);
  bool unpacked = false;
  try {
    ArchiveBounds bounds;
    bounds.document_limit = kDocumentLimit;
    bounds.room = kRoom;
    bounds.max_entries = kMaxEntries;
    UnZip unzip;
    std::vector<UnZipEntry> entries;
    // The count and the directory's size are judged on the end record, as the run does.
    if (unzip.Open(archive, kUnZipNamesUtf8, kUnZipRefuseLinks, DirectoryBounds(bounds)) ==
            kZipOk &&
        unzip.List(entries) == kZipOk) {
      if (!ArchiveEntriesRefusal(entries, bounds)) {
        unpacked = unzip.ExtractAll(folder.string()) == kZipOk;
      }
      unzip.Close();
    }
  } catch (const Exception&) {
  } catch (const std::exception&) {
  }
  if (unpacked) {
    std::size_t files = 0;
    std::uint64_t total = 0;
    for (fs::recursive_directory_iterator it(folder, ignored), end; it != end;
         it.increment(ignored)) {
      if (!it->is_regular_file()) continue;
      ++files;
      const std::uint64_t bytes = it->file_size();
      total += bytes;
      // Where the reader put it decides whether it is a rules document: a file below "rules".
      const fs::path relative = it->path().lexically_relative(folder);
      const bool below = std::distance(relative.begin(), relative.end()) > 1;
      if (below && *relative.begin() == "rules" && bytes > kDocumentLimit) __builtin_trap();
    }
    if (files > kMaxEntries || total > kRoom) __builtin_trap();
  }
  fs::remove_all(folder, ignored);
  return 0;
}

}  // namespace quor::fuzz::offline_archive_entries
