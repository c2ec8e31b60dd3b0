// The data of one ZIP entry: found through its directory record and local header, decoded
// (stored, Deflate through zlib, Deflate64 through the project's own inflater) and never handed
// on past the size the entry declares.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <istream>
#include <iterator>
#include <limits>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/failure_text.h"
#include "core/zip/detail/deflate64.h"
#include "core/zip/detail/unzip_impl.h"

namespace quor {
namespace {

using detail::ExtraField;
using detail::FindExtraField;
using detail::Le16;
using detail::Le32;
using detail::Le64;
using detail::Sink;
using namespace detail::texts;

// A CRC-32 as unzip -v shows it: "3d4a1b2c".
std::wstring Hex(std::uint32_t value) {
  wchar_t text[9];
  std::swprintf(text, std::size(text), L"%08x", value);
  return text;
}

constexpr std::size_t kDeflateOutputChunk = 64 * 1024;
constexpr int kMethodDeflate64 = 9;
constexpr unsigned kFlagEncrypted = 1u << 0;
using detail::kFlagDataDescriptor;
using detail::kLocalHeaderSize;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
// A read of local headers takes the headers right after the first as long as they end within
// this much of its start.
constexpr std::uint64_t kLocalReadReach = 64 * 1024;

// Hands decoded bytes on to the sink while they stay within the size the entry declares, and
// sums their CRC-32. The first run that would pass that size is refused, and nothing of it is
// handed on.
class DeclaredOutput {
 public:
  DeclaredOutput(std::uint64_t declared, const Sink& sink) : declared_(declared), sink_(sink) {}

  bool operator()(const unsigned char* data, std::size_t size) {
    if (size > Left()) {
      past_ = true;
      return false;
    }
    produced_ += size;
    crc_ = crc32(crc_, data, static_cast<uInt>(size));
    if (sink_(reinterpret_cast<const char*>(data), size)) return true;
    refused_ = true;
    return false;
  }

  std::uint64_t Left() const noexcept { return declared_ - produced_; }
  std::uint64_t Produced() const noexcept { return produced_; }
  // True once the data ran past the declared size.
  bool Past() const noexcept { return past_; }
  // True once the sink refused bytes.
  bool Refused() const noexcept { return refused_; }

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
  bool past_ = false;
  bool refused_ = false;
  uLong crc_ = crc32(0, nullptr, 0);
};

// The compressed bytes of an entry, handed out a chunk at a time from where its local header
// says they start; never more than the directory record declares.
class CompressedInput {
 public:
  CompressedInput(std::istream& in, std::uint64_t offset, std::uint64_t size)
      : in_(in), offset_(offset), size_(size), buffer_(kInputChunk) {}

  // The next chunk; 0 once every declared byte was handed out or a read came back empty.
  std::size_t Next(const unsigned char*& data) {
    if (consumed_ >= size_) return 0;
    const std::uint64_t left = size_ - consumed_;
    const auto want = static_cast<std::size_t>(left < buffer_.size() ? left : buffer_.size());
    in_.clear();
    // One seek to the data: the reads after it follow on.
    if (consumed_ == 0) in_.seekg(static_cast<std::streamoff>(offset_));
    in_.read(buffer_.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in_.gcount());
    in_.clear();
    if (got == 0) failed_ = true;
    consumed_ += got;
    data = reinterpret_cast<const unsigned char*>(buffer_.data());
    return got;
  }

  bool Failed() const noexcept { return failed_; }

