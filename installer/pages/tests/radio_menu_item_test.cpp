// The radio row of the language popup in each state: the mark, the highlight, the ring, the
// checked record and the action.
#include "installer/pages/radio_menu_item.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace ui = appcore::ui;
using testing::BackgroundColor;
using testing::BorderColor;
using testing::TextColor;

// Each test draws one row at the window's origin and then asks the harness about the last finished
// frame. Coordinates such as (100, 16) are therefore the middle of a row 200 wide and 32 high.
class RadioRowTest : public testing::PageHarness {
 protected:
  // The closure captures its flags by value, so one result can be drawn for many frames. It also
  // holds the fixture's pointer and must not outlive the test.
  std::function<void()> Row(bool selected, bool enabled = true) {
    return [this, selected, enabled] {
      ui::RadioMenuRow({.name = "RU",
                        .caption = "Русский",
                        .onClick = click_,
                        .enabled = enabled,
                        .selected = selected,
                        .keyText = "RU",
                        .width = 200});
    };
  }
  // BoxOfColor gives the lowest corner in x and y and the highest in z and w, or all zeros when no
  // vertex has the colour. That is why the tests read z == 0 as "not drawn".
  ImVec4 Marker() const { return BoxOfColor(testing::TestColor(testing::ColorTable::kOther,
                                                               "marker-color")); }
  ImVec4 Ring() const { return BoxOfColor(BorderColor("border-color")); }
  bool Highlighted() const {
    return ColorsIn(ImVec2(0, 0), ImVec2(200, 32))
        .contains(BackgroundColor("unaccented_hover_background-color"));
  }

  int clicks_ = 0;
  std::function<void()> count_ = [this] { ++clicks_; };
  // Initialised from count_, so it has to stay declared after it: members are initialised in
  // declaration order.
  ui::FunctionRef<void()> click_{count_};
};

TEST_F(RadioRowTest, IdleUnselectedShowsNoMarkOnlyKeyAndCaption) {
  RunFrames(Row(false), 2);
  EXPECT_EQ(Marker().z, 0);
  EXPECT_EQ(Ring().z, 0);
  EXPECT_FALSE(Highlighted());
  EXPECT_TRUE(Drew("RU"));
  EXPECT_TRUE(Drew("Русский"));
  EXPECT_TRUE(ColorsIn(ImVec2(0, 0), ImVec2(200, 32)).contains(TextColor("label_text-color")));
  EXPECT_TRUE(ColorsIn(ImVec2(0, 0), ImVec2(200, 32)).contains(TextColor("text-color")));
  EXPECT_EQ(State("RU").checked, false);
  // The caption starts at 50, the key text at 22.
  EXPECT_EQ(Local("RU/menu_itemRU/Русский").x, 0);
  // The element named after the caption spans the whole row, so its width is the row's 200 and not
  // the text's.
  EXPECT_EQ(State("RU/menu_itemRU/Русский").size->x, 200);
}

TEST_F(RadioRowTest, HoveredShowsTheHighlightAndTheRingAt14By16) {
  MouseAt(ImVec2(100, 16));
  RunFrames(Row(false), 3);
  EXPECT_TRUE(Highlighted());
  const ImVec4 ring = Ring();
  // The box is turned into a centre and a width: edges at 10 and 18 give the centre 14 and the
  // width 8.
  EXPECT_NEAR((ring.x + ring.z) / 2, 14, 1.0f);
  EXPECT_NEAR((ring.y + ring.w) / 2, 16, 1.0f);
  EXPECT_NEAR(ring.z - ring.x, 8, 1.5f);
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
}

TEST_F(RadioRowTest, HeldKeepsTheHighlightWithoutTheRing) {
  MouseAt(ImVec2(100, 16));
  RunFrames(Row(false), 2);
  MouseDown(true);
  RunFrames(Row(false), 2);
  EXPECT_TRUE(Highlighted());
  EXPECT_EQ(Ring().z, 0);
  MouseDown(false);
  RunFrame(Row(false));
  // The action runs on the release, so the count is read only after a frame with the button up.
  EXPECT_EQ(clicks_, 1);
}

