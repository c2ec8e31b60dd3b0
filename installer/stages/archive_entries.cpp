#include "installer/stages/archive_entries.h"

#include <algorithm>

#include "core/text/failure_text.h"
#include "core/zip/zip_reader.h"
#include "installer/stages/download_manager.h"

namespace quor::shared::setup::web {

namespace {

constexpr std::uint64_t kNoSize = ~std::uint64_t{0};

// Why a directory so stated or walked must not be read: too many entries or too many bytes.
std::wstring DirectoryBoundRefusal(const UnZipDirectory& figures, const ArchiveBounds& bounds) {
  if (figures.entries > bounds.max_entries) {
    return L"it holds " + std::to_wstring(figures.entries) + L" entries, more than " +
           std::to_wstring(bounds.max_entries);
  }
  return L"its directory of " + std::to_wstring(figures.size) + L" bytes is larger than " +
         SizeText(bounds.max_directory);
}

// "2 entries in 166 bytes"
std::wstring Figures(const UnZipDirectory& figures) {
  return std::to_wstring(figures.entries) +
         (figures.entries == 1 ? L" entry in " : L" entries in ") + std::to_wstring(figures.size) +
         L" bytes";
}

}  // namespace

bool IsRulesDocument(const std::wstring& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    const std::size_t end = std::min(name.find(L'/', start), name.size());
    const std::wstring component = name.substr(start, end - start);
    if (!component.empty() && component != L".") return component == L"rules" && end < name.size();
    start = end + 1;
  }
  return false;
}

UnZipDirectoryBounds DirectoryBounds(const ArchiveBounds& bounds) {
  return {bounds.max_entries, bounds.max_directory};
}

std::optional<std::wstring> ArchiveDirectoryRefusal(int opened, const UnZip& unzip,
                                                    const ArchiveBounds& bounds) {
  const UnZipDirectory stated = unzip.Stated();
  switch (opened) {
    case kUnZipDirectoryTooLarge: {
      // The statement is judged first; a walk that reached the bounds names what it read.
      const bool over = stated.entries > bounds.max_entries || stated.size > bounds.max_directory;
      return DirectoryBoundRefusal(over ? stated : unzip.Walked(), bounds);
    }
    case kUnZipBytesAfterEnd:
      return FailureText(L"%1% bytes follow its end record", stated.after_end);
    case kUnZipNoEndRecord:
      return FailureText(L"it has no end record in its last %1% bytes", stated.after_end);
    case kUnZipLocalMismatch:
      return unzip.Cause();
    case kUnZipDirectoryMismatch:
      if (stated.disks != 1) {
        return FailureText(
            L"its ZIP64 locator counts %1% disks, and only an archive on one disk is read",
            stated.disks);
      }
      if (stated.disk != 0 || stated.entries_here != stated.entries) {
        return L"its end record names disk " + std::to_wstring(stated.disk) + L" with " +
               std::to_wstring(stated.entries_here) + L" of its " +
               std::to_wstring(stated.entries) +
               L" entries, and only an archive on one disk is read";
      }
      return L"its end record states " + Figures(stated) +
             L" of directory, which do not agree with the directory: its walk read " +
             Figures(unzip.Walked());
    case kUnZipOverlappingEntries:
      return L"its entries overlap at offset " + std::to_wstring(unzip.OverlapAt());
    case kZipBadArchive:
      return L"its directory is damaged";
    default:
      return std::nullopt;
  }
}

std::optional<std::wstring> ArchiveEntriesRefusal(const std::vector<UnZipEntry>& entries,
                                                  const ArchiveBounds& bounds) {
  // Counted first: a list this long is refused before its names are looked at.
  if (entries.size() > bounds.max_entries) {
    return DirectoryBoundRefusal({entries.size(), 0}, bounds);
  }
  std::uint64_t total = 0;
  for (const UnZipEntry& entry : entries) {
    if (IsRulesDocument(entry.name) && entry.size > bounds.document_limit) {
      return L"its entry " + entry.name + L" of " + std::to_wstring(entry.size) +
             L" bytes is larger than " + SizeText(bounds.document_limit);
    }
    total = entry.size > kNoSize - total ? kNoSize : total + entry.size;
  }
  if (!bounds.room || total <= *bounds.room) return std::nullopt;
  return L"its files take " + std::to_wstring(total) + L" bytes unpacked, more than the " +
         std::to_wstring(*bounds.room) + L" bytes the folder " + bounds.folder +
         L" can take while " + SizeText(DownloadManager::kKeptFree) + L" stay free";
}

}  // namespace quor::shared::setup::web
