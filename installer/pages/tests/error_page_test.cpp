// The error page drawn through its page context: its layout from the top of the content zone, its
// texts as written, its colours by key, the retry button's one signal and the picture's corner.
#include "installer/pages/error_page.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/scoped_font.h"
#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

// Draws the error page from a model in the failed state and checks the records of the last frame:
// places local to the content zone, texts, colours and posted signals. WithError supplies the
// message; a test that leaves it out sees the page without one. Draw runs a single frame, while
// Page hands the same drawing to the click helpers, which need to run frames themselves. Signals
// are looked at after RunLogic has delivered them.
class ErrorPageTest : public testing::PageHarness {
 protected:
  void SetUp() override {
    PageHarness::SetUp();
    model_.PageState = PageState::Fail;
    model_.BrandName = "Zemo";
    // Lower case on purpose for the checks: the titles below expect "wexor" as written, so this
    // page does not capitalise the name.
    model_.AppName = "wexor";
  }

  void Draw() {
    RunFrame([&] { DrawErrorPage(Context()); });
  }
  std::function<void()> Page() {
    return [&] { DrawErrorPage(Context()); };
  }
  // The drawer is kept in the model and runs in every later frame, so whatever it captures by
  // reference must live until the last Draw. Left out, it is an empty function.
  void WithError(std::string header, std::function<void()> drawer = {}) {
    model_.ErrorPage = ErrorPage{std::move(header), std::move(drawer)};
  }
  std::string TextOf(std::string_view name) { return State(name).text.value_or("<none>"); }
};

// Mode 0 speaks of installing; modes 1 and 2 share the wording for updating.
TEST_F(ErrorPageTest, TheTitleSaysWhatFailedByMode) {
  struct Case {
    std::int32_t mode;
    std::string title;
  };
  for (const Case& c : {Case{0, "Не удалось установить Zemo wexor"},
                        Case{1, "Не удалось обновить Zemo wexor"},
                        Case{2, "Не удалось обновить Zemo wexor"}}) {
    model_.Mode = c.mode;
    WithError("Нет связи");
    Draw();
    EXPECT_TRUE(Drew(c.title)) << c.mode;
  }
  // An empty name keeps its separating blank.
  model_.Mode = 0;
  model_.BrandName.clear();
  Draw();
  EXPECT_TRUE(Drew("Не удалось установить  wexor"));
}

// Each place is worked out from the recorded height of the item above, so the gaps of 30 and 10
// hold for whatever height the font gives. A title 28 high, for example, would put the header at
// 94 + 28 + 30 = 152.
TEST_F(ErrorPageTest, TheTitleHeaderAndTextRegionStandBelowEachOther) {
  WithError("Нет связи с сервером");
  Draw();
  const ImVec2 title = Local("ErrorTitleText");
  EXPECT_EQ(title.x, 0);
  EXPECT_EQ(title.y, 94);
  const float title_bottom = title.y + State("ErrorTitleText").size->y;
  const ImVec2 header = Local("ErrorHeaderText");
  EXPECT_EQ(header.y, title_bottom + 30);
  const float header_bottom = header.y + State("ErrorHeaderText").size->y;
  EXPECT_EQ(Local("ErrorTextDrawChild").y, header_bottom + 10);
  EXPECT_EQ(State("ErrorTextDrawChild").size->x, kContentWidth);
  EXPECT_EQ(State("ErrorTextDrawChild").size->y, kErrorTextHeight);
}

// With no header the 30 above it goes too: the text region follows the title at 10, not at 40.
TEST_F(ErrorPageTest, AnEmptyHeaderLeavesOutTheItemAndItsShift) {
  WithError("");
  Draw();
  EXPECT_EQ(Find("ErrorHeaderText"), nullptr);
  const float title_bottom = Local("ErrorTitleText").y + State("ErrorTitleText").size->y;
  EXPECT_EQ(Local("ErrorTextDrawChild").y, title_bottom + 10);
}

// The texts hold printf codes and a numbered placeholder. Taken as a format, "%n" or "%s" would
// read arguments that do not exist, and "%1%" in the brand could be replaced while the title is
// put together.
TEST_F(ErrorPageTest, TheHeaderIsShownAsWrittenNeverFormatted) {
  WithError("%n%s %1%");
  Draw();
  EXPECT_TRUE(Drew("%n%s %1%"));
  model_.BrandName = "%1%";
  Draw();
  EXPECT_TRUE(Drew("Не удалось установить %1% wexor"));
}

TEST_F(ErrorPageTest, TheDrawerRunsInItsRegionWithTheTextFontClippedAt200PixelsWithoutScrollBar) {
  float font_size = 0;
  ImVec4 clip{};
  // Starts as true, like the font size at 0, so that a drawer that never ran fails the checks
  // instead of passing them.
  bool scroll_bar = true;
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "Строка ошибки номер " + std::to_string(i) + "\n";
  WithError("Сбой", [&] {
    font_size = ImGui::GetFontSize();
    appcore::ui::Text({.text = long_text, .elementName = "LongText"});
    // The region's window is the current one only while the drawer runs, so its clip rectangle and
    // scroll bar are copied out from here.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    clip = window->ClipRect.ToVec4();
    scroll_bar = window->ScrollbarY;
  });
  Draw();
  // ImGui decides on a scroll bar from the content size of the frame before, so the overlong text
  // could bring one up only in the second frame.
  Draw();
  EXPECT_EQ(font_size, 16);
  const ImVec2 region = Min("ErrorTextDrawChild");
  EXPECT_EQ(clip.y, region.y);
  EXPECT_EQ(clip.w, region.y + kErrorTextHeight);
  EXPECT_FALSE(scroll_bar);
  // The text itself is taller than its region.
  EXPECT_GT(State("LongText").size->y, kErrorTextHeight);
}