 private:
  // The stream is read unbuffered: each chunk is one read.
  static constexpr std::size_t kInputChunk = 64 * 1024;
  std::istream& in_;
  const std::uint64_t offset_;
  const std::uint64_t size_;
  std::vector<char> buffer_;
  std::uint64_t consumed_ = 0;
  bool failed_ = false;
};

}  // namespace

namespace detail {

ExtraField FindExtraField(const std::string& extra, std::uint16_t id) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
  ExtraField field;
  for (std::size_t at = 0; at < extra.size();) {
    if (extra.size() - at < 4 || extra.size() - at - 4 < Le16(bytes + at + 2)) {
      field.malformed = true;
      return field;
    }
    const std::size_t size = Le16(bytes + at + 2);
    if (Le16(bytes + at) == id) {
      field.found = true;
      field.data = bytes + at + 4;
      field.size = size;
      return field;
    }
    at += 4 + size;
  }
  return field;
}

}  // namespace detail

// Streams the entry's content into the sink and checks its CRC-32. Returns the size delivered,
// or a negative code: -1 when reading failed, the data is not as long as the entry declares or
// the sink refused, -105 for a checksum mismatch, -103 for a record that is encrypted or of an
// unknown method. Each failure of the entry's own says why in cause_.
std::int64_t UnZipImpl::ReadEntry(const EntryInfo& entry, const Sink& sink) {
  cause_.clear();
  const auto refuse = [&](std::int64_t result, std::wstring cause) {
    cause_ = std::move(cause);
    return result;
  };
  // No password is ever given: an encrypted entry would only decode to garbage.
  if ((entry.info.flag & kFlagEncrypted) != 0) {
    return refuse(kZipBadArchive, FailureText(kEncryptedEntry, ShownName(entry)));
  }
  const std::uint64_t declared = entry.info.uncompressed_size;
  const auto method = entry.info.compression_method;
  if (method != 0 && method != Z_DEFLATED && method != kMethodDeflate64) {
    return refuse(kZipBadArchive, FailureText(kUnknownMethod, ShownName(entry), method));
  }
  // Stored data is its own size.
  if (method == 0 && entry.info.compressed_size > declared) {
    return refuse(kZipIoError, FailureText(kDataPastDeclared, ShownName(entry), declared));
  }
  if (method == 0 && entry.info.compressed_size < declared) {
    return refuse(kZipIoError, FailureText(kDataShortOfDeclared, ShownName(entry), declared,
                                           entry.info.compressed_size));
  }
  // Open found the data after a local header that agrees with the record.
  CompressedInput input(*stream_, entry.data_offset, entry.info.compressed_size);
  DeclaredOutput output(declared, sink);
  bool decoded = false;
  if (method == 0) {
    decoded = true;
    const unsigned char* data = nullptr;
    for (std::size_t got; (got = input.Next(data)) > 0;) {
      if (!output(data, got)) {
        decoded = false;
        break;
      }
    }
  } else if (method == Z_DEFLATED) {
    decoded = Inflate(input, output) == kZipOk;
  } else {
    decoded = detail::InflateDeflate64([&](const unsigned char*& data) { return input.Next(data); },
                                       std::ref(output)) == detail::InflateResult::kDone;
  }
  if (output.Past()) {
    return refuse(kZipIoError, FailureText(kDataPastDeclared, ShownName(entry), declared));
  }
  if (input.Failed()) return refuse(kZipIoError, FailureText(kUnreadableEntry, ShownName(entry)));
  // A sink that refused says why itself.
  if (!decoded && !output.Refused()) {
    return refuse(kZipIoError, FailureText(kUndecodableEntry, ShownName(entry)));
  }
  if (!decoded) return kZipIoError;
  const std::int64_t finished = output.Finish(entry.info.crc);
  if (finished == kZipIoError) {
    return refuse(kZipIoError,
                  FailureText(kDataShortOfDeclared, ShownName(entry), declared, output.Produced()));
  }
  if (finished == kUnZipCrcError) {
    return refuse(kUnZipCrcError, FailureText(kChecksumDiffers, ShownName(entry)));
  }
  return finished;
}

