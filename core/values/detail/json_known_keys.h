// The keys a JSON document has used so far, for its reader: a key met again is handed out as a
// copy of the one read before instead of being read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/values/hash_key.h"

namespace quor::detail {

// True when the size bytes at a and b are the same, compared a word at a time in line: a key
// is a few words long, where a call to memcmp would cost more than the comparison.
inline bool SameBytes(const void* a, const void* b, std::size_t size) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  const auto word = [](const unsigned char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) {
      if (x[i] != y[i]) return false;
    }
    return true;
  }
  // Whole words, then the last eight bytes, which may overlap the words before them.
  for (std::size_t i = 0; i + 8 < size; i += 8) {
    if (word(x + i) != word(y + i)) return false;
  }
  return word(x + size - 8) == word(y + size - 8);
}

// The keys a document has used so far, by the characters they were read from: members of a
// document mostly repeat a few keys, which then cost no allocation and no copy of their text.
// Short keys only, and no more than a table's worth, so that a document of ever new keys pays
// little for the look-ups and holds little.
template <class C>
class KnownKeys {
 public:
  // A copy of the key read earlier from the same characters, or the empty key and false. `hash`
  // receives the characters' hash, for Remember when the key is new.
  bool Find(const C* text, std::size_t count, std::size_t& hash, HashKey& key) {
    if (count > kLongestKey) return false;
    hash = Hash(text, count);
    if (slots_.empty()) return false;
    for (std::size_t probe = 0, i = hash & Mask(); probe < kMostProbes;
         ++probe, i = (i + 1) & Mask()) {
      Slot& slot = slots_[i];
      if (slot.text == nullptr) return false;
      if (slot.hash == hash && slot.count == count &&
          SameBytes(slot.text, text, count * sizeof(C))) {
        key = slot.copies.Next();
        return true;
      }
    }
    return false;
  }

  // Keeps the key read from the characters (which outlive the reader). The first few keys are
  // not kept: a small document would pay for the table and never use it.
  void Remember(const C* text, std::size_t count, std::size_t hash, const HashKey& key) {
    if (++seen_ <= kKeysFirstRead || count > kLongestKey || used_ >= kMostKeys) return;
    if (2 * (used_ + 1) > slots_.size()) Grow();
    std::size_t i = hash & Mask();
    for (std::size_t probe = 0; slots_[i].text != nullptr; ++probe, i = (i + 1) & Mask()) {
      if (probe + 1 == kMostProbes) return;  // where Find would not look
    }
    slots_[i] = Slot{text, count, hash, HashKey::Copies(key)};
    ++used_;
  }

 private:
  static constexpr std::size_t kLongestKey = 64;
  static constexpr std::size_t kMostKeys = 4096;
  static constexpr std::size_t kKeysFirstRead = 8;
  static constexpr std::size_t kMostProbes = 8;
  struct Slot {
    const C* text = nullptr;
    std::size_t count = 0;
    std::size_t hash = 0;
    HashKey::Copies copies;
  };

  // The length and the first and last sixteen bytes of the code units (overlapping when the key
  // is shorter), in registers: keys are short and mostly differ at an end, and a key that
  // collides with others costs at most kMostProbes comparisons, however it was made.
  static std::size_t Hash(const C* text, std::size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t size = count * sizeof(C);
    const auto load = [bytes](std::size_t at) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at, 8);
      return word;
    };
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (size >= 16) {
      first = load(0) ^ (load(8) * 0x9E3779B97F4A7C15ull);
      last = load(size - 16) ^ (load(size - 8) * 0xC2B2AE3D27D4EB4Full);
    } else if (size >= 8) {
      first = load(0);
      last = load(size - 8);
    } else if (size >= 4) {
      std::uint32_t head_word;
      std::uint32_t last_word;
      std::memcpy(&head_word, bytes, 4);
      std::memcpy(&last_word, bytes + size - 4, 4);
      first = (std::uint64_t{head_word} << 32) | last_word;
    } else if (size > 0) {
      first =
          bytes[0] | (std::uint64_t{bytes[size / 2]} << 8) | (std::uint64_t{bytes[size - 1]} << 16);
    }
    std::uint64_t hash = (first ^ size) * 0xFF51AFD7ED558CCDull;
    hash = (hash ^ (hash >> 32) ^ last) * 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::size_t>(hash ^ (hash >> 29));
  }
  std::size_t Mask() const noexcept { return slots_.size() - 1; }
  void Place(Slot&& slot) {
    std::size_t i = slot.hash & Mask();
    while (slots_[i].text != nullptr) i = (i + 1) & Mask();
    slots_[i] = std::move(slot);
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 32 : 2 * slots_.size());
    old.swap(slots_);
    for (Slot& slot : old) {
      if (slot.text != nullptr) Place(std::move(slot));
    }
  }

  std::vector<Slot> slots_;  // a power of two of them, at most half used
  std::size_t used_ = 0;
  std::size_t seen_ = 0;  // keys offered
};

}  // namespace quor::detail
