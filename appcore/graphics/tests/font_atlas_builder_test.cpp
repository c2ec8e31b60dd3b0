// The FreeType atlas builder on real faces (DejaVu from the system, Inter from resources/), with a
// bare FreeType load of the same glyphs as the oracle for metrics.
#include "appcore/graphics/font_atlas_builder.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quor::appcore {
namespace {

const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const std::string kInterRegular = std::string(QUOR_SOURCE_DIR) + "/resources/fonts/Inter-Regular.otf";

// A path that can't be opened gives an empty vector, because the stream iterator is at its end
// from the start. Add reports that case with the path.
std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Latin and Cyrillic.
const ImWchar kLatinCyrillic[] = {0x20, 0x17F, 0x400, 0x4FF, 0};

// Each test gets a fresh atlas whose building is handed to the builder under test. A test may
// build several times: Clear drops the fonts and the texture but leaves the builder hook in place.
class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_ = FontAtlasBuilder::Create();
    ASSERT_NE(builder_, nullptr);
    atlas_.FontBuilderIO = builder_->GetBuilderIO();
  }

  // Loads a face from memory and returns the font it went into; with merge set, that is the font
  // added just before. The atlas keeps the ranges pointer, so a caller's array has to live until
  // the last Build that uses it.
  ImFont* Add(const std::string& path, float size, std::uint32_t flags,
              const ImWchar* ranges = kLatinCyrillic, bool merge = false) {
    // Growing files_ moves the inner vectors, and a moved vector keeps its heap buffer, so earlier
    // font bytes stay at their address.
    files_.push_back(ReadFile(path));
    EXPECT_FALSE(files_.back().empty()) << path;
    ImFontConfig config;
    // The bytes belong to files_; an atlas that owned them would free them a second time.
    config.FontDataOwnedByAtlas = false;
    config.FontBuilderFlags = flags;
    config.MergeMode = merge;
    return atlas_.AddFontFromMemoryTTF(files_.back().data(), static_cast<int>(files_.back().size()),
                                       size, &config, ranges);
  }

  // Members are destroyed in reverse order: the atlas goes first, while the font bytes and the
  // builder its hook came from still exist.
  std::unique_ptr<FontAtlasBuilder> builder_;
  std::vector<std::vector<char>> files_;
  ImFontAtlas atlas_;
};

// FreeType itself, loading a face the way the builder is told to.
class BareFace {
 public:
  // The flag bits are written as numbers here and turned straight into FreeType settings, so the
  // expected values do not pass through the builder's own flag handling.
  BareFace(const std::string& path, float size, std::uint32_t flags) {
    EXPECT_EQ(FT_Init_FreeType(&library_), 0);
    EXPECT_EQ(FT_New_Face(library_, path.c_str(), 0, &face_), 0);
    FT_Size_RequestRec request{};
    // A nominal request scales the em square to the size, a real-dimension request scales ascender
    // to descender. The same number therefore gives different glyph sizes, and both the metrics
    // and the bitmaps depend on this choice.
    request.type = (flags & 0x200) != 0 ? FT_SIZE_REQUEST_TYPE_NOMINAL
                                        : FT_SIZE_REQUEST_TYPE_REAL_DIM;
    // FreeType takes sizes in 1/64 pixel: 13 pixels become 832.
    request.height = static_cast<FT_Long>(size * 64);
    EXPECT_EQ(FT_Request_Size(face_, &request), 0);
    // Embedded bitmaps are refused unless the nominal-size bit is set; zero lets FreeType use
    // them.
    load_flags_ = (flags & 0x200) != 0 ? 0 : FT_LOAD_NO_BITMAP;
    if ((flags & 0x1) != 0) load_flags_ |= FT_LOAD_NO_HINTING;
    load_flags_ |= (flags & 0x8) != 0 ? FT_LOAD_TARGET_LIGHT : FT_LOAD_TARGET_NORMAL;
  }
  ~BareFace() {
    // The face has to go first: closing the library also destroys the faces still open in it, and
    // the handle would then dangle.
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }

