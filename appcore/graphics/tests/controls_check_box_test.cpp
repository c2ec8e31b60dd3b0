// Check boxes and the toggles over them in headless frames with real fonts and io input: the row
// is clickable as a whole and activates once on release, Enter activates it while it has the
// focus, the checked value reaches the element every frame, and the glyph's colour.
#include "appcore/graphics/controls_check_box.h"

#include <string>

#include "appcore/graphics/shapes.h"
#include "appcore/graphics/tests/text_controls_test_support.h"

namespace quor::appcore::ui {
namespace {

using testing::VertexRecorder;

// Distinct from the text colours the tests pass in, so a vertex of the box can't be mistaken for a
// vertex of the glyph or its underline.
constexpr ImU32 kBoxColour = IM_COL32(40, 120, 220, 255);

// Draws the same row frame after frame around state that outlives each frame. An activation flips
// checked_, and the next DrawRow reads the flipped value through the pointer, just as a page that
// owns the value would.
class CheckBoxTest : public testing::TextControlsTest {
 protected:
  // A 20 × 20 box and the label, at (30, 40).
  void DrawRow(std::optional<ImU32> glyph_colour = std::nullopt) {
    ImGui::SetCursorPos(ImVec2(30.0f, 40.0f));
    // Both states draw the same box, so the row keeps its size when a click flips checked_ and the
    // points a test aims at stay valid.
    const auto box = [] { RectShape({.size = ImVec2(20.0f, 20.0f), .fillColor = kBoxColour}, {}); };
    CheckBox({.name = "RunAfterInstall",
              .checked = &checked_,
              .onChecked = box,
              .onUnchecked = box,
              .onActivate =
                  [&] {
                    // Counted apart from the flip: two activations in a row would leave checked_
                    // as it was, and only the counter would show them.
                    ++activations_;
                    checked_ = !checked_;
                  },
              .glyph = "Run after install",
              .glyphColor = glyph_colour});
  }

