// The welcome page's cards: the install-type card's auto-size button (unclickable on its first
// frame, which asks for another; clickable at the measured 276 × 102 from the second), its
// selection marker and fills, and the positioned region that reserves no room.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "appcore/graphics/layout.h"
#include "installer/pages/card_controls.h"
#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace ui = appcore::ui;

class WelcomeCardsTest : public testing::PageHarness {
 protected:
  // Two cards side by side; the left one selected unless told otherwise.
  void DrawCards() {
    RunFrame([&] { CardsBody(); });
  }
  void CardsBody() {
    {
      const auto left = [&] { ++left_clicks_; };
      const auto right = [&] { ++right_clicks_; };
      ui::InstallTypeCard({.name = "Left",
                           .selected = left_selected_,
                           .content = {"\xEE\x8C\x97", "Простая", "Основные функции"},
                           .onClick = left,
                           .size = card_size_});
      ui::ScopedCursorPos right_place(ImVec2(284.0f, 0.0f));
      ui::InstallTypeCard({.name = "Right",
                           .selected = !left_selected_,
                           .content = {"\xEE\x8C\x97", "Полная", "Все функции"},
                           .onClick = right});
    }
  }

  bool left_selected_ = true;
  ImVec2 card_size_{276.0f, 102.0f};
  int left_clicks_ = 0;
  int right_clicks_ = 0;
};

TEST_F(WelcomeCardsTest, TheFirstFrameCannotBeClickedAndAsksForTheSecondWhichCan) {
  MouseAt(ImVec2(100.0f, 50.0f));
  DrawCards();
  // The content is drawn; the clickable rectangle is still empty.
  EXPECT_TRUE(RedrawAsked());
  ASSERT_NE(Find("LeftButton"), nullptr);
  EXPECT_EQ(State("LeftButton").size->x, 0.0f);
  EXPECT_NE(Find("LeftBlock"), nullptr);
  EXPECT_NE(Cursor(), ImGuiMouseCursor_Hand);

  DrawCards();
  EXPECT_FALSE(RedrawAsked());
  EXPECT_EQ(State("LeftButton").size->x, 276.0f);
  EXPECT_EQ(State("LeftButton").size->y, 102.0f);
  EXPECT_EQ(State("RightButton").size->x, 276.0f);
  EXPECT_EQ(Min("LeftButton").x, 0.0f);
  EXPECT_EQ(Min("RightButton").x, 284.0f);
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
  // Stable content asks for nothing more.
  DrawCards();
  EXPECT_FALSE(RedrawAsked());

  ClickAt(ImVec2(100.0f, 50.0f), [&] { CardsBody(); });
  ClickAt(ImVec2(300.0f, 50.0f), [&] { CardsBody(); });
  EXPECT_EQ(left_clicks_, 1);
  EXPECT_EQ(right_clicks_, 1);
  // A click runs on the release: a press that ends outside does nothing.
  PressAndReleaseAt(ImVec2(100.0f, 50.0f), ImVec2(100.0f, 200.0f), [&] { CardsBody(); });
  EXPECT_EQ(left_clicks_, 1);
}

TEST_F(WelcomeCardsTest, AChangeOfLessThanAPixelKeepsTheRememberedSize) {
  DrawCards();
  DrawCards();
  ASSERT_FALSE(RedrawAsked());
  card_size_ = ImVec2(276.6f, 102.0f);
  DrawCards();
  EXPECT_FALSE(RedrawAsked());
  EXPECT_EQ(State("LeftButton").size->x, 276.0f);
  card_size_ = ImVec2(278.0f, 102.0f);
  DrawCards();
  EXPECT_TRUE(RedrawAsked());
  DrawCards();
  EXPECT_FALSE(RedrawAsked());
  EXPECT_EQ(State("LeftButton").size->x, 278.0f);
}