  // Index 0 is the missing-glyph shape, so it means the face has no such character.
  bool Has(unsigned c) const { return FT_Get_Char_Index(face_, c) != 0; }
  // Advance in whole pixels and the rendered bitmap's width and height.
  struct Glyph {
    float advance;
    int width;
    int height;
  };
  // Each load overwrites the face's single glyph slot, so the numbers are copied out and results
  // for several characters can be compared.
  Glyph Render(unsigned c) const {
    EXPECT_EQ(FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), load_flags_), 0);
    EXPECT_EQ(FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL), 0);
    // The advance is in 1/64 pixel and is rounded up: 528 (8.25 pixels) gives 591 >> 6 = 9, while
    // an exact 640 stays 10.
    return {static_cast<float>((face_->glyph->advance.x + 63) >> 6),
            static_cast<int>(face_->glyph->bitmap.width), static_cast<int>(face_->glyph->bitmap.rows)};
  }
  // Unscaled metrics in font units.
  FT_Glyph_Metrics Unscaled(unsigned c) const {
    EXPECT_EQ(FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_SCALE), 0);
    return face_->glyph->metrics;
  }
  int UnitsPerEm() const { return face_->units_per_EM; }
  float Ascender() const { return static_cast<float>((face_->size->metrics.ascender + 63) >> 6); }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  FT_Int32 load_flags_ = 0;
};

TEST(AtlasTextureSizeTest, WidthFromTheSummedGlyphSurface) {
  struct Case {
    int desired;
    std::int64_t surface;
    int width;
  };
  // The cases sit on both sides of each step. Seen as the side of a square with the same area, 716
  // is where 512 gives way to 1024, 1433 starts 2048 and 2867 starts 4096, which is also the
  // ceiling. A desired width other than zero wins over any surface, as the last case shows.
  const Case cases[] = {
      {0, 0, 512},
      {0, 715 * 715, 512},
      {0, 716 * 716 - 1, 512},
      {0, 716 * 716, 1024},
      {0, 1432LL * 1432, 1024},
      {0, 1433LL * 1433, 2048},
      {0, 2866LL * 2866, 2048},
      {0, 2867LL * 2867, 4096},
      {0, 20000LL * 20000, 4096},
      {256, 2867LL * 2867, 256},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalcAtlasTextureWidth(c.desired, c.surface), c.width)
        << c.desired << " " << c.surface;
  }
}

