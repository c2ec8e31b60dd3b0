// The file value of RPC calls and record fields: a name, an identifier, MIME headers and the
// content as a shared input stream with its size, plus the byte ranges of a partial download.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quor {

class RpcFile {
 public:
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

  // An empty content stream, "application/octet-stream", "attachment".
  RpcFile();

  // Sets the name and, when the disposition carries a file name, rewrites it with the new name.
  // A disposition that does not parse raises quor::DeStringifyError (the name is already set).
  void SetName(const std::wstring& name);
  void SetName(std::wstring&& name);
  void SetId(std::wstring&& id) { id_ = std::move(id); }
  void SetContentType(std::wstring&& type) { content_type_ = std::move(type); }
  void SetContentType(const std::wstring& type) { content_type_ = type; }
  void SetContentDisposition(std::wstring&& text) { content_disposition_ = std::move(text); }
  void SetContentDisposition(const std::wstring& text) { content_disposition_ = text; }
  void SetEntityTag(const std::wstring& tag) { entity_tag_ = tag; }

  // The whole resource: ranges cleared, resource size = size. A null stream raises
  // quor::Exception "Null pointer passed to RpcFile" and changes nothing.
  void SetStream(std::shared_ptr<std::istream>&& stream, std::uint64_t size);
  // Part of a resource; a size above the resource size is an internal error.
  void SetStream(std::shared_ptr<std::istream>&& stream, std::uint64_t size,
                 std::uint64_t resource_size, const Ranges& ranges);

  // The content from the start of the stream, whatever its position, which is restored after.
  // A stream holding fewer than Size() bytes is an internal error.
  std::string GetData() const;
  // "Файл размером 1024 байт"
  std::wstring ToString() const;

  // Every field equal; the stream by identity.
  bool operator==(const RpcFile& other) const;

  const std::wstring& Name() const noexcept { return name_; }
  std::uint64_t Size() const noexcept { return size_; }
  const std::shared_ptr<std::istream>& Stream() const noexcept { return stream_; }
  const std::wstring& Id() const noexcept { return id_; }
  const std::wstring& ContentType() const noexcept { return content_type_; }
  const std::wstring& ContentDisposition() const noexcept { return content_disposition_; }
  const Ranges& GetRanges() const noexcept { return ranges_; }
  std::uint64_t ResourceSize() const noexcept { return resource_size_; }
  const std::wstring& EntityTag() const noexcept { return entity_tag_; }

 private:
  void SyncDispositionName();

  std::wstring name_;
  std::uint64_t size_ = 0;
  std::shared_ptr<std::istream> stream_;
  std::wstring id_;
  std::wstring content_type_;
  std::wstring content_disposition_;
  Ranges ranges_;
  std::uint64_t resource_size_ = 0;
  std::wstring entity_tag_;
};

// Copies what is left to read in the content stream into the narrow stream.
std::ostream& operator<<(std::ostream& stream, const RpcFile& file);
// Copies everything left in the stream into a new content stream of the file.
std::istream& operator>>(std::istream& stream, RpcFile& file);
// The same with the bytes of the text's ASCII encoding. A character outside ASCII ends the copy
// at its 4096-character chunk and sets failbit on the wide stream; the file keeps what came
// before that chunk.
std::wistream& operator>>(std::wistream& stream, RpcFile& file);

}  // namespace quor
