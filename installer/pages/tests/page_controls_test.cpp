// The pages' shared controls, drawn in the harness's content zone under the distinct-colour theme:
// geometry by tables, each theme key in its state, clicks and hovers by the io's frames.
#include "installer/pages/page_controls.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "installer/pages/page_action_button.h"
#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace ui = appcore::ui;
using testing::BackgroundColor;
using testing::BorderColor;
using testing::IconColor;
using testing::TextColor;

// Shared by most tests here, so that text sizes are comparable between controls; where a test
// checks exact places it derives them from the sizes it passes, not from this font's metrics.
constexpr ui::FontDescription kControlsInter16{"Inter", 16, 400, 1.0f};
constexpr ui::FontDescription kControlsIcons16{"QUOR_ICONS", 16, 400, 1.0f};
constexpr std::string_view kControlsCollapseGlyph = "\xEE\xAB\xA5";

// Adds nothing to the harness. Each test gets a fresh fixture, so fields it changes, such as
// content_size_, do not carry over to the next one.
class PageControlsTest : public testing::PageHarness {};

TEST_F(PageControlsTest, AShiftedTitleStartsTwoShiftsDownAndKeepsOneShift) {
  struct Case {
    ImVec2 shift;
    float text_y;
  };
  // The text starts at twice the shift: 47 gives 94, 15 gives 30. A zero shift must leave the text
  // at the top.
  for (const Case& c : {Case{{0, 47}, 94}, Case{{0, 15}, 30}, Case{{0, 0}, 0}}) {
    float cursor_after = 0;
    RunFrame([&] {
      ui::ShiftedThemedText({.kind = ui::TextColorKind::Text,
                             .name = "Title",
                             .shift = c.shift,
                             .text = "Заголовок",
                             .font = kControlsInter16,
                             .letterSpacing = -0.0141f,
                             .maxWidth = 560,
                             .wrapWidth = 560});
      // Read inside the frame, because ImGui's cursor belongs to the window being drawn.
      cursor_after = ImGui::GetCursorPos().y;
    });
    EXPECT_EQ(Local("Title").y, c.text_y) << c.shift.y;
    // The cursor ends right below the text, at 94 plus the text's height for the first case, with
    // no further shift added after it.
    EXPECT_EQ(cursor_after, c.text_y + State("Title").size->y) << c.shift.y;
    EXPECT_TRUE(ColorsOf("Title").contains(TextColor("text-color")));
  }
}

TEST_F(PageControlsTest, EachTextKindShowsItsKeyAndKindEightDrawsNothing) {
  // The index is the value of TextColorKind, so this list follows the enum's order.
  const std::string_view keys[] = {"text-color",           "contrast_text-color",
                                   "unaccented_text-color", "primary_text-color",
                                   "secondary_text-color", "label_text-color",
                                   "link_text-color",      "disabled_text-color"};
  for (int kind = 0; kind < 8; ++kind) {
    RunFrame([&] {
      ui::ThemedText({.kind = static_cast<ui::TextColorKind>(kind), .text = "Текст",
                      .name = "KindText"});
    });
    const std::set<ImU32> colors = ColorsOf("KindText");
    // All 64 pairs are checked, so a kind that draws another kind's colour fails twice: its own is
    // missing and a foreign one is present. This needs the harness theme, where no two keys share
    // a colour.
    for (int other = 0; other < 8; ++other) {
      EXPECT_EQ(colors.contains(TextColor(keys[other])), other == kind) << kind << " " << other;
    }
  }
  // Taken from the last frame of the loop, which did draw a text. The frame with the two empty
  // calls must not need more vertices than that one.
  const int before = VertexCount();
  RunFrame([&] {
    ui::ShiftedThemedText({.kind = static_cast<ui::TextColorKind>(8), .name = "NoText",
                           .shift = {0, 10}, .text = "Текст", .font = kControlsInter16});
    ui::ThemedText({.kind = static_cast<ui::TextColorKind>(8), .text = "Текст",
                    .name = "NoText2"});
  });
  EXPECT_EQ(Find("NoText"), nullptr);
  EXPECT_EQ(Find("NoText2"), nullptr);
  EXPECT_LE(VertexCount(), before);
}

