// Fonts for a scope and the toolkit's text measurement, in headless frames with real fonts.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "appcore/framework/api_misuse.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/tests/ui_test_support.h"

namespace quor::appcore {
namespace {

using testing::HeadlessUiTest;
using ui::FontDescription;

class ScopedFontTest : public HeadlessUiTest {
 protected:
  void SetUp() override {
    HeadlessUiTest::SetUp();
    Build({small_, large_});
    ASSERT_NE(Font(small_), nullptr);
    ASSERT_NE(Font(large_), nullptr);
  }

  // The font current inside a scoped font of the description, and whether it pushed one.
  std::pair<ImFont*, bool> FontIn(const FontDescription& description) {
    std::pair<ImFont*, bool> result{nullptr, false};
    Frame([&] {
      ImFont* before = ImGui::GetFont();
      {
        const ui::ScopedFont scope(description);
        result = {ImGui::GetFont(), scope.Pushed()};
      }
      EXPECT_EQ(ImGui::GetFont(), before);
    });
    return result;
  }

  const FontDescription small_{"Inter", 14, 400, 1.0f};
  const FontDescription large_{"Inter", 24, 400, 1.0f};
};

TEST_F(ScopedFontTest, ACloseScalingFindsTheCachedFont) {
  const FontDescription close{"Inter", 24, 400, 1.0003f};
  EXPECT_EQ(FontIn(close), std::make_pair(Font(large_), true));
  EXPECT_TRUE(cache().pending.empty());
}

TEST_F(ScopedFontTest, ANewDescriptionIsRequestedOnceAndFallsBackUntilBuilt) {
  const FontDescription wanted{"Inter", 24, 400, 1.001f};
  ImFont* inside_first = nullptr;
  ImFont* inside_second = nullptr;
  ImFont* smallest = nullptr;
  Frame([&] {
    // The rebuild at the frame's end makes new fonts: compare within the frame.
    smallest = Font(small_);
    {
      const ui::ScopedFont first(wanted);
      inside_first = ImGui::GetFont();
    }
    const ui::ScopedFont second(wanted);
    inside_second = ImGui::GetFont();
    // Asked twice in the frame, waiting once.
    EXPECT_EQ(cache().pending.size(), 1u);
    EXPECT_TRUE(cache().pending.contains(wanted));
  });
  // The smallest font of the cache stands in.
  ASSERT_NE(smallest, nullptr);
  EXPECT_EQ(inside_first, smallest);
  EXPECT_EQ(inside_second, smallest);
  // That frame's end built it; from the next frame on it is its own.
  ASSERT_NE(Font(wanted), nullptr);
  EXPECT_NE(Font(wanted), Font(large_));
  EXPECT_EQ(FontIn(wanted), std::make_pair(Font(wanted), true));
  EXPECT_TRUE(cache().pending.empty());
}

// Text drawn while the smallest font stands in for a new one is in the new font's first build:
// the frame after it draws with every glyph and needs no second build (one discarded frame, not
// two). Nested scopes mark their own font only.
TEST_F(ScopedFontTest, TextDrawnWhileAFontStandsInIsInThatFontsFirstBuild) {
  const FontDescription wanted{"Inter", 20, 400, 1.0f};
  const FontDescription inner{"Inter", 30, 400, 1.0f};
  const std::string outer_text = "\xD0\x9F\xD1\x80\xD0\xB8";  // При
  const std::string inner_text = "xyz";
  // What the outer scope has again once the nested one ended.
  ui::GlyphSet* after_nested = nullptr;
  const auto draw = [&] {
    const ui::ScopedFont font(wanted);
    ui::AddText(ImGui::GetWindowDrawList(), ImGui::GetFont(), 20.0f, ImVec2(10, 10), IM_COL32_WHITE,
                outer_text.data(), outer_text.data() + outer_text.size());
    {
      const ui::ScopedFont nested(inner);
      ui::AddText(ImGui::GetWindowDrawList(), ImGui::GetFont(), 30.0f, ImVec2(10, 40),
                  IM_COL32_WHITE, inner_text.data(), inner_text.data() + inner_text.size());
    }
    after_nested = ui::StandInGlyphSet();
  };
  EXPECT_FALSE(Frame(draw)) << "the new fonts are built at the frame's end";
  EXPECT_EQ(after_nested, &cache().glyph_sets.at(wanted));
  EXPECT_EQ(ui::StandInGlyphSet(), nullptr);
  ASSERT_NE(Font(wanted), nullptr);
  ASSERT_NE(Font(inner), nullptr);
  for (const ImWchar c : {0x41F, 0x440, 0x438}) {
    EXPECT_NE(Font(wanted)->FindGlyphNoFallback(c), nullptr) << c;
    EXPECT_EQ(Font(inner)->FindGlyphNoFallback(c), nullptr) << c;
  }
  for (const ImWchar c : {'x', 'y', 'z'}) {
    EXPECT_NE(Font(inner)->FindGlyphNoFallback(c), nullptr) << c;
    EXPECT_EQ(Font(wanted)->FindGlyphNoFallback(c), nullptr) << c;
  }
  EXPECT_TRUE(Frame(draw)) << "nothing new to build";
  EXPECT_EQ(after_nested, nullptr) << "a built font stands for itself";
  EXPECT_FALSE(ui().NeedsFontRebuild());
}

// A font whose file is missing stands in for itself frame after frame: the text drawn meanwhile
// asks for one build, not for a build every frame.
TEST_F(ScopedFontTest, TextUnderAFontThatCannotBeBuiltAsksForNoRebuildEveryFrame) {
  const FontDescription missing{"No Such Family", 20, 400, 1.0f};
  const std::string text = "abc";
  const auto draw = [&] {
    const ui::ScopedFont font(missing);
    ui::AddText(ImGui::GetWindowDrawList(), ImGui::GetFont(), 20.0f, ImVec2(10, 10), IM_COL32_WHITE,
                text.data(), text.data() + text.size());
  };
  Frame(draw);
  Frame(draw);
  EXPECT_EQ(Font(missing), nullptr);
  EXPECT_TRUE(Frame(draw)) << "the same text asked for another build";
  EXPECT_FALSE(ui().NeedsFontRebuild());
}

TEST_F(ScopedFontTest, ANullEntryOrAnEmptyCachePushesNothing) {
  const FontDescription unknown{"No Such Family", 16, 400, 1.0f};
  Build({unknown});
  ASSERT_TRUE(cache().fonts.contains(unknown));
  ASSERT_EQ(Font(unknown), nullptr);
  const ImFont* current = nullptr;
  Frame([&] { current = ImGui::GetFont(); });
  EXPECT_EQ(FontIn(unknown), std::make_pair(const_cast<ImFont*>(current), false));

  ui::FontCache empty;
  bool pushed = true;
  Frame([&] {
    ui::ContextStack<ui::FontCache>::Scope scope(&empty);
    const ui::ScopedFont font(small_);
    pushed = font.Pushed();
  });
  EXPECT_FALSE(pushed);
  EXPECT_EQ(empty.pending.size(), 1u);
}

TEST(ScopedFontStackTest, WithoutAFontCacheAScopedFontThrows) {
  const FontDescription description{"Inter", 16, 400, 1.0f};
  try {
    const ui::ScopedFont font(description);
    FAIL() << "no error";
  } catch (const ApiMisuse& error) {
    EXPECT_STREQ(error.what(), "Не задан quor::appcore::ui::FontCache, стек пуст!");
  }
  EXPECT_THROW(ui::CalcTextSizeWithFont("text", description), ApiMisuse);
}

class MeasureTest : public ScopedFontTest {
 protected:
  void SetUp() override {
    ScopedFontTest::SetUp();
    // Measuring marks the characters; the next build rasterises them, so the advances are the
    // font's own and not the fallback glyph's.
    Frame([&] {
      const ui::ScopedFont font(small_);
      ui::CalcTextSize(kText);
      ui::CalcTextSize("OK##button");
    });
    Frame([] {});
  }

