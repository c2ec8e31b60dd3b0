// The FreeType font atlas builder.
#include "appcore/graphics/font_atlas_builder.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_SYNTHESIS_H
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/icon_glyphs.h"

// The skyline packer as the library ships it, private to this file. Its coordinates are ints, as
// in the packer the library itself was built with, because the library packs its own rectangles
// into the same packing context.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STBRP_STATIC
#define STBRP_LARGE_RECTS
#define STB_RECT_PACK_IMPLEMENTATION
#include <imstb_rectpack.h>
#pragma GCC diagnostic pop

namespace quor::appcore {

namespace {

// Function-local statics are built on first use, so a table constructed during another file's
// static initialisation still finds the mutex, the map and the counter ready.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<const ImFontAtlas*, FontExtrasTable*>& Registry() {
  static std::map<const ImFontAtlas*, FontExtrasTable*> tables;
  return tables;
}

// Counts the registry's changes: a thread's last answer stands while the count has not moved.
std::atomic<std::uint64_t>& RegistryChanges() {
  static std::atomic<std::uint64_t> changes{0};
  return changes;
}

// Every text a frame measures or draws asks for its atlas's table, nearly always the same one.
struct LastTable {
  // An atlas address may be reused once its atlas is gone, so the address alone does not prove the
  // remembered table current. The count settles that, because both constructing and destroying a
  // table move it.
  const ImFontAtlas* atlas = nullptr;
  FontExtrasTable* table = nullptr;
  std::uint64_t changes = 0;
};

// FreeType's memory: a resize that does not grow keeps the block.
void* FreeTypeAlloc(FT_Memory, long size) { return std::malloc(static_cast<std::size_t>(size)); }

void FreeTypeFree(FT_Memory, void* block) { std::free(block); }

// FreeType's contract on failure is a null result with the old block still intact, so the block is
// freed only after its contents have been copied. A wanted size of 0 acts as a free.
void* FreeTypeRealloc(FT_Memory, long current, long wanted, void* block) {
  if (wanted == 0) {
    std::free(block);
    return nullptr;
  }
  if (block != nullptr && wanted <= current) return block;
  void* grown = std::malloc(static_cast<std::size_t>(wanted));
  if (grown == nullptr) return nullptr;
  if (block != nullptr) {
    std::memcpy(grown, block, static_cast<std::size_t>(current));
    std::free(block);
  }
  return grown;
}

// Owns the FreeType library together with the memory record it allocates through. The library
// keeps a pointer to that record, so the holder must not be copied and its address must stay fixed
// while the library lives; the unique_ptr around it sees to both.
struct LibraryHolder {
  LibraryHolder() noexcept {
    memory.user = nullptr;
    memory.alloc = &FreeTypeAlloc;
    memory.free = &FreeTypeFree;
    memory.realloc = &FreeTypeRealloc;
  }
  LibraryHolder(const LibraryHolder&) = delete;
  LibraryHolder& operator=(const LibraryHolder&) = delete;
  ~LibraryHolder() {
    // Runs in the destructor body, while the memory record is still alive: closing the library
    // frees its blocks through that record. Faces have to be closed before this point.
    if (library != nullptr) FT_Done_Library(library);
  }

  FT_MemoryRec_ memory;
  FT_Library library = nullptr;
};

// Created once and shared by every build.
std::unique_ptr<LibraryHolder>& CurrentLibrary() {
  static std::unique_ptr<LibraryHolder> holder;
  return holder;
}

// The usual size of a pixel chunk, 262144 bytes; a larger glyph gets a chunk of its own size.
constexpr std::size_t kChunkBytes = 0x40000;
// Pixels left free on each side of a distance-field glyph, so the box grows by twice this in both
// directions.
constexpr int kSdfMargin = 8;

// The alpha must be at most 255, since it is shifted into the top byte: 0x80 gives 0x80FFFFFF.
std::uint32_t WhiteWithAlpha(std::uint32_t alpha) noexcept { return alpha << 24 | 0x00FFFFFFu; }

// One source configuration during a build.
struct SourceFace {
  SourceFace() = default;
  SourceFace(const SourceFace&) = delete;
  SourceFace& operator=(const SourceFace&) = delete;
  ~SourceFace() {
    if (face != nullptr) FT_Done_Face(face);
  }