TEST_F(PageControlsTest, AnAlignedRegionIsRoundedUpAndPlacedInTheFreeSpace) {
  struct Case {
    ImVec2 size;
    ImVec2 alignment;
    ImVec2 expected_size;
    ImVec2 expected_position;
  };
  // Set before the frames are run; the free space in the cases below is counted from this size.
  content_size_ = ImVec2(600, 400);
  // Sizes go up to whole pixels: 405.3 by 43.2 becomes 406 by 44. The position is the free space
  // times the alignment: (600 - 560) * 0.5 = 20 and (400 - 48) * 1 = 352, then (600 - 100) * 1 =
  // 500 and (400 - 50) * 0.5 = 175.
  for (const Case& c : {Case{{405.3f, 43.2f}, {0, 0}, {406, 44}, {0, 0}},
                        Case{{560, 48}, {0.5f, 1}, {560, 48}, {20, 352}},
                        Case{{100, 50}, {1, 0.5f}, {100, 50}, {500, 175}}}) {
    RunFrame([&] {
      ui::AlignedClickableContainer({.name = "Aligned", .size = c.size, .alignment = c.alignment},
                                    [] {});
    });
    EXPECT_EQ(State("Aligned").size->x, c.expected_size.x);
    EXPECT_EQ(State("Aligned").size->y, c.expected_size.y);
    EXPECT_EQ(Local("Aligned").x, c.expected_position.x);
    EXPECT_EQ(Local("Aligned").y, c.expected_position.y);
  }
}

TEST_F(PageControlsTest, MenuRowsStackAtTheirHeightsAndAHiddenOneTakesNoRoom) {
  struct Row {
    const char* name;
    float height;
    bool visible;
  };
  // Unequal heights, with the hidden row between visible ones, so that a row placed at the wrong
  // height or a gap left for the hidden one moves the last row.
  const Row rows[] = {{"ru", 32, true}, {"en", 20, true}, {"de", 50, false}, {"kk", 40, true}};
  float after = 0;
  RunFrame([&] {
    for (const Row& row : rows) {
      ui::MenuItemRow(
          {.name = row.name, .width = 200, .height = row.height, .visible = row.visible}, [] {});
    }
    after = ImGui::GetCursorPos().y;
  });
  float top = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string region = std::string("menu_item") + row.name;
    // A hidden row must leave no element at all, and top is not advanced for it: "kk" starts at 32
    // + 20 = 52, not at 102.
    if (!row.visible) {
      EXPECT_EQ(Find(region), nullptr);
      continue;
    }
    ASSERT_NE(Find(region), nullptr);
    EXPECT_EQ(Local(region).x, 0);
    EXPECT_EQ(Local(region).y, top);
    EXPECT_EQ(State(region).size->x, 200);
    EXPECT_EQ(State(region).size->y, row.height);
    top += row.height;
  }
  // The cursor stands below the last row, as after a library item of the rows' height.
  EXPECT_EQ(top, 92);
  EXPECT_EQ(after, top);
}

TEST_F(PageControlsTest, ASpacerMovesTheNextItemAndStillRunsTheSeparators) {
  // Draws the two texts in a frame of their own and returns where the second starts. Without a
  // spacer no item stands between them, which gives the baseline the other calls are compared
  // with.
  const auto second_y = [&](std::optional<ImVec2> spacer, ImVec2 spacing) {
    float y = 0;
    RunFrame([&] {
      ui::SpacedGroup(spacing, [&] {
        ui::ThemedText({.kind = ui::TextColorKind::Text, .text = "Первый", .name = "First"});
        if (spacer) ui::Spacer(*spacer);
        ui::ThemedText({.kind = ui::TextColorKind::Text, .text = "Второй", .name = "Second"});
      });
    });
    y = Local("Second").y;
    return y;
  };
  const float plain = second_y(std::nullopt, ImVec2(0, 0));
  // With no group spacing the spacer's own 16 pixels are the whole difference.
  EXPECT_EQ(second_y(ImVec2(0, 16), ImVec2(0, 0)), plain + 16);
  const float spaced = second_y(std::nullopt, ImVec2(0, 12));
  EXPECT_EQ(spaced, plain + 12);
  // A (0, 0) spacer is an item: one more gap of the group.
  EXPECT_EQ(second_y(ImVec2(0, 0), ImVec2(0, 12)), plain + 24);
}