TEST(AtlasTextureSizeTest, HeightIsAPowerOfTwoUnlessAskedOtherwise) {
  struct Case {
    int packed;
    bool no_power_of_two;
    int height;
  };
  // A height that is already a power of two is kept, and one row more doubles it: 512 stays 512,
  // 513 gives 1024. Without the power-of-two rule the result is the packed height plus one, so
  // even an empty atlas has a row.
  const Case cases[] = {{300, false, 512}, {300, true, 301}, {512, false, 512},
                        {513, false, 1024}, {1, false, 1}, {0, true, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(CalcAtlasTextureHeight(c.packed, c.no_power_of_two), c.height) << c.packed;
  }
}

TEST(SdfGlyphBoxTest, OutlineScaledWithAnEightPixelMargin) {
  struct Case {
    int units_per_em;
    float size;
    float width, height, bearing_x, bearing_y, advance;
    SdfGlyphBox box;
  };
  // Outline bearings count upwards from the baseline and box offsets downwards, hence the change
  // of sign. In the first case the scale is 20 / 1000 = 0.02: bearing_y 700 is 14 pixels, giving
  // -14 - 8 = -22, and bearing_x 50 is 1 pixel, giving 1 - 8 = -7. The advance, 600 * 0.02 = 12,
  // gets no margin.
  const Case cases[] = {
      // 10 x 14 pixels of outline, plus 16 each way.
      {1000, 20, 500, 700, 50, 700, 600, {26, 30, -7, -22, 12}},
      // Fractions round up; a bearing left of the pen moves the box left.
      {2048, 16, 1000, 1500, -30, 1490, 1234, {24, 28, -8, -20, 10}},
      {1000, 20, 0, 0, 0, 0, 250, {16, 16, -8, -8, 5}},
      // Descenders: the box starts below the baseline.
      {1000, 10, 400, 900, 0, -100, 500, {20, 25, -8, -7, 5}},
      // A face without units per em counts as one unit.
      {0, 4, 2, 3, 1, 2, 3, {24, 28, -4, -16, 12}},
  };
  for (const Case& c : cases) {
    const SdfGlyphBox box = CalcSdfGlyphBox(c.units_per_em, c.size, c.width, c.height, c.bearing_x,
                                            c.bearing_y, c.advance);
    EXPECT_EQ(box.width, c.box.width) << c.units_per_em << " " << c.size;
    EXPECT_EQ(box.height, c.box.height) << c.units_per_em << " " << c.size;
    EXPECT_EQ(box.offset_x, c.box.offset_x) << c.units_per_em << " " << c.size;
    EXPECT_EQ(box.offset_y, c.box.offset_y) << c.units_per_em << " " << c.size;
    EXPECT_EQ(box.advance_x, c.box.advance_x) << c.units_per_em << " " << c.size;
  }
  // The pairs fit a sixteenth of the size, held between 2 and 32: 40 gives 2.5 and counts as 3, 8
  // gives 0.5 and is raised to 2, 2000 gives 125 and is cut to 32.
  const std::pair<float, int> spreads[] = {{8, 2}, {32, 2}, {40, 3}, {48, 3}, {64, 4}, {2000, 32}};
  for (const auto& [size, spread] : spreads) EXPECT_EQ(CalcSdfSpread(size), spread) << size;
}

TEST_F(BuilderTest, AdvancesAndBitmapsEqualFreeTypesForTheSameFlags) {
  struct Case {
    std::string path;
    float size;
    std::uint32_t flags;
  };
  const Case cases[] = {
      {kDejaVuSans, 13, 0},
      {kDejaVuSans, 20, kFontLightHinting},
      {kDejaVuMono, 14, kFontNoHinting},
      {kInterRegular, 16, kFontBitmapNominalSize},
      {kInterRegular, 24, kFontBitmapNominalSize | kFontLightHinting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.size) + " " + std::to_string(c.flags));
    // Drops the previous case's font, so the glyph count below belongs to one face.
    atlas_.Clear();
    ImFont* font = Add(c.path, c.size, c.flags);
    ASSERT_TRUE(atlas_.Build());
    const BareFace bare(c.path, c.size, c.flags);
    EXPECT_EQ(font->Ascent, bare.Ascender());
    int expected_glyphs = 0;
    // Ranges are pairs of first and last character, both included, and a zero ends the list.
    for (const ImWchar* range = kLatinCyrillic; range[0] != 0; range += 2) {
      for (unsigned c_point = range[0]; c_point <= range[1]; ++c_point) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c_point));
        // Checks both directions: a character the face has must be in the font, and one it lacks
        // must not be filled in with a substitute.
        ASSERT_EQ(glyph != nullptr, bare.Has(c_point)) << c_point;
        if (glyph == nullptr) continue;
        ++expected_glyphs;
        const BareFace::Glyph expected = bare.Render(c_point);
        EXPECT_EQ(glyph->AdvanceX, expected.advance) << c_point;
        EXPECT_FLOAT_EQ(glyph->X1 - glyph->X0, static_cast<float>(expected.width)) << c_point;
        EXPECT_FLOAT_EQ(glyph->Y1 - glyph->Y0, static_cast<float>(expected.height)) << c_point;
      }
    }
    // The library adds a tab, as wide as four spaces, to every font that has a space.
    EXPECT_EQ(font->Glyphs.Size, expected_glyphs + 1);
    ASSERT_NE(font->FindGlyphNoFallback('\t'), nullptr);
    EXPECT_EQ(font->FindGlyphNoFallback('\t')->AdvanceX, 4 * font->FindGlyphNoFallback(' ')->AdvanceX);
    // Guards against an empty comparison: with few characters found, the loop above would pass
    // having checked next to nothing.
    EXPECT_GT(expected_glyphs, 300);
  }
}

