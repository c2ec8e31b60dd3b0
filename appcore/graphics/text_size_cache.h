// The sizes a font measured, kept across frames: a window measures the same texts at the same
// sizes frame after frame. One cache belongs to one font of one atlas build, so a rebuild (new
// glyphs, a new scale, new font files) starts from an empty one and no size outlives its font.
//   cache.UseShaper(shaper);
//   TextSizeCache::Key key{text, 16.0f, FLT_MAX, 0.0f, spacing};
//   if (const TextSizeCache::Size* kept = cache.Find(key)) return {kept->width, kept->height};
//   cache.Store(key, {measured.x, measured.y, remaining_offset});
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quor::appcore::ui {

class TextSizeCache {
 public:
  // What a measurement depends on besides the font: the text, the size it is drawn at, the width
  // that stops it, the wrap width and the font's letter spacing. Floats compare by their bits.
  struct Key {
    std::string_view text;
    float size = 0.0f;
    float max_width = 0.0f;
    float wrap_width = 0.0f;
    float letter_spacing = 0.0f;
  };
  struct Size {
    float width = 0.0f;
    float height = 0.0f;
    // Bytes from the start of the text to where measuring stopped.
    std::size_t remaining = 0;
  };

  // Beyond either the cache is emptied and fills again as texts come: a window's texts are far
  // fewer, while every character typed into a field measures a new one.
  static constexpr std::size_t kMaxEntries = 2048;
  static constexpr std::size_t kMaxTextBytes = std::size_t{1} << 18;

  // Sizes measured with another shaper than the font has now (one was dropped or replaced) are
  // emptied first.
  void UseShaper(const void* shaper) noexcept {
    if (shaper == shaper_) return;
    Clear();
    shaper_ = shaper;
  }
  const Size* Find(const Key& key) const noexcept;
  // Texts longer than a line or two are not kept: measuring them is rare and they would crowd out
  // the rest.
  void Store(const Key& key, const Size& size);
  void Clear() noexcept;

  std::size_t Entries() const noexcept { return sizes_.size(); }

 private:
  struct StoredKey {
    std::string text;
    float size, max_width, wrap_width, letter_spacing;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Key& key) const noexcept;
    std::size_t operator()(const StoredKey& key) const noexcept;
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const Key& left, const StoredKey& right) const noexcept;
    bool operator()(const StoredKey& left, const Key& right) const noexcept {
      return (*this)(right, left);
    }
    bool operator()(const StoredKey& left, const StoredKey& right) const noexcept;
  };

  static constexpr std::size_t kMaxKeptText = 512;

  std::unordered_map<StoredKey, Size, Hash, Equal> sizes_;
  std::size_t text_bytes_ = 0;
  const void* shaper_ = nullptr;
};

// The advances an edit field measured for its text with one build of a font (in the font's pixels,
// before letter spacing and scale): the active field measures the same text frame after frame.
struct EditAdvances {
  std::vector<std::uint16_t> text;
  std::vector<float> advances;
};

}  // namespace quor::appcore::ui
