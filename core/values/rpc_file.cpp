// The RPC file value and its stream operators.
#include "core/values/rpc_file.h"

#include <sstream>

#include "core/text/encoding_stream_filter.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/from_string.h"
#include "core/text/internal_error.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"
#include "core/values/detail/content_disposition.h"

namespace quor {

namespace {

// Carries a file as a shared input stream plus the size and headers that describe it. SetStream
// installs the stream together with its size, ranges and resource size; GetData reads it from the
// start, while the stream operators copy from the current position. Copies of a file share one
// stream and therefore one read position, so reading through one copy affects the others.
constexpr wchar_t kDefaultContentType[] = L"application/octet-stream";
constexpr wchar_t kDefaultDisposition[] = L"attachment";
constexpr wchar_t kNullStream[] = L"Null pointer passed to RpcFile";
constexpr wchar_t kSizeAboveResource[] = L"В RpcFile передали данные большего размера чем ресурс.";
constexpr wchar_t kReadFailed[] =
    L"RpcFile::GetData: Unable to read content of the RpcFile[size=%1%] from stream[eof=%2%, "
    L"count=%3%] into data buffer";
constexpr wchar_t kDescription[] = L"Файл размером %1% байт";
constexpr std::size_t kCopyChunk = 4096;

// Copies everything the source buffer still yields, as copying a stream buffer into a stream
// does, without touching the source stream's state; the count of bytes copied.
std::uint64_t CopyAll(std::streambuf* source, std::ostream& target) {
  if (!source) return 0;
  char chunk[kCopyChunk];
  std::uint64_t copied = 0;
  while (true) {
    const std::streamsize count = source->sgetn(chunk, static_cast<std::streamsize>(sizeof chunk));
    // A short count is still written; only a call that yields nothing ends the loop. A source of
    // 10000 bytes goes out as 4096, 4096 and 1808.
    if (count <= 0) break;
    target.write(chunk, count);
    copied += static_cast<std::uint64_t>(count);
  }
  return copied;
}

}  // namespace

// Starts with a real, empty stream because GetData and operator<< dereference stream_ without a
// check. SetStream preserves this by refusing null.
RpcFile::RpcFile()
    : stream_(std::make_shared<std::stringstream>()),
      content_type_(kDefaultContentType),
      content_disposition_(kDefaultDisposition) {}

void RpcFile::SetName(const std::wstring& name) {
  name_ = name;
  SyncDispositionName();
}

void RpcFile::SetName(std::wstring&& name) {
  name_ = std::move(name);
  SyncDispositionName();
}

// Parses the disposition, swaps the file name and writes it back. Only SetName calls this, so a
// disposition set after the name keeps its own file name until the next SetName. With the default
// "attachment" only name_ changes.
void RpcFile::SyncDispositionName() {
  if (content_disposition_.empty()) return;
  detail::ContentDisposition parsed = detail::ParseContentDisposition(content_disposition_);
  if (!parsed.file_name) return;  // a disposition without a file name is never given one
  parsed.file_name = name_;
  content_disposition_ = detail::WriteContentDisposition(parsed);
}

void RpcFile::SetStream(std::shared_ptr<std::istream>&& stream, std::uint64_t size) {
  if (!stream) throw Exception(-1, kNullStream);
  stream_ = std::move(stream);
  size_ = size;
  ranges_.clear();
  resource_size_ = size;
}

void RpcFile::SetStream(std::shared_ptr<std::istream>&& stream, std::uint64_t size,
                        std::uint64_t resource_size, const Ranges& ranges) {
  if (size > resource_size) ThrowInternalError(kSizeAboveResource);
  // This overload clears ranges_ and sets resource_size_ to size, so the partial values must be
  // assigned after it. A 100-byte part of a 1000-byte resource ends with size_ 100 and
  // resource_size_ 1000.
  SetStream(std::move(stream), size);
  ranges_ = ranges;
  resource_size_ = resource_size;
}

std::string RpcFile::GetData() const {
  std::istream& stream = *stream_;
  // Flags left by an earlier read would make tellg() report -1, and the position to restore would
  // be lost.
  stream.clear();
  const std::istream::pos_type position = stream.tellg();
  std::string data(static_cast<std::size_t>(size_), '\0');
  if (size_ != 0) {
    stream.clear();
    stream.seekg(0);
    stream.read(data.data(), static_cast<std::streamsize>(size_));
  }
  // read() sets failbit along with eofbit when the stream ends early. With size_ 5 and only 3
  // bytes available, control comes here and the message reports count 3.
  if (stream.bad() || stream.fail()) {
    const std::wstring details =
        Format(kReadFailed, size_, stream.eof(), static_cast<long>(stream.gcount()));
    // No execution context in this system asks for the milder warning.
    LogError(details);
    throw Exception(-1, std::wstring(details), lang::Translate(kInternalErrorMessage));
  }
  stream.clear();
  stream.seekg(position);
  return data;
}

std::wstring RpcFile::ToString() const { return Format(kDescription, size_); }

bool RpcFile::operator==(const RpcFile& other) const {
  return name_ == other.name_ && size_ == other.size_ && stream_ == other.stream_ &&
         id_ == other.id_ && content_type_ == other.content_type_ &&
         content_disposition_ == other.content_disposition_ && ranges_ == other.ranges_ &&
         resource_size_ == other.resource_size_ && entity_tag_ == other.entity_tag_;
}

// Works on the stream buffer directly and advances the shared position, so a second output
// continues where this one stopped. GetData does not depend on that position.
std::ostream& operator<<(std::ostream& stream, const RpcFile& file) {
  CopyAll(file.Stream()->rdbuf(), stream);
  return stream;
}

std::istream& operator>>(std::istream& stream, RpcFile& file) {
  auto content = std::make_shared<std::stringstream>();
  const std::uint64_t size = CopyAll(stream.rdbuf(), *content);
  // The short SetStream also resets the ranges and resource size, while the name, identifier and
  // headers stay as they were.
  file.SetStream(std::move(content), size);
  return stream;
}

std::wistream& operator>>(std::wistream& stream, RpcFile& file) {
  auto content = std::make_shared<std::stringstream>();
  std::uint64_t size = 0;
  {
    StrEncoderStreamFilter<Encoding::Ascii> bytes(stream);
    // Each chunk is stored and counted once it is converted, so size matches the content even when
    // a later chunk throws. A non-ASCII character at index 5000 leaves a file of 4096 bytes.
    try {
      char chunk[kCopyChunk];
      std::streamsize count;
      while ((count = bytes.rdbuf()->sgetn(chunk, std::streamsize(sizeof chunk))) > 0) {
        content->write(chunk, count);
        size += static_cast<std::uint64_t>(count);
      }
    } catch (const EncodeException&) {
      // The file holds only the text before the failing chunk; the caller must learn that.
      stream.setstate(std::ios::failbit);
    }
  }
  file.SetStream(std::move(content), size);
  return stream;
}

}  // namespace quor
