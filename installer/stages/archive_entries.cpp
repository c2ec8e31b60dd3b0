/*
 * Turns the ZIP reader's findings and an archive's entry list into a worded refusal, or nothing
 * when no bound is broken. The limits go to the reader through DirectoryBounds. After the open,
 * ArchiveDirectoryRefusal words the result code from the figures the reader holds, and
 * ArchiveEntriesRefusal judges the listed names and sizes. Each function works from its arguments
 * alone and keeps no state between calls.
 */
#include "installer/stages/archive_entries.h"

#include <algorithm>

#include "core/text/failure_text.h"
#include "core/zip/zip_reader.h"
#include "installer/stages/download_manager.h"

namespace quor::shared::setup::web {

namespace {

// The largest 64-bit value; a running total that would overflow is set to it.
constexpr std::uint64_t kNoSize = ~std::uint64_t{0};

// Why a directory so stated or walked must not be read: too many entries or too many bytes.
std::wstring DirectoryBoundRefusal(const UnZipDirectory& figures, const ArchiveBounds& bounds) {
  // The count is named first when both limits are exceeded. The byte sentence is returned without
  // a check of its own, so callers come here only once a bound is known to be broken.
  if (figures.entries > bounds.max_entries) {
    return FailureText(L"it holds %1% entries, more than %2%", figures.entries, bounds.max_entries);
  }
  return FailureText(L"its directory of %1% bytes is larger than %2%", figures.size,
                     SizeText(bounds.max_directory));
}

// "2 entries in 166 bytes"
std::wstring Figures(const UnZipDirectory& figures) {
  return FailureText(figures.entries == 1 ? L"%1% entry in %2% bytes" : L"%1% entries in %2% bytes",
                     figures.entries, figures.size);
}

}  // namespace

// The first component that is neither empty nor "." decides, so ".//rules/a.json" is a rules
// document and "data/rules/a.json" is not. A bare "rules" is not one either, because a slash must
// follow it.
bool IsRulesDocument(const std::wstring& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    // Without a further slash, find gives npos, which is clamped to the name's length. That lets
    // `end < name.size()` mean that a slash follows, and start then passes the end and stops the
    // loop.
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
      // For this result after_end carries the length of the tail that was searched, not a number
      // of bytes behind a record.
      return FailureText(L"it has no end record in its last %1% bytes", stated.after_end);
    case kUnZipLocalMismatch:
      return unzip.Cause();
    case kUnZipDirectoryMismatch:
      // The disk figures are tested before the general sentence, so the more exact reason wins;
      // the comparison with the walk is worded only when they describe a single disk.
      if (stated.disks != 1) {
        return FailureText(
            L"its ZIP64 locator counts %1% disks, and only an archive on one disk is read",
            stated.disks);
      }
      if (stated.disk != 0 || stated.entries_here != stated.entries) {
        return FailureText(
            L"its end record names disk %1% with %2% of its %3% entries, and only an archive on "
            L"one disk is read",
            stated.disk, stated.entries_here, stated.entries);
      }
      return FailureText(
          L"its end record states %1% of directory, which do not agree with the directory: its "
          L"walk read %2%",
          Figures(stated), Figures(unzip.Walked()));
    case kUnZipOverlappingEntries:
      return FailureText(L"its entries overlap at offset %1%", unzip.OverlapAt());
    case kZipBadArchive:
      return FailureText(L"its directory is damaged");
    default:
      // A successful open ends here as well as any code not listed, so nothing does not by itself
      // mean that the archive was opened.
      return std::nullopt;
  }
}

std::optional<std::wstring> ArchiveEntriesRefusal(const std::vector<UnZipEntry>& entries,
                                                  const ArchiveBounds& bounds) {
  // Counted first: a list this long is refused before its names are looked at.
  if (entries.size() > bounds.max_entries) {
    // The size of 0 is a filler: the count already exceeds its limit, so the sentence about bytes
    // is not reached.
    return DirectoryBoundRefusal({entries.size(), 0}, bounds);
  }
  std::uint64_t total = 0;
  for (const UnZipEntry& entry : entries) {
    if (IsRulesDocument(entry.name) && entry.size > bounds.document_limit) {
      return FailureText(L"its entry %1% of %2% bytes is larger than %3%", entry.name, entry.size,
                         SizeText(bounds.document_limit));
    }
    // The comparison is made by subtraction because the sum itself could wrap to a small number
    // and pass. With total at 10 and a size of kNoSize - 5, only kNoSize - 10 is left, so the
    // total becomes kNoSize and stays there for the remaining entries.
    total = entry.size > kNoSize - total ? kNoSize : total + entry.size;
  }
  // An unknown room skips the check, and a total equal to the room still fits.
  if (!bounds.room || total <= *bounds.room) return std::nullopt;
  return FailureText(
      L"its files take %1% bytes unpacked, more than the %2% bytes the folder %3% can take while "
      L"%4% stay free",
      total, *bounds.room, bounds.folder, SizeText(DownloadManager::kKeptFree));
}

}  // namespace quor::shared::setup::web
