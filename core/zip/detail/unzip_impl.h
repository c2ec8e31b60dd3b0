// The ZIP reader's state and steps, shared by its three sources: the directory and names
// (zip_reader.cpp), entry data (unzip_entry_data.cpp) and extraction (unzip_extraction.cpp).
// Included only by those files.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/runtime/checked_file.h"
#include "core/runtime/encoding_detector.h"
#include "core/zip/zip_reader.h"

namespace quor {
namespace detail {

inline std::uint32_t Le16(const unsigned char* p) { return p[0] | unsigned(p[1]) << 8; }
inline std::uint32_t Le32(const unsigned char* p) { return Le16(p) | Le16(p + 2) << 16; }
inline std::uint64_t Le64(const unsigned char* p) {
  return Le32(p) | std::uint64_t{Le32(p + 4)} << 32;
}

// A local header's fixed part, before its name and extra field.
inline constexpr std::size_t kLocalHeaderSize = 30;
// Flag bit 3: CRC-32 and sizes follow the data, in a data descriptor.
inline constexpr unsigned kFlagDataDescriptor = 1u << 3;

// Where decoded bytes go; false stops the entry.
using Sink = std::function<bool(const char*, std::size_t)>;

// The fields of a directory record the reader uses, named as minizip names them; the sizes are
// those of the record's ZIP64 field where it has one.
struct RecordInfo {
  std::uint32_t version = 0;  // made by: the system in the high byte
  std::uint32_t flag = 0;
  std::uint32_t compression_method = 0;
  std::uint32_t dosDate = 0;  // date in the high half, time in the low one
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_fa = 0;
};

// One directory record as the reader's walk reads it.
struct EntryInfo {
  RecordInfo info;
  std::string name;
  std::string extra;
  std::uint64_t position = 0;      // of the record in the central directory
  std::uint64_t length = 0;        // of the whole record, comment included
  std::uint64_t local_offset = 0;  // of the entry's local header (ZIP64 field read)
  std::uint64_t data_offset = 0;   // of its data, once its local header was checked
  // The length of the data descriptor after its data, where one defers CRC-32 and sizes.
  std::uint64_t descriptor = 0;
};

// Where the central directory lies, as the end records state it.
struct DirectoryPlace {
  UnZipDirectory stated;
  std::uint64_t offset = 0;  // of its first record
  std::uint64_t end = 0;     // of the (ZIP64) end record that follows it, where it must end
  // The archive's last bytes, searched for the end record first: the directory's bytes among
  // them are not read again.
  std::string tail;
  std::uint64_t tail_offset = 0;
};

// Where a local header is expected to begin and end, from its record and the next entry's
// start: a read of one is planned to take the headers after it that end nearby.
struct PlannedHeader {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// One field of a record's extra data: found with its data, or not there; malformed when a
// field before it (or the last one) runs past the end of the extra data.
struct ExtraField {
  bool found = false;
  bool malformed = false;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};
ExtraField FindExtraField(const std::string& extra, std::uint16_t id);

// The causes the reader names (FailureText patterns, translated in the dictionaries), each a
// reason after "Offline archive ... is refused: ".
namespace texts {
// An entry's local header against its directory record.
inline constexpr wchar_t kNoLocalHeader[] = L"its entry %1% has no local header at offset %2%";
inline constexpr wchar_t kPastTheEnd[] = L"its entry %1% runs past the archive's end";
inline constexpr wchar_t kLocalName[] = L"the local header of its entry %1% names %2%";
inline constexpr wchar_t kLocalMethod[] =
    L"the local header of its entry %1% gives method %2%, its directory record %3%";
inline constexpr wchar_t kLocalEncryption[] =
    L"the local header of its entry %1% and its directory record disagree on its encryption";
inline constexpr wchar_t kLocalCrc[] =
    L"the local header of its entry %1% gives CRC-32 %2%, its directory record %3%";
inline constexpr wchar_t kLocalCompressedSize[] =
    L"the local header of its entry %1% gives %2% compressed bytes, its directory record %3%";
inline constexpr wchar_t kLocalSize[] =
    L"the local header of its entry %1% gives %2% bytes, its directory record %3%";
// Both copies defer CRC-32 and sizes to a data descriptor, and none after the data gives the
// record's: there is none, or it gives another CRC-32, or other sizes.
inline constexpr wchar_t kNoDescriptor[] =
    L"its entry %1% leaves its CRC-32 and sizes to a data descriptor, but none follows its data";
inline constexpr wchar_t kDescriptorCrc[] =
    L"the data descriptor of its entry %1% gives CRC-32 %2%, its directory record %3%";
inline constexpr wchar_t kDescriptorSizes[] =
    L"the data descriptor of its entry %1% gives other sizes than its directory record";
// An entry's data.
inline constexpr wchar_t kEncryptedEntry[] = L"its entry %1% is encrypted";
inline constexpr wchar_t kUnknownMethod[] =
    L"its entry %1% is compressed by method %2%, which is not read here";
inline constexpr wchar_t kDataPastDeclared[] =
    L"its entry %1% claims %2% bytes, but its data holds more";
inline constexpr wchar_t kDataShortOfDeclared[] =
    L"its entry %1% claims %2% bytes, but its data holds only %3%";
inline constexpr wchar_t kUnreadableEntry[] = L"the data of its entry %1% cannot be read";
inline constexpr wchar_t kUndecodableEntry[] = L"the data of its entry %1% does not decode";
inline constexpr wchar_t kChecksumDiffers[] =
    L"the checksum of its entry %1% does not match its data";
inline constexpr wchar_t kEntryNotWritten[] = L"its entry %1% could not be written: %2%";
// An entry that would make a pipe, a device or a socket: "its entry - is a FIFO, ...".
inline constexpr wchar_t kSpecialKind[] = L"its entry %1% is %2%, not a file or a folder";
}  // namespace texts

// The folders an extraction is in, held open (unzip_extraction.cpp).
class OpenFolders;

}  // namespace detail

class UnZipImpl {
 public:
  ~UnZipImpl();

