// The ZIP reader's directory: located from the end records, walked here against their figures,
// names decoded in the chosen or detected encoding, and entries found by name. Entry data is
// read in detail/unzip_entry_data.cpp, extraction in detail/unzip_extraction.cpp.
#include "core/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <istream>
#include <iterator>
#include <optional>
#include <ostream>
#include <vector>

#include "core/runtime/checked_file.h"
#include "core/runtime/encoding_detector.h"
#include "core/runtime/filesystem.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/failure_text.h"
#include "core/text/format.h"
#include "core/zip/detail/unzip_impl.h"
#include "core/zip/detail/zip_common.h"

namespace quor {
namespace {

using detail::kFlagDataDescriptor;
using detail::kLocalHeaderSize;
using detail::Le16;
using detail::Le32;
using detail::Le64;

constexpr unsigned kReaderFlagUtf8Names = 1u << 11;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
// The ZIP64 end record's own size field leaves out itself and the signature.
constexpr std::uint64_t kZip64RecordSizeLeftOut = 12;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLongestComment = 0xFFFF;
// The window an end record followed by other bytes is searched in, after a comment's reach from
// the end, and how far back from the end that search goes.
constexpr std::uint64_t kSearchWindow = 1 << 20;
constexpr std::uint64_t kEndRecordSearch = 64 << 20;
// The directory is read on in pieces of at least this size as the walk needs it.
constexpr std::uint64_t kDirectoryPiece = 1 << 20;
constexpr wchar_t kMacOsxPrefix[] = L"__MACOSX";
constexpr wchar_t kUndecodableName[] = L"Unable to decode filename in archive: unknown encoding";
constexpr wchar_t kCannotOpenArchive[] = L"Unable to open archive %1%: %2%";

// Every read of the reader is planned (the end records' window, pieces of the directory, local
// headers with what lies near them, data in 64 KiB): a checked stream reads no more than asked.
void ReadUnbuffered(std::istream& in) { in.rdbuf()->pubsetbuf(nullptr, 0); }

bool ReadAtOffset(std::istream& in, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  const bool whole = static_cast<std::size_t>(in.gcount()) == size;
  in.clear();
  return whole;
}

// The end record: the last signature within a comment's reach of the end whose comment ends
// exactly at the archive's end, else the last one whose comment would run past it (a cut
// comment, read as it is). Without either, the last signature with bytes after its comment, as
// far back as kEndRecordSearch, names the bytes that follow it (kUnZipBytesAfterEnd); no
// signature at all is kUnZipNoEndRecord. Each byte searched is read once.
int FindEndRecord(std::istream& in, std::uint64_t archive_size, detail::DirectoryPlace& place,
                  unsigned char (&record)[kEndRecordSize]) {
  std::vector<unsigned char> bytes;
  std::uint64_t searched = 0;             // bytes [archive_size - searched, archive_size) looked at
  std::optional<std::uint64_t> followed;  // the last record found with bytes after it
  const std::uint64_t reach = std::min(archive_size, kEndRecordSearch);
  while (searched < reach) {
    // Each window but the first takes the 3 bytes before the last one's start, so that a
    // signature across the boundary is seen; the first holds a whole comment's reach.
    const std::uint64_t end = archive_size - searched;
    const std::uint64_t window = searched == 0 ? kEndRecordSize + kLongestComment : kSearchWindow;
    const std::uint64_t start =
        std::max(archive_size - reach, end - std::min<std::uint64_t>(end, window));
    const std::uint64_t stop = std::min(archive_size, end + (searched == 0 ? 0 : 3));
    bytes.resize(static_cast<std::size_t>(stop - start));
    if (!ReadAtOffset(in, start, bytes.data(), bytes.size())) return kZipIoError;
    if (searched == 0) {
      place.tail.assign(bytes.begin(), bytes.end());
      place.tail_offset = start;
    }
    std::optional<std::uint64_t> cut;
    for (std::size_t i = bytes.size() < 4 ? 0 : bytes.size() - 3; i-- > 0;) {
      if (Le32(&bytes[i]) != kEndRecordSignature) continue;
      const std::uint64_t at = start + i;
      if (archive_size - at < kEndRecordSize) continue;
      // Most records lie whole in the window; one that runs past it is read on its own.
      unsigned char found[kEndRecordSize];
      if (i + kEndRecordSize <= bytes.size()) {
        std::copy_n(&bytes[i], kEndRecordSize, found);
      } else if (!ReadAtOffset(in, at, found, sizeof found)) {
        return kZipIoError;
      }
      const std::uint64_t ends = at + kEndRecordSize + Le16(found + 20);
      if (ends == archive_size) {
        std::copy(std::begin(found), std::end(found), record);
        place.end = at;
        return kZipOk;
      }
      if (ends > archive_size && searched == 0) {
        if (!cut) {
          cut = at;
          std::copy(std::begin(found), std::end(found), record);
        }
      } else if (ends < archive_size && !followed) {
        followed = archive_size - ends;
      }
    }
    searched = archive_size - start;
    if (cut) {
      place.end = *cut;
      return kZipOk;
    }
    if (followed) {
      place.stated.after_end = *followed;
      return kUnZipBytesAfterEnd;
    }
  }
  place.stated.after_end = searched;
  return kUnZipNoEndRecord;
}

// Where the directory lies and what it is stated to hold: the end record, and the ZIP64 end
// record when a locator lies right before it. A locator there must say disk 0 of 1 disks: any
// other count is a directory this reader does not read (kUnZipDirectoryMismatch, with the
// figures in `place.stated`). kZipBadArchive for a locator that points at no ZIP64 end record
// ending where it begins.
int LocateDirectory(std::istream& in, std::uint64_t archive_size, detail::DirectoryPlace& place) {
  unsigned char record[kEndRecordSize];
  if (const int found = FindEndRecord(in, archive_size, place, record); found != kZipOk) {
    return found;
  }
  place.offset = Le32(record + 16);
  place.stated.entries = Le16(record + 10);
  place.stated.size = Le32(record + 12);
  place.stated.disk = std::max(Le16(record + 4), Le16(record + 6));
  place.stated.entries_here = Le16(record + 8);
  unsigned char locator[kZip64LocatorSize];
  if (place.end < kZip64LocatorSize ||
      !ReadAtOffset(in, place.end - kZip64LocatorSize, locator, sizeof locator) ||
      Le32(locator) != kZip64LocatorSignature) {
    return kZipOk;
  }
  place.stated.disks = Le32(locator + 16);
  place.stated.disk = std::max<std::uint64_t>(place.stated.disk, Le32(locator + 4));
  if (place.stated.disks != 1 || place.stated.disk != 0) return kUnZipDirectoryMismatch;
  const std::uint64_t locator_offset = place.end - kZip64LocatorSize;
  const std::uint64_t zip64_offset = Le64(locator + 8);
  unsigned char zip64[kZip64EndRecordSize];
  if (locator_offset < kZip64EndRecordSize || zip64_offset > locator_offset - kZip64EndRecordSize ||
      !ReadAtOffset(in, zip64_offset, zip64, sizeof zip64) ||
      Le32(zip64) != kZip64EndRecordSignature ||
      Le64(zip64 + 4) != locator_offset - zip64_offset - kZip64RecordSizeLeftOut) {
    return kZipBadArchive;
  }
  place.end = zip64_offset;
  place.offset = Le64(zip64 + 48);
  place.stated.entries = Le64(zip64 + 32);
  place.stated.size = Le64(zip64 + 40);
  place.stated.disk = std::max(
      {place.stated.disk, std::uint64_t{Le32(zip64 + 16)}, std::uint64_t{Le32(zip64 + 20)}});
  place.stated.entries_here = Le64(zip64 + 24);
  return kZipOk;
}

}  // namespace

bool IsZipStream(std::istream& in) {
  if (!in.good()) return false;
  in.seekg(0, std::ios::beg);
  unsigned char bytes[4] = {};
  if (!in.read(reinterpret_cast<char*>(bytes), 4)) {
    in.clear();
    in.seekg(0, std::ios::beg);
    return false;
  }
  in.seekg(0, std::ios::beg);
  if (bytes[0] != 0x50 || bytes[1] != 0x4B) return false;
  return (bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 1 && bytes[3] == 2) ||
         (bytes[2] == 5 && bytes[3] == 6) || (bytes[2] == 7 && bytes[3] == 8);
}

UnZipImpl::~UnZipImpl() {
  if (!closed_) Close();
}

int UnZipImpl::Open(const boost::filesystem::path& path, int mode, int flags,
                    const UnZipDirectoryBounds& bounds) {
  SetMode(mode, flags);  // kept for later opens even when this one is refused
  if (!closed_) return kZipRefused;
  // The kind is checked on the descriptor before any read: a FIFO or a device is refused at
  // once instead of blocking or reading without end. The stream reads the bytes the file held
  // then, and keeps what it read across the reader's seeks.
  file_ = std::make_unique<CheckedInputStream>(filesystem::ToNativePath(path).native());
  const OpenedForReading& opened = file_->Opened();
  if (opened.status != OpenStatus::Opened) {
    if (opened.status != OpenStatus::Missing) {
      LogError(Format(kCannotOpenArchive, PathForDisplay(PathBytesToWide(path.native())),
                      opened.reason));
    }
    file_.reset();
    return kZipRefused;
  }
  ReadUnbuffered(*file_);
  if (!IsZipStream(*file_)) {
    file_.reset();
    return kZipRefused;
  }
  OpenArchive(*file_);
  owns_file_ = true;
  return ReadDirectory(bounds);
}

int UnZipImpl::Open(std::istream& in, int mode, int flags, const UnZipDirectoryBounds& bounds) {
  SetMode(mode, flags);  // kept for later opens even when this one is refused
  if (!closed_) return kZipRefused;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size <= 0) return kZipRefused;
  ReadUnbuffered(in);
  if (!IsZipStream(in)) {
    in.clear();
    return kZipRefused;
  }
  OpenArchive(in);
  owns_file_ = false;
  return ReadDirectory(bounds);
}