TEST_F(RadioRowTest, SelectedShowsTheDotAndRecordsChecked) {
  RunFrames(Row(true), 2);
  const ImVec4 dot = Marker();
  EXPECT_NEAR((dot.x + dot.z) / 2, 14, 1.0f);
  EXPECT_NEAR((dot.y + dot.w) / 2, 16, 1.0f);
  // The dot is narrower than the ring's 8: edges at 11 and 17 give 6 around the same centre, 14.
  EXPECT_NEAR(dot.z - dot.x, 6, 1.5f);
  EXPECT_EQ(State("RU").checked, true);
  // Hovered, the dot stands inside the ring.
  MouseAt(ImVec2(100, 16));
  RunFrames(Row(true), 2);
  EXPECT_NE(Ring().z, 0);
  EXPECT_NE(Marker().z, 0);
}

TEST_F(RadioRowTest, DisabledShowsNoHighlightAndRunsNoAction) {
  MouseAt(ImVec2(100, 16));
  RunFrames(Row(false, false), 2);
  EXPECT_FALSE(Highlighted());
  EXPECT_EQ(Ring().z, 0);
  EXPECT_NE(Cursor(), ImGuiMouseCursor_Hand);
  EXPECT_TRUE(ColorsIn(ImVec2(0, 0), ImVec2(200, 32)).contains(TextColor("disabled_text-color")));
  ClickAt(ImVec2(100, 16), Row(false, false));
  EXPECT_EQ(clicks_, 0);
}

TEST_F(RadioRowTest, APressReleasedElsewhereRunsNothingAndEnterReleasedRunsOnce) {
  RunFrame(Row(false));
  // The release point lies outside the 200 by 32 row, so the press is abandoned.
  PressAndReleaseAt(ImVec2(100, 16), ImVec2(300, 300), Row(false));
  EXPECT_EQ(clicks_, 0);
  // With the pointer off the row, the click counted below can only come from the keyboard.
  MouseAt(ImVec2(-1, -1));
  // FocusItem looks the item up in the last frame, so the row must have been drawn before this
  // call.
  FocusItem("RU/menu_itemRU/Русский", Row(false));
  EnterDown(true);
  RunFrame(Row(false));
  EXPECT_EQ(clicks_, 0);
  EnterDown(false);
  RunFrame(Row(false));
  EXPECT_EQ(clicks_, 1);
}

TEST_F(RadioRowTest, AHiddenRowIsLeftOut) {
  RunFrame([this] {
    ui::RadioMenuRow({.name = "EN", .caption = "English", .onClick = click_, .keyText = "EN",
                      .width = 200, .visible = false});
  });
  // A bare name is searched for in the whole element tree, so null means the row made no such
  // element at any depth.
  EXPECT_EQ(Find("menu_itemEN"), nullptr);
  EXPECT_FALSE(Drew("English"));
}

TEST_F(RadioRowTest, AnEmptyCaptionAndKeyStillMakeAClickableRow) {
  const auto row = [this] {
    ui::RadioMenuRow({.name = "XX", .caption = "", .onClick = click_, .selected = true,
                      .keyText = "", .width = 200});
  };
  RunFrames(row, 2);
  EXPECT_NE(Marker().z, 0);
  // With no text to hit, the click lands on the row's own area.
  ClickAt(ImVec2(100, 16), row);
  EXPECT_EQ(clicks_, 1);
}

TEST_F(RadioRowTest, TheMarksAreCheapCircles) {
  RunFrames(Row(true), 2);
  // Saved now because the next frames replace the draw data. The pointer is still at (-1, -1) from
  // SetUp, so neither count includes a highlight or a ring.
  const int selected = VertexCount();
  RunFrames(Row(false), 2);
  // The dot adds a few dozen vertices, not thousands.
  EXPECT_LT(selected - VertexCount(), 200);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
