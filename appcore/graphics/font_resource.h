// One face of the GUI's font list: which family and weight it serves and where its file is.
//   FontResource{"Inter", 600, bytes, true, std::nullopt, false, true, false}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::appcore {

// First and last code point of the glyphs a face provides, ended by a 0 as the atlas wants it.
struct GlyphRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  std::uint16_t terminator = 0;
};

struct FontResource {
  std::string_view family;
  // 300 light, 400 regular, 500 medium, 600 semibold.
  std::uint16_t weight = 400;
  // The font file inside the resource pack (not owned); empty when the pack lacks it.
  std::pair<const void*, std::size_t> data{nullptr, 0};
  bool in_memory = true;
  std::optional<GlyphRange> glyph_range;
  bool pixel_snap = false;
  // The pixel size is the em size (builder flag 0x200).
  bool nominal_size = true;
  // Builder flag 0x8.
  bool light_hinting = false;
  // Draws the icon code points of the window through their stand-in glyphs (icon_glyphs.h).
  bool icon_stand_ins = false;
};

using FontResources = std::vector<FontResource>;

// The first resource of exactly this family and weight, or null.
const FontResource* FindFontResource(const FontResources& resources, std::string_view family,
                                     std::uint16_t weight) noexcept;

}  // namespace quor::appcore
