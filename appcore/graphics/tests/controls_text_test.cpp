// Texts, hexadecimal colours and callouts in headless frames with real fonts: fitting and
// ellipsis, the out-slots, placement, the underline, the element record; the colour parser's
// accepted and refused texts; the cloud's placement, flips, tip and colours.
#include "appcore/graphics/controls_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/tests/text_controls_test_support.h"

namespace quor::appcore::ui {
namespace {

using testing::VertexRecorder;

class TextTest : public testing::TextControlsTest {};

struct Quad {
  float left;
  float right;
};

std::vector<Quad> QuadsOf(const std::vector<ImDrawVert>& vertices) {
  std::vector<Quad> quads;
  for (std::size_t i = 0; i + 3 < vertices.size(); i += 4) {
    float left = vertices[i].pos.x;
    float right = left;
    for (std::size_t k = i; k < i + 4; ++k) {
      left = std::min(left, vertices[k].pos.x);
      right = std::max(right, vertices[k].pos.x);
    }
    quads.push_back({left, right});
  }
  return quads;
}

TEST_F(TextTest, ATextAsWideAsTheMaximumFitsAndANarrowerOneEndsInAnEllipsisRightAfterItsLetters) {
  const std::string text = "Installation folder";
  float width = 0.0f;
  float ellipsis = 0.0f;
  float below = 0.0f;
  bool has_ellipsis = false;
  Draw([&] {
    width = CalcTextSize(text).x;
    ellipsis = CalcTextSize("\u2026").x;
    below = DescentBelowLastLine(ImGui::GetFont(), ImGui::GetFontSize());
    has_ellipsis = ImGui::GetFont()->FindGlyphNoFallback(0x2026) != nullptr;
  });
  ASSERT_GT(width, 100.0f);
  ASSERT_TRUE(has_ellipsis);

  struct Seen {
    bool truncated = true;
    ImVec2 size;
    std::vector<Quad> quads;
  };
  const auto draw = [&](float max_width) {
    Seen seen;
    Draw([&] {
      ImGui::SetCursorPos(ImVec2(10.0f, 20.0f));
      VertexRecorder recorder;
      Text({.text = text, .maxWidth = max_width, .size = &seen.size, .truncated = &seen.truncated});
      seen.quads = QuadsOf(recorder.Added());
    });
    return seen;
  };

  const Seen fits = draw(width);
  EXPECT_FALSE(fits.truncated);
  EXPECT_EQ(fits.size.x, width);
  EXPECT_EQ(fits.size.y, 16.0f + below);
  // One quad a visible character: every letter is drawn, nothing is added.
  EXPECT_EQ(fits.quads.size(), text.size() - 1);
  EXPECT_LE(fits.quads.back().right, 10.0f + width + 1.0f);

  // One pixel less, a cut inside the first word, one right after the blank (which is not shown),
  // and a width where no letter fits beside the ellipsis.
  for (const float max_width : {width - 1.0f, width * 0.3f, 0.0f, ellipsis + 1.0f}) {
    SCOPED_TRACE(max_width);
    // The letters expected: the longest start, blanks at its end aside, that leaves room for the
    // ellipsis.
    std::size_t letters = 0;
    Draw([&] {
      for (std::size_t n = 1; n <= text.size(); ++n) {
        if (CalcTextSize(text.substr(0, n)).x + ellipsis > max_width) break;
        letters = static_cast<std::size_t>(
            std::count_if(text.begin(), text.begin() + n, [](char c) { return c != ' '; }));
      }
    });
    const Seen cut = draw(max_width);
    EXPECT_TRUE(cut.truncated);
    ASSERT_EQ(cut.quads.size(), letters + 1);
    const Quad dots = cut.quads.back();
    EXPECT_LE(dots.right, 10.0f + std::max(max_width, ellipsis) + 1.0f);
    if (letters == 0) continue;
    // Right after the last letter shown: no gap but the glyphs' own side bearings.
    EXPECT_GE(dots.left, cut.quads[letters - 1].right - 0.5f);
    EXPECT_LE(dots.left, cut.quads[letters - 1].right + 3.0f);
  }
  // The blank before the cut shows nothing: the ellipsis follows "Installation" at once.
  float word = 0.0f;
  Draw([&] { word = CalcTextSize("Installation ").x; });
  const Seen after_word = draw(word + ellipsis + 1.0f);
  ASSERT_EQ(after_word.quads.size(), std::string("Installation").size() + 1);
  EXPECT_LE(after_word.quads.back().left, after_word.quads[11].right + 3.0f);
}

TEST_F(TextTest, TheSizeSlotTakesTheWrappedSizeOrTheClampedOne) {
  const std::string text = "words that wrap at the box width";
  ImVec2 wrapped;
  ImVec2 size;
  bool truncated = false;
  Draw([&] {
    wrapped = CalcWrappedTextSize(text, 100.0f);
    Text({.text = text,
          .wrapWidth = 100.0f,
          .maxWidth = 60.0f,
          .size = &size,
          .truncated = &truncated});
  });
  EXPECT_GT(wrapped.y, 16.0f);
  EXPECT_EQ(size.x, wrapped.x);
  EXPECT_EQ(size.y, wrapped.y);
  EXPECT_TRUE(truncated);

  // Without a wrap width: clamped to the maximum (here the available width of the page).
  Draw([&] {
    ImGui::SetCursorPos(ImVec2(590.0f, 0.0f));
    Text({.text = text, .size = &size, .truncated = &truncated});
  });
  EXPECT_EQ(size.x, 10.0f);
  EXPECT_TRUE(truncated);
}

struct AlignmentCase {
  const char* name;
  std::optional<ImVec2> alignment;
  ImVec2 expected;  // with the cursor at (10, 20), an item of 100 × 30 on a 600 × 400 page
};

// A text's box holds its glyphs whole, in Russian, English and Kazakh with their descenders
// ("д", "р", "y", "қ", "ң") and the tall capitals ("Й", "Ё"), on one line and on the last of
// several: the element records where the glyphs lie and the clip they met, and both hold them.
TEST_F(TextTest, ATextsBoxHoldsItsGlyphsWholeAndRecordsWhereTheyLie) {
  Cache().glyph_sets[Cache().Intern(kInter)].MarkText("ҚқҢңҮүҰұӘәІіҺһӨө");
  for (int i = 0; i < 4 && gui_->Interface().NeedsFontRebuild(); ++i) Draw([] {});
  for (const char* text :
       {"Подробнее", "Толығырақ", "Gypsy jumping quickly", "ЙЁ Қазақ тілі: ң, ұ, қ",
        "Ёлка и дрова в первой строке, а в последней - рожь и груздь"}) {
    SCOPED_TRACE(text);
    Draw([&] {
      ImGui::SetCursorPos(ImVec2(10.0f, 20.0f));
      Text({.text = text, .wrapWidth = 200.0f, .elementName = "Label"});
      // What follows the text starts below its box.
      ImGui::Dummy(ImVec2(1.0f, 1.0f));
    });
    const ElementState* state = StateOf({"Label"});
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(state->ink && state->inkClip && state->size && state->globalPosition);
    const ImVec4 ink = *state->ink;
    const ImVec2 at = *state->globalPosition;
    const ImVec2 size = *state->size;
    EXPECT_GE(ink.y, at.y) << "the tallest glyph's top is cut";
    EXPECT_LE(ink.w, at.y + size.y) << "the last line's descenders are cut";
    EXPECT_GE(ink.y, state->inkClip->y);
    EXPECT_LE(ink.w, state->inkClip->w);
    EXPECT_GE(ink.x, state->inkClip->x - 1.0f);
    EXPECT_LE(ink.z, state->inkClip->z + 1.0f);
  }
}

void PrintTo(const AlignmentCase& c, std::ostream* out) { *out << c.name; }

class TextAlignmentTest : public TextTest, public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(TextAlignmentTest, PlacesTheItemBetweenTheCursorAndTheFarEdge) {
  const AlignmentCase& c = GetParam();
  Draw([&] {
    ImGui::SetCursorPos(ImVec2(10.0f, 20.0f));
    Text({.text = "Aligned",
          .elementName = "Label",
          .itemSize = ImVec2(100.0f, 30.0f),
          .alignment = c.alignment});
  });
  const ElementState* state = StateOf({"Label"});
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->localPosition->x, c.expected.x);
  EXPECT_EQ(state->localPosition->y, c.expected.y);
  EXPECT_EQ(state->globalPosition->x, c.expected.x);
  EXPECT_EQ(state->size->x, 100.0f);
  EXPECT_EQ(state->size->y, 30.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextAlignmentTest,
    ::testing::Values(AlignmentCase{"none", std::nullopt, {10.0f, 20.0f}},
                      AlignmentCase{"left_top", ImVec2(0.0f, 0.0f), {10.0f, 20.0f}},
                      AlignmentCase{"right", ImVec2(1.0f, 0.0f), {500.0f, 20.0f}},
                      AlignmentCase{"centre", ImVec2(0.5f, 0.5f), {255.0f, 195.0f}},
                      AlignmentCase{"bottom", ImVec2(0.0f, 1.0f), {10.0f, 370.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextTest, TheUnderlineStartsAtTheOffsetBelowTheTextAndRunsPastItsWidth) {
  const ImU32 red = IM_COL32(255, 0, 0, 255);
  float width = 0.0f;
  std::vector<ImDrawVert> vertices;
  Draw([&] {
    width = CalcTextSize("Details").x;
    ImGui::SetCursorPos(ImVec2(40.5f, 50.0f));
    VertexRecorder recorder;
    Text({.text = "Details",
          .underline =
              TextUnderline{.thickness = 1.0f, .offset = ImVec2(2.0f, -3.0f), .extraLength = 5.0f},
          .underlineColor = red});
    vertices = recorder.Added();
  });
  float left = 1e9f;
  float right = -1e9f;
  float top = 1e9f;
  float bottom = -1e9f;
  for (const ImDrawVert& v : vertices) {
    if ((v.col & 0x00ffffffu) != 0x0000ffu || (v.col >> 24) == 0) continue;
    left = std::min(left, v.pos.x);
    right = std::max(right, v.pos.x);
    top = std::min(top, v.pos.y);
    bottom = std::max(bottom, v.pos.y);
  }
  ASSERT_LT(left, right) << "no underline drawn";
  // floor(40.5 + 2) = 42, floor(50 + 16 - 3) = 63; the line is width + 5 long.
  EXPECT_NEAR(left, 42.0f, 1.0f);
  EXPECT_NEAR(right, 42.0f + width + 5.0f, 1.0f);
  EXPECT_NEAR((top + bottom) / 2.0f, 63.0f, 1.0f);

  // A thickness of 0 draws none.
  std::size_t reds = 0;
  Draw([&] {
    VertexRecorder recorder;
    Text({.text = "Details", .underline = TextUnderline{}, .underlineColor = red});
    for (const ImDrawVert& v : recorder.Added()) reds += (v.col & 0x00ffffffu) == 0x0000ffu;
  });
  EXPECT_EQ(reds, 0u);
}

TEST_F(TextTest, TheElementRecordsTheItemAndItsStateAndKeepsAnUnchangedText) {
  ImGuiID expected = 0;
  Draw([&] {
    expected = ImGui::GetID("Ready");
    ImGui::SetCursorPos(ImVec2(5.0f, 7.0f));
    Text({.text = "Ready"});
    {
      const bool disabled = true;
      ScopedDisabled off(disabled);
      Text({.text = "Greyed"});
    }
    Text({.text = "Value 1", .elementName = "Status"});
  });
  const ElementState* ready = StateOf({"Ready"});
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->itemId, expected);
  EXPECT_EQ(ready->state, kControlNormal);
  EXPECT_EQ(ready->text, "Ready");
  EXPECT_EQ(ready->localPosition->x, 5.0f);
  EXPECT_EQ(ready->localPosition->y, 7.0f);
  EXPECT_EQ(ready->globalPosition->y, 7.0f);
  const ElementState* greyed = StateOf({"Greyed"});
  ASSERT_NE(greyed, nullptr);
  EXPECT_EQ(greyed->state, kControlDisabled);
  const ElementState* status = StateOf({"Status"});
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text, "Status");
  const char* kept = status->text->data();

  // A changing value under a fixed name: the same element, its text not copied again.
  Draw([&] { Text({.text = "Value 2", .elementName = "Status"}); });
  EXPECT_EQ(StateOf({"Status"}), status);
  EXPECT_EQ(status->text->data(), kept);
  EXPECT_EQ(StateOf({"Value 2"}), nullptr);
}

TEST_F(TextTest, AnEmptyTextIsAnItemOfItsOwnAtTheTopOfAWindow) {
  // At the top of a window an empty label's id would be the window's, which the library refuses.
  Draw([&] { Text({.text = "", .elementName = "Title"}); });
  const ElementState* title = StateOf({"Title"});
  ASSERT_NE(title, nullptr);
  ASSERT_TRUE(title->itemId.has_value());
  EXPECT_NE(*title->itemId, ImGuiID{0});
  EXPECT_EQ(title->text, "Title");
}

TEST_F(TextTest, APercentSignIsDrawnAsWritten) {
  const std::string text = "/home/%n%s/folder";
  std::size_t quads = 0;
  float width = 0.0f;
  Draw([&] {
    width = CalcTextSize(text).x;
    VertexRecorder recorder;
    ImVec2 size;
    Text({.text = text, .size = &size});
    EXPECT_EQ(size.x, width);
    quads = recorder.Added().size() / 4;
  });
  EXPECT_EQ(quads, text.size());
}

// -------------------------------------------------------------------------------------------
// Hexadecimal colours

TEST(ParseHexColorTest, AcceptsSevenCharacterColoursInEitherCase) {
  struct Case {
    const char* text;
    std::uint32_t percent;
    ImU32 expected;
  };
  const Case cases[] = {
      {"#ffffff", 100, 0xffffffffu}, {"#FFFFFF", 100, 0xffffffffu}, {"#000000", 0, 0x00000000u},
      {"#123456", 100, 0xff563412u}, {"#aBcDeF", 50, 0x7fefcdabu},  {"#FF0000", 1, 0x020000ffu},
      {"#00ff00", 99, 0xfc00ff00u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHexColor(c.text, c.percent), c.expected) << c.text << " " << c.percent;
  }
}

TEST(ParseHexColorTest, RefusesEverythingElseWithWrongInput) {
  for (const char* text :
       {"#fff", "ffffff0", "#GGGGGG", "#12345G", "#12 456", "", "#1234567", "0xffffff"}) {
    try {
      ParseHexColor(text, 100);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Wrong input") << text;
    }
  }
}

// -------------------------------------------------------------------------------------------
// Clouds

struct CloudPlacementCase {
  const char* name;
  int direction;
  ImVec2 anchor;
  std::optional<CloudBounds> bounds;
  int expected_direction;
  ImVec2 expected_position;
  ImVec2 expected_tip;
};

void PrintTo(const CloudPlacementCase& c, std::ostream* out) { *out << c.name; }

class CloudPlacementTest : public ::testing::TestWithParam<CloudPlacementCase> {};

// A 100 × 40 bubble, gaps 4 below and 6 above, border 1 (tip box 19 × 11, overlap 1), rounding 3.
TEST_P(CloudPlacementTest, PlacesTheBubbleAndItsTip) {
  const CloudPlacementCase& c = GetParam();
  const CloudPlacement placed = PlaceCloud({.name = "Hint",
                                            .size = ImVec2(100.0f, 40.0f),
                                            .rounding = 3.0f,
                                            .direction = c.direction,
                                            .bounds = c.bounds,
                                            .gapBelow = 4.0f,
                                            .gapAbove = 6.0f},
                                           c.anchor);
  EXPECT_EQ(placed.direction, c.expected_direction);
  EXPECT_EQ(placed.position.x, c.expected_position.x);
  EXPECT_EQ(placed.position.y, c.expected_position.y);
  if (c.expected_direction == kCloudAtAnchor) {
    EXPECT_EQ(placed.tipSize.x, 0.0f);
    return;
  }
  EXPECT_EQ(placed.tipSize.x, 19.0f);
  EXPECT_EQ(placed.tipSize.y, 11.0f);
  EXPECT_EQ(placed.tipPosition.x, c.expected_tip.x);
  EXPECT_EQ(placed.tipPosition.y, c.expected_tip.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudPlacementTest,
    ::testing::Values(
        CloudPlacementCase{"at_anchor", 0, {50, 60}, std::nullopt, 0, {50, 60}, {}},
        // Below: y = 60 + 4; the tip on the top edge at y − 11 + 1.
        CloudPlacementCase{"below_right", 1, {50, 60}, std::nullopt, 1, {50, 64}, {58, 54}},
        CloudPlacementCase{"below_left", 2, {150, 60}, std::nullopt, 2, {50, 64}, {123, 54}},
        // Above: y = 60 − 40 − 6; the tip on the bottom edge at bottom − 1.
        CloudPlacementCase{"above_right", 3, {50, 60}, std::nullopt, 3, {50, 14}, {58, 53}},
        CloudPlacementCase{"above_left", 4, {150, 60}, std::nullopt, 4, {50, 14}, {123, 53}},
        // Near the bottom of the bounds a bubble below goes above, its tip on the bottom edge.
        CloudPlacementCase{
            "flips_above", 1, {50, 180}, CloudBounds{0, 0, 400, 200}, 3, {50, 134}, {58, 173}},
        CloudPlacementCase{"flips_above_left",
                           2,
                           {150, 180},
                           CloudBounds{0, 0, 400, 200},
                           4,
                           {50, 134},
                           {123, 173}},
        // Without room above either it goes back below.
        CloudPlacementCase{
            "flips_back", 1, {50, 30}, CloudBounds{0, 0, 400, 60}, 1, {50, 34}, {58, 24}},
        // Clamped into the bounds; the tip keeps pointing where it did.
        CloudPlacementCase{
            "clamped_left", 1, {-20, 60}, CloudBounds{0, 0, 400, 200}, 1, {0, 64}, {3, 54}},
        CloudPlacementCase{
            "clamped_right", 1, {350, 60}, CloudBounds{0, 0, 400, 200}, 1, {300, 64}, {358, 54}},
        CloudPlacementCase{"clamped_right_left",
                           2,
                           {420, 60},
                           CloudBounds{0, 0, 400, 200},
                           2,
                           {300, 64},
                           {378, 54}}),
    [](const auto& info) { return std::string(info.param.name); });

class CloudTest : public testing::TextControlsTest {
 protected:
  struct CloudWindows {
    ImGuiWindow* bubble = nullptr;
    ImGuiWindow* tip = nullptr;
  };

  // Draws the cloud at the cursor and finds its windows: the bubble is the inner region's parent,
  // the tip the page's last child.
  CloudWindows DrawCloud(ImVec2 cursor, const CloudDescriptor& descriptor) {
    CloudWindows windows;
    Draw([&] {
      ImGui::SetCursorPos(cursor);
      Cloud(descriptor, [&] { windows.bubble = ImGui::GetCurrentWindow()->ParentWindow; });
    });
    if (windows.bubble != nullptr) {
      const ImVector<ImGuiWindow*>& children = windows.bubble->ParentWindow->DC.ChildWindows;
      if (!children.empty() && children.back() != windows.bubble) windows.tip = children.back();
    }
    return windows;
  }

  static std::vector<ImDrawVert> VerticesOf(const ImGuiWindow* window) {
    const ImDrawList* list = window->DrawList;
    return std::vector<ImDrawVert>(list->VtxBuffer.Data,
                                   list->VtxBuffer.Data + list->VtxBuffer.Size);
  }
};

TEST_F(CloudTest, TheTipIsATriangleInTheBackgroundColourOutlinedInTheBorderColour) {
  const ImU32 border = IM_COL32(10, 20, 30, 255);
  const ImU32 fill = IM_COL32(200, 210, 220, 255);
  const CloudWindows windows = DrawCloud(ImVec2(60.0f, 50.0f), {.name = "Hint",
                                                                .size = ImVec2(120.0f, 40.0f),
                                                                .borderColor = border,
                                                                .backgroundColor = fill,
                                                                .direction = kCloudBelowRight});
  ASSERT_NE(windows.bubble, nullptr);
  const ImGuiWindow* tip = windows.tip;
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->Pos.x, 68.0f);
  EXPECT_EQ(tip->Pos.y, 50.0f - 11.0f + 1.0f);
  std::size_t filled = 0;
  std::size_t outlined = 0;
  float apex = 1e9f;
  for (const ImDrawVert& v : VerticesOf(tip)) {
    if (v.col == fill) {
      ++filled;
      apex = std::min(apex, v.pos.y);
    }
    if ((v.col & 0x00ffffffu) == (border & 0x00ffffffu) && (v.col >> 24) != 0) ++outlined;
  }
  EXPECT_GE(filled, 3u);
  EXPECT_GT(outlined, 0u);
  // The apex: (w/2, border) in the tip's box, drawn on the pixel centre (the fill's inner edge
  // stands half a pixel inside).
  EXPECT_NEAR(apex, tip->Pos.y + 1.5f, 1.0f);
  // The bubble: the named region of its size below the anchor, the inner region inside it.
  const ElementState* bubble = StateOf({"Hint"});
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->globalPosition->x, 60.0f);
  EXPECT_EQ(bubble->globalPosition->y, 50.0f);
  EXPECT_EQ(bubble->size->x, 120.0f);
  ASSERT_NE(StateOf({"Hint", "Hint"}), nullptr);
}

TEST_F(CloudTest, AGradientLiesOverTheOpaqueBackgroundWithoutABorder) {
  const ImU32 start = IM_COL32(255, 0, 0, 255);
  const ImU32 end = IM_COL32(0, 0, 255, 255);
  const ImU32 tip_colour = IM_COL32(0, 255, 0, 255);
  const ImU32 border = IM_COL32(10, 20, 30, 255);
  const ImU32 fill = IM_COL32(200, 210, 220, 255);
  const CloudWindows windows =
      DrawCloud(ImVec2(200.0f, 200.0f), {.name = "Warn",
                                         .size = ImVec2(120.0f, 40.0f),
                                         .borderColor = border,
                                         .backgroundColor = fill,
                                         .borderSize = 2.0f,
                                         .direction = kCloudAboveLeft,
                                         .gradient = CloudGradient{start, end, 0.0f, tip_colour}});
  const ImGuiWindow* bubble = windows.bubble;
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->Pos.x, 80.0f);
  EXPECT_EQ(bubble->Pos.y, 160.0f);
  // The last vertex drawn at the top and at the bottom: the gradient over the fill.
  float top_y = 1e9f;
  ImU32 top = 0;
  float bottom_y = -1e9f;
  ImU32 bottom = 0;
  std::size_t filled = 0;
  for (const ImDrawVert& v : VerticesOf(bubble)) {
    EXPECT_NE(v.col, border);
    filled += v.col == fill;
    if (v.pos.y <= top_y) top_y = v.pos.y, top = v.col;
    if (v.pos.y >= bottom_y) bottom_y = v.pos.y, bottom = v.col;
  }
  EXPECT_GE(filled, 3u) << "nothing under the gradient: the cloud would be see-through";
  EXPECT_EQ(top, start);
  EXPECT_EQ(bottom, end);
  // Above the anchor: the tip (no border: a box of 18 × 10) on the bottom edge, in its colour.
  const ImGuiWindow* tip = windows.tip;
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->Size.x, 18.0f);
  EXPECT_EQ(tip->Pos.y, 200.0f - 1.0f);
  std::size_t tinted = 0;
  for (const ImDrawVert& v : VerticesOf(tip)) {
    EXPECT_NE(v.col, border);
    tinted += v.col == tip_colour;
  }
  EXPECT_GE(tinted, 3u);
}

TEST_F(CloudTest, UnclippedContentMayDrawOutsideTheBubble) {
  for (const bool unclipped : {false, true}) {
    float clip_right = 0.0f;
    Draw([&] {
      ImGui::SetCursorPos(ImVec2(10.0f, 10.0f));
      Cloud({.name = "Free", .size = ImVec2(50.0f, 20.0f), .unclippedContent = unclipped},
            [&] { clip_right = ImGui::GetWindowDrawList()->GetClipRectMax().x; });
    });
    EXPECT_EQ(clip_right > 1000.0f, unclipped) << clip_right;
  }
}

}  // namespace
}  // namespace quor::appcore::ui
