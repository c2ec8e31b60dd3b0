// The ZIP reader's directory: located from the end records, walked here against their figures,
// names decoded in the chosen or detected encoding, and entries found by name. Entry data is
// read in detail/unzip_entry_data.cpp, extraction in detail/unzip_extraction.cpp.
#include "core/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

#include "core/runtime/checked_file.h"
#include "core/runtime/encoding_detector.h"
#include "core/runtime/filesystem.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/zip/detail/unzip_impl.h"
#include "core/zip/detail/zip_common.h"

namespace quor {
namespace {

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
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kLongestComment = 0xFFFF;
constexpr wchar_t kMacOsxPrefix[] = L"__MACOSX";
constexpr wchar_t kUndecodableName[] = L"Unable to decode filename in archive: unknown encoding";
constexpr wchar_t kCannotOpenArchive[] = L"Unable to open archive %1%: %2%";

bool ReadAtOffset(std::istream& in, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  const bool whole = static_cast<std::size_t>(in.gcount()) == size;
  in.clear();
  return whole;
}

// Where the directory lies and what it is stated to hold: the last end record signature within
// a comment's reach of the end, and the ZIP64 end record when a locator right before it says
// disk 0 of 1 disks (any other locator is no locator, so the end record's own figures stand and
// are judged as they are). kZipIoError without an end record, kZipBadArchive for a locator that
// points at no ZIP64 end record ending where it begins. Reads at most the archive's last 64 KiB
// and 76 bytes more.
int LocateDirectory(std::istream& in, std::uint64_t archive_size, detail::DirectoryPlace& place) {
  const std::size_t tail = static_cast<std::size_t>(
      std::min<std::uint64_t>(archive_size, kEndRecordSize + kLongestComment));
  if (tail < kEndRecordSize) return kZipIoError;
  std::vector<unsigned char> bytes(tail);
  if (!ReadAtOffset(in, archive_size - tail, bytes.data(), tail)) return kZipIoError;
  std::size_t at = tail - kEndRecordSize + 1;
  do {
    --at;
  } while (at > 0 && Le32(&bytes[at]) != kEndRecordSignature);
  if (Le32(&bytes[at]) != kEndRecordSignature) return kZipIoError;
  const unsigned char* record = &bytes[at];
  place.end = archive_size - tail + at;
  place.offset = Le32(record + 16);
  place.stated = {Le16(record + 10), Le32(record + 12),
                  std::max(Le16(record + 4), Le16(record + 6)), Le16(record + 8)};
  unsigned char locator[kZip64LocatorSize];
  if (place.end < kZip64LocatorSize ||
      !ReadAtOffset(in, place.end - kZip64LocatorSize, locator, sizeof locator) ||
      Le32(locator) != kZip64LocatorSignature || Le32(locator + 4) != 0 ||
      Le32(locator + 16) != 1) {
    return kZipOk;
  }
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
  place.stated = {Le64(zip64 + 32), Le64(zip64 + 40),
                  std::max({place.stated.disk, std::uint64_t{Le32(zip64 + 16)},
                            std::uint64_t{Le32(zip64 + 20)}}),
                  Le64(zip64 + 24)};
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
  // once instead of blocking or reading without end.
  OpenedForReading opened = OpenForReading(filesystem::ToNativePath(path).native());
  if (opened.status != OpenStatus::Opened) {
    if (opened.status != OpenStatus::Missing) {
      LogError(Format(kCannotOpenArchive, PathForDisplay(PathBytesToWide(path.native())),
                      opened.reason));
    }
    return kZipRefused;
  }
  file_buffer_ =
      std::make_unique<__gnu_cxx::stdio_filebuf<char>>(opened.descriptor.Release(), std::ios::in);
  file_ = std::make_unique<std::istream>(file_buffer_.get());
  if (!IsZipStream(*file_)) {
    file_.reset();
    file_buffer_.reset();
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
  if (owns_file_) {
    file_.reset();
    file_buffer_.reset();
  }
  owns_file_ = false;
  stream_ = nullptr;
  entries_.clear();
  positions_.clear();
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

// Judges the end record's figures, walks the directory once against them, then settles the
// names encoding and maps every name to its record. An archive with no entries is a valid,
// empty archive.
int UnZipImpl::ReadDirectory(const UnZipDirectoryBounds& bounds) {
  closed_ = false;
  entries_.clear();
  positions_.clear();
  stated_ = walked_ = {};
  overlap_at_ = 0;
  detail::DirectoryPlace place;
  int result = LocateDirectory(*stream_, archive_size_, place);
  stated_ = place.stated;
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
  if (result == kZipOk) result = CheckOverlaps(place);
  if (result != kZipOk) {
    Close();
    return result;
  }
  SettleNamesEncoding();
  for (const std::uint64_t position : positions_) {
    EntryInfo entry;
    std::wstring name;
    result = ReadRecord(entry, position);
    if (result == kZipOk) result = ReadEntryName(entry, name);
    if (result != kZipOk) {
      Close();
      return result;
    }
    // An empty name can name no file: such an entry is never extracted.
    if (!Skipped(name) && !name.empty()) entries_.emplace(std::move(name), position);
  }
  return kZipOk;
}

int UnZipImpl::WalkDirectory(const detail::DirectoryPlace& place,
                             const UnZipDirectoryBounds& bounds) {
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

int UnZipImpl::CheckOverlaps(const detail::DirectoryPlace& place) {
  // Each entry takes at least its local header's fixed part and its compressed bytes; the
  // directory takes its own. Spans past the archive's end are left to the entry's reading.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(positions_.size() + 1);
  spans.emplace_back(place.offset, place.end);
  constexpr std::uint64_t kFar = ~std::uint64_t{0};
  for (const std::uint64_t position : positions_) {
    EntryInfo entry;
    if (const int read = ReadRecord(entry, position); read != kZipOk) return read;
    const std::uint64_t size = entry.info.compressed_size;
    const std::uint64_t length = size > kFar - kLocalHeaderSize ? kFar : size + kLocalHeaderSize;
    const std::uint64_t start = entry.local_offset;
    spans.emplace_back(start, start > kFar - length ? kFar : start + length);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i - 1].second > spans[i].first) {
      overlap_at_ = spans[i].first;
      return kUnZipOverlappingEntries;
    }
  }
  return kZipOk;
}

bool UnZipImpl::Skipped(const std::wstring& name) const {
  return (flags_ & kUnZipSkipMacOsx) != 0 && name.rfind(kMacOsxPrefix, 0) == 0;
}

int UnZipImpl::WalkEntries(const std::function<int(std::wstring&, const EntryInfo&)>& visit) {
  for (const std::uint64_t position : positions_) {
    EntryInfo entry;
    if (const int read = ReadRecord(entry, position); read != kZipOk) return read;
    std::wstring name;
    if (const int decoded = ReadEntryName(entry, name); decoded != kZipOk) return decoded;
    if (Skipped(name)) continue;
    if (const int done = visit(name, entry); done != kZipOk) return done;
  }
  return kZipOk;
}

// kUnZipDirectoryMismatch for a record that does not end by the directory's end.
int UnZipImpl::ReadRecord(EntryInfo& entry, std::uint64_t position) {
  unsigned char record[kCentralHeaderSize];
  if (position > directory_end_ || directory_end_ - position < kCentralHeaderSize) {
    return kUnZipDirectoryMismatch;
  }
  if (!ReadAtOffset(*stream_, position, record, sizeof record)) return kZipIoError;
  if (Le32(record) != kCentralHeaderSignature) return kZipBadArchive;
  const std::uint32_t name_size = Le16(record + 28);
  const std::uint32_t extra_size = Le16(record + 30);
  entry.length = kCentralHeaderSize + name_size + extra_size + Le16(record + 32);
  if (directory_end_ - position < entry.length) return kUnZipDirectoryMismatch;
  entry.position = position;
  entry.info.version = Le16(record + 4);
  entry.info.flag = Le16(record + 8);
  entry.info.compression_method = Le16(record + 10);
  entry.info.dosDate = Le32(record + 12);
  entry.info.crc = Le32(record + 16);
  entry.info.external_fa = Le32(record + 38);
  entry.name.resize(name_size);
  entry.extra.resize(extra_size);
  if (!ReadAtOffset(*stream_, position + kCentralHeaderSize,
                    reinterpret_cast<unsigned char*>(entry.name.data()), name_size) ||
      !ReadAtOffset(*stream_, position + kCentralHeaderSize + name_size,
                    reinterpret_cast<unsigned char*>(entry.extra.data()), extra_size)) {
    return kZipIoError;
  }
  // Sizes and the offset written as 0xFFFFFFFF come from the ZIP64 field.
  return ReadRecordFields(entry, record);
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
    throw Exception(-1, kUndecodableName);
  }
  return kZipOk;
}

int UnZipImpl::LocateEntry(const std::wstring& requested, EntryInfo& entry) {
  const auto found = entries_.find(detail::NormaliseEntryName(requested));
  if (found == entries_.end()) return kUnZipNoSuchEntry;
  return ReadRecord(entry, found->second);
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

int UnZip::Extract(std::ostream& out, const std::wstring& name) {
  return impl_->Extract(out, name);
}

int UnZip::List(std::vector<UnZipEntry>& entries) { return impl_->List(entries); }

int UnZip::ExtractAll(const boost::filesystem::path& folder) { return impl_->ExtractAll(folder); }

int UnZip::Close() { return impl_->Close(); }

}  // namespace quor