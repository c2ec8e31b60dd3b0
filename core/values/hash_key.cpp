// Keys of objects: one block per distinct text, shared by every copy.
#include "core/values/hash_key.h"

#include <cstring>
#include <limits>
#include <new>

#include "core/text/writers.h"

namespace quor {

// Builds and frees the one heap block behind a key: a header with holder count and length, then
// the characters and a closing zero. Empty text allocates nothing, so block_ stays null.
HashKey::HashKey(StringView text) {
  if (text.empty()) return;
  block_ = NewBlock(text.size());
  std::memcpy(Chars(block_), text.data(), text.size() * sizeof(wchar_t));
}

HashKey::Block* HashKey::NewBlock(std::size_t length) {
  constexpr std::size_t kMost =
      (std::numeric_limits<std::size_t>::max() - sizeof(Block)) / sizeof(wchar_t);
  if (length > kMost) throw std::bad_alloc();
  void* memory = ::operator new(sizeof(Block) + (length + 1) * sizeof(wchar_t));
  auto* block = new (memory) Block{{1}, length};
  Chars(block)[length] = L'\0';
  return block;
}

// Pairs with the ::operator new in NewBlock; Block needs no destructor call of its own.
void HashKey::Free(Block* block) noexcept { ::operator delete(static_cast<void*>(block)); }

void ToString(const HashKey& key, Allocator<wchar_t>& out) { ToString(key.view(), out); }

}  // namespace quor