int UnZipImpl::Extract(std::ostream& out, const std::wstring& name) {
  if (closed_) return kZipRefused;
  EntryInfo entry;
  if (const int located = LocateEntry(name, entry); located != kZipOk) return located;
  out.clear();
  const std::int64_t result = ReadEntry(entry, [&](const char* data, std::size_t size) {
    out.write(data, static_cast<std::streamsize>(size));
    return !out.fail() && !out.bad();
  });
  return result < 0 ? static_cast<int>(result) : kZipOk;
}

int UnZipImpl::List(std::vector<UnZipEntry>& entries) {
  entries.clear();
  if (closed_) return kZipRefused;
  return WalkEntries([&](std::wstring& name, const EntryInfo& entry) {
    entries.push_back({std::move(name), entry.info.uncompressed_size});
    return kZipOk;
  });
}

int UnZipImpl::Close() {
  if (closed_) return kZipRefused;
  if (owns_file_) file_.reset();
  owns_file_ = false;
  stream_ = nullptr;
  entries_.clear();
  positions_.clear();
  data_offsets_.clear();
  directory_.clear();
  directory_.shrink_to_fit();
  tail_.clear();
  planned_.clear();
  local_.clear();
  closed_ = true;
  return kZipOk;
}

void UnZipImpl::SetMode(int mode, int flags) {
  mode_ = mode;
  flags_ |= flags & (kUnZipSkipMacOsx | kUnZipReplaceCharacters | kUnZipRefuseLinks);
}