TEST_F(PageControlsTest, ALineItemIsOneItemOfItsLengthInItsColour) {
  RunFrame([&] {
    ui::LineItem({.start = ImVec2(10, 20), .length = 100, .thickness = 1,
                  .color = TextColor("danger_text-color")});
  });
  // The line has no name to look it up by, so it is found by its colour, which nothing else in
  // this frame uses. One pixel of tolerance allows for the smoothed ends.
  const ImVec4 box = BoxOfColor(TextColor("danger_text-color"));
  EXPECT_NEAR(box.z - box.x, 100, 1.0f);
  EXPECT_NEAR(box.x, 10, 1.0f);
}

// The label colour of each style in each state; pressed reads the hover key and the danger styles
// keep their normal colour when disabled.
TEST_F(PageControlsTest, ThemedButtonNineStylesInEachState) {
  // The icon flag says which colour table the three keys belong to, since the icon and text
  // colours are looked up separately.
  struct Style {
    bool icon;
    std::string_view normal;
    std::string_view hover;
    std::string_view disabled;
  };
  // The index is the value of ButtonStyle. In the two danger rows the disabled key repeats the
  // normal one on purpose: these styles do not fade.
  const Style styles[] = {
      {false, "text-color", "hover_text-color", "disabled_text-color"},
      {false, "link_text-color", "link_hover_text-color", "disabled_text-color"},
      {true, "icon-color", "hover_icon-color", "disabled_icon-color"},
      {true, "secondary_icon-color", "secondary_hover_icon-color", "disabled_icon-color"},
      {true, "label_icon-color", "label_hover_icon-color", "disabled_icon-color"},
      {true, "link_icon-color", "link_hover_icon-color", "disabled_icon-color"},
      {false, "danger_text-color", "danger_hover_text-color", "danger_text-color"},
      {true, "danger_icon-color", "danger_hover_icon-color", "danger_icon-color"},
      {false, "unaccented_text-color", "unaccented_hover_text-color", "disabled_text-color"},
  };
  for (int s = 0; s < 9; ++s) {
    const Style& style = styles[s];
    const auto color = [&](std::string_view key) {
      return style.icon ? IconColor(key) : TextColor(key);
    };
    // 0 is the enabled state and 2 the disabled one, as in the action button's tests.
    for (int state : {0, 2}) {
      const auto draw = [&] {
        ui::ThemedButton({.style = static_cast<ui::ButtonStyle>(s),
                          .font = kControlsInter16,
                          .position = ImVec2(100, 100),
                          .size = ImVec2(80, 30),
                          .state = state,
                          .name = "Styled",
                          .label = "Кнопка"});
      };
      // Reads the colours inside the button's own rectangle, its position (100, 100) plus its size
      // (80, 30). It has to follow any change of those two values in draw.
      const auto label_colors = [&] { return ColorsIn(ImVec2(100, 100), ImVec2(180, 130)); };
      // Off the window, so that a hover left from the previous style does not reach the idle
      // check.
      MouseAt(ImVec2(-1, -1));
      // The second frame lets a change in the mouse be seen in the drawn colours and not only in
      // the item's state; the other steps run two frames for the same reason.
      RunFrames(draw, 2);
      if (state == 2) {
        EXPECT_TRUE(label_colors().contains(color(style.disabled))) << s;
        MouseAt(ImVec2(140, 115));
        RunFrames(draw, 2);
        EXPECT_TRUE(label_colors().contains(color(style.disabled))) << s << " hovered, disabled";
        EXPECT_NE(Cursor(), ImGuiMouseCursor_Hand);
        continue;
      }
      EXPECT_TRUE(label_colors().contains(color(style.normal))) << s << " idle";
      // Both keys are checked in each state, because the presence of one colour would not show
      // that the other is gone.
      EXPECT_FALSE(label_colors().contains(color(style.hover))) << s << " idle";
      MouseAt(ImVec2(140, 115));
      RunFrames(draw, 2);
      EXPECT_TRUE(label_colors().contains(color(style.hover))) << s << " hovered";
      EXPECT_FALSE(label_colors().contains(color(style.normal))) << s << " hovered";
      EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
      // Held down the button must keep the hover colour: there is no separate key for pressed.
      MouseDown(true);
      RunFrames(draw, 2);
      EXPECT_TRUE(label_colors().contains(color(style.hover))) << s << " held";
      EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
      // Released and drawn once more, so that the next style does not start with the mouse still
      // down.
      MouseDown(false);
      RunFrame(draw);
    }
  }
}

