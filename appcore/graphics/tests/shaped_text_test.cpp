// Shaped measuring, wrapping and drawing of text with real fonts, headless on the null GUI context;
// hb-shape gives the advances the drawn and measured text must follow.
#include "appcore/graphics/shaped_text.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_atlas_builder.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/gui_context_null.h"
#include "appcore/graphics/tests/hb_shape_oracle.h"
#include "appcore/graphics/text_shaper.h"
#include "appcore/graphics/text_size_cache.h"

namespace quor::appcore {
namespace {

using testing::HbShape;
using ui::FontDescription;

// The 16 is the pixel size. Drawing at 16 is therefore unscaled, and the hb-shape calls below pass
// 16 * 64 = 1024 to get advances in 1/64 pixel.
constexpr FontDescription kInter{"Inter", 16, 400, 1.0f};
constexpr FontDescription kDejaVu{"DejaVu Sans", 16, 400, 1.0f};
// Left, top, right and bottom, far beyond the positions the tests draw at, so that nothing is
// clipped unless a test passes its own rectangle.
const ImVec4 kWideClip(-10000.0f, -10000.0f, 10000.0f, 10000.0f);

// Ты ТА съел Где? Жук
const std::string kMixed =
    "To AV, Wa \"Yo\" \xD0\xA2\xD1\x8B \xD0\xA2\xD0\x90 "
    "\xD1\x8A\xD0\xB5\xD0\xBB \xD0\x93\xD0\xB4\xD0\xB5? \xD0\x96\xD1\x83\xD0\xBA";
// Привет, мир
const std::string kHello =
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80";

// The top-left and bottom-right corners of one drawn glyph box.
struct Quad {
  float x1, y1, x2, y2;
};

// Code points and the byte offset each starts at (valid UTF-8 only).
struct Characters {
  // The two vectors run in parallel: entry i of each describes the same character.
  std::vector<unsigned> code_points;
  std::vector<std::size_t> offsets;
};

Characters Decode(const std::string& utf8) {
  Characters out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone decides the length, and continuation bytes are neither checked nor
    // bounds-tested. Invalid text must not be passed here.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shift leaves just the payload bits of the lead byte. For D0 96 the length is 2, the mask
    // is 0x1F and c starts as 0x10; the next byte adds 0x16, giving (0x10 << 6) | 0x16 = 0x416.
    unsigned c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (int k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    out.code_points.push_back(c);
    out.offsets.push_back(i);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// Each test gets its own null GUI context with both fonts on offer. Built() makes a font ready,
// Draw() puts text into a private draw list and hands back the glyph boxes, and Pens() turns those
// into pen positions. Font pointers last only until a frame rebuilds the atlas, so tests look them
// up again after one.
class ShapedTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.has_value());
    // The resource refers to these bytes by address and size. Being static, the string outlives
    // the fixture and the file is read once per process.
    static const std::string dejavu = testing::ReadFile(testing::kDejaVuSans);
    FontResources list = GetInterFontResources();
    FontResource resource;
    resource.family = "DejaVu Sans";
    resource.data = {dejavu.data(), dejavu.size()};
    list.push_back(resource);
    ui().SetFontResources(list);
    Frame({});
    Frame({});
    draw_list_ = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
    // The reset also gives the list its first draw command, which Quads() relies on when it reads
    // CmdBuffer.back().
    draw_list_->_ResetForNewFrame();
  }

  IInterfaceContext& ui() { return context_->Interface(); }
  ui::FontCache& cache() { return ui().GetFontCache(); }

  // Runs one whole GUI frame, asking the cache for those wanted fonts it does not have yet. Called
  // with an empty list it still gives the atlas a chance to rebuild for glyphs marked since the
  // last frame.
  void Frame(const std::vector<FontDescription>& wanted) {
    ui().NewFrame();
    ImGui::Begin("text");
    for (const FontDescription& description : wanted) {
      if (!cache().fonts.contains(description)) cache().Request(description);
    }
    ImGui::End();
    ui().Render();
  }

  // Gives null for a font that has not been built. The pointer must be fetched again after a
  // rebuild, which replaces the fonts.
  ImFont* Font(const FontDescription& description) {
    const auto found = cache().fonts.find(description);
    return found == cache().fonts.end() ? nullptr : found->second;
  }

  // The description's font with the glyphs of the text built.
  ImFont* Built(const FontDescription& description, const std::string& text) {
    // Two frames are needed: the first makes the font exist so that the text can be marked on it,
    // and the second builds the marked glyphs. That second frame may replace the font, hence the
    // fresh lookup at the end.
    Frame({description});
    ImFont* font = Font(description);
    if (font == nullptr) return nullptr;
    ui::MarkDrawnText(font, text);
    Frame({description});
    return Font(description);
  }

  std::vector<Quad> Draw(const ImFont* font, float size, ImVec2 pos, const std::string& text,
                         const ImVec4& clip = kWideClip, float wrap_width = 0.0f,
                         bool fine_clip = false) {
    // Starting from an empty list means that the returned quads come from this call alone.
    draw_list_->_ResetForNewFrame();
    ui::RenderText(font, draw_list_.get(), size, pos, IM_COL32_WHITE, clip, text.data(),
                   text.data() + text.size(), wrap_width, fine_clip);
    return Quads();
  }