void UnZipImpl::OpenArchive(std::istream& in) {
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  archive_size_ = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  stream_ = &in;
}

// Judges the end record's figures, walks the directory once against them, settles the names
// encoding and maps every name to its record, then checks every entry's local header. An
// archive with no entries is a valid, empty archive.
int UnZipImpl::ReadDirectory(const UnZipDirectoryBounds& bounds) {
  closed_ = false;
  entries_.clear();
  positions_.clear();
  data_offsets_.clear();
  directory_.clear();
  stated_ = walked_ = {};
  overlap_at_ = 0;
  cause_.clear();
  detail::DirectoryPlace place;
  int result = LocateDirectory(*stream_, archive_size_, place);
  stated_ = place.stated;
  tail_ = std::move(place.tail);
  tail_offset_ = place.tail_offset;
  // Judged before anything is walked: a directory beyond the bounds costs no read of it.
  if (result == kZipOk && (stated_.entries > bounds.entries || stated_.size > bounds.size)) {
    result = kUnZipDirectoryTooLarge;
  }
  // One disk holding every entry, and a directory that ends where its end record begins.
  if (result == kZipOk && (stated_.disk != 0 || stated_.entries_here != stated_.entries ||
                           place.offset > place.end || place.end - place.offset != stated_.size)) {
    result = kUnZipDirectoryMismatch;
  }
  if (result == kZipOk) result = WalkDirectory(place, bounds);
  if (result == kZipOk) {
    SettleNamesEncoding();
    for (std::size_t index = 0; index < positions_.size() && result == kZipOk; ++index) {
      EntryInfo entry;
      std::wstring name;
      result = ReadRecord(entry, positions_[index]);
      if (result == kZipOk) result = ReadEntryName(entry, name);
      // An empty name can name no file: such an entry is never extracted.
      if (result == kZipOk && !Skipped(name) && !name.empty()) {
        entries_.emplace(std::move(name), index);
      }
    }
  }
  if (result == kZipOk) result = CheckLocalEntries(place);
  if (result != kZipOk) {
    Close();
    return result;
  }
  return kZipOk;
}