TEST_F(PageControlsTest, ThemedButtonClicksOnReleaseInsideOrEnterReleasedOnFocus) {
  int clicks = 0;
  const auto click = [&] { ++clicks; };
  const auto draw = [&] {
    ui::ThemedButton({.style = ui::ButtonStyle::LabelIcon,
                      .font = kControlsInter16,
                      .position = ImVec2(100, 100),
                      .size = ImVec2(80, 30),
                      .name = "Clicky",
                      .label = "Кнопка",
                      .click = click});
  };
  // One frame before any input, so that the button exists when the mouse reaches it.
  RunFrame(draw);
  // Letting go outside is how a user takes a press back, so it must not count as a click.
  PressAndReleaseAt(ImVec2(140, 115), ImVec2(300, 300), draw);
  EXPECT_EQ(clicks, 0) << "pressed inside, released outside";
  ClickAt(ImVec2(140, 115), draw);
  EXPECT_EQ(clicks, 1);
  // The mouse leaves the button first, so that the clicks counted from here can only come from the
  // keyboard.
  MouseAt(ImVec2(-1, -1));
  // The item that takes the focus is called "Button", not by the name given to the control; the
  // action button further down is focused by its own name.
  FocusItem("Button", draw);
  EnterDown(true);
  RunFrame(draw);
  EXPECT_EQ(clicks, 1) << "Enter goes down: nothing yet";
  EnterDown(false);
  RunFrame(draw);
  EXPECT_EQ(clicks, 2) << "Enter released on the focused button";
  // One more idle frame shows that a release of Enter gives one click and is not counted again.
  RunFrame(draw);
  EXPECT_EQ(clicks, 2);
}

TEST_F(PageControlsTest, TheMarginAroundACollapseGlyphNeitherHoversNorClicks) {
  int clicks = 0;
  const auto click = [&] { ++clicks; };
  const auto draw = [&] {
    // The glyph's button is smaller than its container and centred: (24 - 16) / 2 leaves a margin
    // of 4 pixels on each side. The margin belongs to the container only, which has no click
    // handler here.
    ui::ClickableContainer({.name = "CollapseButton", .size = ImVec2(24, 24)}, [&] {
      ui::ThemedButton({.style = ui::ButtonStyle::LabelIcon,
                        .font = kControlsIcons16,
                        .alignment = ImVec2(0.5f, 0.5f),
                        .size = ImVec2(16, 16),
                        .name = "CollapseButton",
                        .label = kControlsCollapseGlyph,
                        .click = click});
    });
  };
  RunFrame(draw);
  // The glyph's region is (4, 4) to (20, 20) of the container.
  for (const ImVec2 margin : {ImVec2(1, 1), ImVec2(22, 12), ImVec2(12, 2), ImVec2(12, 22)}) {
    MouseAt(margin);
    RunFrames(draw, 2);
    EXPECT_FALSE(ColorsIn(ImVec2(0, 0), ImVec2(24, 24))
                     .contains(IconColor("label_hover_icon-color")))
        << margin.x << "," << margin.y;
    EXPECT_NE(Cursor(), ImGuiMouseCursor_Hand);
    ClickAt(margin, draw);
  }
  EXPECT_EQ(clicks, 0);
  // The same handler does run at the centre, which shows that the zero above comes from the margin
  // and not from a button that never clicks.
  ClickAt(ImVec2(12, 12), draw);
  EXPECT_EQ(clicks, 1);
}

