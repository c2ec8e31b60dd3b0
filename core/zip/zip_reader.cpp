// The ZIP reader's directory: minizip walks it, names are decoded here in the chosen or detected
// encoding, and entries are found by name. Entry data is read in detail/unzip_entry_data.cpp,
// extraction in detail/unzip_extraction.cpp.
#include "core/zip/zip_reader.h"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <istream>
#include <optional>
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
#include "core/zip/detail/zip_stream_functions.h"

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
constexpr std::size_t kLongestComment = 0xFFFF;
constexpr wchar_t kMacOsxPrefix[] = L"__MACOSX";
constexpr wchar_t kUndecodableName[] = L"Unable to decode filename in archive: unknown encoding";
constexpr wchar_t kCannotOpenArchive[] = L"Unable to open archive %1%: %2%";

// Minizip's view of the archive stream.
struct ReaderStream {
  static voidpf ZCALLBACK OpenCallback(voidpf opaque, const void*, int) { return opaque; }
  static uLong ZCALLBACK ReadCallback(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* in = static_cast<std::istream*>(stream);
    in->read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return static_cast<uLong>(in->gcount());
  }
  static uLong ZCALLBACK WriteCallback(voidpf, voidpf, const void*, uLong) { return 0; }
  static ZPOS64_T ZCALLBACK TellCallback(voidpf, voidpf stream) {
    const std::streamoff position = static_cast<std::istream*>(stream)->tellg();
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
  }
  static long ZCALLBACK SeekCallback(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* in = static_cast<std::istream*>(stream);
    std::ios_base::seekdir direction;
    if (!detail::SeekDirectionOf(origin, &direction)) return -1;
    if (in->bad()) return -1;
    in->clear();  // a short read at the end leaves failbit, which would block every later seek
    in->seekg(static_cast<std::streamoff>(offset), direction);
    return in->fail() ? -1 : 0;
  }
  static int ZCALLBACK CloseCallback(voidpf, voidpf) { return 0; }
  static int ZCALLBACK ErrorCallback(voidpf, voidpf stream) {
    return static_cast<std::istream*>(stream)->good() ? 0 : -1;
  }
};

// Only the end record, as the writer leaves an archive without entries. Minizip never looks
// for that record at the very first byte, so this case is recognised here.
bool IsEmptyArchive(std::istream& in) {
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  unsigned char record[22];
  in.seekg(0, std::ios::beg);
  in.read(reinterpret_cast<char*>(record), sizeof record);
  const bool whole = static_cast<std::size_t>(in.gcount()) == sizeof record;
  in.clear();
  in.seekg(0, std::ios::beg);
  return whole && Le32(record) == kEndRecordSignature && Le16(record + 10) == 0 &&
         static_cast<std::streamoff>(sizeof record + Le16(record + 20)) == size;
}

bool ReadAtOffset(std::istream& in, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  const bool whole = static_cast<std::size_t>(in.gcount()) == size;
  in.clear();
  return whole;
}

// The directory's entry count and size as the end record states them: the last end record
// signature within a comment's reach of the end, as minizip finds it, or the ZIP64 end record
// its locator points to. Reads at most the archive's last 64 KiB and 56 bytes more; nothing
// when there is no end record.
std::optional<UnZipDirectory> ReadStatedDirectory(std::istream& in, std::uint64_t archive_size) {
  const std::size_t tail = static_cast<std::size_t>(
      std::min<std::uint64_t>(archive_size, kEndRecordSize + kLongestComment));
  if (tail < kEndRecordSize) return std::nullopt;
  std::vector<unsigned char> bytes(tail);
  if (!ReadAtOffset(in, archive_size - tail, bytes.data(), tail)) return std::nullopt;
  std::size_t at = tail - kEndRecordSize + 1;
  do {
    --at;
  } while (at > 0 && Le32(&bytes[at]) != kEndRecordSignature);
  if (Le32(&bytes[at]) != kEndRecordSignature) return std::nullopt;
  const unsigned char* record = &bytes[at];
  UnZipDirectory stated{Le16(record + 10), Le32(record + 12)};
  const std::uint64_t record_offset = archive_size - tail + at;
  unsigned char locator[kZip64LocatorSize];
  if (record_offset < kZip64LocatorSize ||
      !ReadAtOffset(in, record_offset - kZip64LocatorSize, locator, sizeof locator) ||
      Le32(locator) != kZip64LocatorSignature) {
    return stated;
  }
  unsigned char zip64[kZip64EndRecordSize];
  const std::uint64_t zip64_offset = Le64(locator + 8);
  if (archive_size < kZip64EndRecordSize || zip64_offset > archive_size - kZip64EndRecordSize ||
      !ReadAtOffset(in, zip64_offset, zip64, sizeof zip64) ||
      Le32(zip64) != kZip64EndRecordSignature) {
    return stated;
  }
  return UnZipDirectory{Le64(zip64 + 32), Le64(zip64 + 40)};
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
  const int refused = !IsZipStream(*file_) ? kZipRefused : !OpenArchive(*file_) ? kZipIoError : 0;
  if (refused != kZipOk) {
    file_.reset();
    file_buffer_.reset();
    return refused;
  }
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
  if (!OpenArchive(in)) {
    in.clear();
    return kZipIoError;
  }
  owns_file_ = false;
  return ReadDirectory(bounds);
}

