// The ZIP writer over minizip: archive bytes go through I/O callbacks into the writer's own file
// or the caller's stream, so every failed write or flush reaches the result.
#include "core/zip/zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <istream>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "core/zip/detail/zip_common.h"
#include "core/zip/detail/zip_stream_functions.h"
#include "core/runtime/filesystem.h"
#include "core/text/exception.h"

namespace quor {
namespace {

constexpr std::size_t kChunkSize = 4096;
constexpr std::uint64_t kZip32Limit = 0x100000000ull;
constexpr int kTargetOwnFile = 0;
constexpr int kTargetCallerStream = 1;
// Entries are marked as made on Unix, with the permission bits in the external attributes: tools
// then keep the stored name bytes as they are instead of converting them from a DOS code page, and
// restore the permissions.
constexpr uLong kMadeByUnix = 3u << 8 | 20u;
constexpr uLong kStreamEntryAttributes = static_cast<uLong>(S_IFREG | 0644) << 16;

// What the minizip callbacks write to and read from.
class StreamProvider {
 public:
  virtual ~StreamProvider() = default;
  virtual std::ostream* GetOutputStream() = 0;
  virtual std::istream* GetInputStream() = 0;
};

// The slot in a caller's stream that points back at the writer using it.
int StreamSlot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

}  // namespace

class ZipImpl : public StreamProvider {
 public:
  ZipImpl() = default;
  ~ZipImpl() override {
    if (!closed_) Close();
  }

  std::ostream* GetOutputStream() override {
    return target_ == kTargetOwnFile ? static_cast<std::ostream*>(&file_) : external_;
  }
  std::istream* GetInputStream() override {
    return target_ == kTargetOwnFile ? static_cast<std::istream*>(&file_) : nullptr;
  }

  int Open(const boost::filesystem::path& path, Encoding::Type names, int level, bool zip64) {
    if (!closed_) return kZipRefused;
    if (filesystem::Exists(path)) return kZipConflict;
    const boost::filesystem::path parent = path.parent_path();
    if (!parent.empty() && !filesystem::Exists(parent)) return kZipRefused;
    file_.clear();
    file_.open(filesystem::ToNativePath(path).native(),
               std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file_.is_open()) {
      file_.clear();
      return kZipIoError;
    }
    target_ = kTargetOwnFile;
    Remember(names, level, zip64);
    if (!StartArchive()) {
      file_.close();
      filesystem::Remove(path);
      return kZipIoError;
    }
    closed_ = false;
    return kZipOk;
  }

  int Open(std::ostream& out, Encoding::Type names, int level, bool zip64) {
    if (!closed_) return kZipRefused;
    target_ = kTargetCallerStream;
    external_ = &out;
    Remember(names, level, zip64);
    if (!StartArchive()) {
      external_ = nullptr;
      return kZipIoError;
    }
    out.pword(StreamSlot()) = this;
    out.register_callback(&OnStreamEvent, StreamSlot());
    closed_ = false;
    return kZipOk;
  }

  int Add(const boost::filesystem::path& file, StringView name, DateTime time) {
    if (closed_ || !filesystem::Exists(file)) return kZipRefused;
    std::wstring normalised = detail::NormaliseEntryName(name);
    if (names_.count(normalised) != 0) return kZipConflict;
    std::ifstream in;
    filesystem::OpenInputFile(in, file);
    if (!in.is_open()) return kZipRefused;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0 || !in) return kZipRefused;
    const auto size = static_cast<std::uint64_t>(end);
    const std::int64_t ticks =
        time.IsNotADateTime() ? filesystem::GetLastWriteTimeTicks(file) : time.Ticks();
    struct stat info {};
    const uLong attributes = ::stat(filesystem::ToNativePath(file).c_str(), &info) == 0
                                 ? static_cast<uLong>(S_IFREG | (info.st_mode & 07777)) << 16
                                 : kStreamEntryAttributes;
    if (!zip64_ && size >= kZip32Limit) return kZipBadArchive;
    const int result = AddEntry(normalised, ticks, attributes, [&](auto write) {
      std::uint64_t left = size;
      while (left > 0) {
        const std::size_t n = left < kChunkSize ? static_cast<std::size_t>(left) : kChunkSize;
        in.read(buffer_.data(), static_cast<std::streamsize>(n));
        if (in.fail() || in.bad()) return kZipRefused;
        if (const int written = write(n); written != ZIP_OK) return written;
        left -= n;
      }
      return kZipOk;
    });
    if (result == kZipOk) names_.insert(std::move(normalised));
    return result;
  }