TEST_F(PageControlsTest, TheHoverFormRunsEachHoveredFrameNeverWhileHeldNorOnAClick) {
  int hovers = 0;
  const auto hover = [&] { ++hovers; };
  // A FunctionRef refers to its callable and does not own it, so the lambda has a name and
  // outlives the frames that call it.
  const std::optional<ui::FunctionRef<void()>> on_hover(hover);
  const auto draw = [&] {
    ui::ThemedButton({.style = ui::ButtonStyle::LabelIcon,
                      .font = kControlsInter16,
                      .size = ImVec2(17, 17),
                      .label = "i",
                      .hover = on_hover});
  };
  RunFrame(draw);
  // Found under its label.
  ASSERT_NE(Find("i"), nullptr);
  MouseAt(Center("i"));
  RunFrames(draw, 3);
  // Taken after three frames over the button. At least two must count, since the first may pass
  // before the hover is noticed; the later checks compare with this number, not with a fixed one.
  const int hovered = hovers;
  EXPECT_GE(hovered, 2);
  MouseDown(true);
  RunFrames(draw, 3);
  EXPECT_EQ(hovers, hovered) << "held";
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
  MouseDown(false);
  RunFrame(draw);
  // Exactly one more: the hover of the release frame. If the release also ran the handler as a
  // click there would be two.
  EXPECT_EQ(hovers, hovered + 1) << "the release frame hovers again";
}

TEST_F(PageControlsTest, APositionedButtonKeepsItsPlaceAndTheCursor) {
  ImVec2 before{};
  ImVec2 after{};
  RunFrame([&] {
    // The text moves the cursor off its starting place, so that a button which reset the cursor to
    // the origin, and did not restore it, would be noticed.
    ui::ThemedText({.kind = ui::TextColorKind::Text, .text = "Текст перед кнопкой"});
    before = ImGui::GetCursorPos();
    ui::ThemedButton({.style = ui::ButtonStyle::LabelIcon,
                      .font = kControlsInter16,
                      .position = ImVec2(300, 200),
                      .size = ImVec2(24, 24),
                      .name = "Positioned",
                      .label = "x"});
    after = ImGui::GetCursorPos();
  });
  EXPECT_EQ(Local("Positioned").x, 300);
  EXPECT_EQ(Local("Positioned").y, 200);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
}

TEST_F(PageControlsTest, AClosableCloudWraps24PixelsEarlierWithItsCloseButtonAtTheTopRight) {
  // One long word without spaces, wider than the cloud, so that its text fills the width it is
  // given and the measured width shows the wrapping limit.
  const std::string text(200, 'w');
  const auto draw = [&](bool closable) {
    const auto close = [] {};
    RunFrame([&] {
      if (closable) {
        ui::CloudAt({.name = "Cloud", .anchor = ImVec2(20, 20), .text = text,
                     .font = kControlsInter16, .letterSpacing = -0.0141f,
                     .kind = appcore::ui::kCloudInfo, .padding = ImVec2(12, 8), .maxWidth = 300,
                     .placement = appcore::ui::kCloudBelowRight, .close = close});
      } else {
        // The form without a close button is drawn by hand, with the same width, padding and font
        // as the closable one, to give the width to compare with.
        ImGui::SetCursorPos(ImVec2(20, 20));
        appcore::ui::ScopedFont font(kControlsInter16);
        appcore::ui::InfoCloud({.name = "Cloud", .text = text, .kind = appcore::ui::kCloudInfo,
                                .placement = appcore::ui::kCloudBelowRight, .width = 300,
                                .inset = ImVec2(12, 8)});
      }
    });
  };
  draw(false);
  const float open_width = State("Cloud/Cloud/Text").size->x;
  // Drawn twice and measured after the second frame, when the sizes of the first are already
  // known.
  draw(true);
  draw(true);
  const float closable_width = State("Cloud/Cloud/Text").size->x;
  // 300 less the padding of 12 on both sides leaves 276 for the text, and 24 more are kept free
  // for the close button: 252. The plain cloud's text must be wider than that, or the limit would
  // prove nothing.
  EXPECT_LE(closable_width, 300 - 24 - 24);
  EXPECT_GT(open_width, 300 - 24 - 24);
  const ImVec2 cloud = Min("Cloud");
  const float w = State("Cloud").size->x;
  // The button starts 12 + 18 = 30 pixels before the cloud's right edge and 8 - 3 = 5 below its
  // top, which is 3 above where the padding ends.
  EXPECT_EQ(Min("CloseButton").x - cloud.x, w - 12 - 18);
  EXPECT_EQ(Min("CloseButton").y - cloud.y, 8 - 3);
}