// zlib inflates with room for what is still declared and one byte more, so data that would
// inflate beyond the declared size stops there, however much more the stream holds.
template <class Input, class Output>
std::int64_t UnZipImpl::Inflate(Input& input, Output& output) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return kZipInternalError;
  if (buffer_.size() < kDeflateOutputChunk) buffer_.resize(kDeflateOutputChunk);
  std::int64_t result = kZipOk;
  bool output_full = false;  // zlib may hold decoded bytes without asking for more input
  for (int inflated = Z_OK; inflated != Z_STREAM_END;) {
    if (stream.avail_in == 0 && !output_full) {
      const unsigned char* data = nullptr;
      const std::size_t got = input.Next(data);
      if (got == 0) {  // the compressed bytes ended before the stream did
        result = kZipIoError;
        break;
      }
      stream.next_in = const_cast<Bytef*>(data);
      stream.avail_in = static_cast<uInt>(got);
    }
    // Left() may be anything a record declares: the chunk bounds it before the one byte more.
    const std::uint64_t room = std::min<std::uint64_t>(output.Left(), kDeflateOutputChunk - 1) + 1;
    stream.next_out = reinterpret_cast<Bytef*>(buffer_.data());
    stream.avail_out = static_cast<uInt>(room);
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
  return result;
}

// Reads only within the archive: an offset or length from a record that points past its end
// fails here, before any arithmetic on it could wrap.
bool UnZipImpl::ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  if (offset > archive_size_ || archive_size_ - offset < size) return false;
  stream_->clear();
  stream_->seekg(static_cast<std::streamoff>(offset));
  stream_->read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  const bool ok = static_cast<std::size_t>(stream_->gcount()) == size;
  stream_->clear();
  return ok;
}

// Sizes and the local header's offset as the directory record's fixed part holds them; those
// written as 0xFFFFFFFF come from the record's ZIP64 extra field, in its order (uncompressed
// size, compressed size, offset), when it has one.
int UnZipImpl::ReadRecordFields(EntryInfo& entry, const unsigned char* record) {
  const ExtraField zip64 = FindExtraField(entry.extra, kZip64Field);
  if (zip64.malformed) return kZipBadArchive;
  std::size_t at = 0;
  bool short_field = false;
  const auto field = [&](const unsigned char* raw) -> std::uint64_t {
    const std::uint32_t value = Le32(raw);
    if (value != 0xFFFFFFFFu || !zip64.found) return value;
    if (zip64.size - at < 8) {
      short_field = true;
      return value;
    }
    at += 8;
    return Le64(zip64.data + at - 8);
  };
  entry.info.uncompressed_size = field(record + 24);
  entry.info.compressed_size = field(record + 20);
  entry.local_offset = field(record + 42);
  return short_field ? kZipBadArchive : kZipOk;
}