int UnZipImpl::WalkDirectory(const detail::DirectoryPlace& place,
                             const UnZipDirectoryBounds& bounds) {
  directory_offset_ = place.offset;
  directory_end_ = place.end;
  std::uint64_t at = place.offset;
  while (at != place.end) {
    // A record past the stated count is read only to be counted in the refusal.
    const bool excess = walked_.entries >= stated_.entries;
    if (walked_.entries > stated_.entries) return kUnZipDirectoryMismatch;
    EntryInfo entry;
    // A record that runs past the stated end (-107) is no record of this directory; nor is
    // anything after the stated count.
    if (const int read = ReadRecord(entry, at); read != kZipOk) {
      return excess ? kUnZipDirectoryMismatch : read;
    }
    ++walked_.entries;
    walked_.size += entry.length;
    if (walked_.entries > bounds.entries || walked_.size > bounds.size) {
      return kUnZipDirectoryTooLarge;
    }
    positions_.push_back(at);
    at += entry.length;
  }
  // Also for more records than stated, when the last of them ended the directory.
  return walked_.entries == stated_.entries ? kZipOk : kUnZipDirectoryMismatch;
}

bool UnZipImpl::HoldDirectory(std::uint64_t end) {
  const std::uint64_t held = directory_offset_ + directory_.size();
  if (end <= held) return true;
  // Read on in pieces, never past the directory's end: a walk that stops early reads little.
  const std::uint64_t piece =
      std::min(directory_end_ - held, std::max(end - held, kDirectoryPiece));
  const std::size_t before = directory_.size();
  directory_.resize(before + static_cast<std::size_t>(piece));
  // What the search for the end record read is taken from it, the rest read here.
  const std::uint64_t read = held < tail_offset_ ? std::min(piece, tail_offset_ - held) : 0;
  if (!ReadAt(held, reinterpret_cast<unsigned char*>(directory_.data() + before),
              static_cast<std::size_t>(read))) {
    directory_.resize(before);
    return false;
  }
  if (read < piece) {
    tail_.copy(directory_.data() + before + read, static_cast<std::size_t>(piece - read),
               static_cast<std::size_t>(held + read - tail_offset_));
  }
  return true;
}

