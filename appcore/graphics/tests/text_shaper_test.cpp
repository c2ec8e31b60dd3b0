// The HarfBuzz shaper of one font, against HarfBuzz's own hb-shape tool on real font files.
#include "appcore/graphics/text_shaper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "appcore/graphics/tests/hb_shape_oracle.h"

namespace quor::appcore {
namespace {

using testing::HbShape;
using testing::kDejaVuSans;
using testing::kInterRegular;
using testing::ReadFile;
using ui::Shaper;

const std::string kKernedMixed =
    "Tolerance: \"WAVE\" AV To, \xD0\xA2\xD1\x8B \xD0\xA2\xD0\x90 "
    "\xD1\x8A\xD0\xB5\xD0\xBB \xD0\x93\xD0\xB4\xD0\xB5?";  // Ты ТА съел Где?
const std::string kRussian =
    "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 "
    "\xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 "
    "\xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD1\x86\xD1\x83\xD0\xB7\xD1\x81\xD0\xBA\xD0\xB8\xD1\x85 "
    "\xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, \xD0\xB4\xD0\xB0 \xD0\xB2\xD1\x8B\xD0\xBF\xD0\xB5"
    "\xD0\xB9 \xD1\x87\xD0\xB0\xD1\x8E.";  // Съешь же ещё этих мягких французских булок, да выпей
                                           // чаю.

// UTF-8 to code points, for the 16- and 32-bit runs of the same text.
std::vector<std::uint32_t> CodePoints(const std::string& utf8) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

class ShaperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inter_ = new std::string(ReadFile(kInterRegular));
    dejavu_ = new std::string(ReadFile(kDejaVuSans));
  }
  static void TearDownTestSuite() {
    delete inter_;
    delete dejavu_;
  }

  static ui::ShaperPtr Make(const std::string& data, float pixel_size) {
    return Shaper::Create(data.data(), static_cast<std::uint32_t>(data.size()), pixel_size);
  }

  // Every glyph's four positions equal the tool's, in pixels.
  static void ExpectRunEqualsTool(const Shaper& shaper,
                                  const std::vector<testing::OracleGlyph>& tool) {
    ASSERT_EQ(shaper.GlyphCount(), tool.size());
    for (std::uint32_t i = 0; i < tool.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(shaper.GetXAdvance(i), tool[i].x_advance / 64.0f);
      EXPECT_EQ(shaper.GetYAdvance(i), tool[i].y_advance / 64.0f);
      EXPECT_EQ(shaper.GetXOffset(i), tool[i].x_offset / 64.0f);
      EXPECT_EQ(shaper.GetYOffset(i), tool[i].y_offset / 64.0f);
    }
  }

  static std::string* inter_;
  static std::string* dejavu_;
};

std::string* ShaperTest::inter_ = nullptr;
std::string* ShaperTest::dejavu_ = nullptr;

TEST_F(ShaperTest, ScaleIsThePixelSizeIn64thsTruncated) {
  const struct {
    float pixel_size;
    int scale;
  } cases[] = {{13.5f, 864}, {16.7f, 1068}, {16.0f, 1024}, {0.01f, 0}, {1.0f / 64.0f, 1}};
  for (const auto& c : cases) {
    const ui::ShaperPtr shaper = Make(*inter_, c.pixel_size);
    ASSERT_NE(shaper, nullptr);
    EXPECT_EQ(shaper->Scale(), c.scale) << c.pixel_size;
  }
}