// Works back from the finished glyphs to the surface and the packed height, then expects the size
// functions to give the atlas's real dimensions for them.
TEST_F(BuilderTest, TextureWidthFollowsTheGlyphSurfaceAndHeightTheFlag) {
  for (const float size : {13.0f, 64.0f}) {
    for (const bool no_power_of_two : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (no_power_of_two ? " exact" : " power of two"));
      atlas_.Clear();
      atlas_.Flags = no_power_of_two ? ImFontAtlasFlags_NoPowerOfTwoHeight : 0;
      ImFont* font = Add(kDejaVuSans, size, 0);
      ASSERT_TRUE(atlas_.Build());
      const int padding = atlas_.TexGlyphPadding;
      std::int64_t surface = 0;
      float bottom = 0;
      for (const ImFontGlyph& glyph : font->Glyphs) {
        // Texture coordinates and quads are floats, so whole pixels are recovered by rounding.
        const auto width = static_cast<std::int64_t>(std::lround(glyph.X1 - glyph.X0));
        const auto height = static_cast<std::int64_t>(std::lround(glyph.Y1 - glyph.Y0));
        // Padding counts once per glyph and axis: an 8 x 10 glyph with padding 1 takes 9 * 11 =
        // 99. A glyph without pixels, such as the space, still adds its padding.
        surface += (width + padding) * (height + padding);
        bottom = std::max(bottom, glyph.V1 * static_cast<float>(atlas_.TexHeight));
      }
      // The library's own rectangles are packed into the same texture and may reach lower than any
      // glyph.
      for (const ImFontAtlasCustomRect& rect : atlas_.CustomRects) {
        bottom = std::max(bottom, static_cast<float>(rect.Y + rect.Height));
      }
      EXPECT_EQ(atlas_.TexWidth, CalcAtlasTextureWidth(0, surface));
      // Fixed numbers beside the computed one, so that the two sizes are known to land on
      // different width steps and a mistake in the size function can't hide by appearing on both
      // sides.
      EXPECT_EQ(atlas_.TexWidth, size < 20 ? 512 : 1024);
      const int packed = static_cast<int>(std::lround(bottom));
      EXPECT_EQ(atlas_.TexHeight, CalcAtlasTextureHeight(packed, no_power_of_two));
      EXPECT_FLOAT_EQ(atlas_.TexUvScale.x, 1.0f / static_cast<float>(atlas_.TexWidth));
      EXPECT_FLOAT_EQ(atlas_.TexUvScale.y, 1.0f / static_cast<float>(atlas_.TexHeight));
    }
  }
}

TEST_F(BuilderTest, ColourFlagMakesTheWholeTextureRgba) {
  for (const std::uint32_t flags : {0u, kFontLoadColor}) {
    // The two runs share the atlas, so the first run's alpha texture has to be gone before the
    // second checks which buffer exists.
    atlas_.Clear();
    Add(kDejaVuSans, 16, flags);
    ASSERT_TRUE(atlas_.Build());
    const bool rgba = flags != 0;
    EXPECT_EQ(atlas_.TexPixelsRGBA32 != nullptr, rgba) << flags;
    EXPECT_EQ(atlas_.TexPixelsAlpha8 != nullptr, !rgba) << flags;
    // DejaVu has no colour glyph: the texture is RGBA all the same, but holds no colour.
    EXPECT_FALSE(atlas_.TexPixelsUseColors);
    if (!rgba) continue;
    // Glyph pixels are white with alpha.
    const ImFontGlyph* glyph = atlas_.Fonts[0]->FindGlyphNoFallback('H');
    ASSERT_NE(glyph, nullptr);
    const int x = static_cast<int>(glyph->U0 * atlas_.TexWidth);
    const int y = static_cast<int>(glyph->V0 * atlas_.TexHeight);
    const int w = static_cast<int>(std::lround(glyph->X1 - glyph->X0));
    const int h = static_cast<int>(std::lround(glyph->Y1 - glyph->Y0));
    int opaque = 0;
    for (int row = y; row < y + h; ++row) {
      for (int column = x; column < x + w; ++column) {
        const unsigned pixel = atlas_.TexPixelsRGBA32[row * atlas_.TexWidth + column];
        // Alpha is the top byte. Fully transparent pixels are left out, so nothing is demanded of
        // their colour.
        if ((pixel >> 24) != 0) {
          EXPECT_EQ(pixel & 0xFFFFFFu, 0xFFFFFFu);
        }
        if ((pixel >> 24) == 255) ++opaque;
      }
    }
    // Proves that the loop met real ink; over a blank area the check for white would never run.
    EXPECT_GT(opaque, 10);
  }
}

