// Read-only memory mappings of whole files, and the data chunk that hands one out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/runtime/data_chunk.h"

namespace quor {

// A read-only shared mapping of a file. The wanted bytes begin at Data(), even when the mapping
// had to start at the page boundary before them.
class MappedFile {
 public:
  MappedFile() noexcept = default;
  // Opens the file (runs of '/' collapsed) and maps it whole; throws quor::Exception on failure.
  explicit MappedFile(const std::wstring& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile() { Close(); }

  // Opens a regular file (quor::OpenForReading); anything else, a FIFO or a folder, throws
  // quor::Exception naming its kind.
  void Open(const std::string& native_path);
  // Stores the open file's size as the mapped length.
  void ReadSize();
  // Maps length bytes of fd from offset; length 0 maps nothing.
  void Map(std::uint64_t offset, std::size_t length, int fd);
  // Unmaps and closes; never throws.
  void Close() noexcept;

  // The first wanted byte; null when nothing is mapped.
  const char* Data() const noexcept {
    return address_ ? static_cast<const char*>(address_) + page_offset_ : nullptr;
  }
  std::size_t Size() const noexcept { return length_; }
  int Descriptor() const noexcept { return fd_; }

 private:
  void* address_ = nullptr;
  std::size_t length_ = 0;
  std::size_t page_offset_ = 0;
  int fd_ = -1;
};

// A chunk over a mapping of a whole file; the file stays open as long as the chunk lives.
class MappedFileChunk : private BaseFromMember<MappedFile>, public AbstractDataChunk {
 public:
  explicit MappedFileChunk(const std::wstring& path)
      : BaseFromMember<MappedFile>(path), AbstractDataChunk(member.Data(), member.Size()) {}
};

}  // namespace quor