TEST_F(PageControlsTest, TextRotatedByAQuarterTurnTurnsItsVerticesBox) {
  // Returns the box around the vertices of the text's colour. The same text and place are used for
  // each angle, so the boxes differ by the turn alone.
  const auto box_at = [&](float angle) {
    RunFrame([&] {
      ui::ColoredTextRotated({.position = ImVec2(100, 100),
                              .angle = angle,
                              .color = TextColor("primary_text-color"),
                              .text = "Повёрнутый текст",
                              .boxWidth = 300});
    });
    return BoxOfColor(TextColor("primary_text-color"));
  };
  const ImVec4 flat = box_at(0);
  const ImVec4 turned = box_at(std::numbers::pi_v<float> / 2);
  const ImVec4 negative = box_at(-1.0f);
  // A quarter turn swaps the sides of the box: its width becomes the flat text's height and the
  // other way round. A pixel of tolerance covers rounding in the turn.
  EXPECT_NEAR(turned.z - turned.x, flat.w - flat.y, 1.0f);
  EXPECT_NEAR(turned.w - turned.y, flat.z - flat.x, 1.0f);
  // Turned about its own centre.
  EXPECT_NEAR((turned.x + turned.z) / 2, (flat.x + flat.z) / 2, 1.0f);
  EXPECT_NEAR((turned.y + turned.w) / 2, (flat.y + flat.w) / 2, 1.0f);
  // A negative angle leaves it as drawn.
  EXPECT_EQ(negative.x, flat.x);
  EXPECT_EQ(negative.z, flat.z);
}

TEST_F(PageControlsTest, ATooWideRotatedTextEndsWithAnEllipsis) {
  // Passed to both calls below. The first must set it and the second must clear it again, so the
  // control has to write it whether the text fits or not.
  bool did_not_fit = false;
  RunFrame([&] {
    ui::ColoredTextRotated({.position = ImVec2(0, 0),
                            .color = TextColor("text-color"),
                            .text = "Очень длинная подпись кнопки",
                            .boxWidth = 60,
                            .didNotFit = &did_not_fit});
  });
  EXPECT_TRUE(did_not_fit);
  const ImVec4 box = BoxOfColor(TextColor("text-color"));
  // The box width of 60 and one pixel for the glyphs' edges.
  EXPECT_LE(box.z - box.x, 61);
  RunFrame([&] {
    ui::ColoredTextRotated({.position = ImVec2(0, 0),
                            .color = TextColor("text-color"),
                            .text = "Да",
                            .boxWidth = 60,
                            .didNotFit = &did_not_fit});
  });
  EXPECT_FALSE(did_not_fit);
}