  int Open(const boost::filesystem::path& path, int mode, int flags,
           const UnZipDirectoryBounds& bounds);
  int Open(std::istream& in, int mode, int flags, const UnZipDirectoryBounds& bounds);
  UnZipDirectory Stated() const { return stated_; }
  UnZipDirectory Walked() const { return walked_; }
  std::uint64_t OverlapAt() const { return overlap_at_; }
  const std::wstring& Cause() const { return cause_; }
  int Extract(std::ostream& out, const std::wstring& name);
  int List(std::vector<UnZipEntry>& entries);
  int ExtractAll(const boost::filesystem::path& folder);
  int Close();

 private:
  using EntryInfo = detail::EntryInfo;
  using Sink = detail::Sink;

  void SetMode(int mode, int flags);
  void OpenArchive(std::istream& in);
  int ReadDirectory(const UnZipDirectoryBounds& bounds);
  // Reads every record of the directory once, in order, counting entries and bytes: never more
  // records than stated, nor bytes past the stated end, nor past the bounds.
  int WalkDirectory(const detail::DirectoryPlace& place, const UnZipDirectoryBounds& bounds);
  // Reads every entry's local header, in the order of the archive, against its record, and
  // finds its data: no two entries' spans (local header, name, extra field and data) share a
  // byte, nor any of them the directory's.
  int CheckLocalEntries(const detail::DirectoryPlace& place);
  // Of each entry by the index of its record: its name's and extra field's sizes, its data's,
  // and whether it defers them to a data descriptor, as the record gives them.
  struct LocalFigures {
    const std::vector<std::uint64_t>& names;
    const std::vector<std::uint64_t>& extras;
    const std::vector<std::uint64_t>& sizes;
    const std::vector<bool>& deferred;  // the record's flag bit 3
  };
  // Plans the reads of the local headers (planned_), which `order` gives in the archive's
  // order, from their starts and what their records say of them.
  void PlanLocalReads(const detail::DirectoryPlace& place, const std::vector<std::size_t>& order,
                      const std::vector<std::uint64_t>& starts, const LocalFigures& figures);
  // Makes the directory's bytes up to `end` (at most its end) held in memory, reading on from
  // what is held; false when the read fails.
  bool HoldDirectory(std::uint64_t end);
  // The entry's name for a message: decoded, or its bytes as far as they are UTF-8.
  std::wstring ShownName(const EntryInfo& entry) const;
  bool Skipped(const std::wstring& name) const;
  // Calls visit(name, entry) for every directory record in order (not through the map, so
  // duplicates are visited too), skipped names left out; the first result other than 0, or a
  // name that cannot be decoded, ends the walk with that result.
  int WalkEntries(const std::function<int(std::wstring&, const EntryInfo&)>& visit);
  // The record at `position`, which ends by the directory's end, from the bytes the walk read.
  int ReadRecord(EntryInfo& entry, std::uint64_t position);
  // The record of the index-th entry in directory order, its data offset included.
  int ReadEntryRecord(EntryInfo& entry, std::size_t index);
  void SettleNamesEncoding();
  OptionalEncoding DetectNamesEncoding();
  int ReadEntryName(const EntryInfo& entry, std::wstring& name) const;
  int LocateEntry(const std::wstring& requested, EntryInfo& entry);