  // Opens the configuration's font and fixes how its glyphs will be loaded, rendered and scaled.
  // False means the font cannot be used, and the build then fails as a whole. A face opened before
  // a later step failed is still closed by the destructor.
  bool Init(FT_Library library, const ImFontConfig& config, std::uint32_t extra_flags,
            float rasterizer_density) {
    // FreeType reads the font data in place and does not copy it, so config.FontData must stay
    // valid for as long as this face is open.
    if (FT_New_Memory_Face(library, static_cast<const FT_Byte*>(config.FontData),
                           config.FontDataSize, config.FontNo, &face) != 0) {
      face = nullptr;
      return false;
    }
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return false;
    user_flags = config.FontBuilderFlags | extra_flags;
    sdf = (config.FontBuilderFlags & kSdfGlyphs) != 0;
    if ((user_flags & kSdfGlyphs) != 0) {
      // Unscaled loading leaves the glyph metrics in font units, the form in which CalcSdfGlyphBox
      // takes them.
      load_flags = FT_LOAD_NO_SCALE;
    } else {
      load_flags = 0;
      if ((user_flags & kFontBitmapNominalSize) == 0) load_flags |= FT_LOAD_NO_BITMAP;
      if ((user_flags & kFontNoHinting) != 0) load_flags |= FT_LOAD_NO_HINTING;
      if ((user_flags & kFontNoAutoHint) != 0) load_flags |= FT_LOAD_NO_AUTOHINT;
      if ((user_flags & kFontForceAutoHint) != 0) load_flags |= FT_LOAD_FORCE_AUTOHINT;
      // The load targets are values of one field inside the flags, not separate bits, so exactly
      // one may be added. Light hinting wins when both light and mono are asked for.
      if ((user_flags & kFontLightHinting) != 0) {
        load_flags |= FT_LOAD_TARGET_LIGHT;
      } else if ((user_flags & kFontMonoHinting) != 0) {
        load_flags |= FT_LOAD_TARGET_MONO;
      } else {
        load_flags |= FT_LOAD_TARGET_NORMAL;
      }
      if ((user_flags & kFontLoadColor) != 0) load_flags |= FT_LOAD_COLOR;
    }
    render_mode = (user_flags & kFontMonochrome) != 0 ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
    density = rasterizer_density > 0 ? rasterizer_density : 1.0f;
    inverse_density = 1.0f / density;

    // Distance fields are drawn at the configured size itself: their box is computed from it.
    const float request_density = sdf ? 1.0f : density;
    FT_Size_RequestRec request{};
    // Real dimensions fit the font's ascender-to-descender height to the requested pixels, while
    // nominal fits the em square. The same font therefore comes out at a different size under the
    // two requests.
    request.type = (user_flags & kFontBitmapNominalSize) != 0 ? FT_SIZE_REQUEST_TYPE_NOMINAL
                                                              : FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.width = 0;
    // The height is in 1/64 pixel, and any fraction of the configured size is dropped first. A
    // size of 16.7 at density 1.5 asks for 16 * 64 * 1.5 = 1536, which is 24 pixels.
    request.height = static_cast<FT_Long>(static_cast<float>(static_cast<int>(config.SizePixels)) *
                                          64.0f * request_density);
    if (FT_Request_Size(face, &request) != 0) return false;

    const FT_Size_Metrics& metrics = face->size->metrics;
    // Adding 63 before the shift rounds 1/64 pixels up to whole ones, and the inverse density then
    // brings them back to layout units. An ascender of 1185 becomes 1248 >> 6 = 19, and at density
    // 1.5 about 12.67. Negative descenders also round upwards: -300 gives -4.
    ascender = static_cast<float>((metrics.ascender + 63) >> 6) * inverse_density;
    descender = static_cast<float>((metrics.descender + 63) >> 6) * inverse_density;
    line_spacing = static_cast<float>((metrics.height + 63) >> 6) * inverse_density;
    line_gap =
        static_cast<float>((metrics.height - metrics.ascender + metrics.descender + 63) >> 6) *
        inverse_density;
    max_advance = static_cast<float>((metrics.max_advance + 63) >> 6) * inverse_density;
    pixel_height = config.SizePixels * inverse_density;
    return true;
  }

  FT_Face face = nullptr;
  std::uint32_t user_flags = 0;
  FT_Int32 load_flags = 0;
  FT_Render_Mode render_mode = FT_RENDER_MODE_NORMAL;
  bool sdf = false;
  float density = 1.0f;
  float inverse_density = 1.0f;
  float pixel_height = 0;
  float ascender = 0;
  float descender = 0;
  float line_spacing = 0;
  float line_gap = 0;
  float max_advance = 0;
};

struct GlyphRecord {
  std::uint32_t code_point = 0;
  int width = 0;
  int height = 0;
  int offset_x = 0;
  int offset_y = 0;
  float advance_x = 0;
  bool coloured = false;
  // Rows of width pixels, in the atlas's own pixel size.
  const std::uint8_t* pixels = nullptr;
};

// Glyph pixels of a build, in large chunks instead of one allocation per glyph.
class PixelChunks {
 public:
  // Returns uninitialised bytes that stay at the same address until the object dies, since a full
  // chunk is never moved or resized; its unused tail is simply left. A build uses a single pixel
  // type, so the offsets remain multiples of that type's size and the callers may cast the result.
  std::uint8_t* Take(std::size_t bytes) {
    if (chunks_.empty() || used_ + bytes > capacity_) {
      capacity_ = std::max(kChunkBytes, bytes);
      // Every pixel handed out is written by the glyph's blit.
      chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_));
      used_ = 0;
    }
    std::uint8_t* pixels = chunks_.back().get() + used_;
    used_ += bytes;
    return pixels;
  }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// A glyph's pixels as the atlas stores them: 32-bit RGBA with straight alpha, or the alpha alone