TEST_F(BuilderTest, ACodePointInTwoSourcesComesFromTheFirst) {
  const ImWchar capitals[] = {'A', 'C', 0};
  // Overlaps the first source on A to C on purpose; D to Z and the small letters exist in this one
  // alone.
  const ImWchar letters[] = {'A', 'Z', 'a', 'z', 0};
  ImFont* font = Add(kDejaVuMono, 20, 0, capitals);
  Add(kDejaVuSans, 20, 0, letters, /*merge=*/true);
  ASSERT_TRUE(atlas_.Build());
  const BareFace mono(kDejaVuMono, 20, 0);
  const BareFace sans(kDejaVuSans, 20, 0);
  // The faces disagree on these advances, so each glyph tells which face drew it.
  for (const unsigned c : {'A', 'B', 'C'}) {
    // If the faces agreed on an advance, the next check could not tell which one supplied the
    // glyph, so the test stops here.
    ASSERT_NE(mono.Render(c).advance, sans.Render(c).advance) << c;
    EXPECT_EQ(font->FindGlyphNoFallback(static_cast<ImWchar>(c))->AdvanceX, mono.Render(c).advance);
  }
  for (const unsigned c : {'D', 'W', 'i', 'm'}) {
    EXPECT_EQ(font->FindGlyphNoFallback(static_cast<ImWchar>(c))->AdvanceX, sans.Render(c).advance);
  }
  // 26 capitals and 26 small letters: A to C are counted once although both sources offer them.
  EXPECT_EQ(font->Glyphs.Size, 52);  // no space, so no tab either
  EXPECT_EQ(atlas_.Fonts.Size, 1);
}

TEST_F(BuilderTest, AFontWithoutAnyGlyphOfItsRangesIsStillLoadedAndDrawsNothing) {
  // DejaVu has no character of the private-use area.
  const ImWchar private_use[] = {0xE600, 0xE700, 0};
  ImFont* empty = Add(kDejaVuSans, 20, 0, private_use);
  // An ordinary font in the same atlas shows that the empty one does not spoil its neighbour.
  ImFont* letters = Add(kDejaVuSans, 20, 0);
  ASSERT_TRUE(atlas_.Build());
  ASSERT_TRUE(empty->IsLoaded());
  EXPECT_TRUE(letters->IsLoaded());
  EXPECT_EQ(empty->FontSize, 20.0f);
  // Only the invisible stand-in, which every character finds.
  ASSERT_EQ(empty->Glyphs.Size, 1);
  // Inside the requested range but absent from the face, so the lookup ends at the fallback glyph.
  const ImFontGlyph* glyph = empty->FindGlyph(0xE66C);
  ASSERT_NE(glyph, nullptr);
  EXPECT_FALSE(glyph->Visible);
  EXPECT_EQ(glyph->AdvanceX, 0.0f);
  // The bytes are U+E66C in UTF-8, the character looked up above, now measured through the text
  // path.
  EXPECT_EQ(empty->CalcTextSizeA(20.0f, FLT_MAX, 0.0f, "\xEE\x99\xAC").x, 0.0f);
}

