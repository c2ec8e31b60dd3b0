// The font builder of the GUI's atlases: loads each configured face with FreeType, rasterises the
// glyphs asked for (or signed-distance glyphs), packs them into one texture and registers them.
//   auto builder = FontAtlasBuilder::Create();        // null when FreeType cannot start
//   atlas.FontBuilderIO = builder->GetBuilderIO();  atlas.Build();
// What the library's font records have no room for (the rasterizer density of a font, the glyph
// set the UI marks while drawing) lives in a table beside each atlas, found by the atlas's address.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "appcore/graphics/text_shaper.h"
#include "appcore/graphics/text_size_cache.h"

struct ImFont;
struct ImFontAtlas;
struct ImFontBuilderIO;

namespace quor::appcore {

namespace ui {
struct GlyphSet;
}

// Builder flags of a font configuration.
inline constexpr std::uint32_t kFontNoHinting = 0x1;
inline constexpr std::uint32_t kFontNoAutoHint = 0x2;
inline constexpr std::uint32_t kFontForceAutoHint = 0x4;
inline constexpr std::uint32_t kFontLightHinting = 0x8;
inline constexpr std::uint32_t kFontMonoHinting = 0x10;
inline constexpr std::uint32_t kFontBold = 0x20;
inline constexpr std::uint32_t kFontOblique = 0x40;
inline constexpr std::uint32_t kFontMonochrome = 0x80;
inline constexpr std::uint32_t kFontLoadColor = 0x100;
inline constexpr std::uint32_t kFontBitmapNominalSize = 0x200;
inline constexpr std::uint32_t kSdfGlyphs = 0x800;
// The face's glyphs for the window's icon code points are those of their stand-ins.
inline constexpr std::uint32_t kFontIconStandIns = 0x1000;

struct FontExtras {
  FontExtras(float pixel_density = 1.0f, ui::GlyphSet* glyphs = nullptr) noexcept
      : density(pixel_density), glyph_set(glyphs) {}

  // The font is rasterised this many times finer than its pixel size and drawn back at that size.
  float density = 1.0f;
  ui::GlyphSet* glyph_set = nullptr;
  // Made from the font's last source after each successful build; null when HarfBuzz cannot open
  // that source.
  ui::ShaperPtr shaper;
  // Pixels at the font's own size, added to the advance of every character drawn with the font.
  float letter_spacing = 0.0f;
  // The sizes measured with this build of the font; they go with it at the next build.
  ui::TextSizeCache text_sizes;
  // Likewise the advances of the text an edit field measured last.
  ui::EditAdvances edit_advances;
};

// The extras of one atlas's fonts. Registered under the atlas while it lives; emptied with every
// clear of the atlas, so that a font address the library reuses never finds a stale entry.
class FontExtrasTable {
 public:
  explicit FontExtrasTable(const ImFontAtlas& atlas);
  FontExtrasTable(const FontExtrasTable&) = delete;
  FontExtrasTable& operator=(const FontExtrasTable&) = delete;
  ~FontExtrasTable();

  void Set(const ImFont* font, FontExtras extras) { extras_[font] = std::move(extras); }
  // Null for a font without extras.
  const FontExtras* Find(const ImFont* font) const noexcept;
  FontExtras* Find(const ImFont* font) noexcept;
  void Clear() noexcept { extras_.clear(); }

  // The table registered under the atlas, or null.
  static FontExtrasTable* For(const ImFontAtlas* atlas) noexcept;

 private:
  const ImFontAtlas* atlas_;
  std::map<const ImFont*, FontExtras> extras_;
};

// The box of a distance-field glyph: the outline scaled to the pixel size with an 8-pixel margin
// on every side. Metrics in font units.
struct SdfGlyphBox {
  int width = 0;
  int height = 0;
  int offset_x = 0;
  int offset_y = 0;
  float advance_x = 0;
};
SdfGlyphBox CalcSdfGlyphBox(int units_per_em, float pixel_size, float width, float height,
                            float bearing_x, float bearing_y, float advance) noexcept;
// FreeType's distance spread in pixels for a pixel size: 1/16 em, kept within 2 to 32.
int CalcSdfSpread(float pixel_size) noexcept;
// The desired width when set, else from the square root of the summed glyph rectangles.
int CalcAtlasTextureWidth(int desired_width, std::int64_t surface) noexcept;
// The packed height plus one, or rounded up to a power of two.
int CalcAtlasTextureHeight(int packed_height, bool no_power_of_two) noexcept;

class FontAtlasBuilder {
 public:
  // Starts the process-wide FreeType library (replacing an earlier one); null when that fails.
  static std::unique_ptr<FontAtlasBuilder> Create();

  // What an ImFontAtlas is given as FontBuilderIO.
  const ImFontBuilderIO* GetBuilderIO() const noexcept;

  // The build itself: false when FreeType is not started, a font has no destination or a face
  // cannot be loaded; the atlas then holds no texture data.
  static bool Build(ImFontAtlas* atlas);

  // Whether FreeType opens the font file as a face with a Unicode character map.
  static bool CanOpenFace(const void* data, int size, int face_index);

 private:
  FontAtlasBuilder() = default;
};

}  // namespace quor::appcore