// (an atlas without colour keeps no more, and the glyphs are then a quarter of the memory).
struct RgbaPixel {
  using Type = std::uint32_t;
  static Type Grey(unsigned alpha) noexcept { return WhiteWithAlpha(alpha); }
  static Type Colour(unsigned r, unsigned g, unsigned b, unsigned a) noexcept {
    // Red goes into the lowest byte, so on a little-endian machine the bytes lie in memory as R,
    // G, B, A.
    return r | g << 8 | b << 16 | a << 24;
  }
  // The distance fills the colour channels as well as alpha, unlike Grey, which keeps the colour
  // white.
  static Type Distance(unsigned d) noexcept { return d | d << 8 | d << 16 | d << 24; }
};

struct AlphaPixel {
  using Type = std::uint8_t;
  static Type Grey(unsigned alpha) noexcept { return static_cast<Type>(alpha); }
  static Type Colour(unsigned, unsigned, unsigned, unsigned a) noexcept {
    return static_cast<Type>(a);
  }
  static Type Distance(unsigned d) noexcept { return static_cast<Type>(d); }
};

// Converts a rendered FreeType bitmap into the atlas's pixel type, row by row. The source pitch
// counts bytes and may include padding, while the destination pitch counts pixels. The table, when
// given, holds 256 entries that remap each value for the configured brightness multiplier; null
// means values pass unchanged.
template <class Pixel>
void BlitGlyph(const FT_Bitmap& bitmap, typename Pixel::Type* destination, int destination_pitch,
               const unsigned char* table) {
  using Type = typename Pixel::Type;
  const int width = static_cast<int>(bitmap.width);
  const int rows = static_cast<int>(bitmap.rows);
  for (int y = 0; y < rows; ++y) {
    const unsigned char* source = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    Type* out = destination + static_cast<std::ptrdiff_t>(y) * destination_pitch;
    switch (bitmap.pixel_mode) {
      case FT_PIXEL_MODE_GRAY:
        if (table != nullptr) {
          for (int x = 0; x < width; ++x) out[x] = Pixel::Grey(table[source[x]]);
        } else if constexpr (std::is_same_v<Type, std::uint8_t>) {
          std::memcpy(out, source, static_cast<std::size_t>(width));
        } else {
          for (int x = 0; x < width; ++x) out[x] = Pixel::Grey(source[x]);
        }
        break;
      case FT_PIXEL_MODE_MONO: {
        const Type on = Pixel::Grey(table != nullptr ? table[255] : 255);
        const Type off = Pixel::Grey(table != nullptr ? table[0] : 0);
        for (int x = 0; x < width; ++x) {
          // One bit per pixel, the leftmost in the highest bit: x = 10 reads byte 1 and shifts it
          // by 7 - 2 = 5.
          out[x] = (source[x / 8] >> (7 - x % 8) & 1) != 0 ? on : off;
        }
        break;
      }
      case FT_PIXEL_MODE_BGRA:
        for (int x = 0; x < width; ++x) {
          unsigned b = source[x * 4];
          unsigned g = source[x * 4 + 1];
          unsigned r = source[x * 4 + 2];
          unsigned a = source[x * 4 + 3];
          if (table != nullptr) {
            b = table[b];
            g = table[g];
            r = table[r];
            a = table[a];
          }
          // FreeType's colour glyphs are premultiplied; the atlas holds straight alpha.
          const auto straight = [a](unsigned c) -> unsigned {
            // A channel of 64 under alpha 128 becomes 255 * 64 / 128 + 0.5 = 128. Zero alpha is
            // answered first, because there is no colour to recover and the division would be by
            // zero.
            return a == 0 ? 0 : static_cast<unsigned>(255.0 * c / a + 0.5);
          };
          out[x] = Pixel::Colour(straight(r), straight(g), straight(b), a);
        }
        break;
      default:
        // Other pixel modes come out transparent, but the row still has to be filled since the
        // chunk memory is uninitialised.
        std::fill(out, out + width, Type{0});
        break;
    }
  }
}