int UnZipImpl::CheckLocalEntries(const detail::DirectoryPlace& place) {
  // Each entry's span runs from its local header through its name, extra field and data; the
  // directory takes its own. Read in the order of the archive, so that each local header is
  // read once, after the one before it.
  std::vector<std::size_t> order(positions_.size());
  std::vector<std::uint64_t> starts(positions_.size());
  // The header's name and extra field as the record gives them, and its data's size.
  std::vector<std::uint64_t> names(positions_.size());
  std::vector<std::uint64_t> extras(positions_.size());
  std::vector<std::uint64_t> sizes(positions_.size());
  std::vector<bool> deferred(positions_.size());
  for (std::size_t index = 0; index < positions_.size(); ++index) {
    EntryInfo entry;
    if (const int read = ReadRecord(entry, positions_[index]); read != kZipOk) return read;
    order[index] = index;
    starts[index] = entry.local_offset;
    names[index] = entry.name.size();
    extras[index] = entry.extra.size();
    sizes[index] = entry.info.compressed_size;
    deferred[index] = (entry.info.flag & kFlagDataDescriptor) != 0;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
  PlanLocalReads(place, order, starts, {names, extras, sizes, deferred});
  data_offsets_.assign(positions_.size(), 0);
  // Entries that share bytes are refused for that first, whatever else their copies say; then
  // the first entry in the archive whose copies disagree. A local header that starts within
  // what an entry before it or the directory takes is not read: each byte is read once.
  int disagreement = kZipOk;
  std::wstring cause;
  constexpr std::uint64_t kFar = ~std::uint64_t{0};
  std::uint64_t reach = 0;  // the end of the spans met so far
  bool directory_met = false;
  const auto overlaps = [&](std::uint64_t start) {
    if (start >= reach) return false;
    overlap_at_ = start;
    cause_.clear();
    return true;
  };
  for (const std::size_t index : order) {
    if (!directory_met && place.offset <= starts[index]) {
      if (overlaps(place.offset)) return kUnZipOverlappingEntries;
      reach = place.end;
      directory_met = true;
    }
    if (overlaps(starts[index])) return kUnZipOverlappingEntries;
    EntryInfo entry;
    if (const int read = ReadRecord(entry, positions_[index]); read != kZipOk) return read;
    const int checked = CheckLocalHeader(entry);
    if (checked != kZipOk && disagreement == kZipOk) {
      disagreement = checked;
      cause = cause_;
    }
    data_offsets_[index] = entry.data_offset;
    const std::uint64_t size = entry.info.compressed_size + entry.descriptor;
    reach = entry.data_offset > kFar - size ? kFar : entry.data_offset + size;
  }
  if (!directory_met && overlaps(place.offset)) return kUnZipOverlappingEntries;
  cause_ = std::move(cause);
  return disagreement;
}

void UnZipImpl::PlanLocalReads(const detail::DirectoryPlace& place,
                               const std::vector<std::size_t>& order,
                               const std::vector<std::uint64_t>& starts,
                               const LocalFigures& figures) {
  // A header ends where the next entry (or the directory) begins less its record's data (and
  // the longest data descriptor, where the record defers to one), when that leaves it a name as
  // long as the record's and an extra field it can have; else where the record's name and extra
  // field would end, as when it is further. Writers often give a local header a longer extra
  // field; a guess too short costs one more read, never more bytes.
  planned_.clear();
  local_.clear();
  local_offset_ = 0;
  constexpr std::uint64_t kLongestExtra = 0xFFFF;
  constexpr std::uint64_t kLongestDescriptor = 24;
  for (std::size_t at = 0; at < order.size(); ++at) {
    const std::size_t index = order[at];
    const std::uint64_t start = std::min(starts[index], archive_size_);
    std::uint64_t next = at + 1 < order.size() ? starts[order[at + 1]] : archive_size_;
    if (place.offset >= start && place.offset < next) next = place.offset;
    next = std::min(next, archive_size_);
    // Names and extra fields hold at most 0xFFFF bytes each: no sum here can wrap.
    const std::uint64_t named = start + kLocalHeaderSize + figures.names[index];
    std::uint64_t end = named + figures.extras[index];
    const std::uint64_t taken =
        figures.sizes[index] + (figures.deferred[index] ? kLongestDescriptor : 0);
    if (next >= named && next - named >= taken && next - named - taken <= kLongestExtra) {
      end = std::max(end, next - taken);
    }
    planned_.push_back({start, std::min(end, archive_size_)});
  }
}

bool UnZipImpl::Skipped(const std::wstring& name) const {
  return (flags_ & kUnZipSkipMacOsx) != 0 && name.rfind(kMacOsxPrefix, 0) == 0;
}

int UnZipImpl::WalkEntries(const std::function<int(std::wstring&, const EntryInfo&)>& visit) {
  for (std::size_t index = 0; index < positions_.size(); ++index) {
    EntryInfo entry;
    if (const int read = ReadEntryRecord(entry, index); read != kZipOk) return read;
    std::wstring name;
    if (const int decoded = ReadEntryName(entry, name); decoded != kZipOk) return decoded;
    if (Skipped(name)) continue;
    if (const int done = visit(name, entry); done != kZipOk) return done;
  }
  return kZipOk;
}

// kUnZipDirectoryMismatch for a record that does not end by the directory's end.
int UnZipImpl::ReadRecord(EntryInfo& entry, std::uint64_t position) {
  if (position < directory_offset_ || position > directory_end_ ||
      directory_end_ - position < kCentralHeaderSize) {
    return kUnZipDirectoryMismatch;
  }
  if (!HoldDirectory(position + kCentralHeaderSize)) return kZipIoError;
  const auto* record =
      reinterpret_cast<const unsigned char*>(directory_.data() + (position - directory_offset_));
  if (Le32(record) != kCentralHeaderSignature) return kZipBadArchive;
  const std::uint32_t name_size = Le16(record + 28);
  const std::uint32_t extra_size = Le16(record + 30);
  entry.length = kCentralHeaderSize + name_size + extra_size + Le16(record + 32);
  if (directory_end_ - position < entry.length) return kUnZipDirectoryMismatch;
  if (!HoldDirectory(position + kCentralHeaderSize + name_size + extra_size)) return kZipIoError;
  // The held bytes may have moved.
  record =
      reinterpret_cast<const unsigned char*>(directory_.data() + (position - directory_offset_));
  entry.position = position;
  entry.info.version = Le16(record + 4);
  entry.info.flag = Le16(record + 8);
  entry.info.compression_method = Le16(record + 10);
  entry.info.dosDate = Le32(record + 12);
  entry.info.crc = Le32(record + 16);
  entry.info.external_fa = Le32(record + 38);
  const char* name = reinterpret_cast<const char*>(record + kCentralHeaderSize);
  entry.name.assign(name, name_size);
  entry.extra.assign(name + name_size, extra_size);
  // Sizes and the offset written as 0xFFFFFFFF come from the ZIP64 field.
  return ReadRecordFields(entry, record);
}

int UnZipImpl::ReadEntryRecord(EntryInfo& entry, std::size_t index) {
  if (const int read = ReadRecord(entry, positions_[index]); read != kZipOk) return read;
  entry.data_offset = data_offsets_[index];
  return kZipOk;
}

std::wstring UnZipImpl::ShownName(const EntryInfo& entry) const {
  std::wstring name;
  try {
    if (ReadEntryName(entry, name) == kZipOk) return name;
  } catch (const Exception&) {
  }
  return PathForDisplay(PathBytesToWide(entry.name));
}

void UnZipImpl::SettleNamesEncoding() {
  switch (mode_) {
    case kUnZipNamesCp866:
      names_encoding_ = Encoding::Cp866;
      return;
    case kUnZipNamesWindows1251:
      names_encoding_ = Encoding::Windows1251;
      return;
    case kUnZipNamesDetect:
      names_encoding_ = DetectNamesEncoding();
      return;
    default:
      names_encoding_ = Encoding::Utf8;
  }
}

// One encoding for all names, or none when the names disagree.
OptionalEncoding UnZipImpl::DetectNamesEncoding() {
  OptionalEncoding found;
  bool any = false;
  for (const std::uint64_t position : positions_) {
    EntryInfo entry;
    if (ReadRecord(entry, position) != kZipOk) break;
    const std::string raw = entry.name.substr(0, entry.name.find('\0'));
    const OptionalEncoding result = DetectEncoding(raw, found);
    if (!result || *result == Encoding::Ascii) continue;
    if (!any) {
      found = result;
      any = true;
    } else if (found != result) {
      return std::nullopt;
    }
  }
  return any ? found : OptionalEncoding(Encoding::Cp866);
}

int UnZipImpl::ReadEntryName(const EntryInfo& entry, std::wstring& name) const {
  try {
    const detail::ExtraField unicode = detail::FindExtraField(entry.extra, kUnicodePathField);
    if (unicode.malformed) return kZipBadArchive;
    if (unicode.found) {
      if (unicode.size == 0) return kZipBadArchive;
      const unsigned char* data = unicode.data;
      // Version 1, then the CRC-32 of the name it stands for: a stale one is passed over.
      if (data[0] == 1) {
        if (unicode.size < 5) return kZipBadArchive;
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.name.data()),
                                             static_cast<uInt>(entry.name.size())));
        if (Le32(data + 1) == crc) {
          name = DecodeToString<Encoding::Utf8>(
              BinaryStringView(reinterpret_cast<const char*>(data + 5), unicode.size - 5),
              ExceptionThrowPolicy());
          return kZipOk;
        }
      }
    }
    if ((entry.info.flag & kReaderFlagUtf8Names) != 0) {
      name = DecodeToString<Encoding::Utf8>(entry.name, ExceptionThrowPolicy());
    } else if (names_encoding_) {
      name.clear();
      StlContainerAllocator<std::wstring> window(name, 0);
      StringEncoder::Decode(window, entry.name.data(), entry.name.size(), *names_encoding_);
    } else {
      name = DecodeWithDetectedEncoding(entry.name);
    }
  } catch (const EncodeException&) {
    throw Exception(-1, FailureText(kUndecodableName));
  }
  return kZipOk;
}