  std::vector<Quad> Quads() const {
    std::vector<Quad> quads;
    // A glyph is four vertices and six indices, and the last command must cover all the indices,
    // so the text was drawn in a single command.
    EXPECT_EQ(draw_list_->VtxBuffer.Size % 4, 0);
    EXPECT_EQ(draw_list_->IdxBuffer.Size, draw_list_->VtxBuffer.Size / 4 * 6);
    EXPECT_EQ(static_cast<int>(draw_list_->CmdBuffer.back().ElemCount), draw_list_->IdxBuffer.Size);
    for (int i = 0; i + 3 < draw_list_->VtxBuffer.Size; i += 4) {
      // Vertices 0 and 2 are opposite corners of the box, top-left and bottom-right, which is
      // enough to describe it.
      const ImDrawVert* v = &draw_list_->VtxBuffer[i];
      quads.push_back({v[0].pos.x, v[0].pos.y, v[2].pos.x, v[2].pos.y});
    }
    return quads;
  }

  // The pen position of every visible glyph of a one-line text drawn at x = 0 without clipping.
  std::vector<float> Pens(const ImFont* font, float size, const std::string& text) {
    const std::vector<Quad> quads = Draw(font, size, ImVec2(0, 0), text);
    // Glyph boxes are stored at the font's own size, so their offsets have to be scaled to the
    // drawn size before they are taken off.
    const float scale = size / font->FontSize;
    std::vector<float> pens;
    std::size_t next = 0;
    for (const unsigned c : Decode(text).code_points) {
      const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
      // Characters without a visible glyph, such as spaces, produce no quad; consuming one for
      // them would shift the pairing for the rest of the text.
      if (glyph == nullptr || !glyph->Visible) continue;
      // Guards the read below when fewer quads were drawn than expected. The result is then a
      // shorter list, which the caller's size comparison reports, while the check after the loop
      // catches surplus quads.
      if (next >= quads.size()) break;
      // The box starts at pen + X0 * scale, so taking the bearing off again leaves the pen.
      pens.push_back(quads[next++].x1 - glyph->X0 * scale);
    }
    EXPECT_EQ(next, quads.size());
    return pens;
  }

  // The sizes the font keeps from its measurements.
  static ui::TextSizeCache& KeptSizes(const ImFont* font) {
    // Find() is dereferenced unchecked, so the font must come from an atlas that the GUI context
    // built. The cache belongs to that one font and is not carried over to its successor after a
    // rebuild.
    return FontExtrasTable::For(font->ContainerAtlas)->Find(font)->text_sizes;
  }

  // Declared before the draw list so that it is destroyed after it: the list keeps a pointer to
  // the shared data of this context.
  std::optional<GUIContext> context_ = GuiContextNull::Create(GuiContextSettings{});
  std::unique_ptr<ImDrawList> draw_list_;
};

// One measurement: its inputs, and what it gave.
struct Measured {
  const ImFont* font;
  // Tests fill these by position, so the order matters: size, maximum width, wrap width, letter
  // spacing.
  float size, max_width, wrap_width, spacing;
  std::string text;

  ImVec2 size_measured{};
  std::size_t stopped_at = 0;

