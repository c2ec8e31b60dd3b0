// Storage of arrays and objects: their element buffers and shared blocks. While a document is
// read, the reader has it carved from the chunks that hold the document's texts, so that a tree
// lies in memory in the order it was read and is released without a walk all over the heap;
// otherwise it comes from the heap. Each block starts with where it came from, so any thread frees
// any block, whichever way it was made, and every copy of the allocator is alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace quor::detail {

class DocumentTexts;

// A block of bytes aligned to eight, from the document being read on this thread or the heap.
void* AllocateContainerStorage(std::size_t bytes);
void FreeContainerStorage(void* block) noexcept;

// For its life, the containers' storage made on this thread comes from the document's chunks.
class ContainerStorageFromDocument {
 public:
  explicit ContainerStorageFromDocument(DocumentTexts& pool) noexcept;
  ContainerStorageFromDocument(const ContainerStorageFromDocument&) = delete;
  ContainerStorageFromDocument& operator=(const ContainerStorageFromDocument&) = delete;
  ~ContainerStorageFromDocument();

 private:
  DocumentTexts* outer_;
};

template <class T>
class ContainerAllocator {
 public:
  using value_type = T;

  ContainerAllocator() noexcept = default;
  template <class U>
  ContainerAllocator(const ContainerAllocator<U>& /*other*/) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t count) {
    static_assert(alignof(T) <= 8, "container storage is aligned to eight bytes");
    if (count > SIZE_MAX / 2 / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateContainerStorage(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t /*count*/) noexcept { FreeContainerStorage(block); }

  template <class U>
  friend bool operator==(const ContainerAllocator&, const ContainerAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace quor::detail
