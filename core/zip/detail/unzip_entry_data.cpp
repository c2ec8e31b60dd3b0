// The data of one ZIP entry: found through its directory record and local header, decoded
// (stored, Deflate through zlib, Deflate64 through the project's own inflater) and never handed
// on past the size the entry declares.
#include <unzip.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <vector>

#include "core/zip/detail/deflate64.h"
#include "core/zip/detail/unzip_impl.h"

namespace quor {
namespace {

using detail::Le16;
using detail::Le32;
using detail::Le64;
using detail::Sink;

constexpr std::size_t kReadChunkSize = 4096;
constexpr std::size_t kDeflate64InputChunk = 16384;
constexpr std::size_t kDeflateOutputChunk = 64 * 1024;
constexpr int kMethodDeflate64 = 9;
constexpr unsigned kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;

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

}  // namespace

// Streams the current entry's content into the sink and checks its CRC-32. Returns the size
// delivered, or a negative code: -1 when reading failed, the data is not as long as the entry
// declares or the sink refused, -105 for a checksum mismatch, minizip's codes otherwise.
std::int64_t UnZipImpl::ReadEntry(const EntryInfo& entry, const Sink& sink) {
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
    const std::size_t chunk =
        size < kReadChunkSize ? static_cast<std::size_t>(size) : kReadChunkSize;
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
std::int64_t UnZipImpl::ReadDeflate(const EntryInfo& entry, const Sink& sink) {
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
std::int64_t UnZipImpl::ReadDeflate64(const EntryInfo& entry, const Sink& sink) {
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

bool UnZipImpl::ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  stream_->clear();
  stream_->seekg(static_cast<std::streamoff>(offset));
  stream_->read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  const bool ok = static_cast<std::size_t>(stream_->gcount()) == size;
  stream_->clear();
  return ok;
}

// The offset of the entry's compressed bytes: the local header's offset comes from the
// directory record (or its ZIP64 field), the header's own name and extra lengths follow.
bool UnZipImpl::FindEntryData(const EntryInfo& entry, std::uint64_t& data_offset) {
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

}  // namespace quor
