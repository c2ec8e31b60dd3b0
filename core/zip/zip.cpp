// The ZIP writer over minizip: archive bytes go through I/O callbacks into the writer's own file
// or the caller's stream, so every failed write or flush reaches the result. At a Deflate level an
// entry is deflated into a spill first and goes into the archive in whichever form is smaller, as
// "zip" does; minizip cannot take back an entry it has begun.
#include "core/zip/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <istream>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "core/zip/detail/zip_common.h"
#include "core/zip/detail/zip_stream_functions.h"
#include "core/runtime/checked_file.h"
#include "core/runtime/filesystem.h"
#include "core/runtime/memory_buffer.h"
#include "core/text/exception.h"

namespace quor {
namespace {

// Large reads keep the copy of a stored entry close to the speed of the disk.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::uint64_t kZip32Limit = 0x100000000ull;
constexpr int kMethodStored = 0;
constexpr int kMemoryLevel = 8;  // minizip's, so Deflate entries come out as they always have
// A spill this large (or one in a file) is given back after its entry; a smaller one is reused.
constexpr std::uint64_t kKeptSpillSize = 1 << 20;
constexpr std::uint64_t kFirstSpillSize = 64 * 1024;
constexpr std::uint64_t kMaxDeflateRoom = 1u << 30;  // zlib counts its room in 32 bits
// The Deflate form could not be held; not a result any add returns.
constexpr int kSpillFailed = -1000;
constexpr int kTargetOwnFile = 0;
constexpr int kTargetCallerStream = 1;
// Entries are marked as made on Unix, with the permission bits in the external attributes: tools
// then keep the stored name bytes as they are instead of converting them from a DOS code page, and
// restore the permissions.
constexpr uLong kMadeByUnix = 3u << 8 | 20u;
constexpr uLong kStreamEntryAttributes = static_cast<uLong>(S_IFREG | 0644) << 16;
// General purpose flag 11: the name is UTF-8. Without it readers that follow the format take the
// bytes for code page 437.
constexpr uLong kFlagUtf8Names = 1u << 11;

// What the minizip callbacks write to and read from.
class StreamProvider {
 public:
  virtual ~StreamProvider() = default;
  virtual std::ostream* GetOutputStream() = 0;
  virtual std::istream* GetInputStream() = 0;
};

// Where an entry's bytes come from. An entry stored after a Deflate attempt is read a second
// time, from where the first reading started.
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  // Reads up to `capacity` bytes; `got` is 0 only at the end. Returns kZipOk or the add's result.
  virtual int Read(char* buffer, std::size_t capacity, std::size_t& got) = 0;
  // False when the bytes cannot be read again.
  virtual bool Rewind() = 0;
};

// The first `size` bytes of an open file (its size when the add began); a file that has become
// shorter is refused.
class FileSource final : public EntrySource {
 public:
  FileSource(std::istream& in, std::uint64_t size) : in_(in), size_(size), left_(size) {}

  int Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    got = left_ < capacity ? static_cast<std::size_t>(left_) : capacity;
    if (got == 0) return kZipOk;
    in_.read(buffer, static_cast<std::streamsize>(got));
    if (in_.fail() || in_.bad()) return kZipRefused;
    left_ -= got;
    return kZipOk;
  }

  bool Rewind() override {
    in_.clear();
    in_.seekg(0, std::ios::beg);
    left_ = size_;
    return !in_.fail();
  }

 private:
  std::istream& in_;
  const std::uint64_t size_;
  std::uint64_t left_;
};

// Everything a stream yields from its current position; without ZIP64 less than 4 GiB.
class StreamSource final : public EntrySource {
 public:
  StreamSource(std::istream& in, bool zip64) : in_(in), start_(in.tellg()), zip64_(zip64) {}

  int Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    got = 0;
    if (in_.eof()) return kZipOk;
    in_.read(buffer, static_cast<std::streamsize>(capacity));
    if (in_.bad() || (in_.fail() && !in_.eof())) return kZipRefused;
    got = static_cast<std::size_t>(in_.gcount());
    total_ += got;
    if (!zip64_ && total_ >= kZip32Limit) return kZipBadArchive;
    return kZipOk;
  }

  bool Rewind() override {
    if (start_ < 0) return false;
    in_.clear();
    in_.seekg(start_, std::ios::beg);
    total_ = 0;
    return !in_.fail();
  }

 private:
  std::istream& in_;
  const std::streamoff start_;
  const bool zip64_;
  std::uint64_t total_ = 0;
};

