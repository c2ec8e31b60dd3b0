// The chunks of a parsed document's texts.
#include "core/values/detail/document_text.h"

#include <algorithm>
#include <limits>
#include <new>

namespace quor::detail {

void DocumentTextChunk::Release(std::size_t count) noexcept {
  if (holders.fetch_sub(count, std::memory_order_acq_rel) == count) {
    this->~DocumentTextChunk();
    ::operator delete(static_cast<void*>(this));
  }
}

wchar_t* DocumentTexts::Reserve(std::size_t count) {
  if (chunk_ && chunk_->capacity - chunk_->used > count) return chunk_->Chars() + chunk_->used;
  constexpr std::size_t kMost =
      (std::numeric_limits<std::size_t>::max() - sizeof(DocumentTextChunk)) / sizeof(wchar_t) - 1;
  if (count >= kMost) throw std::bad_alloc();
  // Room for this text and its zero at least; otherwise the next size, but no more than the
  // document can still fill.
  const std::size_t wanted = std::min(next_capacity_, characters_left_ + 1);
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
  if (spare_ == 0) {
    chunk_->Hold(kBatch);
    spare_ = kBatch;
  }
  --spare_;
  return DocumentText(chunk_, chars, count);
}

void DocumentTexts::Leave() noexcept {
  if (chunk_ == nullptr) return;
  DocumentTextChunk* chunk = std::exchange(chunk_, nullptr);
  chunk->Release(spare_ + 1);
  spare_ = 0;
}

}  // namespace quor::detail
