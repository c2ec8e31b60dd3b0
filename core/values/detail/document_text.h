// Texts of a parsed document kept together: the reader writes them one after another into chunks
// of its own, and each text holds its chunk, which goes with the last text that holds it. A
// document's texts then cost a few large blocks instead of one heap block each. The storage of
// the document's arrays and objects is carved from the same chunks (see container_allocator.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/text/string_view.h"
#include "core/values/detail/deferred_release.h"

namespace quor::detail {

// A chunk's characters follow it: each text's own, then a zero.
struct DocumentTextChunk {
  std::atomic<std::size_t> holders;
  std::size_t capacity;  // characters
  std::size_t used;

  wchar_t* Chars() noexcept { return reinterpret_cast<wchar_t*>(this + 1); }
  void Hold(std::size_t count) noexcept { holders.fetch_add(count, std::memory_order_relaxed); }
  // Gives back count holds; the last one frees the chunk.
  void Release(std::size_t count) noexcept;
};

// An immutable text in a chunk; copies hold the same chunk. A moved-from text is empty.
class DocumentText {
 public:
  DocumentText() noexcept = default;
  DocumentText(const DocumentText& other) noexcept
      : chunk_(other.chunk_), data_(other.data_), size_(other.size_) {
    if (chunk_) chunk_->Hold(1);
  }
  DocumentText(DocumentText&& other) noexcept
      : chunk_(std::exchange(other.chunk_, nullptr)),
        data_(std::exchange(other.data_, L"")),
        size_(std::exchange(other.size_, 0)) {}
  DocumentText& operator=(const DocumentText& other) noexcept {
    DocumentText copy(other);
    Swap(copy);
    return *this;
  }
  DocumentText& operator=(DocumentText&& other) noexcept {
    DocumentText taken(std::move(other));
    Swap(taken);
    return *this;
  }
  ~DocumentText() {
    if (chunk_ && !DeferredReleases::Defer(chunk_, &GiveBack)) chunk_->Release(1);
  }

  // Always followed by a zero.
  const wchar_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  friend class DocumentTexts;
  DocumentText(DocumentTextChunk* chunk, const wchar_t* data, std::size_t size) noexcept
      : chunk_(chunk), data_(data), size_(size) {}
  static void GiveBack(void* chunk, std::size_t count) noexcept {
    static_cast<DocumentTextChunk*>(chunk)->Release(count);
  }
  void Swap(DocumentText& other) noexcept {
    std::swap(chunk_, other.chunk_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

  DocumentTextChunk* chunk_ = nullptr;
  const wchar_t* data_ = L"";
  std::size_t size_ = 0;
};

// One reader's chunks. Chunks grow from small to a cap and are never larger than what is left of
// the document, so a small document takes a small chunk and a text kept from a large one keeps
// at most one chunk alive. Holds are taken in batches, so that a text costs no atomic operation
// of its own.
class DocumentTexts {
 public:
  // characters_left: how many characters the document has in all; no text is longer.
  explicit DocumentTexts(std::size_t characters_left) noexcept
      : characters_left_(characters_left) {}
  DocumentTexts(const DocumentTexts&) = delete;
  DocumentTexts& operator=(const DocumentTexts&) = delete;
  ~DocumentTexts() { Leave(); }

  // Room for count characters (and the zero after them), to be written and then taken by Take.
  wchar_t* Reserve(std::size_t count);
  // The count characters just written at Reserve's room as a text.
  DocumentText Take(std::size_t count) noexcept;
  // The characters as a text, widened one by one.
  template <class C>
  DocumentText Make(const C* first, std::size_t count) {
    wchar_t* room = Reserve(count);
    if constexpr (std::is_same_v<C, wchar_t>) {
      std::memcpy(room, first, count * sizeof(wchar_t));
    } else {
      for (std::size_t i = 0; i < count; ++i) room[i] = static_cast<wchar_t>(first[i]);
    }
    return Take(count);
  }

  // A block of bytes aligned to eight, preceded by its chunk's address, that holds its chunk
  // until FreeBlock gives it back, from any thread.
  void* AllocateBlock(std::size_t bytes);
  static void FreeBlock(DocumentTextChunk* chunk) noexcept;

 private:
  static constexpr std::size_t kFirstChunk = 256;      // characters
  static constexpr std::size_t kLargestChunk = 65536;  // characters: 256 KiB
  static constexpr std::size_t kBatch = 256;

  // Room for count characters and a zero in the current chunk, or else in a new one of at most
  // limit characters (more when count needs it).
  wchar_t* Room(std::size_t count, std::size_t limit);
  // One of the current chunk's holds, for a text or block of it.
  void HoldOne() noexcept {
    if (spare_ == 0) {
      chunk_->Hold(kBatch);
      spare_ = kBatch;
    }
    --spare_;
  }
  // Gives back the current chunk's spare holds and the pool's own.
  void Leave() noexcept;

  DocumentTextChunk* chunk_ = nullptr;
  std::size_t spare_ = 0;  // holds of the chunk taken and not yet handed to a text
  std::size_t next_capacity_ = kFirstChunk;
  std::size_t characters_left_;
};

}  // namespace quor::detail