  // Letter spacing is a setting of the font, not an argument of the measurement, so it is set just
  // before and put back to 0 afterwards. Otherwise it would leak into the next measurement with
  // the same font.
  Measured& Run() {
    EXPECT_TRUE(ui::SetLetterSpacing(font, spacing));
    const char* remaining = nullptr;
    size_measured = ui::CalcTextSizeA(font, size, max_width, wrap_width, text.data(),
                                      text.data() + text.size(), &remaining);
    // Kept as an offset because each Measured owns its copy of the text; the raw pointers of two
    // equal measurements would differ.
    stopped_at = static_cast<std::size_t>(remaining - text.data());
    ui::SetLetterSpacing(font, 0.0f);
    return *this;
  }
  // Exact comparison is intended: a kept size has to be the very value that was measured, not one
  // close to it.
  bool SameResult(const Measured& other) const {
    return size_measured.x == other.size_measured.x && size_measured.y == other.size_measured.y &&
           stopped_at == other.stopped_at;
  }
};

TEST_F(ShapedTextTest, DrawnPensAndMeasuredWidthFollowHbShape) {
  const std::string texts[] = {kMixed, kHello, "AVAVA To. Ty LT"};
  // The glyphs of all three texts are built together, so the font pointer stays good through the
  // loops below.
  std::string all;
  for (const std::string& text : texts) all += text;
  for (const auto& [description, path] :
       {std::pair{kInter, &testing::kInterRegular}, std::pair{kDejaVu, &testing::kDejaVuSans}}) {
    ImFont* font = Built(description, all);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(ui::FindShaper(font), nullptr);
    for (const std::string& text : texts) {
      // 1024 is 16 pixels in 1/64 units, so an x_advance of 640 would stand for 10 pixels at size
      // 16.
      const auto tool = HbShape(*path, 1024, text);
      const Characters characters = Decode(text);
      // The loops below use one index for both the shaped glyph and the character, which is valid
      // only while there is exactly one glyph per character.
      ASSERT_EQ(tool.size(), characters.code_points.size());
      for (const float size : {16.0f, 20.0f}) {
        for (const float spacing : {0.0f, 1.5f, -0.5f}) {
          SCOPED_TRACE(text + " size " + std::to_string(size) + " spacing " +
                       std::to_string(spacing));
          ASSERT_TRUE(ui::SetLetterSpacing(font, spacing));
          const float scale = size / 16.0f;
          std::vector<float> expected;
          float pen = 0.0f;
          for (std::size_t i = 0; i < tool.size(); ++i) {
            const ImFontGlyph* glyph =
                font->FindGlyph(static_cast<ImWchar>(characters.code_points[i]));
            // An invisible character adds no expected pen but still moves the pen on the next
            // line.
            if (glyph != nullptr && glyph->Visible) expected.push_back(pen);
            // Spacing is scaled along with the advance: 1.5 at size 20 adds 1.5 * 20 / 16 = 1.875
            // pixels after each character, the last one included. The final pen is therefore the
            // whole measured width.
            pen += (tool[i].x_advance / 64.0f + spacing) * scale;
          }
          const std::vector<float> pens = Pens(font, size, text);
          ASSERT_EQ(pens.size(), expected.size());
          for (std::size_t i = 0; i < pens.size(); ++i)
            EXPECT_NEAR(pens[i], expected[i], 1e-3) << i;
          const ImVec2 measured =
              ui::CalcTextSizeA(font, size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
          EXPECT_NEAR(measured.x, pen, 1e-3);
          EXPECT_EQ(measured.y, size);
          // The last glyph's box ends where its advance (and the spacing) puts it.
          const ImFontGlyph* last =
              font->FindGlyph(static_cast<ImWchar>(characters.code_points.back()));
          // This holds because each of the texts ends in a visible character, so the last pen
          // found belongs to the last advance.
          EXPECT_NEAR(pens.back() + (tool.back().x_advance / 64.0f + spacing) * scale, measured.x,
                      1e-3);
          EXPECT_NEAR(Draw(font, size, ImVec2(0, 0), text).back().x2 - last->X1 * scale,
                      pens.back(), 1e-3);
        }
      }
      ui::SetLetterSpacing(font, 0.0f);
    }
  }
}

TEST_F(ShapedTextTest, MeasuringAndWrappingAgreeWithTheDrawingAtEverySize) {
  ImFont* font = Built(kInter, kMixed + kHello);
  ASSERT_NE(font, nullptr);
  ASSERT_TRUE(ui::SetLetterSpacing(font, 0.75f));
  const std::string text = kMixed + " " + kHello + "\n" + kHello + " " + kMixed;
  for (const float size : {16.0f, 13.0f, 24.0f}) {
    for (const float wrap : {0.0f, 90.0f, 140.0f}) {
      SCOPED_TRACE(std::to_string(size) + " wrap " + std::to_string(wrap));
      const ImVec2 measured =
          ui::CalcTextSizeA(font, size, FLT_MAX, wrap, text.data(), text.data() + text.size());
      const std::vector<Quad> quads = Draw(font, size, ImVec2(5.7f, 3.2f), text, kWideClip, wrap);
      ASSERT_FALSE(quads.empty());
      // Drawn from the truncated position, one line height apart.
      float bottom_line = 0.0f;
      for (const Quad& quad : quads) bottom_line = std::max(bottom_line, quad.y1);
      // Adding a half before the cast rounds to the nearest count, so a float quotient slightly
      // below 3 still gives 3 lines. The next line then insists that the height is an exact
      // multiple.
      const int lines = static_cast<int>(measured.y / size + 0.5f);
      EXPECT_EQ(measured.y, lines * size);
      // The top of the lowest glyph must fall within the last measured line. The y position 3.2 is
      // truncated to 3, so three lines of 16 put it from 35 up to, but not including, 51. A
      // drawing that broke into more or fewer lines would miss that range.
      EXPECT_LT(bottom_line, 3.0f + lines * size);
      EXPECT_GE(bottom_line, 3.0f + (lines - 1) * size);
      if (wrap > 0.0f) {
        // The small allowance covers the rounding of summed float advances.
        EXPECT_LE(measured.x, wrap + 1e-3f);
      }
    }
  }
  ui::SetLetterSpacing(font, 0.0f);
}

TEST_F(ShapedTextTest, AGlyphCrossingAVerticalClipEdgeByMoreThanOnePixelIsDroppedWhole) {
  const std::string text = "HHHHHH";
  ImFont* font = Built(kInter, text);
  ASSERT_NE(font, nullptr);
  const ImVec2 pos(10.0f, 10.0f);
  const std::vector<Quad> all = Draw(font, 16.0f, pos, text);
  ASSERT_EQ(all.size(), 6u);
  // The glyph under test is the third of six, so there are neighbours on both sides to show which
  // way the dropping goes.
  constexpr std::size_t k = 2;
  const struct {
    const char* name;
    float right_beyond;  // how far glyph k's box ends beyond the right edge
    float left_beyond;   // how far glyph k's box starts beyond the left edge
    std::size_t first;   // the glyphs drawn, as a range of the unclipped ones
    std::size_t end;
  } cases[] = {
      {"1 px beyond the right edge is drawn", 1.0f, -100.0f, 0, k + 1},
      {"1.5 px beyond the right edge is dropped with those after it", 1.5f, -100.0f, 0, k},
      {"0.5 px beyond the right edge", 0.5f, -100.0f, 0, k + 1},
      {"inside", -0.25f, -100.0f, 0, k + 1},
      {"1 px beyond the left edge is drawn", -100.0f, 1.0f, k, 6},
      {"1.5 px beyond the left edge is dropped with those before it", -100.0f, 1.5f, k + 1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The edges are placed relative to glyph k, and a negative distance leaves room. With 1.5 and
    // -100 the right edge cuts 1.5 pixels off glyph k and the left edge lies 100 pixels before it,
    // so glyphs 0 and 1 remain.
    const ImVec4 clip(all[k].x1 + c.left_beyond, 0.0f, all[k].x2 - c.right_beyond, 100.0f);
    const std::vector<Quad> drawn = Draw(font, 16.0f, pos, text, clip);
    ASSERT_EQ(drawn.size(), c.end - c.first);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      // Both sides match the unclipped drawing exactly: without fine clipping a glyph is kept
      // whole or dropped, never trimmed.
      EXPECT_EQ(drawn[i].x1, all[c.first + i].x1);
      EXPECT_EQ(drawn[i].x2, all[c.first + i].x2);
    }
  }
}

TEST_F(ShapedTextTest, ACarriageReturnBeforeALineFeedChangesNothing) {
  // The texts cover a line end after a word and an empty line between two others.
  const std::string lf = kHello + "\nAV To " + kMixed + "\n\nWa";
  const std::string crlf = kHello + "\r\nAV To " + kMixed + "\r\n\r\nWa";
  for (const FontDescription& description : {kInter, kDejaVu}) {
    ImFont* font = Built(description, lf);
    ASSERT_NE(font, nullptr);
    // At 70 the lines also wrap, so a carriage return that took up width or counted as a word
    // could move a break.
    for (const float wrap : {0.0f, 70.0f}) {
      SCOPED_TRACE(std::string(description.family) + " wrap " + std::to_string(wrap));
      const std::vector<Quad> expected = Draw(font, 16.0f, ImVec2(0, 0), lf, kWideClip, wrap);
      const std::vector<Quad> drawn = Draw(font, 16.0f, ImVec2(0, 0), crlf, kWideClip, wrap);
      ASSERT_EQ(drawn.size(), expected.size());
      for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i].x1, expected[i].x1) << i;
        EXPECT_EQ(drawn[i].y1, expected[i].y1) << i;
      }
      const ImVec2 lf_size =
          ui::CalcTextSizeA(font, 16.0f, FLT_MAX, wrap, lf.data(), lf.data() + lf.size());
      const ImVec2 crlf_size =
          ui::CalcTextSizeA(font, 16.0f, FLT_MAX, wrap, crlf.data(), crlf.data() + crlf.size());
      EXPECT_EQ(crlf_size.x, lf_size.x);
      EXPECT_EQ(crlf_size.y, lf_size.y);
    }
  }
}