  bool checked_ = false;
  int activations_ = 0;
};

TEST_F(CheckBoxTest, AClickAnywhereOverTheRowActivatesItOnceOnRelease) {
  // The width has to come from a frame, where a font is current. The label then starts at 30 + 20
  // = 50 plus the item spacing, which is where the aimed points below come from.
  float label_width = 0.0f;
  Draw([&] { label_width = CalcTextSize("Run after install").x; });
  // The label stands on the box's line after the item spacing.
  const float label = 50.0f + ImGui::GetStyle().ItemSpacing.x;
  // On the box, on the label's middle and near the label's end.
  for (const ImVec2 point : {ImVec2(35.0f, 45.0f), ImVec2(label + label_width / 2.0f, 48.0f),
                             ImVec2(label + label_width - 2.0f, 45.0f)}) {
    // Only the counter starts afresh for each point. checked_ keeps its flipped value, so the
    // three clicks hit the row unchecked, checked and unchecked again.
    activations_ = 0;
    MouseAt(point.x, point.y);
    // The gesture takes four frames: hover, press, release and an idle one. Each input change is
    // set before the frame that has to see it.
    Draw([&] { DrawRow(); });
    MouseDown(true);
    Draw([&] { DrawRow(); });
    EXPECT_EQ(activations_, 0) << "on the press at " << point.x;
    MouseDown(false);
    Draw([&] { DrawRow(); });
    EXPECT_EQ(activations_, 1) << point.x;
    // One more frame with the button up shows that the release isn't counted again.
    Draw([&] { DrawRow(); });
    EXPECT_EQ(activations_, 1) << point.x;
  }
  // Beside the row nothing happens.
  activations_ = 0;
  // Two misses: the first is 12 pixels past the label's end, the second at y = 70, below a box
  // that covers y 40 to 60.
  Click(ImVec2(label + label_width + 12.0f, 45.0f), [&] { DrawRow(); });
  Click(ImVec2(35.0f, 70.0f), [&] { DrawRow(); });
  EXPECT_EQ(activations_, 0);
}

TEST_F(CheckBoxTest, EnterActivatesItWhileItHasTheFocus) {
  ImGuiIO& io = ImGui::GetIO();
  // KeysDown is indexed by the backend's key codes, so the code for Enter is looked up in KeyMap
  // instead of assumed.
  const int enter = io.KeyMap[ImGuiKey_Enter];
  // First a full press and release with no focus set, which must leave the counter at 0.
  io.KeysDown[enter] = true;
  Draw([&] { DrawRow(); });
  io.KeysDown[enter] = false;
  Draw([&] { DrawRow(); });
  EXPECT_EQ(activations_, 0);

  // The focus is given inside a frame because GetID hashes the name with the current window's ID
  // stack, and SetFocusID needs that window. It is set after the row is drawn, so the key frames
  // that follow are the first to meet a focused row.
  Draw([&] {
    DrawRow();
    ImGui::SetFocusID(ImGui::GetID("RunAfterInstall"), ImGui::GetCurrentWindow());
  });
  io.KeysDown[enter] = true;
  Draw([&] { DrawRow(); });
  io.KeysDown[enter] = false;
  Draw([&] { DrawRow(); });
  EXPECT_EQ(activations_, 1);
  // One flip from the initial false. Together with the count of 1, this shows that press and
  // release made a single activation between them.
  EXPECT_TRUE(checked_);
}

TEST_F(CheckBoxTest, TheElementCarriesTheCheckedValueInEveryFrame) {
  // The order covers both values repeated and a change in each direction, so a record written only
  // on change, or one left over from the frame before, would fail.
  for (const bool value : {false, false, true, true, false}) {
    checked_ = value;
    ImGuiID id = 0;
    Draw([&] {
      DrawRow();
      // Taken in the page's own ID scope, after the row has closed its scopes, so it is the ID the
      // row's item is expected to have.
      id = ImGui::GetID("RunAfterInstall");
    });
    const ElementState* state = StateOf({"RunAfterInstall"});
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(state->checked.has_value());
    EXPECT_EQ(*state->checked, value);
    // The clickable row over it: its item and its size, the glyph's text element inside.
    EXPECT_EQ(state->itemId, id);
    // The box alone is 20 wide. A width above 40 means the recorded size takes in the label too.
    EXPECT_GT(state->size->x, 40.0f);
    const ElementState* label = StateOf({"RunAfterInstall", "Text"});
    ASSERT_NE(label, nullptr);
    // The record's text is the element's name, not the string drawn, which here is "Run after
    // install".
    EXPECT_EQ(label->text, "Text");
  }
}

TEST_F(CheckBoxTest, TheStateChoosesTheLookAndTheGlyphDefaultsToOpaqueWhite) {
  // Each frame appends one letter for the look it drew. The final "UC" shows that the unchecked
  // frame called only onUnchecked, the checked frame only onChecked, and each just once.
  std::string looks;
  const auto draw = [&](std::optional<ImU32> colour) {
    std::vector<ImDrawVert> vertices;
    Draw([&] {
      ImGui::SetCursorPos(ImVec2(30.0f, 40.0f));
      VertexRecorder recorder;
      // Neither look draws anything, so the vertices recorded around this call belong to the glyph
      // alone.
      CheckBox({.name = "Option",
                .checked = &checked_,
                .onChecked = [&] { looks += 'C'; },
                .onUnchecked = [&] { looks += 'U'; },
                .glyph = "OK",
                .glyphColor = colour,
                .glyphOffset = ImVec2(3.0f, 2.0f)});
      vertices = recorder.Added();
    });
    return vertices;
  };
  checked_ = false;
  const std::vector<ImDrawVert> white = draw(std::nullopt);
  // Two letters with four corners each give 8 vertices.
  ASSERT_EQ(white.size(), 8u);
  for (const ImDrawVert& v : white) EXPECT_EQ(v.col, 0xffffffffu);
  // Beside the look (an empty item here), moved by the glyph offset.
  const ElementState* text = StateOf({"Option", "Text"});
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->localPosition->x, 30.0f + ImGui::GetStyle().ItemSpacing.x + 3.0f);
  // The row's top at 40 plus the glyph offset of 2.
  EXPECT_EQ(text->localPosition->y, 42.0f);
  checked_ = true;
  // The loop keeps the returned vector alive until it ends, so iterating over the temporary is
  // valid.
  for (const ImDrawVert& v : draw(IM_COL32(1, 2, 3, 255))) EXPECT_EQ(v.col, IM_COL32(1, 2, 3, 255));
  EXPECT_EQ(looks, "UC");
}

TEST_F(CheckBoxTest, WithoutAGlyphTheBodyDrawsTheContentAndTheRowFace) {
  std::vector<std::string> calls;
  // All the numbers differ, so the 3 that turns up in the recorded call can only be the middle of
  // this box.
  const CheckBoxBox box{ImVec2(1.0f, 2.0f), 3.0f, ImVec2(4.0f, 5.0f)};
  MouseAt(35.0f, 45.0f);
  // An empty frame with the mouse already in place lets the page exist before the row is drawn.
  // ImGui works out the hovered window at the start of a frame from the windows it already knows.
  Draw([] {});
  Draw([&] {
    ImGui::SetCursorPos(ImVec2(30.0f, 40.0f));
    CheckBox({.name = "Plain", .checked = &checked_, .box = box},
             [&](const CheckBoxBox* given, int interaction) {
               if (given != nullptr) {
                 calls.push_back("box " + std::to_string(given->middle));
                 RectShape({.size = ImVec2(20.0f, 20.0f), .fillColor = kBoxColour}, {});
               } else {
                 calls.push_back("face " + std::to_string(interaction));
               }
             });
  });
  // to_string prints a float with six decimals, hence "3.000000". The 1 is the interaction passed
  // while the mouse rests on the row with no button down.
  EXPECT_EQ(calls, (std::vector<std::string>{"box 3.000000", "face 1"}));
}

TEST_F(CheckBoxTest, ToggleItemAndTextWithIconAreCheckBoxes) {
  bool on = false;
  int clicks = 0;
  bool underlined = false;
  const ImU32 colour = IM_COL32(200, 10, 10, 255);
  // Both controls read the same variable, but only the toggle changes it; the second one just
  // follows. One click on the toggle therefore has to show up in both records.
  const auto draw = [&] {
    ImGui::SetCursorPos(ImVec2(10.0f, 10.0f));
    ToggleItem({.name = "Toggle",
                .checked = &on,
                .onClick =
                    [&] {
                      ++clicks;
                      on = !on;
                    },
                .label = "Restart now"});
    ImGui::SetCursorPos(ImVec2(10.0f, 100.0f));
    // Created after the toggle, so the toggle's vertices stay out of the underline check.
    VertexRecorder recorder;
    TextWithIcon(
        {.name = "RadioButton",
         .on = on,
         .iconOn = [] { RectShape({.size = ImVec2(16.0f, 16.0f), .fillColor = kBoxColour}, {}); },
         .iconOff = [] { RectShape({.size = ImVec2(16.0f, 16.0f), .fillColor = kBoxColour}, {}); },
         .text = "Custom",
         .textColor = colour,
         .underline = TextUnderline{.thickness = 1.0f}});
    for (const ImDrawVert& v : recorder.Added()) {
      // The letters share the underline's colour, so height tells them apart: the row starts at
      // 100 and the line is looked for below 115. The icon reaches 116 but has another colour. The
      // flag accumulates over all the frames drawn.
      underlined = underlined || (v.col == colour && v.pos.y > 115.0f);
    }
  };
  Click(ImVec2(40.0f, 18.0f), draw);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(on);
  // The records show the value the next frame draws with.
  Draw(draw);
  ASSERT_NE(StateOf({"Toggle", "Text"}), nullptr);
  EXPECT_EQ(*StateOf({"Toggle"})->checked, true);
  EXPECT_EQ(*StateOf({"RadioButton"})->checked, true);
  ASSERT_NE(StateOf({"RadioButton", "Text"}), nullptr);
  EXPECT_TRUE(underlined);
}

}  // namespace
}  // namespace quor::appcore::ui
