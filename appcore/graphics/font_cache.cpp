// Font descriptions, glyph sets and the font cache.
#include "appcore/graphics/font_cache.h"

#include <cmath>

namespace quor::appcore::ui {

std::int64_t ScalingKey(float scaling) noexcept {
  return std::llround(static_cast<double>(scaling) * 1024.0);
}

bool operator<(const FontDescription& left, const FontDescription& right) noexcept {
  if (left.size != right.size) return left.size < right.size;
  if (left.weight != right.weight) return left.weight < right.weight;
  // Equal scalings, the usual case of a lookup, have one key: no rounding needed.
  if (left.scaling != right.scaling) {
    const std::int64_t left_scaling = ScalingKey(left.scaling);
    const std::int64_t right_scaling = ScalingKey(right.scaling);
    if (left_scaling != right_scaling) return left_scaling < right_scaling;
  }
  // string_view compares as char_traits<char>, which orders bytes as unsigned.
  return left.family < right.family;
}

bool operator==(const FontDescription& left, const FontDescription& right) noexcept {
  return !(left < right) && !(right < left);
}

void GlyphSet::Mark(std::uint32_t code_point) noexcept {
  // 0 ends a range list, so it never becomes a glyph.
  if (code_point == 0 || code_point > 0xFFFF) return;
  std::uint32_t& word = used[code_point / 32];
  const std::uint32_t bit = std::uint32_t{1} << (code_point % 32);
  if ((word & bit) != 0) return;
  word |= bit;
  changed = true;
}

void GlyphSet::MarkText(std::string_view utf8) noexcept {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 1;
    std::uint32_t code_point = lead;
    if (lead >= 0xF0) {
      length = 4;
      code_point = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      code_point = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      code_point = lead & 0x1F;
    } else if (lead >= 0x80) {
      // A stray continuation byte stands for nothing.
      ++i;
      continue;
    }
    if (i + length > utf8.size()) return;
    for (std::size_t k = 1; k < length; ++k) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    Mark(code_point);
    i += length;
  }
}

bool GlyphSet::IsUsed(std::uint32_t code_point) const noexcept {
  return code_point <= 0xFFFF && (used[code_point / 32] >> (code_point % 32) & 1) != 0;
}

void GlyphSet::UpdateRanges() {
  if (!changed) return;
  ranges.clear();
  std::uint32_t c = 0;
  while (c <= 0xFFFF) {
    if (used[c / 32] == 0) {
      c = (c / 32 + 1) * 32;
      continue;
    }
    if (!IsUsed(c)) {
      ++c;
      continue;
    }
    const std::uint32_t first = c;
    while (c <= 0xFFFF && IsUsed(c)) ++c;
    ranges.push_back(static_cast<std::uint16_t>(first));
    ranges.push_back(static_cast<std::uint16_t>(c - 1));
  }
  ranges.push_back(0);
  changed = false;
}

GlyphSet*& StandInGlyphSet() noexcept {
  // Frames are drawn on one thread; a thread of its own never sees another's scope.
  thread_local GlyphSet* glyphs = nullptr;
  return glyphs;
}

FontDescription FontCache::Intern(const FontDescription& description) {
  FontDescription interned = description;
  auto found = families_.find(description.family);
  if (found == families_.end()) found = families_.emplace(description.family).first;
  interned.family = *found;
  return interned;
}

void FontCache::Request(const FontDescription& description) {
  if (pending.contains(description)) return;
  pending.insert(Intern(description));
}

}  // namespace quor::appcore::ui
