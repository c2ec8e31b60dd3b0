#include "installer/stages/archive_entries.h"

#include <algorithm>

#include "core/zip/zip_reader.h"
#include "installer/stages/download_manager.h"

namespace quor::shared::setup::web {

namespace {

constexpr std::uint64_t kNoSize = ~std::uint64_t{0};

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

std::wstring ArchiveDirectoryRefusal(const UnZipDirectory& stated, const ArchiveBounds& bounds) {
  if (stated.entries > bounds.max_entries) {
    return L"it holds " + std::to_wstring(stated.entries) + L" entries, more than " +
           std::to_wstring(bounds.max_entries);
  }
  return L"its directory of " + std::to_wstring(stated.size) + L" bytes is larger than " +
         SizeText(bounds.max_directory);
}

std::optional<std::wstring> ArchiveEntriesRefusal(const std::vector<UnZipEntry>& entries,
                                                  const ArchiveBounds& bounds) {
  // Counted first: a list this long is refused before its names are looked at.
  if (entries.size() > bounds.max_entries) {
    return ArchiveDirectoryRefusal({entries.size(), 0}, bounds);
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
