// Reading ZIP archives from a file or a caller's stream: entry names in any of the usual
// encodings, stored, Deflate and Deflate64 entries with their CRC-32 checked, and extraction
// into a folder that never writes outside it.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/zip/zip.h"

namespace quor {

// Reader result codes beyond those of the writer.
inline constexpr int kUnZipNoSuchEntry = -100;
inline constexpr int kUnZipCrcError = -105;
// Open's result for an archive whose end record states more entries, or a larger directory, than
// the bounds allow (nothing of the directory has been read then), or whose walk reaches them.
inline constexpr int kUnZipDirectoryTooLarge = -106;
// Open's result for an archive whose figures disagree: the stated entries do not fill exactly the
// stated directory, the directory does not end where the end record begins, or an end record
// names another disk than the first of one. Stated() and Walked() give the figures.
inline constexpr int kUnZipDirectoryMismatch = -107;
// Open's result for an archive two of whose directory records claim the same bytes (a record's
// local header, name, extra field and data overlap another's, or the directory): OverlapAt()
// says where.
inline constexpr int kUnZipOverlappingEntries = -108;
// Open's result for an archive whose end record (with its comment) is followed by more bytes:
// Stated().after_end says how many.
inline constexpr int kUnZipBytesAfterEnd = -109;
// Open's result for a file with no end record in the last Stated().after_end bytes searched.
inline constexpr int kUnZipNoEndRecord = -110;
// Open's result for an entry whose local header disagrees with its directory record (name,
// method, encryption, CRC-32 and sizes, the last three deferred only when both copies set flag
// bit 3 and a data descriptor with the record's figures follows the data), or that has none
// where the record says, or whose data runs past the archive's end: Cause() names it.
inline constexpr int kUnZipLocalMismatch = -111;

// How names are decoded when the archive says nothing about them.
inline constexpr int kUnZipNamesCp866 = 0;
inline constexpr int kUnZipNamesWindows1251 = 1;
inline constexpr int kUnZipNamesDetect = 2;
inline constexpr int kUnZipNamesUtf8 = 3;
// Flags: leave out "__MACOSX" entries; pass output paths through the file-system character
// replacement (no character needs it on Linux).
inline constexpr int kUnZipSkipMacOsx = 1;
inline constexpr int kUnZipReplaceCharacters = 2;
// Refuse, as ExtractAll's result 1, an entry that the archive marks as a symbolic link (or any
// other Unix file type but a regular file or a folder), instead of writing its target's name as a
// regular file: for archives from elsewhere whose links have no use here.
inline constexpr int kUnZipRefuseLinks = 4;

// True when the stream is good and starts with one of the four ZIP signatures; the stream is left
// at its beginning either way.
bool IsZipStream(std::istream& in);

// One entry as ExtractAll visits it: its decoded name and the uncompressed size its directory
// record declares (extraction never writes more than that).
struct UnZipEntry {
  std::wstring name;
  std::uint64_t size = 0;
};

// The central directory as the archive's end record (or its ZIP64 end record) states it, read
// before any of its records is; or as far as the walk of its records went.
struct UnZipDirectory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;  // in bytes
  // Of the end record only: the highest disk number it names, and the entries it says are on
  // this disk; a single-disk archive says 0 and all of them.
  std::uint64_t disk = 0;
  std::uint64_t entries_here = 0;
  // The count of disks the ZIP64 locator states; one for a single file.
  std::uint64_t disks = 1;
  // The bytes after the end record and its comment (-109), or those searched for one (-110).
  std::uint64_t after_end = 0;
};

// What Open lets an archive's directory be; by default anything the archive can hold.
struct UnZipDirectoryBounds {
  std::uint64_t entries = ~std::uint64_t{0};
  std::uint64_t size = ~std::uint64_t{0};
};

class UnZipImpl;