int UnZipImpl::Extract(std::ostream& out, const std::wstring& name) {
  if (closed_) return kZipRefused;
  EntryInfo entry;
  if (const int located = LocateEntry(name, entry); located != UNZ_OK) return located;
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
  if (handle_ != nullptr) unzClose(handle_);
  handle_ = nullptr;
  if (owns_file_) {
    file_.reset();
    file_buffer_.reset();
  }
  owns_file_ = false;
  stream_ = nullptr;
  entries_.clear();
  closed_ = true;
  return kZipOk;
}

void UnZipImpl::SetMode(int mode, int flags) {
  mode_ = mode;
  flags_ |= flags & (kUnZipSkipMacOsx | kUnZipReplaceCharacters | kUnZipRefuseLinks);
}

bool UnZipImpl::OpenArchive(std::istream& in) {
  zlib_filefunc64_def functions = detail::StreamFunctions<ReaderStream>(&in);
  handle_ = unzOpen2_64(&in, &functions);
  if (handle_ == nullptr && !IsEmptyArchive(in)) return false;
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  archive_size_ = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  stream_ = &in;
  return true;
}

// Settles the names encoding and maps every name to its directory record. An archive with no
// entries is a valid, empty archive.
int UnZipImpl::ReadDirectory(const UnZipDirectoryBounds& bounds) {
  closed_ = false;
  entries_.clear();
  stated_ = {};
  unz_global_info64 global{};
  if (handle_ != nullptr) {
    if (const int result = unzGetGlobalInfo64(handle_, &global); result != UNZ_OK) {
      Close();
      return result;
    }
    // Counted before anything is walked: a directory beyond the bounds costs no read of it.
    stated_ = ReadStatedDirectory(*stream_, archive_size_).value_or(UnZipDirectory{});
    stated_.entries = std::max<std::uint64_t>(stated_.entries, global.number_entry);
    if (stated_.entries > bounds.entries || stated_.size > bounds.size) {
      Close();
      return kUnZipDirectoryTooLarge;
    }
  }
  entry_count_ = global.number_entry;
  SettleNamesEncoding();
  if (entry_count_ == 0) return kZipOk;
  int step = unzGoToFirstFile(handle_);
  for (; step == UNZ_OK; step = unzGoToNextFile(handle_)) {
    EntryInfo entry;
    int result = ReadCurrentInfo(entry, unzGetOffset64(handle_));
    std::wstring name;
    if (result == UNZ_OK) result = ReadEntryName(entry, name);
    if (result != UNZ_OK) {
      Close();
      return result;
    }
    // An empty name can name no file: such an entry is never extracted.
    if (!Skipped(name) && !name.empty()) {
      entries_.emplace(std::move(name), unzGetOffset64(handle_));
    }
  }
  if (step != UNZ_END_OF_LIST_OF_FILE) {
    Close();
    return step;
  }
  return kZipOk;
}

bool UnZipImpl::Skipped(const std::wstring& name) const {
  return (flags_ & kUnZipSkipMacOsx) != 0 && name.rfind(kMacOsxPrefix, 0) == 0;
}

int UnZipImpl::WalkEntries(const std::function<int(std::wstring&, const EntryInfo&)>& visit) {
  if (entry_count_ == 0) return kZipOk;
  int step = unzGoToFirstFile(handle_);
  for (; step == UNZ_OK; step = unzGoToNextFile(handle_)) {
    EntryInfo entry;
    if (const int read = ReadCurrentInfo(entry, unzGetOffset64(handle_)); read != UNZ_OK)
      return read;
    std::wstring name;
    if (const int decoded = ReadEntryName(entry, name); decoded != kZipOk) return decoded;
    if (Skipped(name)) continue;
    if (const int done = visit(name, entry); done != kZipOk) return done;
  }
  return step == UNZ_END_OF_LIST_OF_FILE ? kZipOk : step;
}

// Minizip forgets the record's position after a jump to it, so the caller that knows it says it.
int UnZipImpl::ReadCurrentInfo(EntryInfo& entry, std::uint64_t position) {
  int result = unzGetCurrentFileInfo64(handle_, &entry.info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) return result;
  entry.name.resize(entry.info.size_filename);
  entry.extra.resize(entry.info.size_file_extra);
  entry.position = position;
  result = unzGetCurrentFileInfo64(handle_, &entry.info, entry.name.data(),
                                   static_cast<uLong>(entry.name.size()), entry.extra.data(),
                                   static_cast<uLong>(entry.extra.size()), nullptr, 0);
  // Minizip leaves the sizes of a ZIP64 record as 0xFFFFFFFF: they are read here.
  return result != UNZ_OK ? result : ReadRecordFields(entry);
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
  if (entry_count_ != 0) {
    for (int step = unzGoToFirstFile(handle_); step == UNZ_OK; step = unzGoToNextFile(handle_)) {
      EntryInfo entry;
      if (ReadCurrentInfo(entry, unzGetOffset64(handle_)) != UNZ_OK) break;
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
  if (const int result = unzSetOffset64(handle_, found->second); result != UNZ_OK) {
    return result;
  }
  return ReadCurrentInfo(entry, found->second);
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

int UnZip::Extract(std::ostream& out, const std::wstring& name) {
  return impl_->Extract(out, name);
}

int UnZip::List(std::vector<UnZipEntry>& entries) { return impl_->List(entries); }

int UnZip::ExtractAll(const boost::filesystem::path& folder) { return impl_->ExtractAll(folder); }

int UnZip::Close() { return impl_->Close(); }

}  // namespace quor