// An entry's Deflate form, held in the writer's spill: its length, and the size and CRC-32 of
// the data it came from.
struct DeflatedForm {
  std::uint64_t size = 0;
  std::uint64_t data_size = 0;
  uLong crc = crc32(0, nullptr, 0);
};

// zlib's raw Deflate (no zlib header, as ZIP entries want), ended with its owner.
class DeflateStream {
 public:
  DeflateStream() = default;
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  ~DeflateStream() {
    if (initialised_) deflateEnd(&stream_);
  }
  // zlib's result: Z_STREAM_ERROR for a level outside -1..9.
  int Init(int level) {
    const int result =
        deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY);
    initialised_ = result == Z_OK;
    return result;
  }
  z_stream& Get() { return stream_; }

 private:
  z_stream stream_{};
  bool initialised_ = false;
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
    // Made here, exclusively and not through a link: a dangling link at the path must not make
    // the archive land on its target.
    const std::string native = filesystem::ToNativePath(path).native();
    const int made = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
    if (made < 0) return errno == EEXIST ? kZipConflict : kZipIoError;
    ::close(made);
    file_.clear();
    file_.open(native, std::ios::out | std::ios::binary | std::ios::trunc);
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
    // Opened without blocking and refused unless a regular file: a FIFO or device given as a
    // file to add would otherwise hold the archive's writer for ever.
    CheckedInputStream in(filesystem::ToNativePath(file).native());
    if (in.Opened().status != OpenStatus::Opened) return kZipRefused;
    const std::uint64_t size = in.Opened().size;
    const std::int64_t ticks =
        time.IsNotADateTime() ? filesystem::GetLastWriteTimeTicks(file) : time.Ticks();
    const uLong attributes = static_cast<uLong>(S_IFREG | (in.Opened().mode & 07777)) << 16;
    if (!zip64_ && size >= kZip32Limit) return kZipBadArchive;
    FileSource source(in, size);
    const int result = AddEntry(normalised, ticks, attributes, source);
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
    StreamSource source(in, zip64_);
    const int result = AddEntry(normalised, ticks, kStreamEntryAttributes, source);
    if (result == kZipOk) names_.insert(std::move(normalised));
    return result;
  }

  int SetLevel(int level) {
    if (closed_) return kZipRefused;
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) return kZipBadParameter;
    level_ = level;
    return kZipOk;
  }

  int Close() {
    if (closed_) return kZipRefused;
    MemoryBuffer::Destroy(spill_);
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

  // Writes one entry: stored at level 0; otherwise deflated into the spill and then written in
  // the smaller form, stored when the Deflate form is not smaller than the data. An entry that
  // cannot be read twice keeps its Deflate form; one whose Deflate form cannot be held (no room
  // for the spill) is deflated straight into the archive.
  int AddEntry(const std::wstring& name, std::int64_t ticks, uLong attributes,
               EntrySource& source) {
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
    if (level_ == Z_NO_COMPRESSION) return CopyEntry(stored, info, kMethodStored, source);

    DeflatedForm deflated;
    const int attempt = Deflate(source, deflated);
    int result = kZipOk;
    if (attempt == kSpillFailed) {
      result = source.Rewind() ? CopyEntry(stored, info, Z_DEFLATED, source) : kZipIoError;
    } else if (attempt != kZipOk) {
      result = attempt;
    } else if (deflated.size >= deflated.data_size && source.Rewind()) {
      result = CopyEntry(stored, info, kMethodStored, source);
    } else {
      result = WriteDeflated(stored, info, deflated);
    }
    if (spill_ && (spill_->IsFileBacked() || spill_->Size() > kKeptSpillSize)) {
      MemoryBuffer::Destroy(spill_);
    }
    return result;
  }

  int OpenEntry(const std::string& name, const zip_fileinfo& info, int method, int raw) {
    // The level also sets the Deflate speed bits of the entry's flags, so a stored entry gets 0.
    const int level = method == kMethodStored ? Z_NO_COMPRESSION : level_;
    return zipOpenNewFileInZip4_64(handle_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   method, level, raw, -MAX_WBITS, kMemoryLevel,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
                                   encoding_ == Encoding::Utf8 ? kFlagUtf8Names : 0,
                                   zip64_ ? 1 : 0);
  }

  // Opens an entry, lets minizip store or deflate what the source yields, and closes it; a failed
  // close (where minizip goes back to fill in the sizes) is a failure of the add.
  int CopyEntry(const std::string& name, const zip_fileinfo& info, int method,
                EntrySource& source) {
    if (const int opened = OpenEntry(name, info, method, 0); opened != ZIP_OK) return opened;
    int copied = kZipOk;
    for (std::size_t got = 0;;) {
      copied = source.Read(buffer_.data(), buffer_.size(), got);
      if (copied != kZipOk || got == 0) break;
      copied = zipWriteInFileInZip(handle_, buffer_.data(), static_cast<unsigned>(got));
      if (copied != ZIP_OK) break;
    }
    const int closed = zipCloseFileInZip(handle_);
    return copied != kZipOk ? copied : closed;
  }

  // Writes the spill as the entry's Deflate data.
  int WriteDeflated(const std::string& name, const zip_fileinfo& info, const DeflatedForm& form) {
    if (const int opened = OpenEntry(name, info, Z_DEFLATED, 1); opened != ZIP_OK) return opened;
    int written = ZIP_OK;
    for (std::uint64_t at = 0; at < form.size && written == ZIP_OK;) {
      const std::uint64_t n = std::min(form.size - at, kMaxDeflateRoom);
      written = zipWriteInFileInZip(handle_, spill_->Data() + at, static_cast<unsigned>(n));
      at += n;
    }
    const int closed = zipCloseFileInZipRaw64(handle_, form.data_size, form.crc);
    return written != ZIP_OK ? written : closed;
  }

  // Deflates everything the source yields into the spill. zlib's error for a bad level, the
  // source's error, or kSpillFailed when the spill could not grow.
  int Deflate(EntrySource& source, DeflatedForm& form) {
    DeflateStream deflater;
    if (const int init = deflater.Init(level_); init != Z_OK) return init;
    z_stream& stream = deflater.Get();
    for (;;) {
      std::size_t got = 0;
      if (const int read = source.Read(buffer_.data(), buffer_.size(), got); read != kZipOk) {
        return read;
      }
      auto* bytes = reinterpret_cast<Bytef*>(buffer_.data());
      form.crc = crc32(form.crc, bytes, static_cast<uInt>(got));
      form.data_size += got;
      stream.next_in = bytes;
      stream.avail_in = static_cast<uInt>(got);
      const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
      // Until zlib leaves room unused: all input taken, or with Z_FINISH the stream's end written.
      do {
        if (stream.avail_out == 0 && !GiveDeflateRoom(stream)) return kSpillFailed;
        if (const int deflated = deflate(&stream, flush); deflated == Z_STREAM_ERROR) {
          return deflated;
        }
      } while (stream.avail_out == 0);
      if (got == 0) break;
    }
    form.size = stream.total_out;
    return kZipOk;
  }

  // Points zlib's output at the spill's free room, growing the spill (twice over) when it has
  // none; false when it cannot grow.
  bool GiveDeflateRoom(z_stream& stream) {
    const std::uint64_t used = stream.total_out;
    try {
      if (!spill_) spill_ = MemoryBuffer::Create();
      if (spill_->Size() <= used) spill_->Resize(std::max(kFirstSpillSize, 2 * used));
    } catch (const std::exception&) {
      return false;
    }
    stream.next_out = reinterpret_cast<Bytef*>(spill_->Data()) + used;
    stream.avail_out = static_cast<uInt>(std::min(spill_->Size() - used, kMaxDeflateRoom));
    return true;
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
  std::unique_ptr<MemoryBuffer> spill_;  // an entry's Deflate form until it is written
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

int Zip::SetLevel(int level) { return impl_->SetLevel(level); }

int Zip::Close() { return impl_->Close(); }

}  // namespace quor