TEST_F(ShaperTest, EveryRunEqualsHbShapeOnBothFontsAndSizes) {
  const struct {
    const char* name;
    const std::string* data;
    const std::string* path;
  } fonts[] = {{"Inter", inter_, &kInterRegular}, {"DejaVu Sans", dejavu_, &kDejaVuSans}};
  const std::string texts[] = {kKernedMixed, kRussian,
                               "The quick brown fox jumps over the lazy dog 0123456789",
                               "office fluffy ffi AVAVA Yo. LT", "a"};
  for (const auto& font : fonts) {
    for (const float pixel_size : {13.5f, 16.7f, 16.0f}) {
      const ui::ShaperPtr shaper = Make(*font.data, pixel_size);
      ASSERT_NE(shaper, nullptr);
      for (const std::string& text : texts) {
        SCOPED_TRACE(std::string(font.name) + " " + std::to_string(pixel_size) + " " + text);
        const auto tool = HbShape(*font.path, shaper->Scale(), text);
        shaper->ShapeUtf8(text.data(), text.data() + text.size());
        ExpectRunEqualsTool(*shaper, tool);
        // The same characters as 32-bit and, all being below U+10000, as 16-bit units.
        const std::vector<std::uint32_t> wide = CodePoints(text);
        shaper->ShapeUtf32(wide.data(), wide.data() + wide.size());
        ExpectRunEqualsTool(*shaper, tool);
        const std::vector<std::uint16_t> narrow(wide.begin(), wide.end());
        shaper->ShapeUtf16(narrow.data(), narrow.data() + narrow.size());
        ExpectRunEqualsTool(*shaper, tool);
      }
    }
  }
}

TEST_F(ShaperTest, LigaturesTheFontHasStayOneGlyphPerCharacter) {
  const struct {
    const std::string* data;
    const std::string* path;
    const char* text;
    // Where the font's own lookups join the two characters with the tool's default features.
    const char* joining_script;
  } cases[] = {{dejavu_, &kDejaVuSans, "fi", "Latn"}, {inter_, &kInterRegular, "->", "Cyrl"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + *c.path);
    ASSERT_EQ(HbShape(*c.path, 1024, c.text, "", c.joining_script).size(), 1u);
    const ui::ShaperPtr shaper = Make(*c.data, 16.0f);
    shaper->ShapeUtf8(c.text, c.text + 2);
    EXPECT_EQ(shaper->GlyphCount(), 2u);
  }
}

TEST_F(ShaperTest, AVIsKernedBelowThePlainAdvances) {
  const ui::ShaperPtr shaper = Make(*inter_, 16.0f);
  const char a[] = "A";
  shaper->ShapeUtf8(a, a + 1);
  const float plain_a = shaper->GetXAdvance(0);
  const char v[] = "V";
  shaper->ShapeUtf8(v, v + 1);
  const float plain_v = shaper->GetXAdvance(0);
  const char av[] = "AV";
  shaper->ShapeUtf8(av, av + 2);
  ASSERT_EQ(shaper->GlyphCount(), 2u);
  EXPECT_LT(shaper->GetXAdvance(0), plain_a);
  // The pair's adjustment goes to its first glyph.
  EXPECT_EQ(shaper->GetXAdvance(1), plain_v);
  EXPECT_EQ(shaper->GetXAdvance(0), HbShape(kInterRegular, 1024, "AV")[0].x_advance / 64.0f);
  // Every run is Cyrillic script: a font that kerns the pair for Latin script alone leaves it.
  const ui::ShaperPtr dejavu = Make(*dejavu_, 16.0f);
  dejavu->ShapeUtf8(av, av + 2);
  EXPECT_EQ(dejavu->GetXAdvance(0) * 64.0f, HbShape(kDejaVuSans, 1024, "AV")[0].x_advance);
  EXPECT_LT(HbShape(kDejaVuSans, 1024, "AV", "", "Latn")[0].x_advance,
            dejavu->GetXAdvance(0) * 64.0f);
}

