// The ZIP reader: minizip walks the directory and decodes stored and Deflate entries; Deflate64
// entries are located and decoded here. Extraction works relative to directory descriptors, so
// no symbolic link below the target is ever followed.
#include "core/zip/zip_reader.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include "core/runtime/descriptor.h"
#include "core/zip/detail/deflate64.h"
#include "core/zip/detail/zip_common.h"
#include "core/zip/detail/zip_stream_functions.h"
#include "core/runtime/filesystem.h"
#include "core/runtime/encoding_detector.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor {
namespace {

constexpr std::size_t kReadChunkSize = 4096;
constexpr std::size_t kDeflate64InputChunk = 16384;
constexpr std::size_t kDeflateOutputChunk = 64 * 1024;
constexpr int kMethodDeflate64 = 9;
constexpr unsigned kFlagEncrypted = 1u << 0;
constexpr unsigned kReaderFlagUtf8Names = 1u << 11;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr wchar_t kMacOsxPrefix[] = L"__MACOSX";

constexpr wchar_t kUndecodableName[] = L"Unable to decode filename in archive: unknown encoding";
constexpr wchar_t kCannotCreateFolder[] = L"Не удалось создать директорию %1%: %2%";
constexpr wchar_t kFileExists[] = L"Файл %1%  уже существует";
constexpr wchar_t kCannotOpenFile[] = L"Не удалось открыть файл %1%: %2%";
constexpr wchar_t kWriteFailed[] = L"Ошибка при записи файла %1% %2%";
constexpr wchar_t kChecksumMismatch[] = L"Контрольная сумма файла %1% не совпадает с архивной";
constexpr wchar_t kUnsafeName[] = L"Имя файла в архиве указывает за пределы каталога: %1%";
constexpr wchar_t kEmptyName[] = L"Пустое имя файла в архиве (запись каталога по смещению %1%)";
constexpr wchar_t kDamagedEntry[] = L"Данные файла %1% в архиве повреждены";
constexpr wchar_t kSpecialEntry[] = L"Запись архива не является файлом или каталогом: %1%";
// The hidden name an entry's content is written under until it is whole.
constexpr char kTemporaryPrefix[] = ".quor-unzip-";

using Sink = std::function<bool(const char*, std::size_t)>;

std::uint32_t Le16(const unsigned char* p) { return p[0] | unsigned(p[1]) << 8; }
std::uint32_t Le32(const unsigned char* p) { return Le16(p) | Le16(p + 2) << 16; }
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | std::uint64_t{Le32(p + 4)} << 32; }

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

// One directory record as minizip reports it.
struct EntryInfo {
  unz_file_info64 info{};
  std::string name;
  std::string extra;
  std::uint64_t position = 0;  // of the record in the central directory
};

// Splits an entry name into the UTF-8 components of a path below the target ("." and empty
// components dropped); nothing for a name that is absolute or holds a NUL or a ".." component,
// with backslashes taken as separators too.
std::optional<std::vector<std::string>> SafeComponents(const std::wstring& name) {
  if (name.empty() || name.front() == L'/' || name.front() == L'\\') return std::nullopt;
  std::vector<std::string> components;
  std::wstring current;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const wchar_t c = i < name.size() ? name[i] : L'/';
    if (c == L'\0') return std::nullopt;
    if (c != L'/' && c != L'\\') {
      current.push_back(c);
      continue;
    }
    if (current == L"..") return std::nullopt;
    if (c == L'\\') {  // a plain character on Linux, but a separator where the archive was made
      current.push_back(c);
      continue;
    }
    std::wstring::size_type start = 0;
    for (std::wstring::size_type at; (at = current.find(L'\\', start)) != std::wstring::npos;) {
      if (current.compare(start, at - start, L"..") == 0) return std::nullopt;
      start = at + 1;
    }
    if (current.compare(start, std::wstring::npos, L"..") == 0) return std::nullopt;
    if (!current.empty() && current != L".") components.push_back(ToUtf8(current));
    current.clear();
  }
  return components;
}

