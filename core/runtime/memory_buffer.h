// quor::MemoryBuffer: a growable block of bytes for large received documents; it lives on the heap
// up to 50 MiB and moves into a memory-mapped, already unlinked temporary file beyond that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace boost::iostreams {
class mapped_file;
}

namespace quor {

//   auto buffer = MemoryBuffer::Create();
//   MemoryBuffer::AssignConverted(buffer, bytes, length);  // UTF-8 -> NUL-terminated wide text
//   const wchar_t* text = reinterpret_cast<const wchar_t*>(buffer->Data());
class MemoryBuffer {
 public:
  // Sizes up to this stay on the heap.
  static constexpr std::uint64_t kHeapLimit = 52'428'800;

  static std::unique_ptr<MemoryBuffer> Create();
  // Frees the storage and leaves the pointer null. Never throws.
  static void Destroy(std::unique_ptr<MemoryBuffer>& buffer) noexcept;

  MemoryBuffer(const MemoryBuffer&) = delete;
  MemoryBuffer& operator=(const MemoryBuffer&) = delete;
  ~MemoryBuffer();

  // The bytes: the mapped region when file-backed, else the heap block (null when empty).
  char* Data() const noexcept;
  std::uint64_t Size() const noexcept { return size_; }
  bool IsFileBacked() const noexcept { return mapping_ != nullptr; }

  // Grows or shrinks the buffer, keeping the first min(old, new) bytes. Growing a heap buffer
  // past kHeapLimit moves it into a temporary file, for the rest of its life. On failure the
  // buffer keeps its previous storage, size and contents, and an internal error is thrown.
  void Resize(std::uint64_t size);

  // Decodes UTF-8 (AssignConverted) or Windows-1251 (AssignConverted2) into the buffer from its
  // start and stores a NUL wide character after the text; invalid input throws
  // quor::EncodeException. Empty input leaves a 4-byte buffer holding just the NUL. Returns 0.
  static int AssignConverted(std::unique_ptr<MemoryBuffer>& buffer, const char* data,
                             std::size_t length);
  static int AssignConverted2(std::unique_ptr<MemoryBuffer>& buffer, const char* data,
                              std::size_t length);

 private:
  MemoryBuffer();
  void MoveToFile(std::uint64_t size);

  std::uint64_t size_ = 0;
  char* heap_ = nullptr;
  std::unique_ptr<boost::iostreams::mapped_file> mapping_;
};

}  // namespace quor