// A distance-field glyph: the box comes from the unscaled outline, the distances from FreeType's
// own distance renderer at the configured size; one distance goes into all four channels.
template <class Pixel>
void RasteriseSdfGlyph(FT_Library library, SourceFace& source, const ImFontConfig& config,
                       FT_UInt glyph_index, GlyphRecord& glyph, PixelChunks& chunks) {
  using Type = typename Pixel::Type;
  FT_Face face = source.face;
  const FT_Glyph_Metrics& metrics = face->glyph->metrics;
  // Must come before the second FT_Load_Glyph below: the metrics are those of the caller's
  // unscaled load, and loading again overwrites the same glyph slot.
  const SdfGlyphBox box = CalcSdfGlyphBox(
      face->units_per_EM, config.SizePixels, static_cast<float>(metrics.width),
      static_cast<float>(metrics.height), static_cast<float>(metrics.horiBearingX),
      static_cast<float>(metrics.horiBearingY), static_cast<float>(metrics.horiAdvance));
  glyph.width = box.width;
  glyph.height = box.height;
  glyph.offset_x = box.offset_x;
  glyph.offset_y = box.offset_y;
  glyph.advance_x = box.advance_x;
  glyph.coloured = false;
  const std::size_t count = static_cast<std::size_t>(box.width) * box.height;
  auto* pixels = reinterpret_cast<Type*>(chunks.Take(count * sizeof(Type)));
  // Cleared up front because the early returns below keep the glyph, and FreeType's bitmap may
  // cover only part of the box. A space, for example, ends as a blank box with its proper advance.
  std::fill(pixels, pixels + count, Type{0});
  glyph.pixels = reinterpret_cast<const std::uint8_t*>(pixels);

  FT_Int spread = CalcSdfSpread(config.SizePixels);
  // The spread belongs to the library's renderer and not to a face, so it is set again for each
  // glyph; sources of different sizes share the library within one build.
  FT_Property_Set(library, "sdf", "spread", &spread);
  if (FT_Load_Glyph(face, glyph_index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points == 0) return;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) != 0) return;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  // Where FreeType's bitmap lies inside the box, both measured from the pen position.
  const int dx = face->glyph->bitmap_left - box.offset_x;
  const int dy = -face->glyph->bitmap_top - box.offset_y;
  for (int y = 0; y < static_cast<int>(bitmap.rows); ++y) {
    const int ty = y + dy;
    // Rows and columns falling outside the box are cut off, which keeps the writes within the
    // pixels taken for it.
    if (ty < 0 || ty >= box.height) continue;
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    for (int x = 0; x < static_cast<int>(bitmap.width); ++x) {
      const int tx = x + dx;
      if (tx < 0 || tx >= box.width) continue;
      pixels[static_cast<std::ptrdiff_t>(ty) * box.width + tx] = Pixel::Distance(row[x]);
    }
  }
}

// Loads and renders one glyph into the record; false when it is left out.
template <class Pixel>
bool RasteriseGlyph(FT_Library library, SourceFace& source, const ImFontConfig& config,
                    FT_UInt index, const unsigned char* table, GlyphRecord& glyph,
                    PixelChunks& chunks) {
  using Type = typename Pixel::Type;
  if (FT_Load_Glyph(source.face, index, source.load_flags) != 0) return false;
  FT_GlyphSlot slot = source.face->glyph;
  // Emboldening and slanting alter the loaded glyph, so they have to happen between loading and
  // rendering.
  if ((source.user_flags & kFontBold) != 0) FT_GlyphSlot_Embolden(slot);
  if ((source.user_flags & kFontOblique) != 0) FT_GlyphSlot_Oblique(slot);
  if (source.sdf) {
    RasteriseSdfGlyph<Pixel>(library, source, config, index, glyph, chunks);
    return true;
  }
  if (FT_Render_Glyph(slot, source.render_mode) != 0) return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.height = static_cast<int>(bitmap.rows);
  glyph.offset_x = slot->bitmap_left;
  // FreeType measures the bitmap's top upwards from the baseline, the atlas downwards, so a top of
  // 12 is stored as -12. AddGlyphs later adds the ascent.
  glyph.offset_y = -slot->bitmap_top;
  // The advance is rounded up to a whole rendered pixel: 577 / 64 is just over 9 and gives 10.
  // AddGlyphs divides it by the density afterwards.
  glyph.advance_x = static_cast<float>((slot->advance.x + 63) >> 6);
  glyph.coloured = bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
  const std::size_t count = static_cast<std::size_t>(glyph.width) * glyph.height;
  auto* pixels = reinterpret_cast<Type*>(chunks.Take(count * sizeof(Type)));
  BlitGlyph<Pixel>(bitmap, pixels, glyph.width, table);
  glyph.pixels = reinterpret_cast<const std::uint8_t*>(pixels);
  return true;
}

// The face's glyph for code point c, through its stand-in on the icon faces.
FT_UInt CharIndex(const SourceFace& face, std::uint32_t c) noexcept {
  // Only the lookup is redirected. The glyph is still recorded under the character the text
  // contains, so callers keep using c. A result of 0 means that the face lacks the character.
  if ((face.user_flags & kFontIconStandIns) != 0) c = ui::IconStandIn(c);
  return FT_Get_Char_Index(face.face, c);
}

// Everything one source configuration carries through the build. glyphs and rects run in parallel,
// so entry i of one belongs to entry i of the other. The face can be neither copied nor moved,
// which is why the vector of these is created at its final size and never grows.
struct SourceBuild {
  SourceFace face;
  ImFontConfig* config = nullptr;
  ImFont* destination = nullptr;
  int destination_index = -1;
  const ImWchar* ranges = nullptr;
  std::vector<std::uint32_t> code_points;
  std::vector<GlyphRecord> glyphs;
  std::vector<stbrp_rect> rects;
};