// The action button's colours: each type in each state, by the keys of its table.
TEST_F(PageControlsTest, ActionButtonFourTypesInEachState) {
  // An empty border key means the type draws no border, so none is looked for in any state.
  struct Type {
    std::string_view text;
    std::optional<std::string_view> border;
    std::optional<std::string_view> hover_border;
    std::string_view background;
    std::string_view hover_background;
    std::string_view pressed_background;
  };
  // The index is the value of StyledButtonType. The first two types keep the same background when
  // hovered, so there the border is what shows the hover.
  const Type types[] = {
      {"text-color", "primary_border-color", "primary_hover_border-color", "background-color",
       "background-color", "primary_background-color"},
      {"text-color", "secondary_border-color", "secondary_hover_border-color",
       "background-color", "background-color", "secondary_background-color"},
      {"contrast_text-color", std::nullopt, std::nullopt, "contrast_primary_background-color",
       "contrast_primary_hover_background-color", "contrast_primary_active_background-color"},
      {"text-color", std::nullopt, std::nullopt, "contrast_pale_background-color",
       "contrast_pale_hover_background-color", "contrast_pale_active_background-color"},
  };
  for (int t = 0; t < 4; ++t) {
    const Type& type = types[t];
    for (std::int32_t state : {0, 2}) {
      const auto draw = [&] {
        ui::StyledButton({.type = static_cast<ui::StyledButtonType>(t),
                          .borderWidth = 1.0f,
                          .font = kControlsInter16,
                          .size = ImVec2(200, 48),
                          .padding = {0, 0, 24, 24},
                          .controlState = state,
                          .alignment = ImVec2(0, 0),
                          .name = "Action",
                          .label = "Действие"});
      };
      MouseAt(ImVec2(-1, -1));
      RunFrames(draw, 2);
      std::set<ImU32> colors = ColorsOf("Action");
      // Disabled, all four types look alike apart from the border: the plain background and the
      // disabled text, even for the contrast types.
      if (state == 2) {
        EXPECT_TRUE(colors.contains(TextColor("disabled_text-color"))) << t;
        EXPECT_TRUE(colors.contains(BackgroundColor("background-color"))) << t;
        if (type.border) { EXPECT_TRUE(colors.contains(BorderColor("disabled_border-color"))) << t; }
        MouseAt(Center("Action"));
        RunFrames(draw, 2);
        // The whole set of colours is compared, so a hover that changed only the border or only
        // the label would be caught too.
        EXPECT_EQ(ColorsOf("Action"), colors) << t << ": a disabled button does not hover";
        EXPECT_NE(Cursor(), ImGuiMouseCursor_Hand);
        continue;
      }
      EXPECT_TRUE(colors.contains(TextColor(type.text))) << t;
      EXPECT_TRUE(colors.contains(BackgroundColor(type.background))) << t;
      if (type.border) { EXPECT_TRUE(colors.contains(BorderColor(*type.border))) << t; }
      MouseAt(Center("Action"));
      RunFrames(draw, 2);
      colors = ColorsOf("Action");
      EXPECT_TRUE(colors.contains(BackgroundColor(type.hover_background))) << t << " hovered";
      if (type.border) {
        EXPECT_TRUE(colors.contains(BorderColor(*type.hover_border))) << t << " hovered";
        // The hover border replaces the idle one and is not drawn over it.
        EXPECT_FALSE(colors.contains(BorderColor(*type.border))) << t << " hovered";
      }
      EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
      MouseDown(true);
      RunFrames(draw, 2);
      colors = ColorsOf("Action");
      EXPECT_TRUE(colors.contains(BackgroundColor(type.pressed_background))) << t << " held";
      if (type.border) {
        // There is no border key of its own for pressed: the hover border stays while the
        // background changes.
        EXPECT_TRUE(colors.contains(BorderColor(*type.hover_border))) << t << " held";
      }
      MouseDown(false);
      RunFrame(draw);
    }
  }
}

// The UI-testing layer clicks an item at the place the item reported: the button reports its
// element's Id with the element's rectangle.
TEST_F(PageControlsTest, ActionButtonReportsItsIdWithItsPlaceToTheTestLayer) {
  RunFrame([&] {
    // Away from the corner, so that a report which left out the button's position would not match
    // by chance.
    ImGui::SetCursorPos(ImVec2(30, 40));
    ui::StyledButton({.type = ui::StyledButtonType::ContrastPrimary,
                      .font = kControlsInter16,
                      .size = ImVec2(146, 48),
                      .name = "Reported",
                      .label = "Установить"});
  });
  ASSERT_TRUE(State("Reported").itemId);
  // The reported place is looked up by the element's own Id, so the test fails if the button
  // reports under another Id as well as if the rectangle is wrong.
  const std::optional<ImRect> place = ReportedPlace(*State("Reported").itemId);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->Min.x, Min("Reported").x);
  EXPECT_EQ(place->Min.y, Min("Reported").y);
  EXPECT_EQ(place->Max.x, Max("Reported").x);
  EXPECT_EQ(place->Max.y, Max("Reported").y);
  EXPECT_TRUE(Drew("Установить"));
}

TEST_F(PageControlsTest, ATypeAboveThreeDrawsNothing) {
  int clicks = 0;
  const auto click = [&] { ++clicks; };
  const auto draw = [&] {
    ui::StyledButton({.type = static_cast<ui::StyledButtonType>(4), .font = kControlsInter16,
                      .size = ImVec2(100, 40), .name = "NoAction", .label = "Нет",
                      .onClick = click});
  };
  RunFrame(draw);
  EXPECT_EQ(Find("NoAction"), nullptr);
  // The point lies inside the 100 by 40 area the button would have taken, so an unseen item that
  // still took clicks would be noticed.
  ClickAt(ImVec2(50, 20), draw);
  EXPECT_EQ(clicks, 0);
}