TEST_F(ShapedTextTest, FineClippingDropsAGlyphBelowTheBottomAndKeepsTheLaterAdvances) {
  const std::string text = "T_AV_To_Wa";
  ImFont* font = Built(kInter, text);
  ASSERT_NE(font, nullptr);
  // At size 16 and position 0 the glyph's Y0 is also its y coordinate on screen, so it can serve
  // directly as a clip edge.
  const ImFontGlyph* underscore = font->FindGlyphNoFallback('_');
  ASSERT_NE(underscore, nullptr);
  const std::vector<Quad> all = Draw(font, 16.0f, ImVec2(0, 0), text);
  // Every character here is visible, so quad i belongs to text[i] and the filter below can use one
  // index for both.
  ASSERT_EQ(all.size(), text.size());
  // The bottom edge lies just above the underscores, through every letter.
  const ImVec4 clip(-100.0f, -100.0f, 1000.0f, underscore->Y0 - 0.01f);
  const std::vector<Quad> drawn = Draw(font, 16.0f, ImVec2(0, 0), text, clip, 0.0f, true);
  std::vector<Quad> expected;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') expected.push_back(all[i]);
  }
  ASSERT_EQ(drawn.size(), expected.size());
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    // The x positions equal those of the unclipped drawing, which shows that a dropped underscore
    // still moves the pen and keeps its kerning.
    EXPECT_EQ(drawn[i].x1, expected[i].x1) << i;
    EXPECT_EQ(drawn[i].x2, expected[i].x2) << i;
    EXPECT_EQ(drawn[i].y1, expected[i].y1) << i;
    // The clip edge runs through the letters, so fine clipping cuts their boxes off exactly at it.
    EXPECT_EQ(drawn[i].y2, clip.w) << i;
  }
}

