// The chunks of a parsed document's texts.
#include "core/values/detail/document_text.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/values/detail/container_allocator.h"

namespace quor::detail {

void DocumentTextChunk::Release(std::size_t count) noexcept {
  if (holders.fetch_sub(count, std::memory_order_acq_rel) == count) {
    this->~DocumentTextChunk();
    ::operator delete(static_cast<void*>(this));
  }
}

wchar_t* DocumentTexts::Reserve(std::size_t count) {
  // A text is never longer than what is left of the document.
  return Room(count, characters_left_ + 1);
}

wchar_t* DocumentTexts::Room(std::size_t count, std::size_t limit) {
  if (chunk_ && chunk_->capacity - chunk_->used > count) return chunk_->Chars() + chunk_->used;
  constexpr std::size_t kMost =
      (std::numeric_limits<std::size_t>::max() - sizeof(DocumentTextChunk)) / sizeof(wchar_t) - 1;
  if (count >= kMost) throw std::bad_alloc();
  // Room for this text and its zero at least; otherwise the next size, but no more than the
  // document can still fill.
  const std::size_t wanted = std::min(next_capacity_, limit);
  const std::size_t capacity = std::max(count + 1, wanted);
  void* memory = ::operator new(sizeof(DocumentTextChunk) + capacity * sizeof(wchar_t));
  Leave();
  chunk_ = new (memory) DocumentTextChunk{{1 + kBatch}, capacity, 0};
  spare_ = kBatch;
  next_capacity_ = std::min(2 * next_capacity_, kLargestChunk);
  return chunk_->Chars();
}

DocumentText DocumentTexts::Take(std::size_t count) noexcept {
  wchar_t* chars = chunk_->Chars() + chunk_->used;
  chars[count] = L'\0';
  chunk_->used += count + 1;
  characters_left_ -= std::min(characters_left_, count);
  HoldOne();
  return DocumentText(chunk_, chars, count);
}

namespace {

// A block starts on an eight-byte boundary with its chunk's address; the characters of a chunk
// start on one (the chunk's header is three words), and two characters make eight bytes.
static_assert(sizeof(DocumentTextChunk) % 8 == 0 && sizeof(wchar_t) == 4);
constexpr std::size_t kUnitsPerWord = sizeof(void*) / sizeof(wchar_t);

}  // namespace

void* DocumentTexts::AllocateBlock(std::size_t bytes) {
  // The chunk's address and the block, in whole words, plus one character to reach a boundary.
  const std::size_t words = 1 + (bytes + sizeof(void*) - 1) / sizeof(void*);
  const std::size_t units = words * kUnitsPerWord;
  // Every container of the document takes at least two of its characters, and its storage is
  // a few words: chunks for blocks may be larger than those for the texts alone.
  const std::size_t limit = std::min(characters_left_, kLargestChunk) * 8 + units + 1;
  Room(units + 1, limit);
  chunk_->used += chunk_->used % kUnitsPerWord;
  auto** header = reinterpret_cast<DocumentTextChunk**>(chunk_->Chars() + chunk_->used);
  *header = chunk_;
  chunk_->used += units;
  HoldOne();
  return header + 1;
}

void DocumentTexts::FreeBlock(DocumentTextChunk* chunk) noexcept {
  if (!DeferredReleases::Defer(chunk, &DocumentText::GiveBack)) chunk->Release(1);
}

namespace {

// The document whose containers are being made on this thread, if any.
constinit thread_local DocumentTexts* reading_document = nullptr;

}  // namespace

ContainerStorageFromDocument::ContainerStorageFromDocument(DocumentTexts& pool) noexcept
    : outer_(reading_document) {
  reading_document = &pool;
}

ContainerStorageFromDocument::~ContainerStorageFromDocument() { reading_document = outer_; }

void* AllocateContainerStorage(std::size_t bytes) {
  if (DocumentTexts* pool = reading_document) return pool->AllocateBlock(bytes);
  // A heap block says so with no chunk.
  auto** header = static_cast<DocumentTextChunk**>(::operator new(sizeof(void*) + bytes));
  *header = nullptr;
  return header + 1;
}

void FreeContainerStorage(void* block) noexcept {
  auto** header = static_cast<DocumentTextChunk**>(block) - 1;
  if (*header == nullptr) {
    ::operator delete(static_cast<void*>(header));
  } else {
    DocumentTexts::FreeBlock(*header);
  }
}

void DocumentTexts::Leave() noexcept {
  if (chunk_ == nullptr) return;
  DocumentTextChunk* chunk = std::exchange(chunk_, nullptr);
  chunk->Release(spare_ + 1);
  spare_ = 0;
}

}  // namespace quor::detail