TEST_F(BuilderTest, RasterizerDensityRendersFinerAndDrawsAtThePixelSize) {
  FontExtrasTable extras(atlas_);
  ImFont* font = Add(kDejaVuSans, 16, 0);
  // The density has to be in the table before Build, which rasterizes the glyphs.
  extras.Set(font, FontExtras{2.0f, nullptr});
  ASSERT_TRUE(atlas_.Build());
  // Size 16 at density 2 must rasterize like size 32 at density 1.
  const BareFace twice(kDejaVuSans, 32, 0);
  for (const unsigned c : {0x48u, 0x67u, 0x416u}) {
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
    ASSERT_NE(glyph, nullptr);
    const BareFace::Glyph expected = twice.Render(c);
    // The quad is half the bitmap while the texture area below keeps all its pixels: a bitmap 24
    // pixels wide is drawn 12 wide.
    EXPECT_FLOAT_EQ(glyph->X1 - glyph->X0, expected.width / 2.0f) << c;
    EXPECT_FLOAT_EQ((glyph->U1 - glyph->U0) * atlas_.TexWidth, static_cast<float>(expected.width));
    EXPECT_FLOAT_EQ(glyph->AdvanceX, expected.advance / 2.0f) << c;
  }
  EXPECT_EQ(font->FontSize, 16.0f);
}

TEST_F(BuilderTest, DistanceFieldGlyphsHaveTheirBoxAndOneDistanceInAllChannels) {
  constexpr float kSize = 40;
  const ImWchar ranges[] = {'H', 'H', 'o', 'o', ' ', ' ', 0};
  ImFont* font = Add(kDejaVuSans, kSize, kSdfGlyphs | kFontLoadColor, ranges);
  ASSERT_TRUE(atlas_.Build());
  // Size and flags do not affect the unscaled metrics taken from this face; the scaling is left to
  // CalcSdfGlyphBox.
  const BareFace bare(kDejaVuSans, kSize, 0);
  // The space has no outline, so its box is pure margin, 16 by 16, and it must still get a glyph.
  for (const unsigned c : {'H', 'o', ' '}) {
    SCOPED_TRACE(c);
    const FT_Glyph_Metrics m = bare.Unscaled(c);
    const SdfGlyphBox box = CalcSdfGlyphBox(
        bare.UnitsPerEm(), kSize, static_cast<float>(m.width), static_cast<float>(m.height),
        static_cast<float>(m.horiBearingX), static_cast<float>(m.horiBearingY),
        static_cast<float>(m.horiAdvance));
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
    ASSERT_NE(glyph, nullptr);
    EXPECT_FLOAT_EQ(glyph->X1 - glyph->X0, static_cast<float>(box.width));
    EXPECT_FLOAT_EQ(glyph->Y1 - glyph->Y0, static_cast<float>(box.height));
    EXPECT_FLOAT_EQ(glyph->X0, static_cast<float>(box.offset_x));
    // The box offset is measured from the baseline but glyph quads from the top of the line, so
    // the rounded ascent is added.
    EXPECT_FLOAT_EQ(glyph->Y0, static_cast<float>(box.offset_y) + std::round(font->Ascent));
    EXPECT_EQ(glyph->AdvanceX, box.advance_x);
  }
  // Inside the stem of the H the distance is above the edge value, at the box's margin below it,
  // and the four channels agree.
  const ImFontGlyph* h = font->FindGlyphNoFallback('H');
  const int x = static_cast<int>(std::lround(h->U0 * atlas_.TexWidth));
  const int y = static_cast<int>(std::lround(h->V0 * atlas_.TexHeight));
  const int w = static_cast<int>(std::lround(h->X1 - h->X0));
  const int rows = static_cast<int>(std::lround(h->Y1 - h->Y0));
  unsigned inside = 0;
  for (int row = y; row < y + rows; ++row) {
    for (int column = x; column < x + w; ++column) {
      const unsigned pixel = atlas_.TexPixelsRGBA32[row * atlas_.TexWidth + column];
      const unsigned d = pixel & 0xFF;
      // One byte repeated four times: a distance of 0x80 must read 0x80808080.
      EXPECT_EQ(pixel, d | d << 8 | d << 16 | d << 24);
      inside = std::max(inside, d);
    }
  }
  EXPECT_GT(inside, 160u);
  // The box's first pixel lies eight pixels of margin away from the outline's own box in both
  // directions, so its distance has run out to zero.
  EXPECT_EQ(atlas_.TexPixelsRGBA32[y * atlas_.TexWidth + x], 0u);
}