// Reads one archive at a time:
//   UnZip unzip;
//   unzip.Open(path, kUnZipNamesCp866, 0);   // 0; 1 when the file is not a ZIP archive
//   unzip.Extract(out, L"data");             // 0; -100 when there is no such entry
//   unzip.ExtractAll(folder);                // 0; 3 when a file would be overwritten
// Names are decoded, in this order of preference, from the Unicode Path extra field, as UTF-8
// when the entry's UTF-8 flag is set, in the chosen encoding, or in the one detected.
class UnZip {
 public:
  UnZip();
  UnZip(const UnZip&) = delete;
  UnZip& operator=(const UnZip&) = delete;
  virtual ~UnZip();

  // Reads the archive's directory (ZIP64 sizes, offsets and entry counts included) with the
  // reader's own walk, which never reads more records or bytes than the end record states nor
  // past the bounds, and reads each byte of it once; List and extraction read it no more. The
  // end record must end the file (its comment included): bytes after it give -109, none found
  // -110. A ZIP64 locator right before it must say disk 0 of 1 disks, as in every archive
  // written on one disk; another count gives -107 (Stated().disks). Every entry's local header
  // is then read, in the order of the archive, and must agree with its record (-111, Cause()).
  // An archive without entries opens as empty. A path that names no regular file gives 1 at
  // once, before any read: a FIFO, a device or a folder with an error record naming its kind; a
  // file is read as it was at open. Throws quor::Exception "Unable to decode filename in
  // archive: unknown encoding" for a name that cannot be decoded.
  // An archive whose end record states a directory beyond `bounds` gives -106 before a record
  // of it is read, so that its size costs neither time nor memory; Stated() says what it stated.
  // Figures that disagree give -107, records that share bytes -108: nothing is extractable then.
  int Open(const boost::filesystem::path& path, int mode, int flags,
           const UnZipDirectoryBounds& bounds = {});
  // The same for an archive in the caller's stream, read from its beginning; the stream stays
  // in use until Close. The reader plans its reads and makes the stream unbuffered
  // (pubsetbuf(nullptr, 0)), so that a CheckedInputStream reads no more than they ask.
  int Open(std::istream& in, int mode, int flags, const UnZipDirectoryBounds& bounds = {});
  // The directory the last Open found stated in the end record (kept after Close).
  //   if (unzip.Open(in, kUnZipNamesUtf8, 0, {10000, 16 << 20}) == kUnZipDirectoryTooLarge)
  //     Refuse(unzip.Stated().entries);  // 1000000
  UnZipDirectory Stated() const;
  // What the last Open's walk of the directory read before it ended or stopped (kept after Close).
  UnZipDirectory Walked() const;
  // After -108: the offset in the archive of a local entry that another record's entry overlaps.
  std::uint64_t OverlapAt() const;
  // Why the last Open or extraction failed, in the run's language, where an entry says more
  // than the result: "its entry big.bin claims 4294967296 bytes, but its data holds only 1000";
  // empty otherwise (kept after Close, cleared by the next Open).
  std::wstring Cause() const;

  // Writes the content of the named entry (normalised like the writer's names) to `out`;
  // -105 when its CRC-32 does not match.
  int Extract(std::ostream& out, const std::wstring& name);

  // The entries ExtractAll would visit, in directory order (duplicates included, "__MACOSX" ones
  // left out when asked), from the directory alone, so that a caller can judge the sizes before
  // anything is unpacked. 1 when no archive is open; throws like Open for an undecodable name.
  int List(std::vector<UnZipEntry>& entries);

  // Extracts every entry under `folder`, restoring modification times and permission bits (no
  // more than the umask allows, never group or other write), never overwriting a file and never
  // following a symbolic link below the folder. A file appears under its name only once it is
  // whole, as long as declared and its CRC-32 matches; an entry that fails leaves nothing behind,
  // and data that runs past the declared size stops the entry there. Names that are
  // empty, absolute or contain ".." end the extraction with 1, as does, with kUnZipRefuseLinks,
  // an entry of another kind than a file or a folder (a pipe's: Cause() names the kind).
  int ExtractAll(const boost::filesystem::path& folder);

  int Close();

 private:
  std::unique_ptr<UnZipImpl> impl_;
};

}  // namespace quor