// The local header must be where the record says and agree with it: the same name, method and
// encryption, and, unless a data descriptor after the data gives them, the same CRC-32 and sizes
// (those written as 0xFFFFFFFF from its own ZIP64 field); its name, extra field and the data the
// record declares lie within the archive. The data's offset is set either way, for the span.
int UnZipImpl::CheckLocalHeader(EntryInfo& entry) {
  const auto refuse = [&](std::wstring cause) {
    cause_ = std::move(cause);
    return kUnZipLocalMismatch;
  };
  // Without a header there, the entry takes at least a header's fixed part.
  constexpr std::uint64_t kFar = ~std::uint64_t{0};
  entry.data_offset =
      entry.local_offset > kFar - kLocalHeaderSize ? kFar : entry.local_offset + kLocalHeaderSize;
  unsigned char header[kLocalHeaderSize];
  const unsigned char* fixed = LocalAt(entry.local_offset, sizeof header);
  if (fixed == nullptr || Le32(fixed) != kLocalHeaderSignature) {
    return refuse(FailureText(kNoLocalHeader, ShownName(entry), entry.local_offset));
  }
  std::copy_n(fixed, sizeof header, header);
  const std::size_t name_size = Le16(header + 26);
  const std::size_t extra_size = Le16(header + 28);
  // Within the archive, so none of these sums can wrap.
  entry.data_offset = entry.local_offset + sizeof header + name_size + extra_size;
  const unsigned char* read = LocalAt(entry.local_offset + sizeof header, name_size + extra_size);
  if (read == nullptr) return refuse(FailureText(kPastTheEnd, ShownName(entry)));
  const std::string names(reinterpret_cast<const char*>(read), name_size + extra_size);
  if (names.compare(0, name_size, entry.name) != 0) {
    return refuse(FailureText(kLocalName, ShownName(entry),
                              PathForDisplay(PathBytesToWide(names.substr(0, name_size)))));
  }
  const std::uint32_t method = Le16(header + 8);
  if (method != entry.info.compression_method) {
    return refuse(
        FailureText(kLocalMethod, ShownName(entry), method, entry.info.compression_method));
  }
  const std::uint32_t flags = Le16(header + 6);
  if ((flags & kFlagEncrypted) != (entry.info.flag & kFlagEncrypted)) {
    return refuse(FailureText(kLocalEncryption, ShownName(entry)));
  }
  // Both copies must say that a descriptor defers the figures, and one must follow the data;
  // without one, the local header's figures must be the record's, and where they are not, the
  // descriptor the copies promise is what is missing.
  const bool deferred = (flags & entry.info.flag & kFlagDataDescriptor) != 0;
  if (deferred) entry.descriptor = FindDescriptor(entry);
  if (entry.descriptor == 0) {
    const std::uint32_t crc = Le32(header + 14);
    if (crc != entry.info.crc) {
      if (deferred) return refuse(DescriptorCause(entry));
      return refuse(FailureText(kLocalCrc, ShownName(entry), Hex(crc), Hex(entry.info.crc)));
    }
    // Sizes written as 0xFFFFFFFF come from the local ZIP64 field: size, then compressed size.
    const std::string extra = names.substr(name_size);
    const ExtraField zip64 = FindExtraField(extra, kZip64Field);
    std::size_t at = 0;
    const auto field = [&](const unsigned char* raw) -> std::uint64_t {
      const std::uint32_t value = Le32(raw);
      if (value != 0xFFFFFFFFu || !zip64.found || zip64.malformed || zip64.size - at < 8) {
        return value;
      }
      at += 8;
      return Le64(zip64.data + at - 8);
    };
    const std::uint64_t size = field(header + 22);
    const std::uint64_t compressed = field(header + 18);
    if (deferred &&
        (compressed != entry.info.compressed_size || size != entry.info.uncompressed_size)) {
      return refuse(DescriptorCause(entry));
    }
    if (compressed != entry.info.compressed_size) {
      return refuse(FailureText(kLocalCompressedSize, ShownName(entry), compressed,
                                entry.info.compressed_size));
    }
    if (size != entry.info.uncompressed_size) {
      return refuse(FailureText(kLocalSize, ShownName(entry), size, entry.info.uncompressed_size));
    }
  }
  if (entry.data_offset > archive_size_ ||
      archive_size_ - entry.data_offset < entry.info.compressed_size) {
    return refuse(FailureText(kPastTheEnd, ShownName(entry)));
  }
  return kZipOk;
}

std::uint64_t UnZipImpl::FindDescriptor(const EntryInfo& entry) {
  constexpr std::uint64_t kLongest = 24;
  if (entry.data_offset > archive_size_ ||
      archive_size_ - entry.data_offset < entry.info.compressed_size) {
    return 0;
  }
  const std::uint64_t at = entry.data_offset + entry.info.compressed_size;
  const auto size = static_cast<std::size_t>(std::min(kLongest, archive_size_ - at));
  const unsigned char* bytes = LocalAt(at, size);
  if (bytes == nullptr) return 0;
  const auto gives = [&](std::size_t from, std::size_t sizes) {
    if (size < from + 4 + 2 * sizes || Le32(bytes + from) != entry.info.crc) return false;
    const unsigned char* figures = bytes + from + 4;
    return sizes == 4 ? Le32(figures) == entry.info.compressed_size &&
                            Le32(figures + 4) == entry.info.uncompressed_size
                      : Le64(figures) == entry.info.compressed_size &&
                            Le64(figures + 8) == entry.info.uncompressed_size;
  };
  const bool signed_ = size >= 4 && Le32(bytes) == kDescriptorSignature;
  for (const std::size_t sizes : {4, 8}) {
    if (signed_ && gives(4, sizes)) return 4 + 4 + 2 * sizes;
    if (gives(0, sizes)) return 4 + 2 * sizes;
  }
  return 0;
}