// The region keeps its place without a drawer, but nothing in the text colour appears in it. An
// empty std::function throws when called, so the page has to test it first.
TEST_F(ErrorPageTest, AnErrorWithoutDrawerHasAnEmptyRegion) {
  WithError("Сбой");
  Draw();
  ASSERT_NE(Find("ErrorTextDrawChild"), nullptr);
  EXPECT_TRUE(ColorsOf("ErrorTextDrawChild").empty() ||
              !ColorsOf("ErrorTextDrawChild").contains(testing::TextColor("text-color")));
}

// No WithError here: title, header and text region are all absent, while the retry button stays
// available.
TEST_F(ErrorPageTest, WithoutAnErrorMessageOnlyTheButtonAndThePictureShow) {
  Draw();
  EXPECT_EQ(Find("ErrorTitleText"), nullptr);
  EXPECT_EQ(Find("ErrorHeaderText"), nullptr);
  EXPECT_EQ(Find("ErrorTextDrawChild"), nullptr);
  ASSERT_NE(Find("RetryButton"), nullptr);
  EXPECT_EQ(TextOf("RetryButton"), "Попробовать снова");
}

TEST_F(ErrorPageTest, TheRetryButtonSitsBottomLeftAsWideAsItsLabelAndPadding) {
  WithError("Сбой");
  Draw();
  EXPECT_EQ(Local("RetryButton").x, 0);
  EXPECT_EQ(Local("RetryButton").y, kContentHeight - 48);
  const ImVec2 label =
      MeasureText("Попробовать снова", {"Inter", 18, 400, 1.0f}, -0.0141f);
  Draw();
  // 48 is the padding of both sides together. The label is measured with the button's font, 18 px
  // Inter at weight 400, and with its letter spacing; another font or spacing would shift the
  // expected width.
  EXPECT_NEAR(State("RetryButton").size->x, label.x + 48, 1.0f);
  EXPECT_EQ(State("RetryButton").size->y, 48);
}

TEST_F(ErrorPageTest, EachKeyShowsInItsPlace) {
  WithError("Сбой");
  Draw();
  EXPECT_TRUE(ColorsOf("ErrorTitleText").contains(testing::TextColor("text-color")));
  EXPECT_TRUE(ColorsOf("ErrorHeaderText").contains(testing::TextColor("text-color")));
  const std::set<ImU32> button = ColorsOf("RetryButton");
  EXPECT_TRUE(button.contains(testing::BackgroundColor("contrast_primary_background-color")));
  EXPECT_TRUE(button.contains(testing::TextColor("contrast_text-color")));
  // The label must use the contrast key alone; the page's ordinary text colour would show that the
  // button fell back to it.
  EXPECT_FALSE(button.contains(testing::TextColor("text-color")));
}

TEST_F(ErrorPageTest, OneClickOnRetryPostsOneSignalAndAStrayReleaseNone) {
  WithError("Сбой");
  Draw();
  const ImVec2 retry = Center("RetryButton");
  // Pressed on the button but released away from it, which must count as no click. The recorder
  // has to be wholly empty, so not even a redraw request may come of it.
  PressAndReleaseAt(retry, ImVec2(400, 100), Page());
  RunLogic();
  EXPECT_TRUE(recorder_.Emissions().empty());
  ClickAt(retry, Page());
  RunLogic();
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"RetryInstallClicked"}));
  // Idle, the page posts nothing and asks for no frame.
  recorder_.Clear();
  // Moves the pointer off the page first, so that the idle frames are not hovering the button that
  // was just clicked.
  MouseAt(ImVec2(-1, -1));
  Draw();
  Draw();
  RunLogic();
  EXPECT_TRUE(recorder_.Emissions().empty());
  EXPECT_FALSE(RedrawAsked());
}

TEST_F(ErrorPageTest, ThePictureTakesTheBottomRightCornerTintedWithTheIconColour) {
  // The picture is registered in this test alone and not in the fixture; the test after this one
  // depends on its absence.
  ASSERT_TRUE(resources_.AddFromSource(L"CommonResources/lost_in_space-new-bird.png",
                                       "resources/images/lost_in_space-new-bird.png"));
  WithError("Сбой");
  Draw();
  Draw();
  ASSERT_NE(Find("spaceman_logo"), nullptr);
  // Its left edge is the zone's width less the picture's size, so the right edge meets the zone's
  // edge; the same holds for the bottom.
  EXPECT_EQ(Local("spaceman_logo").x, kContentWidth - kSpacemanSize);
  EXPECT_EQ(Local("spaceman_logo").y, kContentHeight - kSpacemanSize);
  EXPECT_EQ(State("spaceman_logo").size->x, kSpacemanSize);
  EXPECT_TRUE(ColorsOf("spaceman_logo").contains(testing::IconColor("secondary_icon-color")));
}

// Title and button stand at the same 94 and kContentHeight - 48 as with other errors, so neither
// is placed by the picture.
TEST_F(ErrorPageTest, AMissingPictureLeavesTheCornerEmptyAndTheLayoutUnchanged) {
  WithError("Сбой");
  Draw();
  EXPECT_EQ(Find("spaceman_logo"), nullptr);
  EXPECT_EQ(Local("RetryButton").y, kContentHeight - 48);
  EXPECT_EQ(Local("ErrorTitleText").y, 94);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