int UnZipImpl::LocateEntry(const std::wstring& requested, EntryInfo& entry) {
  const auto found = entries_.find(detail::NormaliseEntryName(requested));
  if (found == entries_.end()) return kUnZipNoSuchEntry;
  return ReadEntryRecord(entry, found->second);
}

UnZip::UnZip() : impl_(std::make_unique<UnZipImpl>()) {}

UnZip::~UnZip() = default;

int UnZip::Open(const boost::filesystem::path& path, int mode, int flags,
                const UnZipDirectoryBounds& bounds) {
  return impl_->Open(path, mode, flags, bounds);
}

int UnZip::Open(std::istream& in, int mode, int flags, const UnZipDirectoryBounds& bounds) {
  return impl_->Open(in, mode, flags, bounds);
}

UnZipDirectory UnZip::Stated() const { return impl_->Stated(); }

UnZipDirectory UnZip::Walked() const { return impl_->Walked(); }

std::uint64_t UnZip::OverlapAt() const { return impl_->OverlapAt(); }

std::wstring UnZip::Cause() const { return impl_->Cause(); }

int UnZip::Extract(std::ostream& out, const std::wstring& name) {
  return impl_->Extract(out, name);
}

int UnZip::List(std::vector<UnZipEntry>& entries) { return impl_->List(entries); }

int UnZip::ExtractAll(const boost::filesystem::path& folder) { return impl_->ExtractAll(folder); }

int UnZip::Close() { return impl_->Close(); }

}  // namespace quor