TEST_F(ShapedTextTest, AMaximumWidthStopsAtTheFirstCharacterThatDoesNotFit) {
  ImFont* font = Built(kInter, kMixed);
  ASSERT_NE(font, nullptr);
  const auto tool = HbShape(testing::kInterRegular, 1024, kMixed);
  const Characters characters = Decode(kMixed);
  ASSERT_EQ(tool.size(), characters.code_points.size());
  // pens[k] is the width of the first k characters, so the vector has one entry more than there
  // are glyphs and pens[k + 1] is where character k ends.
  std::vector<float> pens{0.0f};
  for (const auto& glyph : tool) pens.push_back(pens.back() + glyph.x_advance / 64.0f);
  const char* begin = kMixed.data();
  const char* end = begin + kMixed.size();
  // Both Latin and Cyrillic characters, and the last.
  for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{17},
                              std::size_t{18}, tool.size() - 1}) {
    SCOPED_TRACE(k);
    const char* remaining = nullptr;
    // Character k would end exactly at the maximum: it is not measured.
    ImVec2 size = ui::CalcTextSizeA(font, 16.0f, pens[k + 1], 0.0f, begin, end, &remaining);
    EXPECT_EQ(remaining, begin + characters.offsets[k]);
    // Equality without a tolerance works because the advances are multiples of 1/64, which floats
    // of this size add without rounding.
    EXPECT_EQ(size.x, pens[k]);
    EXPECT_EQ(size.y, 16.0f);
    // A hundredth of a pixel more lets character k in, and the stop moves to the next character,
    // or to the end of the text for the last one.
    size = ui::CalcTextSizeA(font, 16.0f, pens[k + 1] + 0.01f, 0.0f, begin, end, &remaining);
    EXPECT_EQ(remaining, k + 1 < tool.size() ? begin + characters.offsets[k + 1] : end);
    EXPECT_EQ(size.x, pens[k + 1]);
  }
}

TEST_F(ShapedTextTest, DrawingACharacterMarksItsGlyphAsUsedOnce) {
  ImFont* font = Built(kInter, "AB");
  ASSERT_NE(font, nullptr);
  ui::GlyphSet* glyphs = ui::FindGlyphSet(font);
  ASSERT_NE(glyphs, nullptr);
  ASSERT_FALSE(glyphs->changed);
  // The set keeps one bit per character in words of 32: 0x416 is 1046 = 32 * 32 + 22, so it is bit
  // 22 of word 32.
  ASSERT_EQ(glyphs->used[32] & (1u << 22), 0u);
  const std::string zhe = "\xD0\x96";  // U+0416
  // Measuring looks no glyph up.
  ui::CalcTextSizeA(font, 16.0f, FLT_MAX, 0.0f, zhe.data(), zhe.data() + zhe.size());
  EXPECT_FALSE(glyphs->changed);
  Draw(font, 16.0f, ImVec2(0, 0), zhe);
  EXPECT_EQ(glyphs->used[32], 1u << 22);
  EXPECT_TRUE(glyphs->changed);
  // Cleared by hand so that the second drawing shows whether a character already marked raises the
  // flag again. No frame runs in this test, so the font and its glyph set stay the same.
  glyphs->changed = false;
  Draw(font, 16.0f, ImVec2(0, 0), zhe);
  EXPECT_FALSE(glyphs->changed);
  // Line ends are never looked up; a line skipped above the clip rectangle is not read.
  Draw(font, 16.0f, ImVec2(0, 0), "\r\n\r\n");
  EXPECT_FALSE(glyphs->IsUsed('\r') || glyphs->IsUsed('\n'));
  // At size 16 the first line covers y 0 to 16, wholly above the clip top of 20, while the second
  // reaches down to 32 and is drawn. Its A and B were marked when the font was built, so the flag
  // stays down.
  Draw(font, 16.0f, ImVec2(0, 0), "q\nAB", ImVec4(-100.0f, 20.0f, 100.0f, 100.0f));
  EXPECT_FALSE(glyphs->IsUsed('q'));
  EXPECT_FALSE(glyphs->changed);
  // The single-glyph functions mark too.
  ui::FindGlyph(font, 0x416 + 1);
  EXPECT_TRUE(glyphs->IsUsed(0x417));
  ui::RenderChar(font, draw_list_.get(), 16.0f, ImVec2(0, 0), IM_COL32_WHITE, 0x418);
  EXPECT_TRUE(glyphs->IsUsed(0x418));
}

TEST_F(ShapedTextTest, RandomTextsWrappedAtRandomWidthsNeverExceedThem) {
  // The pieces mix kerned pairs, Cyrillic, punctuation, tabs and both kinds of line end. The
  // single space is listed twice to make break opportunities more frequent.
  const std::string pieces[] = {"a",  "W",  "AV", "To", "\xD0\x96", "\xD1\x88", "\xD0\xA2\xD0\x90",
                                " ",  " ",  "  ", ".",  ",",        "\n",       "\r\n",
                                "\t", "!?", "y",  "\"", "mm",       "\xD0\x99"};
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  ImFont* inter = Built(kInter, all);
  ImFont* dejavu = Built(kDejaVu, all);
  ASSERT_NE(inter, nullptr);
  ASSERT_NE(dejavu, nullptr);
  // Building the second font may have rebuilt the atlas, so the first pointer has to be looked up
  // again.
  inter = Font(kInter);
  // The fixed seed repeats the same sequence on each run. The distributions are not specified bit
  // for bit, so another standard library may form different texts from it.
  std::mt19937 random(20261214);
  for (int round = 0; round < 400; ++round) {
    ImFont* font = round % 2 == 0 ? inter : dejavu;
    std::string text;
    // A length of 0 is allowed, so empty texts are tried as well.
    const int length = std::uniform_int_distribution<int>(0, 60)(random);
    for (int i = 0; i < length; ++i) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    }
    const float size = round % 3 == 0 ? 21.0f : 16.0f;
    const float spacing = std::uniform_real_distribution<float>(-0.5f, 2.0f)(random);
    // Wider than any one character, so that every line can hold one.
    const float wrap = std::uniform_real_distribution<float>(40.0f, 400.0f)(random);
    SCOPED_TRACE(text + " wrap " + std::to_string(wrap) + " spacing " + std::to_string(spacing));
    ui::SetLetterSpacing(font, spacing);
    const ImVec2 measured =
        ui::CalcTextSizeA(font, size, FLT_MAX, wrap, text.data(), text.data() + text.size());
    EXPECT_LE(measured.x, wrap + 1e-3f);
    // The drawing breaks its lines where the measurement does.
    const std::vector<Quad> quads = Draw(font, size, ImVec2(0, 0), text, kWideClip, wrap);
    // If the drawing broke into more lines than the measurement, glyphs of the surplus line would
    // normally start at or below measured.y.
    for (const Quad& quad : quads) EXPECT_LT(quad.y1, measured.y);
    ui::SetLetterSpacing(font, 0.0f);
  }
}

