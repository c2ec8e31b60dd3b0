// What an offline archive's list of entries must keep to before anything of it is unpacked: not
// more entries than any real archive holds, no rules document beyond the small-document limit, and
// declared sizes that fit the folder's room. The count and the directory's size are judged on the
// end record before the directory is read and on the reader's walk of it, the rest on the names
// and sizes the ZIP reader lists.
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
struct UnZipDirectory;
struct UnZipDirectoryBounds;
class UnZip;
}  // namespace quor

namespace quor::shared::setup::web {

// Far above what a real offline archive holds (a package, its rules and a repository).
inline constexpr std::size_t kMaxArchiveEntries = 10000;
// Far above what that many entries of ordinary names take in the central directory.
inline constexpr std::uint64_t kMaxArchiveDirectory = 16u << 20;

struct ArchiveBounds {
  std::uint64_t document_limit = 0;  // a rules document's largest size
  // What the entries may take together; nothing: the file system does not tell.
  std::optional<std::uint64_t> room;
  std::wstring folder;  // the unpack folder, for the message
  std::size_t max_entries = kMaxArchiveEntries;
  std::uint64_t max_directory = kMaxArchiveDirectory;  // the central directory's bytes
};

// The bounds the ZIP reader checks on the end record, before the directory is read.
UnZipDirectoryBounds DirectoryBounds(const ArchiveBounds& bounds);

// Why UnZip::Open refused the archive's directory, with the figures it was judged by; nothing
// for any other result of Open. Too many entries or bytes, stated or walked: "it holds 150000
// entries, more than 10000"; figures that disagree: "its end record states 2 entries in 166
// bytes of directory, which do not agree with the directory: its walk read 3 entries in 166
// bytes"; a ZIP64 locator that counts other disks than one; bytes after the end record, or no
// end record (these in the run's language); records that share bytes; a local header that
// disagrees with its record (the reader's Cause()); a damaged directory.
std::optional<std::wstring> ArchiveDirectoryRefusal(int opened, const UnZip& unzip,
                                                    const ArchiveBounds& bounds);

// True for an entry the version check reads as a document: a file below "rules" as extraction
// places it (empty and "." components dropped).
bool IsRulesDocument(const std::wstring& name);

// Why the entries must not be unpacked, or nothing.
std::optional<std::wstring> ArchiveEntriesRefusal(const std::vector<UnZipEntry>& entries,
                                                  const ArchiveBounds& bounds);

}  // namespace quor::shared::setup::web