// True for an entry made on Unix whose file type is set and is neither a regular file nor a
// folder: a symbolic link, a device, a pipe.
bool IsSpecialEntry(const EntryInfo& entry) {
  constexpr uLong kMadeOnUnix = 3;
  if ((entry.info.version >> 8) != kMadeOnUnix) return false;
  const auto type = static_cast<mode_t>((entry.info.external_fa >> 16) & S_IFMT);
  return type != 0 && type != S_IFREG && type != S_IFDIR;
}

// Opens (creating when missing) the folder `name` inside `parent`, refusing to pass through a
// symbolic link.
FileDescriptor OpenOrCreateFolder(int parent, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return FileDescriptor();
    fd = ::openat(parent, name.c_str(), kFlags);
  }
  return FileDescriptor(fd);
}

// Hands decoded bytes on to the sink while they stay within the size the entry declares, and
// sums their CRC-32. The first run that would pass that size is refused, and nothing of it is
// handed on.
class DeclaredOutput {
 public:
  DeclaredOutput(std::uint64_t declared, const Sink& sink) : declared_(declared), sink_(sink) {}

  bool operator()(const unsigned char* data, std::size_t size) {
    if (size > Left()) return false;
    produced_ += size;
    crc_ = crc32(crc_, data, static_cast<uInt>(size));
    return sink_(reinterpret_cast<const char*>(data), size);
  }

  std::uint64_t Left() const noexcept { return declared_ - produced_; }

  // The size delivered once the data has ended: -1 when it fell short of the declared size,
  // -105 when its CRC-32 is not the one given.
  std::int64_t Finish(std::uint32_t crc) const {
    if (produced_ != declared_) return kZipIoError;
    if (static_cast<std::uint32_t>(crc_) != crc) return kUnZipCrcError;
    return static_cast<std::int64_t>(produced_);
  }

 private:
  const std::uint64_t declared_;
  const Sink& sink_;
  std::uint64_t produced_ = 0;
  uLong crc_ = crc32(0, nullptr, 0);
};

// An entry's content on its way into the target: a temporary file beside the entry's place,
// created exclusively and never through a link, and removed unless it is committed under the
// entry's name.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    file_.Close();
    if (!name_.empty()) ::unlinkat(parent_, name_.c_str(), 0);
  }

  // Creates the file in the folder `parent`, which must outlive this object; false with errno.
  bool Create(int parent) {
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::uint64_t random = 0;
      if (::getrandom(&random, sizeof random, 0) != sizeof random) {
        random = (std::uint64_t{static_cast<unsigned>(::getpid())} << 8) + attempt;
      }
      char suffix[17];
      std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
      std::string name = std::string(kTemporaryPrefix) + suffix;
      // Every permission bit is asked for: what the process gets (after its umask or a default
      // ACL) is what files made here may have.
      FileDescriptor file(::openat(parent, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777));
      if (!file.IsValid()) {
        if (errno == EEXIST) continue;
        return false;
      }
      // Then only the owner may look while the content is incomplete (or private).
      struct stat info {};
      if (::fstat(file.Get(), &info) != 0 || ::fchmod(file.Get(), S_IRUSR | S_IWUSR) != 0) {
        const int error = errno;
        ::unlinkat(parent, name.c_str(), 0);
        errno = error;
        return false;
      }
      allowed_ = info.st_mode & 0777;
      file_ = std::move(file);
      parent_ = parent;
      name_ = std::move(name);
      return true;
    }
    errno = EEXIST;
    return false;
  }

  int Get() const noexcept { return file_.Get(); }

  // The mode for an entry's stored permission bits: those of them the process would give a new
  // file here, never group or other write. Without stored bits, what a new file gets.
  //   ModeFor(0777) == 0755 under umask 022;  ModeFor(0600) == 0600
  mode_t ModeFor(mode_t stored) const noexcept {
    if (stored == 0) return allowed_ & 0666;
    return stored & allowed_ & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
  }

  // False with errno when the data could not be flushed.
  bool Close() noexcept { return ::close(file_.Release()) == 0; }

  // Gives the file the name `leaf` in its folder, never replacing anything there; false with
  // errno (EEXIST when the name is taken).
  bool Commit(const std::string& leaf) {
    if (::renameat2(parent_, name_.c_str(), parent_, leaf.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return false;
      // A file system without the no-replace rename: a new link never replaces either.
      if (::linkat(parent_, name_.c_str(), parent_, leaf.c_str(), 0) != 0) return false;
      ::unlinkat(parent_, name_.c_str(), 0);
    }
    name_.clear();
    return true;
  }

 private:
  FileDescriptor file_;
  int parent_ = -1;
  std::string name_;  // empty once committed
  mode_t allowed_ = 0;
};