TEST_F(ShapedTextTest, InvalidUtf8AndFontsWithoutAShaperUseThePlainAdvances) {
  ImFont* font = Built(kInter, "AVTo Wa\xD0\xB5");
  ASSERT_NE(font, nullptr);
  // The library's own functions measure and draw with the plain advances alone.
  const auto expect_plain = [&](const ImFont* plain_font, const std::string& text) {
    SCOPED_TRACE(text);
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Size 20 differs from the built size of 16, so the scaling is compared too. The member
    // function is ImGui's own, which knows neither shaping nor spacing.
    const ImVec2 plain = plain_font->CalcTextSizeA(20.0f, FLT_MAX, 0.0f, begin, end);
    const ImVec2 measured = ui::CalcTextSizeA(plain_font, 20.0f, FLT_MAX, 0.0f, begin, end);
    EXPECT_EQ(measured.x, plain.x);
    EXPECT_EQ(measured.y, plain.y);
    ImDrawList library(ImGui::GetDrawListSharedData());
    library._ResetForNewFrame();
    plain_font->RenderText(&library, 20.0f, ImVec2(0, 0), IM_COL32_WHITE, kWideClip, begin, end);
    Draw(plain_font, 20.0f, ImVec2(0, 0), text);
    // The assertion leaves only the lambda. It also keeps the loop below from reading past the end
    // of the shorter buffer.
    ASSERT_EQ(draw_list_->VtxBuffer.Size, library.VtxBuffer.Size);
    for (int i = 0; i < library.VtxBuffer.Size; ++i) {
      EXPECT_EQ(draw_list_->VtxBuffer[i].pos.x, library.VtxBuffer[i].pos.x) << i;
      // Equal texture coordinates show that the same glyph was picked, not merely one placed at
      // the same x.
      EXPECT_EQ(draw_list_->VtxBuffer[i].uv.x, library.VtxBuffer[i].uv.x) << i;
    }
  };
  // Valid text is kerned, so it differs from the plain measurement.
  const std::string valid = "AVTo Wa";
  // Without this check the comparisons below would prove nothing, since a shaper that never kerned
  // would pass them as well.
  EXPECT_NE(
      ui::CalcTextSizeA(font, 20.0f, FLT_MAX, 0.0f, valid.data(), valid.data() + valid.size()).x,
      font->CalcTextSizeA(20.0f, FLT_MAX, 0.0f, valid.data(), valid.data() + valid.size()).x);
  // In order: a byte that never occurs in UTF-8, a sequence cut short, an overlong zero, a
  // surrogate, a value above U+10FFFF, and a sequence cut off by the end of the text. The last
  // entry is valid UTF-8.
  for (const std::string text : {"AVTo\xFF Wa", "AV\xE2\x82To", "AV\xC0\x80To", "AV\xED\xA0\x80To",
                                 "AVTo\xF4\x90\x80\x80", "AVTo\xE2\x82",
                                 // A base letter and a combining mark the font composes into one
                                 // glyph: glyphs and characters no longer pair up.
                                 "AV\xD0\xB5\xCC\x88To"}) {
    expect_plain(font, text);
  }

  // A font without a shaper: plain advances plus the spacing.
  FontExtrasTable::For(font->ContainerAtlas)->Find(font)->shaper.reset();
  EXPECT_EQ(ui::FindShaper(font), nullptr);
  expect_plain(font, valid);
  ASSERT_TRUE(ui::SetLetterSpacing(font, 1.5f));
  const ImVec2 plain =
      font->CalcTextSizeA(20.0f, FLT_MAX, 0.0f, valid.data(), valid.data() + valid.size());
  // Seven characters at 1.5 each, scaled from 16 to 20, add 7 * 1.5 * 20 / 16 = 13.125 pixels.
  EXPECT_NEAR(
      ui::CalcTextSizeA(font, 20.0f, FLT_MAX, 0.0f, valid.data(), valid.data() + valid.size()).x,
      plain.x + 7 * 1.5f * 20.0f / 16.0f, 1e-3);
  ui::SetLetterSpacing(font, 0.0f);

  // A font that no GUI atlas built has neither shaper nor spacing.
  ImFontAtlas outside;
  ImFont* other = outside.AddFontDefault();
  ASSERT_TRUE(outside.Build());
  EXPECT_EQ(ui::FindShaper(other), nullptr);
  // The call answers false and changes nothing: the spacing read back is still 0 and the text
  // measures plain.
  EXPECT_FALSE(ui::SetLetterSpacing(other, 2.0f));
  EXPECT_EQ(ui::GetLetterSpacing(other), 0.0f);
  expect_plain(other, valid);
  expect_plain(other, "AV\xE2\x82To\nsecond line");
}