  // Entry data (unzip_entry_data.cpp).
  std::int64_t ReadEntry(const EntryInfo& entry, const Sink& sink);
  template <class Input, class Output>
  std::int64_t Inflate(Input& input, Output& output);
  bool ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size);
  int ReadRecordFields(EntryInfo& entry, const unsigned char* record);
  // Reads the local header at the entry's offset and compares it with the record; the data
  // offset on success, kUnZipLocalMismatch with cause_ set otherwise.
  int CheckLocalHeader(EntryInfo& entry);
  // The length of the data descriptor that follows the entry's data and gives the record's
  // CRC-32 and sizes (with or without its signature, 4- or 8-byte sizes); 0 when there is none.
  std::uint64_t FindDescriptor(const EntryInfo& entry);
  // Why no data descriptor after the entry's data gives its record's figures, where both copies
  // defer them to one: the data runs past the end, nothing but a header or the end follows it,
  // or what follows gives another CRC-32 or other sizes.
  std::wstring DescriptorCause(const EntryInfo& entry);
  // `size` bytes of the local entries at `offset`, valid until the next call; nullptr past the
  // archive's end or when the read fails. A read that is needed starts there and runs on to the
  // planned end of the header it meets, and over the headers right after it with no data
  // between them: each header is read with its own size, never with another entry's data.
  const unsigned char* LocalAt(std::uint64_t offset, std::size_t size);

  // Extraction (unzip_extraction.cpp).
  int DoUnzipFile(const boost::filesystem::path& folder, detail::OpenFolders& folders,
                  const std::wstring& name, const EntryInfo& entry);

  // The archive file this reader opened (not a caller's stream).
  std::unique_ptr<CheckedInputStream> file_;
  std::istream* stream_ = nullptr;
  std::uint64_t archive_size_ = 0;  // of stream_, which no offset read may pass
  bool closed_ = true;
  bool owns_file_ = false;
  // Each name and the index of its record.
  std::map<std::wstring, std::size_t> entries_;
  // Where each record the walk read begins, in directory order, its entry's data offset, and
  // where the directory begins and ends.
  std::vector<std::uint64_t> positions_;
  std::vector<std::uint64_t> data_offsets_;
  std::uint64_t directory_offset_ = 0;
  std::uint64_t directory_end_ = 0;
  // The directory's bytes from its offset, as far as the walk needed them: read once, in order.
  std::string directory_;
  std::string tail_;  // the archive's last bytes, from tail_offset_ (DirectoryPlace)
  std::uint64_t tail_offset_ = 0;
  // The local headers' planned reads, in the archive's order, and the bytes last read of them.
  std::vector<detail::PlannedHeader> planned_;
  std::string local_;
  std::uint64_t local_offset_ = 0;
  UnZipDirectory stated_;
  UnZipDirectory walked_;
  std::uint64_t overlap_at_ = 0;
  std::wstring cause_;
  std::vector<char> buffer_;
  int mode_ = kUnZipNamesDetect;
  int flags_ = 0;
  OptionalEncoding names_encoding_;
};

}  // namespace quor