  int Add(std::istream& in, const ZipOptions& options) {
    if (closed_) return kZipRefused;
    if (!options.name) return kZipBadParameter;
    std::wstring normalised = detail::NormaliseEntryName(*options.name);
    if (names_.count(normalised) != 0) return kZipConflict;
    if (options.rewind) {
      if (in.eof()) in.clear();
      in.seekg(0, std::ios::beg);
      if (in.fail() || in.bad()) return kZipConflict;
    }
    const bool now = !options.modificationTime || options.modificationTime->IsNotADateTime();
    const std::int64_t ticks =
        now ? detail::CurrentLocalTicks() : options.modificationTime->Ticks();
    const int result = AddEntry(normalised, ticks, kStreamEntryAttributes, [&](auto write) {
      std::uint64_t total = 0;
      while (!in.eof()) {
        in.read(buffer_.data(), static_cast<std::streamsize>(kChunkSize));
        if (in.bad() || (in.fail() && !in.eof())) return kZipRefused;
        const auto n = static_cast<std::size_t>(in.gcount());
        if (const int written = write(n); written != ZIP_OK) return written;
        total += n;
        if (!zip64_ && total >= kZip32Limit) return kZipBadArchive;
      }
      return kZipOk;
    });
    if (result == kZipOk) names_.insert(std::move(normalised));
    return result;
  }

  int Close() {
    if (closed_) return kZipRefused;
    int result = zipClose(handle_, nullptr);
    handle_ = nullptr;
    if (target_ == kTargetOwnFile) {
      file_.close();
      if (file_.fail() && result == kZipOk) result = kZipIoError;
      file_.clear();
    } else if (external_ != nullptr) {
      external_->flush();
      if (!external_->good() && result == kZipOk) result = kZipIoError;
      external_->pword(StreamSlot()) = nullptr;
      external_ = nullptr;
    }
    closed_ = true;
    return result;
  }

 private:
  void Remember(Encoding::Type names, int level, bool zip64) {
    encoding_ = names;
    level_ = level;
    zip64_ = zip64;
    names_.clear();
  }

  bool StartArchive() {
    zlib_filefunc64_def functions =
        detail::StreamFunctions<ZipImpl>(static_cast<StreamProvider*>(this));
    handle_ = zipOpen2_64(this, APPEND_STATUS_CREATE, nullptr, &functions);
    return handle_ != nullptr;
  }

  // Opens an entry, lets `copy` write its content, and closes it; a failed close (where minizip
  // goes back to fill in the sizes) is a failure of the add.
  template <class Copy>
  int AddEntry(const std::wstring& name, std::int64_t ticks, uLong attributes, Copy copy) {
    const std::string stored = EncodeEntryName(name);
    if (stored.empty()) return kZipRefused;
    if (buffer_.size() < kChunkSize) buffer_.resize(kChunkSize);
    // Minizip never frees an entry's directory record when it cannot write the entry's local
    // header, so a target already known to refuse writes is refused before that.
    const std::ostream* out = GetOutputStream();
    if (out == nullptr || !out->good()) return kZipIoError;
    zip_fileinfo info{};
    info.dosDate = detail::DosDateTimeFromTicks(ticks);
    info.external_fa = attributes;
    const int opened = zipOpenNewFileInZip4_64(
        handle_, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, level_, 0,
        -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0, zip64_ ? 1 : 0);
    if (opened != ZIP_OK) return opened;
    const int copied = copy([&](std::size_t n) {
      return zipWriteInFileInZip(handle_, buffer_.data(), static_cast<unsigned>(n));
    });
    const int closed = zipCloseFileInZip(handle_);
    return copied != kZipOk ? copied : closed;
  }

  std::string EncodeEntryName(const std::wstring& name) const {
    try {
      return StringEncoder(encoding_).Encode(name);
    } catch (const EncodeException& e) {
      std::wstring details;
      details.reserve(512);
      details += L"Не удалось преобразовать имя упаковываемого файла \"";
      details += name;
      details += L"\" в кодировку ";
      const StringView encoding_name = Encoding::GetName(encoding_);
      details.append(encoding_name.data(), encoding_name.size());
      if (e.HasPosition() && e.Position() < name.size()) {
        details += L". Имя загруженного файла содержит недопустимый символ: \"";
        details += name[e.Position()];
        details += L"\"";
      }
      details += L". Файл не может быть добавлен в архив.";
      throw Exception(-1, std::move(details));
    }
  }