TEST_F(PageControlsTest, ActionButtonWidthZeroInANarrowRegionTakesTheAvailableWidthWithEllipsis) {
  const std::string_view label = "Очень длинная подпись кнопки действия";
  RunFrame([&] {
    ui::AlignedClickableContainer({.name = "Narrow", .size = ImVec2(120, 60)}, [&] {
      // Width 0 asks for a width taken from the label, which would be wider than the region; the
      // region's 120 pixels are then the limit.
      ui::StyledButton({.type = ui::StyledButtonType::ContrastPrimary,
                        .font = kControlsInter16,
                        .size = ImVec2(0, 48),
                        .padding = {0, 0, 24, 24},
                        .name = "NarrowButton",
                        .label = label});
    });
  });
  EXPECT_EQ(State("NarrowButton").size->x, 120);
  // The label keeps inside the padding: cut, with its ellipsis.
  const ImVec4 text = BoxOfColor(TextColor("contrast_text-color"));
  // With 24 pixels of padding on both sides the label has 120 - 48 = 72 pixels, from 24 to 96 of
  // the button; one pixel more on each side is allowed for the glyphs' edges.
  EXPECT_GE(text.x, Min("NarrowButton").x + 24 - 1);
  EXPECT_LE(text.z, Min("NarrowButton").x + 120 - 24 + 1);
}

TEST_F(PageControlsTest, ActionButtonAlignedBottomLeftLeavesTheCursorAndIgnoresClicksWhenDisabled) {
  int clicks = 0;
  const auto click = [&] { ++clicks; };
  std::int32_t state = 0;
  ImVec2 before{};
  ImVec2 after{};
  // Captures state by reference, so the same lambda draws the disabled button once state is set to
  // 2 further down.
  const auto draw = [&] {
    // The cursor stands at (30, 40) on each frame, but the alignment counts from the content zone:
    // the button must be at x 0 and the zone's bottom, and the cursor still at (30, 40)
    // afterwards.
    ImGui::SetCursorPos(ImVec2(30, 40));
    before = ImGui::GetCursorPos();
    ui::StyledButton({.type = ui::StyledButtonType::ContrastPrimary,
                      .font = kControlsInter16,
                      .size = ImVec2(0, 48),
                      .padding = {0, 0, 24, 24},
                      .controlState = state,
                      .alignment = ImVec2(0, 1),
                      .name = "Bottom",
                      .label = "Снова",
                      .onClick = click});
    after = ImGui::GetCursorPos();
  };
  RunFrame(draw);
  EXPECT_EQ(Local("Bottom").x, 0);
  EXPECT_EQ(Local("Bottom").y, kContentHeight - 48);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);

  const ImVec2 center = Center("Bottom");
  // Pressed on the button and released elsewhere: no click, as with the themed button.
  PressAndReleaseAt(center, ImVec2(500, 100), draw);
  EXPECT_EQ(clicks, 0);
  ClickAt(center, draw);
  EXPECT_EQ(clicks, 1);
  MouseAt(ImVec2(-1, -1));
  FocusItem("Bottom", draw);
  EnterDown(true);
  RunFrame(draw);
  // Enter acts when it comes up, so nothing may be counted while it is down.
  EXPECT_EQ(clicks, 1);
  EnterDown(false);
  RunFrame(draw);
  EXPECT_EQ(clicks, 2) << "Enter released on the focused button";

  // The count stays at 2 from the enabled part, and both ways of clicking are tried again at the
  // same place, so any click that gets through shows as 3 or more.
  state = 2;
  RunFrame(draw);
  ClickAt(center, draw);
  FocusItem("Bottom", draw);
  EnterDown(true);
  RunFrame(draw);
  EnterDown(false);
  RunFrame(draw);
  EXPECT_EQ(clicks, 2) << "a disabled button ignores clicks and Enter";
  // The element keeps the state it was drawn with, so the disabled state can also be read from
  // outside, not just from its colours.
  EXPECT_EQ(State("Bottom").state, 2);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
