// The icon glyph stand-ins: the table itself, the shaper's advances against HarfBuzz's own
// hb-shape on the free icon font, and the atlas drawing the window's code points with the icon
// faces of the resource pack.
#include "appcore/graphics/icon_glyphs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "appcore/graphics/tests/hb_shape_oracle.h"
#include "appcore/graphics/tests/text_controls_test_support.h"
#include "appcore/graphics/text_shaper.h"

namespace quor::appcore::ui {
namespace {

// Points into the source tree through QUOR_SOURCE_DIR. HbShape and the shaper both load this one
// file, so a difference in advances cannot come from two different fonts.
const std::string kIconFontPath = std::string(QUOR_SOURCE_DIR) + "/resources/fonts/fontawesome-webfont.ttf";

// Builds the three-byte UTF-8 form by hand, which holds only for code points from 0x800 to 0xFFFF.
// For example 0xE317 becomes EE 8C 97: the top 4 bits, the middle 6 and the low 6.
std::string IconUtf8(std::uint32_t c) {
  std::string out;
  out += static_cast<char>(0xE0 | (c >> 12));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

TEST(IconStandInTest, TableListsEveryDrawnIconOnceWithItsOwnGlyph) {
  // The 14 code points the table must hold. The sets are compared whole, so an icon added to or
  // dropped from the table needs the same change here.
  const std::set<std::uint32_t> drawn = {0xE317, 0xE9D9, 0xEAE5, 0xE66C, 0xE315, 0xE316, 0xE323,
                                         0xE326, 0xE647, 0xE740, 0xE75E, 0xEB3C, 0xEB41, 0xEB56};
  std::set<std::uint32_t> listed;
  std::set<std::uint32_t> stand_ins;
  for (const IconStandInEntry& entry : IconStandIns()) {
    listed.insert(entry.codePoint);
    stand_ins.insert(entry.standIn);
    // The lookup function has to agree with the row it is given, not merely find some row.
    EXPECT_EQ(IconStandIn(entry.codePoint), entry.standIn);
  }
  EXPECT_EQ(listed, drawn);
  EXPECT_EQ(stand_ins.size(), drawn.size()) << "two icons share a glyph";
  // Anything else is itself.
  for (const std::uint32_t c : {0x41u, 0xE314u, 0xEB57u, 0xF00Du, 0u}) {
    // 0xE314 and 0xEB57 lie just outside the smallest and largest listed code points, 0xE315 and
    // 0xEB56, so a lookup by range instead of by exact value would show up here.
    EXPECT_EQ(IconStandIn(c), c);
  }
}

TEST(IconStandInTest, ShaperTakesTheStandInGlyphsOfTheFreeFont) {
  std::string drawn;
  std::string stand_ins;
  for (const IconStandInEntry& entry : IconStandIns()) {
    drawn += IconUtf8(entry.codePoint);
    stand_ins += IconUtf8(entry.standIn);
  }
  // hb-shape answers in integer units at this scale. With 64 units to the pixel, a 20 pixel em is
  // 1280, which matches the 20.0f given to the shaper once its advances are multiplied by 64.
  const int scale = 20 * 64;
  const std::vector<testing::OracleGlyph> oracle = testing::HbShape(kIconFontPath, scale, stand_ins);
  // One glyph for each entry is what lets the loop below pair results by index.
  ASSERT_EQ(oracle.size(), IconStandIns().size());
  // Glyph 0 is the font's .notdef, the box shown for an unmapped character.
  for (const testing::OracleGlyph& glyph : oracle) EXPECT_NE(glyph.glyph, 0) << "missing glyph";

  const std::string font = testing::ReadFile(kIconFontPath);
  ShaperPtr shaper = Shaper::Create(font.data(), static_cast<std::uint32_t>(font.size()), 20.0f, true);
  ASSERT_NE(shaper, nullptr);
  shaper->ShapeUtf8(drawn.data(), drawn.data() + drawn.size());
  ASSERT_EQ(shaper->GlyphCount(), oracle.size());
  for (std::uint32_t i = 0; i < oracle.size(); ++i) {
    EXPECT_EQ(shaper->GetXAdvance(i) * 64.0f, static_cast<float>(oracle[i].x_advance)) << i;
  }
  // Text the table does not list shapes as the font itself does.
  const std::string plain = IconUtf8(0xF00D) + "A";
  // The same shaper is used again, so this call must replace the earlier glyphs rather than append
  // to them.
  shaper->ShapeUtf8(plain.data(), plain.data() + plain.size());
  const std::vector<testing::OracleGlyph> plain_oracle = testing::HbShape(kIconFontPath, scale, plain);
  ASSERT_EQ(shaper->GlyphCount(), plain_oracle.size());
  for (std::uint32_t i = 0; i < plain_oracle.size(); ++i) {
    EXPECT_EQ(shaper->GetXAdvance(i) * 64.0f, static_cast<float>(plain_oracle[i].x_advance));
  }
}

class IconGlyphAtlasTest : public testing::TextControlsTest {};

TEST_F(IconGlyphAtlasTest, IconFacesDrawTheWindowsCodePoints) {
  const FontDescription svg{"SVG_ICONS", 16, 400, 1.0f};
  const FontDescription icons24{"QUOR_ICONS24", 20, 400, 1.0f};
  Build({svg, icons24});
  std::string all;
  for (const IconStandInEntry& entry : IconStandIns()) all += IconUtf8(entry.codePoint);
  for (const FontDescription& description : {kIcons, svg, icons24}) {
    Cache().glyph_sets[Cache().Intern(description)].MarkText(all);
  }
  // Empty frames give the interface the chance to rebuild its fonts. Four is the upper bound, and
  // the assertion after the loop fails if a rebuild is still pending.
  for (int i = 0; i < 4 && gui_->Interface().NeedsFontRebuild(); ++i) Draw([] {});
  ASSERT_FALSE(gui_->Interface().NeedsFontRebuild());
  for (const FontDescription& description : {kIcons, svg, icons24}) {
    ImFont* font = Font(description);
    ASSERT_NE(font, nullptr) << description.family;
    for (const IconStandInEntry& entry : IconStandIns()) {
      // The ordinary lookup would return the fallback glyph for a missing icon and hide the gap;
      // this one returns null.
      const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(entry.codePoint));
      ASSERT_NE(glyph, nullptr) << description.family << " " << std::hex << entry.codePoint;
      EXPECT_TRUE(glyph->Visible);
    }
    // Measured with the shaper's advance of the stand-in.
    float drawn = 0.0f;
    float stand_in = 0.0f;
    Draw([&] {
      ScopedFont scoped(description);
      drawn = CalcTextSize(IconUtf8(0xE66C)).x;
      stand_in = CalcTextSize(IconUtf8(0xF00D)).x;
    });
    // Two widths of zero would satisfy the equality below, so a real width is required first.
    EXPECT_GT(drawn, 0.0f);
    EXPECT_EQ(drawn, stand_in) << description.family;
  }
}

}  // namespace
}  // namespace quor::appcore::ui
