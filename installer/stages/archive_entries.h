// What an offline archive's list of entries must keep to before anything of it is unpacked: not
// more entries than any real archive holds, no rules document beyond the small-document limit, and
// declared sizes that fit the folder's room. Judged on the names and sizes the ZIP reader lists.
//   ArchiveBounds bounds{16 << 20, room, L"/home/u/.tmp/offline_archive"};
//   if (auto why = ArchiveEntriesRefusal(entries, bounds)) refuse(*why);  // "it holds 150000 ..."
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor {
struct UnZipEntry;
}

namespace quor::shared::setup::web {

// Far above what a real offline archive holds (a package, its rules and a repository).
inline constexpr std::size_t kMaxArchiveEntries = 10000;

struct ArchiveBounds {
  std::uint64_t document_limit = 0;  // a rules document's largest size
  // What the entries may take together; nothing: the file system does not tell.
  std::optional<std::uint64_t> room;
  std::wstring folder;  // the unpack folder, for the message
  std::size_t max_entries = kMaxArchiveEntries;
};

// True for an entry the version check reads as a document: a file below "rules" as extraction
// places it (empty and "." components dropped).
bool IsRulesDocument(const std::wstring& name);

// Why the entries must not be unpacked, or nothing.
std::optional<std::wstring> ArchiveEntriesRefusal(const std::vector<UnZipEntry>& entries,
                                                  const ArchiveBounds& bounds);

}  // namespace quor::shared::setup::web