// A path as reports show it: its bytes, U+FFFD for those that are not UTF-8.
std::wstring Shown(const boost::filesystem::path& path) {
  return PathForDisplay(PathBytesToWide(path.native()));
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

class UnZipImpl {
 public:
  ~UnZipImpl() {
    if (!closed_) Close();
  }

  int Open(const boost::filesystem::path& path, int mode, int flags) {
    SetMode(mode, flags);  // kept for later opens even when this one is refused
    if (!closed_) return kZipRefused;
    if (!filesystem::Exists(path)) return kZipRefused;
    file_.clear();
    file_.open(filesystem::ToNativePath(path).native(), std::ios::in | std::ios::binary);
    if (!IsZipStream(file_)) {
      file_.clear();
      file_.close();
      return kZipRefused;
    }
    if (!OpenArchive(file_)) {
      file_.clear();
      file_.close();
      return kZipIoError;
    }
    owns_file_ = true;
    return ReadDirectory();
  }

  int Open(std::istream& in, int mode, int flags) {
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
    return ReadDirectory();
  }

  int Extract(std::ostream& out, const std::wstring& name) {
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

  int List(std::vector<UnZipEntry>& entries) {
    entries.clear();
    if (closed_) return kZipRefused;
    return WalkEntries([&](std::wstring& name, const EntryInfo& entry) {
      entries.push_back({std::move(name), entry.info.uncompressed_size});
      return kZipOk;
    });
  }

  int ExtractAll(const boost::filesystem::path& folder) {
    if (closed_) return kZipRefused;
    if (!filesystem::CreateDirectories(folder)) {
      Report(kCannotCreateFolder, Shown(folder), LastErrorText());
      return kZipConflict;
    }
    const FileDescriptor target(
        ::open(filesystem::ToNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target.Get() < 0) {
      Report(kCannotCreateFolder, Shown(folder), LastErrorText());
      return kZipConflict;
    }
    return WalkEntries([&](const std::wstring& name, const EntryInfo& entry) {
      return DoUnzipFile(folder, target.Get(), name, entry);
    });
  }

  int Close() {
    if (closed_) return kZipRefused;
    if (handle_ != nullptr) unzClose(handle_);
    handle_ = nullptr;
    if (owns_file_) {
      file_.close();
      file_.clear();
    }
    owns_file_ = false;
    stream_ = nullptr;
    entries_.clear();
    closed_ = true;
    return kZipOk;
  }

 private:
  void SetMode(int mode, int flags) {
    mode_ = mode;
    flags_ |= flags & (kUnZipSkipMacOsx | kUnZipReplaceCharacters | kUnZipRefuseLinks);
  }

  bool OpenArchive(std::istream& in) {
    zlib_filefunc64_def functions = detail::StreamFunctions<ReaderStream>(&in);
    handle_ = unzOpen2_64(&in, &functions);
    if (handle_ == nullptr && !IsEmptyArchive(in)) return false;
    stream_ = &in;
    return true;
  }

  // Only the end record, as the writer leaves an archive without entries. Minizip never looks
  // for that record at the very first byte, so this case is recognised here.
  static bool IsEmptyArchive(std::istream& in) {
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

  // Settles the names encoding and maps every name to its directory record. An archive with no
  // entries is a valid, empty archive.
  int ReadDirectory() {
    closed_ = false;
    entries_.clear();
    unz_global_info64 global{};
    if (handle_ != nullptr) {
      if (const int result = unzGetGlobalInfo64(handle_, &global); result != UNZ_OK) {
        Close();
        return result;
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

  bool Skipped(const std::wstring& name) const {
    return (flags_ & kUnZipSkipMacOsx) != 0 && name.rfind(kMacOsxPrefix, 0) == 0;
  }

  // Calls visit(name, entry) for every directory record in order (not through the map, so
  // duplicates are visited too), skipped names left out; the first result other than 0, or a
  // name that cannot be decoded, ends the walk with that result.
  template <class Visit>
  int WalkEntries(Visit visit) {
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
  int ReadCurrentInfo(EntryInfo& entry, std::uint64_t position) {
    int result = unzGetCurrentFileInfo64(handle_, &entry.info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) return result;
    entry.name.resize(entry.info.size_filename);
    entry.extra.resize(entry.info.size_file_extra);
    entry.position = position;
    return unzGetCurrentFileInfo64(handle_, &entry.info, entry.name.data(),
                                   static_cast<uLong>(entry.name.size()), entry.extra.data(),
                                   static_cast<uLong>(entry.extra.size()), nullptr, 0);
  }

  void SettleNamesEncoding() {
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
  OptionalEncoding DetectNamesEncoding() {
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

  int ReadEntryName(const EntryInfo& entry, std::wstring& name) const {
    try {
      const auto* extra = reinterpret_cast<const unsigned char*>(entry.extra.data());
      const std::size_t extra_size = entry.extra.size();
      for (std::size_t at = 0; at < extra_size;) {
        if (extra_size - at < 4) return kZipBadArchive;
        const std::uint32_t id = Le16(extra + at);
        const std::uint32_t size = Le16(extra + at + 2);
        if (extra_size - at - 4 < size) return kZipBadArchive;
        const unsigned char* data = extra + at + 4;
        at += 4 + size;
        if (id != kUnicodePathField) continue;
        if (size == 0) return kZipBadArchive;
        if (data[0] != 1) break;
        if (size < 5) return kZipBadArchive;
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.name.data()),
                                             static_cast<uInt>(entry.name.size())));
        if (Le32(data + 1) != crc) break;
        name = DecodeToString<Encoding::Utf8>(
            BinaryStringView(reinterpret_cast<const char*>(data + 5), size - 5),
            ExceptionThrowPolicy());
        return kZipOk;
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

  int LocateEntry(const std::wstring& requested, EntryInfo& entry) {
    const auto found = entries_.find(detail::NormaliseEntryName(requested));
    if (found == entries_.end()) return kUnZipNoSuchEntry;
    if (const int result = unzSetOffset64(handle_, found->second); result != UNZ_OK) {
      return result;
    }
    return ReadCurrentInfo(entry, found->second);
  }

  // Streams the current entry's content into the sink and checks its CRC-32. Returns the size
  // delivered, or a negative code: -1 when reading failed, the data is not as long as the entry
  // declares or the sink refused, -105 for a checksum mismatch, minizip's codes otherwise.
  std::int64_t ReadEntry(const EntryInfo& entry, const Sink& sink) {
    // No password is ever given: an encrypted entry would only decode to garbage.
    if ((entry.info.flag & kFlagEncrypted) != 0) return kZipBadArchive;
    if (entry.info.compression_method == kMethodDeflate64) return ReadDeflate64(entry, sink);
    if (entry.info.compression_method == Z_DEFLATED) return ReadDeflate(entry, sink);
    // Stored data is its own size: more of it than declared is data past the declared size.
    if (entry.info.compression_method == 0 &&
        entry.info.compressed_size != entry.info.uncompressed_size) {
      return kZipIoError;
    }
    if (const int opened = unzOpenCurrentFile(handle_); opened != UNZ_OK) return opened;
    const std::uint64_t size = entry.info.uncompressed_size;
    std::int64_t result = static_cast<std::int64_t>(size);
    if (size != 0) {
      const std::size_t chunk = size < kReadChunkSize ? static_cast<std::size_t>(size) : kReadChunkSize;
      if (buffer_.size() < chunk) buffer_.resize(chunk);
      for (std::uint64_t left = size; left > 0;) {
        const auto want = static_cast<unsigned>(left < chunk ? left : chunk);
        const int got = unzReadCurrentFile(handle_, buffer_.data(), want);
        if (got < 0) {
          result = got;
          break;
        }
        if (static_cast<unsigned>(got) != want || !sink(buffer_.data(), want)) {
          result = kZipIoError;
          break;
        }
        left -= want;
      }
    }
    const int closed = unzCloseCurrentFile(handle_);
    if (result >= 0 && closed == UNZ_CRCERROR) return kUnZipCrcError;
    return result;
  }

  // Minizip hands out the raw compressed bytes and zlib inflates them here, so that the output
  // is never asked for more than one byte past the declared size: data that would inflate
  // beyond it stops there, however much more the stream holds.
  std::int64_t ReadDeflate(const EntryInfo& entry, const Sink& sink) {
    const std::uint64_t declared = entry.info.uncompressed_size;
    if (declared == 0 && entry.info.compressed_size == 0) return 0;
    int method = 0;
    int level = 0;
    if (const int opened = unzOpenCurrentFile2(handle_, &method, &level, 1); opened != UNZ_OK) {
      return opened;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
      unzCloseCurrentFile(handle_);
      return kZipInternalError;
    }
    if (buffer_.size() < kDeflateOutputChunk) buffer_.resize(kDeflateOutputChunk);
    std::vector<char> input(kDeflate64InputChunk);
    DeclaredOutput output(declared, sink);
    std::int64_t result = kZipOk;
    bool output_full = false;  // zlib may hold decoded bytes without asking for more input
    for (int inflated = Z_OK; inflated != Z_STREAM_END;) {
      if (stream.avail_in == 0 && !output_full) {
        const int got =
            unzReadCurrentFile(handle_, input.data(), static_cast<unsigned>(input.size()));
        if (got <= 0) {  // an error, or the compressed bytes ended before the stream did
          result = got < 0 ? got : kZipIoError;
          break;
        }
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(got);
      }
      // Room for what is still declared and one byte more, which proves an overrun.
      const std::uint64_t room = output.Left() + 1;
      stream.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      stream.avail_out = static_cast<uInt>(room < kDeflateOutputChunk ? room : kDeflateOutputChunk);
      const uInt offered = stream.avail_out;
      inflated = inflate(&stream, Z_NO_FLUSH);
      if (inflated != Z_OK && inflated != Z_STREAM_END && inflated != Z_BUF_ERROR) {
        result = kZipIoError;
        break;
      }
      const std::size_t made = offered - stream.avail_out;
      output_full = stream.avail_out == 0;
      if (made != 0 && !output(reinterpret_cast<const unsigned char*>(buffer_.data()), made)) {
        result = kZipIoError;
        break;
      }
    }
    inflateEnd(&stream);
    unzCloseCurrentFile(handle_);
    if (result != kZipOk) return result;
    return output.Finish(entry.info.crc);
  }

  // Minizip refuses method 9, so the entry's data is found through its directory record and
  // local header, and decoded here.
  std::int64_t ReadDeflate64(const EntryInfo& entry, const Sink& sink) {
    std::uint64_t data_offset = 0;
    if (!FindEntryData(entry, data_offset)) return kZipBadArchive;
    std::vector<char> input(kDeflate64InputChunk);
    std::uint64_t consumed = 0;
    const std::uint64_t compressed = entry.info.compressed_size;
    bool read_failed = false;
    DeclaredOutput output(entry.info.uncompressed_size, sink);
    const detail::InflateResult result = detail::InflateDeflate64(
        [&](const unsigned char*& data) -> std::size_t {
          if (consumed >= compressed) return 0;
          const std::uint64_t left = compressed - consumed;
          const auto want = static_cast<std::size_t>(left < input.size() ? left : input.size());
          stream_->clear();
          stream_->seekg(static_cast<std::streamoff>(data_offset + consumed));
          stream_->read(input.data(), static_cast<std::streamsize>(want));
          const auto got = static_cast<std::size_t>(stream_->gcount());
          if (got == 0) read_failed = true;
          consumed += got;
          data = reinterpret_cast<const unsigned char*>(input.data());
          return got;
        },
        std::ref(output));
    stream_->clear();
    if (result != detail::InflateResult::kDone || read_failed) return kZipIoError;
    return output.Finish(entry.info.crc);
  }

  bool ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) {
    stream_->clear();
    stream_->seekg(static_cast<std::streamoff>(offset));
    stream_->read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
    const bool ok = static_cast<std::size_t>(stream_->gcount()) == size;
    stream_->clear();
    return ok;
  }

  // The offset of the entry's compressed bytes: the local header's offset comes from the
  // directory record (or its ZIP64 field), the header's own name and extra lengths follow.
  bool FindEntryData(const EntryInfo& entry, std::uint64_t& data_offset) {
    unsigned char record[46];
    if (!ReadAt(entry.position, record, sizeof record)) return false;
    if (Le32(record) != kCentralHeaderSignature) return false;
    std::uint64_t local = Le32(record + 42);
    if (local == 0xFFFFFFFFu) {
      const auto* extra = reinterpret_cast<const unsigned char*>(entry.extra.data());
      bool found = false;
      for (std::size_t at = 0; at + 4 <= entry.extra.size();) {
        const std::uint32_t id = Le16(extra + at);
        const std::uint32_t size = Le16(extra + at + 2);
        if (entry.extra.size() - at - 4 < size) return false;
        if (id == kZip64Field) {
          std::size_t field = 0;
          if (Le32(record + 24) == 0xFFFFFFFFu) field += 8;
          if (Le32(record + 20) == 0xFFFFFFFFu) field += 8;
          if (field + 8 > size) return false;
          local = Le64(extra + at + 4 + field);
          found = true;
          break;
        }
        at += 4 + size;
      }
      if (!found) return false;
    }
    unsigned char header[30];
    if (!ReadAt(local, header, sizeof header)) return false;
    if (Le32(header) != kLocalHeaderSignature) return false;
    data_offset = local + sizeof header + Le16(header + 26) + Le16(header + 28);
    return true;
  }

  void Report(StringView format, const std::wstring& first, const std::wstring& second = {}) {
    LogError(Format(format, first, second));
  }

  // Makes sure `leaf` is free in `parent` and creates the temporary file its content is written
  // to. Run once more on failure, as the character replacement would be (on Linux it changes
  // nothing), so a failure is reported twice.
  int PrepareOutputFile(int parent, const std::string& leaf, const std::wstring& shown,
                        PendingFile& file) {
    struct stat existing {};
    if (::fstatat(parent, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      Report(kFileExists, shown);
      return kZipConflict;
    }
    if (errno != ENOENT || !file.Create(parent)) {
      Report(kCannotOpenFile, shown, LastErrorText());
      return kZipConflict;
    }
    return kZipOk;
  }

  int DoUnzipFile(const boost::filesystem::path& folder, int target, const std::wstring& name,
                  const EntryInfo& entry) {
    if (name.empty()) {
      Report(kEmptyName, std::to_wstring(entry.position));
      return kZipRefused;
    }
    if ((flags_ & kUnZipRefuseLinks) != 0 && IsSpecialEntry(entry)) {
      Report(kSpecialEntry, name);
      return kZipRefused;
    }
    const std::optional<std::vector<std::string>> components = SafeComponents(name);
    const bool folder_entry = name.back() == L'/';
    if (!components || (components->empty() && !folder_entry)) {
      Report(kUnsafeName, name);
      return kZipRefused;
    }
    boost::filesystem::path output = folder;
    for (const std::string& component : *components) output /= component;
    const std::wstring shown = Shown(output);

    // Folders below the target are entered one by one, never through a link.
    const std::size_t folder_count = components->size() - (folder_entry ? 0 : 1);
    FileDescriptor parent(::dup(target));
    boost::filesystem::path reached = folder;
    for (std::size_t i = 0; i < folder_count; ++i) {
      reached /= (*components)[i];
      FileDescriptor next = OpenOrCreateFolder(parent.Get(), (*components)[i]);
      if (!next.IsValid()) {
        Report(kCannotCreateFolder, Shown(reached), LastErrorText());
        return kZipIoError;
      }
      parent = std::move(next);
    }
    if (folder_entry) return kZipOk;

    // The content goes to a temporary file that takes the entry's name only once it is whole
    // and checked; on every other way out it is removed.
    const std::string& leaf = components->back();
    PendingFile file;
    int prepared = PrepareOutputFile(parent.Get(), leaf, shown, file);
    if (prepared != kZipOk) prepared = PrepareOutputFile(parent.Get(), leaf, shown, file);
    if (prepared != kZipOk) return prepared;

    int write_error = 0;
    const std::int64_t result = ReadEntry(entry, [&](const char* data, std::size_t size) {
      if (WriteAll(file.Get(), data, size)) return true;
      write_error = errno;
      return false;
    });
    if (result == kUnZipCrcError) {
      Report(kChecksumMismatch, shown);
      return kUnZipCrcError;
    }
    if (result < 0) {
      if (write_error != 0) {
        errno = write_error;
        Report(kWriteFailed, shown, LastErrorText());
      } else {
        Report(kDamagedEntry, shown);
      }
      return kZipIoError;
    }

    std::exception_ptr bad_date;
    std::int64_t ticks = 0;
    try {
      ticks = detail::TicksFromDosDateTime(static_cast<std::uint32_t>(entry.info.dosDate));
    } catch (const std::out_of_range&) {
      bad_date = std::current_exception();
    }
    const auto stored = static_cast<mode_t>((entry.info.external_fa >> 16) & 0777);
    if (::fchmod(file.Get(), file.ModeFor(stored)) != 0) {
      const boost::system::error_code error(errno, boost::system::system_category());
      throw boost::filesystem::filesystem_error("boost::filesystem::permissions", output, error);
    }
    if (!bad_date) {
      // Local time is universal time here (the platform's local offset is zero).
      const std::int64_t micros = ticks - filesystem::kUnixEpochTicks;
      timespec times[2] = {};
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = static_cast<time_t>(micros / 1'000'000);
      ::futimens(file.Get(), times);
    }
    if (!file.Close()) {
      Report(kWriteFailed, shown, LastErrorText());
      return kZipIoError;
    }
    if (!file.Commit(leaf)) {
      if (errno == EEXIST) {
        Report(kFileExists, shown);
        return kZipConflict;
      }
      Report(kWriteFailed, shown, LastErrorText());
      return kZipIoError;
    }
    // The file is whole and in place; only its time could not be set.
    if (bad_date) std::rethrow_exception(bad_date);
    return kZipOk;
  }

  unzFile handle_ = nullptr;
  std::ifstream file_;
  std::istream* stream_ = nullptr;
  bool closed_ = true;
  bool owns_file_ = false;
  std::map<std::wstring, std::uint64_t> entries_;
  std::uint64_t entry_count_ = 0;
  std::vector<char> buffer_;
  int mode_ = kUnZipNamesDetect;
  int flags_ = 0;
  OptionalEncoding names_encoding_;
};

UnZip::UnZip() : impl_(std::make_unique<UnZipImpl>()) {}

UnZip::~UnZip() = default;

int UnZip::Open(const boost::filesystem::path& path, int mode, int flags) {
  return impl_->Open(path, mode, flags);
}

int UnZip::Open(std::istream& in, int mode, int flags) { return impl_->Open(in, mode, flags); }

int UnZip::Extract(std::ostream& out, const std::wstring& name) {
  return impl_->Extract(out, name);
}

int UnZip::List(std::vector<UnZipEntry>& entries) { return impl_->List(entries); }

int UnZip::ExtractAll(const boost::filesystem::path& folder) { return impl_->ExtractAll(folder); }

int UnZip::Close() { return impl_->Close(); }

}  // namespace quor