TEST_F(ShapedTextTest, EmptyTextMeasuresOneLineAndDrawsNothing) {
  ImFont* font = Built(kInter, "A");
  ASSERT_NE(font, nullptr);
  const char* empty = "";
  const char* remaining = nullptr;
  // A null end means that the text runs to its terminating zero. Even without a character the
  // height is one line.
  const ImVec2 size = ui::CalcTextSizeA(font, 16.0f, FLT_MAX, 50.0f, empty, nullptr, &remaining);
  EXPECT_EQ(size.x, 0.0f);
  EXPECT_EQ(size.y, 16.0f);
  EXPECT_EQ(remaining, empty);
  EXPECT_TRUE(Draw(font, 16.0f, ImVec2(0, 0), "").empty());
  // A text ending at its terminating zero.
  const char av[] = "AV";
  EXPECT_EQ(ui::CalcTextSizeA(font, 16.0f, FLT_MAX, 0.0f, av).x,
            ui::CalcTextSizeA(font, 16.0f, FLT_MAX, 0.0f, av, av + 2).x);
}

TEST_F(ShapedTextTest, ARebuildReplacesEveryShaper) {
  ImFont* inter = Built(kInter, "AV");
  ASSERT_NE(inter, nullptr);
  ImFont* dejavu = Built(kDejaVu, "AV");
  ASSERT_NE(dejavu, nullptr);
  inter = Font(kInter);
  ASSERT_TRUE(ui::SetLetterSpacing(inter, 3.0f));
  const std::string text = "AV To";
  const ImVec2 spaced =
      ui::CalcTextSizeA(inter, 16.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  // A new glyph rebuilds the atlas: every font is new, and so is every shaper.
  ui::MarkDrawnText(inter, "\xD0\x96");
  // No font is requested here; the glyph marked above is what makes this frame rebuild the atlas.
  Frame({});
  inter = Font(kInter);
  dejavu = Font(kDejaVu);
  ImFont* fallback = ImGui::GetIO().FontDefault;
  // The default font is checked as well, since it is replaced along with the requested ones.
  for (ImFont* font : {inter, dejavu, fallback}) {
    ASSERT_NE(font, nullptr);
    const ui::Shaper* shaper = ui::FindShaper(font);
    ASSERT_NE(shaper, nullptr) << font->ConfigData->Name;
    // The scale is the pixel size in 1/64 units, 16 * 64 = 1024, the same value hb-shape is given
    // below.
    EXPECT_EQ(shaper->Scale(), static_cast<int>(font->ConfigData->SizePixels * 64.0f));
  }
  // The new font starts without the old one's spacing, and shapes as the old one did.
  EXPECT_EQ(ui::GetLetterSpacing(inter), 0.0f);
  const ImVec2 unspaced =
      ui::CalcTextSizeA(inter, 16.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  // Five characters, the space included, had 3 pixels each at the unscaled size of 16, so the old
  // width was 15 larger.
  EXPECT_NEAR(unspaced.x, spaced.x - 5 * 3.0f, 1e-3);
  const auto tool = HbShape(testing::kInterRegular, 1024, text);
  float width = 0.0f;
  for (const auto& glyph : tool) width += glyph.x_advance / 64.0f;
  EXPECT_EQ(unspaced.x, width);
}

TEST_F(ShapedTextTest, AddTextUsesTheDrawListsClipRectangleFontAndSize) {
  ImFont* font = Built(kInter, "AV To");
  ASSERT_NE(font, nullptr);
  ui().NewFrame();
  // The null font and the size 0 passed to AddText below stand for the current ones, so the font
  // has to be pushed first.
  ImGui::PushFont(font);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(300, 200));
  ImGui::Begin("add text");
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The window has already put vertices of its own into this list, so the counts below are taken
  // as differences.
  const int before = list->VtxBuffer.Size;
  // A fully transparent colour must add no vertices at all.
  ui::AddText(list, nullptr, 0.0f, pos, IM_COL32(0, 0, 0, 0), "AV To");
  EXPECT_EQ(list->VtxBuffer.Size, before);
  ui::AddText(list, nullptr, 0.0f, pos, IM_COL32_WHITE, "AV To");
  const int drawn = list->VtxBuffer.Size - before;
  // Four visible glyphs with four vertices each; the space adds none.
  EXPECT_EQ(drawn, 4 * 4);
  // 14 by 8 pixels is smaller than the text, so some glyphs are trimmed at the edges and others
  // disappear. That is why fewer vertices than before are expected at the end.
  const ImVec4 fine(pos.x, pos.y, pos.x + 14.0f, pos.y + 8.0f);
  ui::AddText(list, nullptr, 0.0f, pos, IM_COL32_WHITE, "AV To", nullptr, 0.0f, &fine);
  for (int i = before + drawn; i < list->VtxBuffer.Size; ++i) {
    const ImVec2 p = list->VtxBuffer[i].pos;
    EXPECT_GE(p.x, fine.x);
    EXPECT_LE(p.x, fine.z);
    EXPECT_GE(p.y, fine.y);
    EXPECT_LE(p.y, fine.w);
  }
  EXPECT_LT(list->VtxBuffer.Size - before - drawn, drawn);
  ImGui::End();
  ImGui::PopFont();
  ui().Render();
}

TEST_F(ShapedTextTest, AKeptSizeIsNeverGivenForAnotherFontSizeTextWidthOrSpacing) {
  const std::string text = "AV To Wa, " + kHello;
  // The exclamation mark is built in advance because one of the changes appends it to the text;
  // building it later would replace the fonts.
  ImFont* inter = Built(kInter, text + "!");
  ImFont* dejavu = Built(kDejaVu, text + "!");
  inter = Font(kInter);
  ASSERT_NE(inter, nullptr);
  ASSERT_NE(dejavu, nullptr);
  const Measured base{inter, 16.0f, FLT_MAX, 0.0f, 0.0f, text};
  struct Change {
    const char* what;
    Measured changed;
  };
  // Each entry differs from the base in a single input, so a failure names the input that was
  // overlooked.
  const Change changes[] = {
      {"font", {dejavu, 16.0f, FLT_MAX, 0.0f, 0.0f, text}},
      {"size", {inter, 20.0f, FLT_MAX, 0.0f, 0.0f, text}},
      {"text", {inter, 16.0f, FLT_MAX, 0.0f, 0.0f, text + "!"}},
      {"wrap width", {inter, 16.0f, FLT_MAX, 60.0f, 0.0f, text}},
      {"maximum width", {inter, 16.0f, 50.0f, 0.0f, 0.0f, text}},
      {"letter spacing", {inter, 16.0f, FLT_MAX, 0.0f, 1.5f, text}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // Both caches are emptied so that the first run really measures and can serve as the
    // reference.
    KeptSizes(inter).Clear();
    KeptSizes(dejavu).Clear();
    Measured fresh = change.changed;
    fresh.Run();
    // The base is kept first: a cache that missed the change would hand it out again.
    Measured first = base;
    first.Run();
    // Makes sure that something was kept, since the test would pass trivially with a cache that
    // stores nothing.
    ASSERT_GT(KeptSizes(inter).Entries(), 0u);
    // The two results have to differ, or a mix-up could not be seen. It also catches a mix-up in
    // the other direction, where the base is handed the changed measurement kept just before.
    ASSERT_FALSE(first.SameResult(fresh));
    Measured kept = change.changed;
    kept.Run();
    EXPECT_TRUE(kept.SameResult(fresh))
        << kept.size_measured.x << " x " << kept.size_measured.y << " to " << kept.stopped_at;
    // Asked again, each still gives its own.
    Measured again = base;
    EXPECT_TRUE(again.Run().SameResult(first));
    EXPECT_TRUE(kept.Run().SameResult(fresh));
  }
}

TEST_F(ShapedTextTest, ARebuildStartsEveryFontWithoutKeptSizes) {
  ImFont* font = Built(kInter, "AV");
  ASSERT_NE(font, nullptr);
  // Not valid UTF-8, so measured with the atlas's advances: the last character is not built yet
  // and measures with the fallback's.
  const std::string text = "AV\xFF \xD0\x96";
  const ImVec2 before =
      ui::CalcTextSizeA(font, 16.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  // There must be an old size to lose, otherwise the empty cache after the rebuild would show
  // nothing.
  ASSERT_GT(KeptSizes(font).Entries(), 0u);
  ui::MarkDrawnText(font, "\xD0\x96");
  Frame({});
  font = Font(kInter);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(KeptSizes(font).Entries(), 0u);
  const ImVec2 after =
      ui::CalcTextSizeA(font, 16.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  // The library's own function keeps no sizes, so it gives the true plain width with the newly
  // built glyph.
  EXPECT_EQ(after.x,
            font->CalcTextSizeA(16.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x);
  // The last character now has its own advance instead of the fallback's, so a size surviving the
  // rebuild would show up here.
  EXPECT_NE(after.x, before.x);
}

TEST_F(ShapedTextTest, ManyTextsKeepTheFontsSizesWithinTheirCap) {
  ImFont* font = Built(kInter, "0123456789 field");
  ASSERT_NE(font, nullptr);
  // Three times the cap makes sure that entries have to be given up on the way.
  const int count = 3 * static_cast<int>(ui::TextSizeCache::kMaxEntries);
  const auto text_of = [](int i) { return "field " + std::to_string(i); };
  const auto measure = [&](const std::string& text) {
    return ui::CalcTextSizeA(font, 16.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
  };
  // Each measured from nothing kept.
  std::vector<float> fresh;
  for (int i = 0; i < count; ++i) {
    KeptSizes(font).Clear();
    fresh.push_back(measure(text_of(i)));
  }
  KeptSizes(font).Clear();
  std::size_t most = 0;
  // The second round asks again for texts whose sizes may have been dropped or kept since; either
  // way the answer must equal the one measured from nothing.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(measure(text_of(i)), fresh[i]) << text_of(i);
      most = std::max(most, KeptSizes(font).Entries());
    }
  }
  EXPECT_LE(most, ui::TextSizeCache::kMaxEntries);
  // The lower bound shows that the cache really fills up, because one that stayed nearly empty
  // would satisfy the cap too.
  EXPECT_GT(most, ui::TextSizeCache::kMaxEntries / 2);
}

}  // namespace
}  // namespace quor::appcore