TEST_F(BuilderTest, BytesThatAreNotAFontFailAndLeaveNoTextureData) {
  const char not_a_font[] = "this is plain text, not a font file at all";
  // The second round puts a good face first: one bad source must fail the whole build instead of
  // leaving a texture with part of the fonts.
  for (const bool with_good_face : {false, true}) {
    atlas_.Clear();
    if (with_good_face) Add(kDejaVuSans, 14, 0);
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    // The library asks for a non-const pointer. With ownership switched off above, the atlas will
    // not try to free this local array.
    atlas_.AddFontFromMemoryTTF(const_cast<char*>(not_a_font), sizeof not_a_font, 14, &config);
    EXPECT_FALSE(atlas_.Build());
    EXPECT_EQ(atlas_.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(atlas_.TexPixelsRGBA32, nullptr);
    EXPECT_EQ(atlas_.TexWidth, 0);
    EXPECT_FALSE(atlas_.IsBuilt());
  }
}

TEST_F(BuilderTest, OnlyRealFacesOpen) {
  const std::vector<char> dejavu = ReadFile(kDejaVuSans);
  const std::vector<char> inter = ReadFile(kInterRegular);
  const char text[] = "plain text";
  struct Case {
    const void* data;
    int size;
    int face;
    bool opens;
  };
  // The refused cases are a face index past those in the file, a font cut to a quarter of its
  // length, plain text, no bytes at all, and a null pointer that comes with a size.
  const Case cases[] = {
      {dejavu.data(), static_cast<int>(dejavu.size()), 0, true},
      {inter.data(), static_cast<int>(inter.size()), 0, true},
      {dejavu.data(), static_cast<int>(dejavu.size()), 3, false},
      {dejavu.data(), static_cast<int>(dejavu.size()) / 4, 0, false},
      {text, sizeof text, 0, false},
      {text, 0, 0, false},
      {nullptr, 10, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FontAtlasBuilder::CanOpenFace(c.data, c.size, c.face), c.opens)
        << c.size << " " << c.face;
  }
}

TEST_F(BuilderTest, ExtrasTableIsFoundByItsAtlasWhileItLives) {
  ImFontAtlas other;
  // No table exists yet, so the lookup has to answer null rather than make one.
  EXPECT_EQ(FontExtrasTable::For(&atlas_), nullptr);
  {
    FontExtrasTable extras(atlas_);
    EXPECT_EQ(FontExtrasTable::For(&atlas_), &extras);
    EXPECT_EQ(FontExtrasTable::For(&other), nullptr);
    ImFont* font = Add(kDejaVuSans, 14, 0);
    extras.Set(font, FontExtras{3.0f, nullptr});
    ASSERT_NE(extras.Find(font), nullptr);
    EXPECT_EQ(extras.Find(font)->density, 3.0f);
    // Empties the entries of a live table, so the font is no longer found although it is still in
    // the atlas.
    extras.Clear();
    EXPECT_EQ(extras.Find(font), nullptr);
  }
  // Leaving the scope destroyed the table, and the atlas lives on; a lookup that still found it
  // would return a dangling pointer.
  EXPECT_EQ(FontExtrasTable::For(&atlas_), nullptr);
}

}  // namespace
}  // namespace quor::appcore