void SetWord(std::vector<std::uint32_t>& bits, std::uint32_t c) { bits[c / 32] |= 1u << (c % 32); }

bool TestWord(const std::vector<std::uint32_t>& bits, std::uint32_t c) {
  return (bits[c / 32] >> (c % 32) & 1) != 0;
}

// ClearTexData frees the pixels but leaves the size and texture id of the previous build, so these
// are reset here. The zero height matters to the build, which reads TexHeight back after packing
// the custom rectangles.
void ClearTexture(ImFontAtlas* atlas) {
  atlas->ClearTexData();
  atlas->TexID = nullptr;
  atlas->TexWidth = 0;
  atlas->TexHeight = 0;
  atlas->TexUvScale = ImVec2(0, 0);
  atlas->TexUvWhitePixel = ImVec2(0, 0);
}

bool Fail(ImFontAtlas* atlas) {
  ClearTexture(atlas);
  atlas->TexReady = false;
  return false;
}

// Each code point of a destination font comes from the first source that has it: the sources'
// code points, in order.
void AssignCodePoints(std::vector<SourceBuild>& sources, int font_count) {
  // One set of bits per destination font: 2048 words of 32 bits cover the 65536 code points up to
  // 0xFFFF. Sources merged into the same font share a set, which is how an earlier source takes
  // precedence over a later one.
  std::vector<std::vector<std::uint32_t>> taken(static_cast<std::size_t>(font_count),
                                                std::vector<std::uint32_t>(2048, 0));
  for (SourceBuild& source : sources) {
    std::vector<std::uint32_t>& destination = taken[source.destination_index];
    std::vector<std::uint32_t> mine(2048, 0);
    // Ranges are pairs of inclusive bounds, ended by a zero.
    for (const ImWchar* range = source.ranges; range[0] != 0 && range[1] != 0; range += 2) {
      // The counter is wider than 16 bits so that a range ending at 0xFFFF stops instead of
      // wrapping round to 0.
      for (std::uint32_t c = range[0]; c <= range[1] && c <= 0xFFFF; ++c) {
        if (TestWord(destination, c)) continue;
        if (CharIndex(source.face, c) == 0) continue;
        SetWord(destination, c);
        SetWord(mine, c);
      }
    }
    for (std::uint32_t word = 0; word < mine.size(); ++word) {
      // Visits the set bits from lowest to highest, clearing the lowest each time, so the code
      // points come out ascending whatever the order of the ranges. Bit 1 of word 2 gives 2 * 32 +
      // 1 = 65, the letter A.
      for (std::uint32_t bits = mine[word]; bits != 0; bits &= bits - 1) {
        source.code_points.push_back(word * 32 +
                                     static_cast<std::uint32_t>(std::countr_zero(bits)));
      }
    }
  }
}