TEST_F(ShaperTest, EmptyRunAndCursorPastTheEndAnswerMinusOne) {
  const ui::ShaperPtr shaper = Make(*inter_, 16.0f);
  ASSERT_NE(shaper, nullptr);
  // Before the first run there is nothing to answer from.
  EXPECT_EQ(shaper->GlyphCount(), 0u);
  EXPECT_EQ(shaper->GetCurrentXAdvance(), -1.0f);
  const char text[] = "Tab";
  shaper->ShapeUtf8(text, text);
  EXPECT_EQ(shaper->GlyphCount(), 0u);
  shaper->Advance(1);
  EXPECT_EQ(shaper->Cursor(), 0u);
  for (const std::uint32_t i : {0u, 1u, 100u}) {
    EXPECT_EQ(shaper->GetXAdvance(i), -1.0f);
    EXPECT_EQ(shaper->GetYAdvance(i), -1.0f);
    EXPECT_EQ(shaper->GetXOffset(i), -1.0f);
    EXPECT_EQ(shaper->GetYOffset(i), -1.0f);
  }
  EXPECT_EQ(shaper->GetCurrentXAdvance(), -1.0f);
  EXPECT_EQ(shaper->GetCurrentYAdvance(), -1.0f);
  EXPECT_EQ(shaper->GetCurrentXOffset(), -1.0f);
  EXPECT_EQ(shaper->GetCurrentYOffset(), -1.0f);

  shaper->ShapeUtf8(text, text + 3);
  ASSERT_EQ(shaper->GlyphCount(), 3u);
  const float second = shaper->GetXAdvance(1);
  shaper->Advance(1);
  EXPECT_EQ(shaper->GetCurrentXAdvance(), second);
  shaper->Advance(5);
  EXPECT_EQ(shaper->Cursor(), 3u);
  EXPECT_EQ(shaper->GetCurrentXAdvance(), -1.0f);
  shaper->Advance(std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(shaper->Cursor(), 3u);
  // A new run starts at its first glyph again.
  shaper->ShapeUtf8(text, text + 2);
  EXPECT_EQ(shaper->Cursor(), 0u);
  EXPECT_EQ(shaper->GlyphCount(), 2u);
}

// UTF-8 runs are kept by their text: a run shaped again, between others and after more distinct
// texts than are kept, still equals the tool, and a text that is a prefix of a kept one is its own.
TEST_F(ShaperTest, KeptRunsAnswerAsAFreshShapingWouldAcrossTheBound) {
  const ui::ShaperPtr shaper = Make(*inter_, 16.0f);
  ASSERT_NE(shaper, nullptr);
  const auto mixed_tool = HbShape(kInterRegular, shaper->Scale(), kKernedMixed);
  const auto russian_tool = HbShape(kInterRegular, shaper->Scale(), kRussian);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    shaper->ShapeUtf8(kKernedMixed.data(), kKernedMixed.data() + kKernedMixed.size());
    ExpectRunEqualsTool(*shaper, mixed_tool);
    shaper->Advance(2);
    shaper->ShapeUtf8(kRussian.data(), kRussian.data() + kRussian.size());
    EXPECT_EQ(shaper->Cursor(), 0u);
    ExpectRunEqualsTool(*shaper, russian_tool);
  }
  const std::string prefix = kKernedMixed.substr(0, 4);
  shaper->ShapeUtf8(prefix.data(), prefix.data() + prefix.size());
  EXPECT_EQ(shaper->GlyphCount(), 4u);
  // Far more distinct texts than are kept, as typing into a field makes.
  for (int i = 0; i < 10000; ++i) {
    const std::string typed = "proxy-" + std::to_string(i) + ".example";
    shaper->ShapeUtf8(typed.data(), typed.data() + typed.size());
    ASSERT_EQ(shaper->GlyphCount(), typed.size());
  }
  shaper->ShapeUtf8(kRussian.data(), kRussian.data() + kRussian.size());
  ExpectRunEqualsTool(*shaper, russian_tool);
  // The 16-bit run shapes afresh after a kept one.
  const std::vector<std::uint32_t> wide = CodePoints(kKernedMixed);
  const std::vector<std::uint16_t> narrow(wide.begin(), wide.end());
  shaper->ShapeUtf16(narrow.data(), narrow.data() + narrow.size());
  ExpectRunEqualsTool(*shaper, mixed_tool);
}

TEST_F(ShaperTest, BytesThatAreNoFontGiveNoShaper) {
  static const char kNotAFont[] = "these bytes are not a font file at all, only some text";
  EXPECT_EQ(Shaper::Create(kNotAFont, sizeof kNotAFont, 16.0f), nullptr);
  EXPECT_EQ(Shaper::Create(inter_->data(), 0, 16.0f), nullptr);
  EXPECT_EQ(Shaper::Create(nullptr, 0, 16.0f), nullptr);
  // A font file cut short keeps too little of its tables to be a face.
  EXPECT_EQ(Shaper::Create(inter_->data(), 64, 16.0f), nullptr);
}

}  // namespace
}  // namespace quor::appcore