  friend zlib_filefunc64_def detail::StreamFunctions<ZipImpl>(void* opaque);

  static ZipImpl* Self(voidpf opaque) {
    return static_cast<ZipImpl*>(static_cast<StreamProvider*>(opaque));
  }

  static voidpf ZCALLBACK OpenCallback(voidpf opaque, const void*, int) { return opaque; }

  static uLong ZCALLBACK ReadCallback(voidpf opaque, voidpf, void* buffer, uLong size) {
    std::istream* in = Self(opaque)->GetInputStream();
    if (in == nullptr) return 0;
    in->read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return static_cast<uLong>(in->gcount());
  }

  // A stream that failed before stays failed: nothing written to it may count as written.
  static uLong ZCALLBACK WriteCallback(voidpf opaque, voidpf, const void* buffer, uLong size) {
    std::ostream* out = Self(opaque)->GetOutputStream();
    if (out == nullptr || !out->good()) return 0;
    out->write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
    return out->good() ? size : 0;
  }

  static ZPOS64_T ZCALLBACK TellCallback(voidpf opaque, voidpf) {
    ZipImpl* self = Self(opaque);
    if (std::ostream* out = self->GetOutputStream()) {
      const std::streamoff position = out->tellp();
      return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
    }
    if (std::istream* in = self->GetInputStream()) {
      const std::streamoff position = in->tellg();
      return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
    }
    return 0;
  }

  static long ZCALLBACK SeekCallback(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
    std::ios_base::seekdir direction;
    if (!detail::SeekDirectionOf(origin, &direction)) return -1;
    ZipImpl* self = Self(opaque);
    const auto off = static_cast<std::streamoff>(offset);
    if (std::ostream* out = self->GetOutputStream()) {
      out->seekp(off, direction);
      return out->fail() ? -1 : 0;
    }
    if (std::istream* in = self->GetInputStream()) {
      in->seekg(off, direction);
      return in->fail() ? -1 : 0;
    }
    return -1;
  }

  static int ZCALLBACK CloseCallback(voidpf, voidpf) { return 0; }

  static int ZCALLBACK ErrorCallback(voidpf opaque, voidpf) {
    std::ostream* out = Self(opaque)->GetOutputStream();
    return out != nullptr && out->good() ? 0 : -1;
  }

  // The caller's stream is going away: forget it, so the archive's remaining writes fail instead
  // of touching freed memory.
  static void OnStreamEvent(std::ios_base::event event, std::ios_base& stream, int slot) {
    if (event != std::ios_base::erase_event) return;
    auto* self = static_cast<ZipImpl*>(stream.pword(slot));
    if (self != nullptr && !self->closed_ && self->external_ == &stream) {
      self->external_ = nullptr;
    }
  }

  zipFile handle_ = nullptr;
  std::fstream file_;
  int target_ = kTargetOwnFile;
  std::ostream* external_ = nullptr;
  bool closed_ = true;
  std::vector<char> buffer_;
  std::unordered_set<std::wstring> names_;
  Encoding::Type encoding_ = Encoding::FileSystem;
  int level_ = Z_DEFAULT_COMPRESSION;
  bool zip64_ = true;
};

Zip::Zip() : impl_(std::make_unique<ZipImpl>()) {}

Zip::~Zip() = default;

int Zip::Open(const boost::filesystem::path& path, Encoding::Type names, int level, bool zip64) {
  return impl_->Open(path, names, level, zip64);
}

int Zip::Open(std::ostream& out, Encoding::Type names, int level, bool zip64) {
  return impl_->Open(out, names, level, zip64);
}

int Zip::Add(const boost::filesystem::path& file, const std::wstring& name, DateTime time) {
  return impl_->Add(file, StringView(name), time);
}

int Zip::Add(std::istream& in, const std::wstring& name, DateTime time) {
  ZipOptions options;
  options.name = StringView(name);
  options.modificationTime = time;
  options.rewind = true;
  return impl_->Add(in, options);
}

int Zip::Close() { return impl_->Close(); }

}  // namespace quor