TEST_F(WelcomeCardsTest, OnlyTheSelectedCardWearsTheMarkerAndTheActiveFill) {
  const ImU32 marker = testing::TestColor(testing::ColorTable::kOther, "marker-color");
  const ImU32 active = testing::BackgroundColor("translucent_active_background-color_light");
  const ImU32 idle = testing::BackgroundColor("translucent_background-color_light");
  const ImU32 hover = testing::BackgroundColor("translucent_hover_background-color_light");
  for (const bool left : {true, false}) {
    left_selected_ = left;
    MouseAt(ImVec2(-10.0f, -10.0f));
    DrawCards();
    DrawCards();
    const float x = left ? 0.0f : 284.0f;
    // The filled shape's opaque vertices lie half a pixel inside its edges.
    const ImVec4 box = BoxOfColor(marker);
    EXPECT_NEAR((box.x + box.z) / 2, x + 2.0f, 0.01f) << left;
    EXPECT_NEAR((box.y + box.w) / 2, 30.0f, 0.01f);
    EXPECT_NEAR(box.z - box.x, 3.0f, 0.01f);
    EXPECT_NEAR(box.w - box.y, 23.0f, 0.01f);
    const std::set<ImU32> selected = ColorsIn(ImVec2(x, 0), ImVec2(x + 276, 102));
    const float other = left ? 284.0f : 0.0f;
    const std::set<ImU32> unselected = ColorsIn(ImVec2(other, 0), ImVec2(other + 276, 102));
    EXPECT_TRUE(selected.contains(active)) << left;
    EXPECT_FALSE(selected.contains(idle)) << left;
    EXPECT_TRUE(unselected.contains(idle)) << left;
    EXPECT_FALSE(ColorsIn(ImVec2(other, 0), ImVec2(other + 276, 102)).contains(marker));
  }
  // Hovered and held: the hover fill, the marker stays.
  left_selected_ = true;
  MouseAt(ImVec2(100.0f, 50.0f));
  DrawCards();
  DrawCards();
  EXPECT_TRUE(ColorsIn(ImVec2(0, 0), ImVec2(276, 102)).contains(hover));
  EXPECT_TRUE(ColorsIn(ImVec2(0, 0), ImVec2(276, 102)).contains(marker));
  MouseDown(true);
  DrawCards();
  EXPECT_TRUE(ColorsIn(ImVec2(0, 0), ImVec2(276, 102)).contains(hover));
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
  MouseDown(false);
  DrawCards();
}

TEST_F(WelcomeCardsTest, TheCardRecordsItsCheckedStateAndItsTextsSitInTheirBlocks) {
  DrawCards();
  DrawCards();
  EXPECT_EQ(State("Left").checked, true);
  EXPECT_EQ(State("Right").checked, false);
  ASSERT_NE(Find("Left/AutoSizeButton/Left/Left/LeftButton"), nullptr);
  // The texts inside the text block at (24, 18), the icon 21 px from the right edge.
  EXPECT_EQ(Min("TextBlockSize").x, 24.0f);
  EXPECT_EQ(Min("TextBlockSize").y, 18.0f);
  EXPECT_EQ(Min("PrimaryTextContainerSize").y, 18.0f);
  EXPECT_EQ(Min("SecondaryTextContainerSize").y, 18.0f + 66.0f - 38.0f);
}

TEST_F(WelcomeCardsTest, APositionedRegionReservesNoRoomAndPutsTheLayoutBack) {
  ImVec2 inside{};
  ImVec2 after{};
  ImVec2 content_max{};
  RunFrame([&] {
    ImGui::SetCursorPos(ImVec2(10.0f, 30.0f));
    ui::PositionedRegion(ImGui::GetCursorPos(), ImVec2(560.0f, 116.0f), [&] {
      inside = ImGui::GetCursorScreenPos();
      content_max = ImGui::GetContentRegionMax();
      ImGui::Dummy(ImVec2(300.0f, 200.0f));
    });
    after = ImGui::GetCursorPos();
  });
  EXPECT_EQ(inside.x, 10.0f);
  EXPECT_EQ(inside.y, 30.0f);
  EXPECT_EQ(content_max.x, 560.0f);
  EXPECT_EQ(content_max.y, 116.0f);
  EXPECT_EQ(after.x, 10.0f);
  EXPECT_EQ(after.y, 30.0f);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