  static constexpr std::string_view kText = "Установить AV fi 2026";
};

TEST_F(MeasureTest, TextAfterADoubleHashIsLeftOutOnRequest) {
  ImVec2 hidden, shown, ok, empty, cut_to_nothing;
  float font_size = 0;
  Frame([&] {
    const ui::ScopedFont font(small_);
    font_size = ImGui::GetFontSize();
    hidden = ui::CalcTextSize("OK##button", true);
    shown = ui::CalcTextSize("OK##button", false);
    ok = ui::CalcTextSize("OK");
    empty = ui::CalcTextSize("");
    cut_to_nothing = ui::CalcTextSize("##button", true);
  });
  EXPECT_EQ(hidden.x, ok.x);
  EXPECT_EQ(hidden.y, ok.y);
  EXPECT_GT(shown.x, ok.x);
  EXPECT_EQ(font_size, 14.0f);
  for (const ImVec2& size : {empty, cut_to_nothing}) {
    EXPECT_EQ(size.x, 0.0f);
    EXPECT_EQ(size.y, font_size);
  }
}

TEST_F(MeasureTest, WidthsAreTheShapedMeasurementRoundedUp) {
  ImVec2 measured, shaped;
  float below = 0.0f;
  float ascent_and_descent = 0.0f;
  Frame([&] {
    const ui::ScopedFont font(small_);
    measured = ui::CalcTextSize(kText);
    shaped = ui::CalcTextSizeA(ImGui::GetFont(), ImGui::GetFontSize(), FLT_MAX, -1.0f, kText.data(),
                               kText.data() + kText.size());
    below = ui::DescentBelowLastLine(ImGui::GetFont(), ImGui::GetFontSize());
    ascent_and_descent = ImGui::GetFont()->Ascent - ImGui::GetFont()->Descent;
  });
  EXPECT_EQ(measured.x, static_cast<float>(static_cast<int>(shaped.x + 0.99999f)));
  EXPECT_GE(measured.x, shaped.x);
  EXPECT_LT(measured.x - shaped.x, 1.0f);
  // The box is the line and the room the font's descent takes below it: as tall as the font's
  // ascent and descent for one line.
  EXPECT_GT(below, 0.0f);
  EXPECT_EQ(measured.y, shaped.y + below);
  EXPECT_EQ(measured.y, ascent_and_descent);
}

TEST_F(MeasureTest, MeasuringWithADescriptionUsesItsFont) {
  ImVec2 in_scope, with_font, wrapped, wrapped_with_font;
  const float wrap = 60.0f;
  Frame([&] {
    {
      const ui::ScopedFont font(small_);
      in_scope = ui::CalcTextSize(kText);
      wrapped = ui::CalcWrappedTextSize(kText, wrap);
    }
    with_font = ui::CalcTextSizeWithFont(kText, small_);
    const float no_spacing = 0.0f;
    wrapped_with_font = ui::CalcTextSizeWithFontScaled(kText, small_, no_spacing, wrap);
  });
  EXPECT_EQ(with_font.x, in_scope.x);
  EXPECT_EQ(with_font.y, in_scope.y);
  // Wrapped, the text takes several lines no wider than the width.
  EXPECT_LE(wrapped.x, wrap);
  EXPECT_GT(wrapped.y, in_scope.y);
  EXPECT_EQ(wrapped_with_font.x, wrapped.x);
  EXPECT_EQ(wrapped_with_font.y, wrapped.y);
}

TEST_F(MeasureTest, LetterSpacingIsScopedAndInEm) {
  struct Result {
    ImVec2 plain;
    ImVec2 zero;
    ImVec2 tight;
    float before = 0;
    float inside = 0;
    float after = 0;
  } r;
  const float kSaved = 0.75f;
  Frame([&] {
    const ui::ScopedFont font(small_);
    ImFont* current = ImGui::GetFont();
    ui::SetLetterSpacing(current, kSaved);
    r.before = ui::GetLetterSpacing(current);
    r.plain = ui::CalcTextSizeWithFont(kText, small_);
    const float zero = 0.0f;
    const float no_wrap = -1.0f;
    r.zero = ui::CalcTextSizeWithFontScaled(kText, small_, zero, no_wrap);
    const float tight = -0.0141f;
    {
      const ui::ScopedLetterSpacing spacing(tight);
      r.inside = ui::GetLetterSpacing(current);
    }
    r.tight = ui::CalcTextSizeWithFontScaled(kText, small_, tight, no_wrap);
    r.after = ui::GetLetterSpacing(current);
    ui::SetLetterSpacing(current, 0.0f);
  });
  EXPECT_EQ(r.before, kSaved);
  EXPECT_EQ(r.after, kSaved);
  EXPECT_FLOAT_EQ(r.inside, -0.0141f * 14.0f);
  // The saved spacing of 0.75 px widens the plain measurement; spacing 0 is the font's own
  // advances alone.
  const ImVec2 plain_without = [&] {
    ImVec2 size;
    Frame([&] { size = ui::CalcTextSizeWithFont(kText, small_); });
    return size;
  }();
  EXPECT_EQ(r.zero.x, plain_without.x);
  EXPECT_GT(r.plain.x, r.zero.x);
  // Every character is -0.1974 px narrower, up to the rounding of the width.
  const float characters = 21;
  EXPECT_NEAR(r.tight.x, r.zero.x - characters * 0.0141f * 14.0f, 1.0f);
  EXPECT_LT(r.tight.x, r.zero.x);
}

}  // namespace
}  // namespace quor::appcore
