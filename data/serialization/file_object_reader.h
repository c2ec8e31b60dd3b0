// The answer of a remote call that is one raw file: the body's bytes read as a single value of
// the file kind, described by the response's headers.
//   auto reader = MakeFileObjectReader(response_headers, body);
//   RpcFile file;
//   reader->Read(file);  // name, ETag, content type, disposition, ranges, the body as content
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/object_reader.h"

namespace quor {
class HttpHeadersPack;
}

namespace quor::rpc {

class FileObjectReader : public IObjectReader {
 public:
  // First and last byte, both inclusive.
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

  // The size is the content length when known, else the total of a whole-file range, else the
  // stream's length (-1 when it cannot tell), else 0. The stream is left at its start.
  FileObjectReader(std::wstring&& name, std::optional<std::uint64_t> content_length,
                   std::shared_ptr<std::istream>&& stream, std::wstring&& etag,
                   std::optional<std::wstring>&& content_type,
                   std::optional<std::wstring>&& content_disposition);
  // Part of a resource of `total` bytes; no ranges means the whole of it.
  FileObjectReader(std::wstring&& name, std::optional<std::uint64_t> content_length,
                   Ranges&& ranges, std::uint64_t total, std::shared_ptr<std::istream>&& stream,
                   std::wstring&& etag, std::optional<std::wstring>&& content_type,
                   std::optional<std::wstring>&& content_disposition);

  int ValueKind() override { return kScalar; }
  int ScalarKind() override { return kFile; }
  // Every read but that of a file raises InvalidParams "FileObjectReader::... not applicable".
  void Read(std::wstring& value) override;
  void Read(std::int64_t& value) override;
  void Read(std::uint64_t& value) override;
  void Read(double& value) override;
  void Read(bool& value) override;
  void Read(std::ostream& bytes) override;
  // The file value over a second share of the stream.
  void Read(RpcFile& file) override;
  void ReadString(std::wstring& value) override;
  bool HasMember(StringView) override { return false; }
  bool HasElement(std::size_t) override { return false; }
  int ProtocolVersion() override { return 1; }
  std::unique_ptr<IObjectReader> Clone() override;
  void DoIterateObject(MemberCallback member) override;
  void DoIterateArray(ElementCallback element) override;
  void DoReadMember(StringView name, ElementCallback element) override;
  void DoReadElement(std::size_t index, ElementCallback element) override;
  bool DoReadOptionalMember(StringView, ElementCallback) override { return false; }
  bool DoReadOptionalElement(std::size_t, ElementCallback) override { return false; }
  std::unique_ptr<IObjectReader> DoGetMember(StringView name) override;

  const std::wstring& Name() const noexcept { return name_; }
  std::int64_t FileSize() const noexcept { return size_; }
  const Ranges& ByteRanges() const noexcept { return ranges_; }
  std::optional<std::uint64_t> Total() const noexcept {
    return total_known_ ? std::optional<std::uint64_t>(total_) : std::nullopt;
  }
  const std::wstring& EntityTag() const noexcept { return etag_; }
  const std::optional<std::wstring>& ContentType() const noexcept { return content_type_; }
  const std::optional<std::wstring>& ContentDisposition() const noexcept {
    return content_disposition_;
  }

 private:
  FileObjectReader(const FileObjectReader&) = default;
  void ComputeSize(std::optional<std::uint64_t> content_length);

  std::shared_ptr<std::istream> stream_;
  std::wstring name_;
  Ranges ranges_;
  bool total_known_ = false;
  std::uint64_t total_ = 0;
  std::int64_t size_ = 0;
  std::wstring etag_;
  std::optional<std::wstring> content_type_;
  std::optional<std::wstring> content_disposition_;
};

// A Content-Range value "bytes first-last/total". None when it does not parse: another unit,
// no byte range ("*"), last before first, a total of 0, or a first byte at or past the total. A
// range from 0 that reaches the total's last byte is the whole file (no ranges); otherwise the
// one range is cut at the total's last byte. A number beyond 64 bits raises DeStringifyError.
struct ContentRange {
  FileObjectReader::Ranges ranges;
  std::uint64_t total = 0;
};
std::optional<ContentRange> ParseContentRange(std::wstring_view value);

// The reader of a raw-file response from its headers (Content-Disposition, Content-Range,
// Content-Encoding with Content-Length, ETag, Content-Type) and its body, which may be null. The
// file name is "filename*" when it decodes, else "filename", reduced to its base name.
std::unique_ptr<FileObjectReader> MakeFileObjectReader(const HttpHeadersPack& headers,
                                                       std::shared_ptr<std::istream> body);

}  // namespace quor::rpc