std::wstring UnZipImpl::DescriptorCause(const EntryInfo& entry) {
  if (entry.data_offset > archive_size_ ||
      archive_size_ - entry.data_offset < entry.info.compressed_size) {
    return FailureText(kPastTheEnd, ShownName(entry));
  }
  const std::uint64_t at = entry.data_offset + entry.info.compressed_size;
  constexpr std::uint64_t kShortest = 12;  // CRC-32 and two 4-byte sizes
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(16, archive_size_ - at));
  const unsigned char* bytes = size < kShortest ? nullptr : LocalAt(at, size);
  // What follows the data when nothing is put between: a record's signature, or the end.
  constexpr std::uint32_t kRecordSignatures[] = {kLocalHeaderSignature, 0x02014b50, 0x06064b50,
                                                 0x06054b50};
  if (bytes == nullptr || std::find(std::begin(kRecordSignatures), std::end(kRecordSignatures),
                                    Le32(bytes)) != std::end(kRecordSignatures)) {
    return FailureText(kNoDescriptor, ShownName(entry));
  }
  const bool signed_ = Le32(bytes) == kDescriptorSignature && size >= 16;
  const std::uint32_t crc = Le32(bytes + (signed_ ? 4 : 0));
  if (crc != entry.info.crc) {
    return FailureText(kDescriptorCrc, ShownName(entry), Hex(crc), Hex(entry.info.crc));
  }
  return FailureText(kDescriptorSizes, ShownName(entry));
}

const unsigned char* UnZipImpl::LocalAt(std::uint64_t offset, std::size_t size) {
  if (offset > archive_size_ || archive_size_ - offset < size) return nullptr;
  const std::uint64_t held_end = local_offset_ + local_.size();
  if (offset >= local_offset_ && offset <= held_end && held_end - offset >= size) {
    return reinterpret_cast<const unsigned char*>(local_.data() + (offset - local_offset_));
  }
  // Read on to the planned end of a header that starts within what is asked or right after it,
  // and of the one right after that, so that a header and its neighbours with no data between
  // them (a descriptor and the next header, empty entries) take one read, and no data is read.
  std::uint64_t end = offset + size;
  const auto first = std::lower_bound(
      planned_.begin(), planned_.end(), offset,
      [](const detail::PlannedHeader& header, std::uint64_t at) { return header.start < at; });
  for (auto header = first; header != planned_.end() && header->start <= end; ++header) {
    if (header->end < header->start || (header != first && header->end - offset > kLocalReadReach))
      break;
    end = std::max(end, header->end);
  }
  // What is held from `offset` on stays; only the rest is read.
  if (offset >= local_offset_ && offset <= held_end) {
    local_.erase(0, static_cast<std::size_t>(offset - local_offset_));
  } else {
    local_.clear();
  }
  local_offset_ = offset;
  const std::size_t held = local_.size();
  local_.resize(static_cast<std::size_t>(end - offset));
  if (!ReadAt(offset + held, reinterpret_cast<unsigned char*>(local_.data() + held),
              local_.size() - held)) {
    local_.clear();
    return nullptr;
  }
  return reinterpret_cast<const unsigned char*>(local_.data());
}

}  // namespace quor