// The source's packed glyphs into its destination font, their pixels into the texture.
void AddGlyphs(ImFontAtlas* atlas, SourceBuild& source, bool colour_atlas, int padding) {
  ImFontConfig& config = *source.config;
  ImFont* font = source.destination;
  // Set up even without glyphs: a font none of whose characters were drawn yet must still be
  // one the library can push, or drawing its first character could never mark it as used.
  ImFontAtlasBuildSetupFont(atlas, font, &config, source.face.ascender, source.face.descender);
  if (source.glyphs.empty()) {
    // An invisible replacement character as its fallback: the library's lookup table needs one
    // glyph, and characters not built yet then draw nothing.
    if (font->Glyphs.empty()) {
      font->AddGlyph(&config, static_cast<ImWchar>(IM_UNICODE_CODEPOINT_INVALID), 0.0f, 0.0f, 0.0f,
                     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    return;
  }
  const float offset_x = config.GlyphOffset.x;
  // Glyph offsets are relative to the baseline, while the library wants them from the top of the
  // line. With an ascent of 13, a glyph whose top is 12 above the baseline starts at y = 1.
  // Rounding keeps the baseline on a whole unit.
  const float offset_y = config.GlyphOffset.y + std::round(font->Ascent);
  const float inverse = source.face.inverse_density;
  for (std::size_t i = 0; i < source.glyphs.size(); ++i) {
    const GlyphRecord& glyph = source.glyphs[i];
    const stbrp_rect& rect = source.rects[i];
    // A glyph that found no room is left out of the font, so its character falls back as any
    // missing one does.
    if (!rect.was_packed) continue;
    // The rectangle is larger than the glyph by one padding, all of it on the left and top. With
    // padding 1, a glyph 10 wide in a rectangle at x = 0 fills columns 1 to 10; a neighbour at x =
    // 11 starts at 12, so column 11 stays clear between them.
    const int tx = rect.x + padding;
    const int ty = rect.y + padding;
    const float x0 = static_cast<float>(glyph.offset_x) * inverse + offset_x;
    const float y0 = static_cast<float>(glyph.offset_y) * inverse + offset_y;
    const float x1 = x0 + static_cast<float>(glyph.width) * inverse;
    const float y1 = y0 + static_cast<float>(glyph.height) * inverse;
    const float u0 = static_cast<float>(tx) / atlas->TexWidth;
    const float v0 = static_cast<float>(ty) / atlas->TexHeight;
    const float u1 = static_cast<float>(tx + glyph.width) / atlas->TexWidth;
    const float v1 = static_cast<float>(ty + glyph.height) / atlas->TexHeight;
    font->AddGlyph(&config, static_cast<ImWchar>(glyph.code_point), x0, y0, x1, y1, u0, v0, u1, v1,
                   glyph.advance_x * inverse);
    if (glyph.coloured) {
      // The library draws glyphs marked this way in their own colours instead of tinting them with
      // the text colour.
      font->Glyphs.back().Colored = 1;
      atlas->TexPixelsUseColors = true;
    }
    const std::size_t bytes_per_pixel = colour_atlas ? 4 : 1;
    const std::size_t row_bytes = bytes_per_pixel * static_cast<std::size_t>(glyph.width);
    auto* texture = colour_atlas ? reinterpret_cast<std::uint8_t*>(atlas->TexPixelsRGBA32)
                                 : atlas->TexPixelsAlpha8;
    for (int y = 0; y < glyph.height; ++y) {
      const std::size_t at = static_cast<std::size_t>(ty + y) * atlas->TexWidth + tx;
      std::memcpy(texture + at * bytes_per_pixel, glyph.pixels + y * row_bytes, row_bytes);
    }
  }
}

bool BuildWithFreeType(FT_Library library, ImFontAtlas* atlas, std::uint32_t extra_flags) {
  // Registers the library's own rectangles, such as the white pixel and the mouse cursors, so it
  // has to run before the custom rectangles are packed.
  ImFontAtlasBuildInit(atlas);
  ClearTexture(atlas);
  const FontExtrasTable* extras = FontExtrasTable::For(atlas);

  std::vector<SourceBuild> sources(static_cast<std::size_t>(atlas->ConfigData.Size));
  for (int i = 0; i < atlas->ConfigData.Size; ++i) {
    SourceBuild& source = sources[i];
    ImFontConfig& config = atlas->ConfigData[i];
    source.config = &config;
    for (int f = 0; f < atlas->Fonts.Size; ++f) {
      if (atlas->Fonts[f] == config.DstFont) source.destination_index = f;
    }
    // A configuration must point to a font of this atlas, because its index selects the set of
    // taken characters in AssignCodePoints.
    if (source.destination_index < 0) return Fail(atlas);
    source.destination = config.DstFont;
    const FontExtras* found = extras != nullptr ? extras->Find(config.DstFont) : nullptr;
    if (!source.face.Init(library, config, extra_flags, found != nullptr ? found->density : 1.0f)) {
      return Fail(atlas);
    }
    source.ranges =
        config.GlyphRanges != nullptr ? config.GlyphRanges : atlas->GetGlyphRangesDefault();
  }
  // The pixel format is one for the whole texture, so a single source with colour makes every
  // glyph of the build 32-bit.
  const bool colour_atlas = std::any_of(sources.begin(), sources.end(), [](const SourceBuild& s) {
    return (s.config->FontBuilderFlags & kFontLoadColor) != 0;
  });

  // Needs all faces open, since it asks each one which characters it has.
  AssignCodePoints(sources, atlas->Fonts.Size);

  const int padding = atlas->TexGlyphPadding;
  PixelChunks chunks;
  std::int64_t surface = 0;
  for (SourceBuild& source : sources) {
    const ImFontConfig& config = *source.config;
    unsigned char table[256];
    const bool multiply = config.RasterizerMultiply != 1.0f;
    if (multiply) ImFontAtlasBuildMultiplyCalcLookupTable(table, config.RasterizerMultiply);
    source.glyphs.reserve(source.code_points.size());
    for (const std::uint32_t c : source.code_points) {
      const FT_UInt index = CharIndex(source.face, c);
      GlyphRecord glyph;
      glyph.code_point = c;
      const unsigned char* lookup = multiply ? table : nullptr;
      const bool rasterised = colour_atlas
                                  ? RasteriseGlyph<RgbaPixel>(library, source.face, config, index,
                                                              lookup, glyph, chunks)
                                  : RasteriseGlyph<AlphaPixel>(library, source.face, config, index,
                                                               lookup, glyph, chunks);
      // Glyph and rectangle are added together or not at all, which keeps the two lists in step.
      if (!rasterised) continue;
      stbrp_rect rect{};
      rect.w = glyph.width + padding;
      rect.h = glyph.height + padding;
      surface += static_cast<std::int64_t>(rect.w) * rect.h;
      source.glyphs.push_back(glyph);
      source.rects.push_back(rect);
    }
  }

  // The width must be known before packing, so it is estimated from the summed area of the padded
  // glyph rectangles; the height follows from the packing result.
  atlas->TexWidth = CalcAtlasTextureWidth(atlas->TexDesiredWidth, surface);
  // Packing into a width reduced by one padding leaves the clear border on the right edge that the
  // rectangles, padded only on the left and top, do not provide.
  const int pack_width = atlas->TexWidth - padding;
  // With one node per column the packer can place rectangles at exact widths; with fewer it would
  // round the widths up.
  std::vector<stbrp_node> nodes(static_cast<std::size_t>(pack_width));
  stbrp_context packer;
  stbrp_init_target(&packer, pack_width, 32768 - padding, nodes.data(), pack_width);
  // Goes first so that the library's rectangles get their places before any glyph. It raises
  // TexHeight to their lowest edge, which is where the height below starts from.
  ImFontAtlasBuildPackCustomRects(atlas, &packer);
  int height = atlas->TexHeight;
  for (SourceBuild& source : sources) {
    if (source.rects.empty()) continue;
    stbrp_pack_rects(&packer, source.rects.data(), static_cast<int>(source.rects.size()));
    for (const stbrp_rect& rect : source.rects) {
      if (rect.was_packed) height = std::max(height, rect.y + rect.h);
    }
  }
  // The final height must be settled before AddGlyphs, which divides by it to get texture
  // coordinates.
  atlas->TexHeight =
      CalcAtlasTextureHeight(height, (atlas->Flags & ImFontAtlasFlags_NoPowerOfTwoHeight) != 0);
  atlas->TexUvScale = ImVec2(1.0f / atlas->TexWidth, 1.0f / atlas->TexHeight);
  const std::size_t texture_pixels = static_cast<std::size_t>(atlas->TexWidth) * atlas->TexHeight;
  if (colour_atlas) {
    // Allocated through the library's allocator because the atlas frees these pixels itself in
    // ClearTexData.
    atlas->TexPixelsRGBA32 =
        static_cast<unsigned int*>(ImGui::MemAlloc(texture_pixels * sizeof(unsigned int)));
    // Zeroing makes the padding between glyphs transparent, so filtering at a glyph's edge does
    // not pick up stray pixels.
    std::memset(atlas->TexPixelsRGBA32, 0, texture_pixels * sizeof(unsigned int));
  } else {
    atlas->TexPixelsAlpha8 = static_cast<unsigned char*>(ImGui::MemAlloc(texture_pixels));
    std::memset(atlas->TexPixelsAlpha8, 0, texture_pixels);
  }

  for (SourceBuild& source : sources) AddGlyphs(atlas, source, colour_atlas, padding);
  // Comes last: it draws the library's own rectangles into the finished texture and builds the
  // lookup tables of the fonts from the glyphs added above.
  ImFontAtlasBuildFinish(atlas);
  return true;
}

bool BuildAtlas(ImFontAtlas* atlas) { return FontAtlasBuilder::Build(atlas); }

}  // namespace

FontExtrasTable::FontExtrasTable(const ImFontAtlas& atlas) : atlas_(&atlas) {
  std::lock_guard lock(RegistryMutex());
  // A later table for the same atlas replaces the earlier one, which is why the destructor removes
  // the entry only when it still points to itself.
  Registry()[atlas_] = this;
  RegistryChanges().fetch_add(1, std::memory_order_release);
}

FontExtrasTable::~FontExtrasTable() {
  std::lock_guard lock(RegistryMutex());
  const auto found = Registry().find(atlas_);
  if (found != Registry().end() && found->second == this) Registry().erase(found);
  RegistryChanges().fetch_add(1, std::memory_order_release);
}

const FontExtras* FontExtrasTable::Find(const ImFont* font) const noexcept {
  const auto found = extras_.find(font);
  return found == extras_.end() ? nullptr : &found->second;
}

FontExtras* FontExtrasTable::Find(const ImFont* font) noexcept {
  const auto found = extras_.find(font);
  return found == extras_.end() ? nullptr : &found->second;
}

// Answers from the thread's last lookup without locking while the registry is unchanged; a null
// answer is remembered too. The lock is released on return and does not keep the table alive, so
// the caller must not use the result while another thread may destroy the table.
FontExtrasTable* FontExtrasTable::For(const ImFontAtlas* atlas) noexcept {
  thread_local LastTable last;
  if (atlas == last.atlas && RegistryChanges().load(std::memory_order_acquire) == last.changes) {
    return last.table;
  }
  std::lock_guard lock(RegistryMutex());
  const auto found = Registry().find(atlas);
  FontExtrasTable* table = found == Registry().end() ? nullptr : found->second;
  // A relaxed read is enough here, as the count changes only under the lock that is held.
  last = {atlas, table, RegistryChanges().load(std::memory_order_relaxed)};
  return table;
}

SdfGlyphBox CalcSdfGlyphBox(int units_per_em, float pixel_size, float width, float height,
                            float bearing_x, float bearing_y, float advance) noexcept {
  // A face that reports no units per em is computed with 1, which avoids dividing by zero.
  const double units = units_per_em != 0 ? units_per_em : 1;
  // Font units times pixels per unit, divided last: whole-pixel sizes stay whole.
  const auto pixels = [&](float value) { return static_cast<double>(value) * pixel_size / units; };
  SdfGlyphBox box;
  // At 2048 units per em and size 32, a width of 1024 units is 16 pixels and the box 16 + 16 = 32
  // wide. A left bearing of 128 units gives 2 - 8 = -6, a top bearing of 1408 gives -(22 + 8) =
  // -30, and an advance of 1152 gives 18, without margin.
  box.width = static_cast<int>(std::ceil(pixels(width))) + 2 * kSdfMargin;
  box.height = static_cast<int>(std::ceil(pixels(height))) + 2 * kSdfMargin;
  box.offset_x = static_cast<int>(std::ceil(pixels(bearing_x) - kSdfMargin));
  box.offset_y = -static_cast<int>(std::ceil(pixels(bearing_y) + kSdfMargin));
  box.advance_x = static_cast<float>(std::ceil(pixels(advance)));
  return box;
}

int CalcSdfSpread(float pixel_size) noexcept {
  // One sixteenth of the size, held within the 2 to 32 that FreeType's distance renderer accepts:
  // size 48 gives 3, while size 16 gives 1 and is raised to 2.
  return std::clamp(static_cast<int>(std::lround(pixel_size / 16.0f)), 2, 32);
}

int CalcAtlasTextureWidth(int desired_width, std::int64_t surface) noexcept {
  // A width set on the atlas is used as it is. Otherwise the side of a square of the same area
  // chooses, moving to the next width at roughly 0.7 of it to leave room for packing losses: an
  // area of 1000000 has side 1000 and gives 1024, while 2250000 has side 1500 and gives 2048. No
  // glyphs at all give 512.
  if (desired_width > 0) return desired_width;
  const auto side = static_cast<std::int64_t>(std::sqrt(static_cast<double>(surface)));
  if (side > 2866) return 4096;
  if (side > 1432) return 2048;
  if (side >= 716) return 1024;
  return 512;
}

int CalcAtlasTextureHeight(int packed_height, bool no_power_of_two) noexcept {
  // Otherwise the smallest power of two that holds the packed rows: 600 gives 1024, 512 stays 512.
  // Even a packed height of 0 yields 1, so dividing by the height is defined either way.
  if (no_power_of_two) return packed_height + 1;
  int height = 1;
  while (height < packed_height) height *= 2;
  return height;
}

std::unique_ptr<FontAtlasBuilder> FontAtlasBuilder::Create() {
  auto holder = std::make_unique<LibraryHolder>();
  const FT_Error error = FT_New_Library(&holder->memory, &holder->library);
  if (error != 0) {
    // Keeps the holder's destructor from closing a library that was never made.
    holder->library = nullptr;
    generic::logging::LogFormatted(generic::logging::GenericLogLevel::kError,
                                   "FontAtlasBuilder::Create",
                                   L"Failed to create font library: %1%", static_cast<int>(error));
    return nullptr;
  }
  // FT_New_Library yields a library without any modules; without this step it would have no font
  // drivers or renderers.
  FT_Add_Default_Modules(holder->library);
  // Moving the pointer leaves the holder where it is, so the library's reference to its memory
  // record stays valid. A holder already stored is destroyed here, and its library closed with it.
  CurrentLibrary() = std::move(holder);
  return std::unique_ptr<FontAtlasBuilder>(new FontAtlasBuilder());
}

const ImFontBuilderIO* FontAtlasBuilder::GetBuilderIO() const noexcept {
  // Static because the atlas keeps only the pointer, which therefore stays valid after this
  // builder object is gone.
  static const ImFontBuilderIO io{&BuildAtlas};
  return &io;
}

bool FontAtlasBuilder::Build(ImFontAtlas* atlas) {
  const std::unique_ptr<LibraryHolder>& holder = CurrentLibrary();
  if (holder == nullptr || holder->library == nullptr) return Fail(atlas);
  return BuildWithFreeType(holder->library, atlas, atlas->FontBuilderFlags);
}

// Applies the tests with which SourceFace::Init begins, opening the face and finding a Unicode
// character map. Checking a file here first matters because one unusable source makes the whole
// build fail. The data is needed only during the call, as the face is closed before returning.
bool FontAtlasBuilder::CanOpenFace(const void* data, int size, int face_index) {
  const std::unique_ptr<LibraryHolder>& holder = CurrentLibrary();
  if (holder == nullptr || holder->library == nullptr || data == nullptr || size <= 0) return false;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(holder->library, static_cast<const FT_Byte*>(data), size, face_index,
                         &face) != 0) {
    return false;
  }
  const bool unicode = FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0;
  FT_Done_Face(face);
  return unicode;
}

}  // namespace quor::appcore
