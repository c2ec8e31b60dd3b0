// quor::HashKey, the key of an object's member: immutable wide text whose copies share one block,
// so that the thousands of members of a document that repeat a few keys hold those few blocks
// and copying a table copies no text.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/text/allocator.h"
#include "core/text/string_view.h"
#include "core/values/detail/deferred_release.h"

namespace quor {

//   HashKey key(L"Name");  HashKey copy = key;   // one block, two holders
//   key == L"Name";  StringView(key).size() == 4;  key.str() == L"Name"
class HashKey {
 public:
  // The empty key; it holds no block.
  HashKey() noexcept = default;
  HashKey(StringView text);                                    // NOLINT: keys are written as text
  HashKey(const wchar_t* text) : HashKey(StringView(text)) {}  // NOLINT
  HashKey(const std::wstring& text) : HashKey(StringView(text)) {}  // NOLINT
  HashKey(const wchar_t* text, std::size_t length) : HashKey(StringView(text, length)) {}
  // Characters widened one by one: the ASCII text of a document, or another code unit.
  template <class C>
  HashKey(const C* first, const C* last);

  HashKey(const HashKey& other) noexcept : block_(other.block_) { Hold(); }
  HashKey(HashKey&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  HashKey& operator=(const HashKey& other) noexcept {
    HashKey copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  HashKey& operator=(HashKey&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~HashKey() { Release(); }

  const wchar_t* data() const noexcept { return block_ ? Chars(block_) : L""; }
  const wchar_t* c_str() const noexcept { return data(); }
  std::size_t size() const noexcept { return block_ ? block_->size : 0; }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const wchar_t* begin() const noexcept { return data(); }
  const wchar_t* end() const noexcept { return data() + size(); }
  wchar_t operator[](std::size_t index) const noexcept { return data()[index]; }

  StringView view() const noexcept { return {data(), size()}; }
  std::wstring_view sv() const noexcept { return {data(), size()}; }
  operator StringView() const noexcept { return view(); }       // NOLINT: a key reads as its text
  operator std::wstring_view() const noexcept { return sv(); }  // NOLINT
  std::wstring str() const { return std::wstring(data(), size()); }
  explicit operator std::wstring() const { return str(); }

  // Characters compared as code units, as std::wstring compares them.
  friend bool operator==(const HashKey& a, const HashKey& b) noexcept {
    return a.block_ == b.block_ || a.sv() == b.sv();
  }
  friend bool operator==(const HashKey& a, StringView b) noexcept { return a.sv() == b.sv(); }
  friend bool operator==(const HashKey& a, const wchar_t* b) noexcept {
    return a.sv() == std::wstring_view(b);
  }
  friend bool operator==(const HashKey& a, const std::wstring& b) noexcept { return a.sv() == b; }
  friend bool operator==(const HashKey& a, std::wstring_view b) noexcept { return a.sv() == b; }
  // Copies of one key handed out many times, batching their holds.
  class Copies;

  friend std::weak_ordering operator<=>(const HashKey& a, const HashKey& b) noexcept {
    return a.sv() <=> b.sv();
  }

 private:
  // The characters follow the block: size of them and a terminating zero.
  struct Block {
    std::atomic<std::size_t> holders;
    std::size_t size;
  };
  static wchar_t* Chars(Block* block) noexcept { return reinterpret_cast<wchar_t*>(block + 1); }

  // A block for length characters (and the zero), held once; its characters are not yet set.
  static Block* NewBlock(std::size_t length);
  void Hold() const noexcept {
    if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() noexcept {
    if (block_ && !detail::DeferredReleases::Defer(block_, &GiveBack)) GiveBack(block_, 1);
  }
  static void GiveBack(void* block, std::size_t count) noexcept {
    auto* held = static_cast<Block*>(block);
    if (held->holders.fetch_sub(count, std::memory_order_acq_rel) == count) Free(held);
  }
  static void Free(Block* block) noexcept;

  Block* block_ = nullptr;
};

// Copies of one key handed out many times, as a document's reader hands out the keys it meets
// again: holds are taken in batches, so that a copy costs no atomic operation of its own.
class HashKey::Copies {
 public:
  Copies() noexcept = default;
  explicit Copies(HashKey key) noexcept : key_(std::move(key)) {}
  Copies(Copies&& other) noexcept : key_(std::move(other.key_)), spare_(other.spare_) {
    other.spare_ = 0;
  }
  Copies& operator=(Copies&& other) noexcept {
    std::swap(key_, other.key_);
    std::swap(spare_, other.spare_);
    return *this;
  }
  ~Copies() {
    // The key itself still holds the block, so giving the spare holds back never frees it.
    if (spare_ != 0) key_.block_->holders.fetch_sub(spare_, std::memory_order_acq_rel);
  }

  const HashKey& Key() const noexcept { return key_; }
  HashKey Next() noexcept {
    if (key_.block_ == nullptr) return {};
    if (spare_ == 0) {
      key_.block_->holders.fetch_add(kBatch, std::memory_order_relaxed);
      spare_ = kBatch;
    }
    --spare_;
    HashKey copy;
    copy.block_ = key_.block_;
    return copy;
  }

 private:
  static constexpr std::size_t kBatch = 64;
  HashKey key_;
  std::size_t spare_ = 0;  // holds taken and not yet handed out
};

template <class C>
HashKey::HashKey(const C* first, const C* last) {
  const auto length = static_cast<std::size_t>(last - first);
  if (length == 0) return;
  block_ = NewBlock(length);
  wchar_t* chars = Chars(block_);
  for (std::size_t i = 0; i < length; ++i) chars[i] = static_cast<wchar_t>(first[i]);
}

// The formatter's argument kind: a key prints its text.
void ToString(const HashKey& key, Allocator<wchar_t>& out);

}  // namespace quor

template <>
struct std::hash<quor::HashKey> {
  std::size_t operator()(const quor::HashKey& key) const noexcept {
    return std::hash<std::wstring_view>()(key.sv());
  }
};
