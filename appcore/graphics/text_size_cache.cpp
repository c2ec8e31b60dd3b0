// The sizes a font measured.
#include "appcore/graphics/text_size_cache.h"

#include <bit>
#include <cstdint>
#include <functional>

namespace quor::appcore::ui {

namespace {

// Keeps text measurements in a hash table keyed by the text and four floats. Hashing and equality
// both work on the raw bits of the floats, so keys that compare equal also hash alike. A lookup
// uses the caller's view of the text without building a string, while storing copies the text and
// counts its bytes. When a new text would pass the entry or byte bound, the whole table is emptied
// and its byte count restarts with it.
std::size_t Mix(std::size_t seed, float value) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  // The 64-bit golden-ratio mix: neighbouring sizes and widths land far apart.
  return (seed ^ bits) * 0x9E3779B97F4A7C15ull + (seed >> 29);
}

// Both key types hash through here, because a lookup by view finds a stored string only if the two
// give the same value. The floats are folded in one after another, so swapping two of them changes
// the chain.
std::size_t HashOf(std::string_view text, float size, float max_width, float wrap_width,
                   float letter_spacing) noexcept {
  std::size_t seed = std::hash<std::string_view>{}(text);
  seed = Mix(seed, size);
  seed = Mix(seed, max_width);
  seed = Mix(seed, wrap_width);
  return Mix(seed, letter_spacing);
}

// Unlike ==, this matches a NaN with the same NaN and tells 0.0f from -0.0f, which hash apart.
bool SameBits(float left, float right) noexcept {
  return std::bit_cast<std::uint32_t>(left) == std::bit_cast<std::uint32_t>(right);
}

template <class Left, class Right>
bool SameKey(const Left& left, const Right& right) noexcept {
  return SameBits(left.size, right.size) && SameBits(left.max_width, right.max_width) &&
         SameBits(left.wrap_width, right.wrap_width) &&
         SameBits(left.letter_spacing, right.letter_spacing) &&
         std::string_view(left.text) == std::string_view(right.text);
}

}  // namespace

std::size_t TextSizeCache::Hash::operator()(const Key& key) const noexcept {
  return HashOf(key.text, key.size, key.max_width, key.wrap_width, key.letter_spacing);
}

std::size_t TextSizeCache::Hash::operator()(const StoredKey& key) const noexcept {
  return HashOf(key.text, key.size, key.max_width, key.wrap_width, key.letter_spacing);
}

bool TextSizeCache::Equal::operator()(const Key& left, const StoredKey& right) const noexcept {
  return SameKey(left, right);
}

bool TextSizeCache::Equal::operator()(const StoredKey& left,
                                      const StoredKey& right) const noexcept {
  return SameKey(left, right);
}

const TextSizeCache::Size* TextSizeCache::Find(const Key& key) const noexcept {
  // The result points into the table: a rehash leaves it in place, but a Clear, including one made
  // by Store, ends it.
  const auto found = sizes_.find(key);
  return found == sizes_.end() ? nullptr : &found->second;
}

void TextSizeCache::Store(const Key& key, const Size& size) {
  if (key.text.size() > kMaxKeptText) return;
  if (sizes_.size() >= kMaxEntries || text_bytes_ + key.text.size() > kMaxTextBytes) Clear();
  const auto [at, added] = sizes_.try_emplace(
      StoredKey{std::string(key.text), key.size, key.max_width, key.wrap_width, key.letter_spacing},
      size);
  // An existing entry keeps its first size and must not be counted twice.
  if (added) text_bytes_ += key.text.size();
}

void TextSizeCache::Clear() noexcept {
  sizes_.clear();
  text_bytes_ = 0;
}

}  // namespace quor::appcore::ui
