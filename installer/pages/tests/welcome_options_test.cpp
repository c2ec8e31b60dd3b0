// The welcome page's install options: shown by their draw flags, each click posting the negation
// of the model's value at the time of the click, the themed check box's looks and size, and the
// information glyph's tooltip.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "appcore/graphics/scoped_font.h"
#include "installer/pages/install_options.h"
#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace ui = appcore::ui;

// Options draws the block inside a frame that is already open, and DrawOptions opens one around
// it. ClickAt takes the body as a callback, so the tests hand it Options rather than DrawOptions.
class WelcomeOptionsTest : public testing::PageHarness {
 protected:
  void Options() { DrawInstallOptions(Context()); }
  void DrawOptions() {
    RunFrame([&] { Options(); });
  }
  // Writes all four draw flags each time, so nothing shown by an earlier case stays on. The
  // checked values in the model are left alone.
  void ShowOnly(bool auto_start, bool shortcut, bool defender, bool power_on) {
    model_.DrawAutoStart = auto_start;
    model_.DrawCreateShortcut = shortcut;
    model_.DrawSetupDefender = defender;
    model_.DrawReplaceUserInit = power_on;
  }
};

TEST_F(WelcomeOptionsTest, EachOptionShowsByItsDrawFlag) {
  struct Case {
    bool auto_start, shortcut, defender, power_on;
  };
  // None, each option alone, then all four: the single cases catch a flag wired to the wrong
  // option, which the first and last would let through.
  const Case cases[] = {{false, false, false, false}, {true, false, false, false},
                        {false, true, false, false},  {false, false, true, false},
                        {false, false, false, true},  {true, true, true, true}};
  for (const Case& c : cases) {
    ShowOnly(c.auto_start, c.shortcut, c.defender, c.power_on);
    DrawOptions();
    // The second frame repeats the same flags, so the lookups do not rest on the frame in which
    // the flags changed.
    DrawOptions();
    EXPECT_EQ(Find("CheckBoxAutoStart") != nullptr, c.auto_start);
    EXPECT_EQ(Find("CheckBoxCreateShortcut") != nullptr, c.shortcut);
    EXPECT_EQ(Find("CheckBoxSetupDefender") != nullptr, c.defender);
    EXPECT_EQ(Find("CheckBoxReplaceUserInit") != nullptr, c.power_on);
    EXPECT_EQ(Find("TextBlockCenterChild2") != nullptr, c.power_on);
  }
  // Stacked in table order; the power-on row holds its box and the glyph side by side.
  ShowOnly(true, true, true, true);
  DrawOptions();
  // Strictly less: two options on one line would fail. The gaps between them are not pinned here.
  EXPECT_LT(Min("CheckBoxAutoStart").y, Min("CheckBoxCreateShortcut").y);
  EXPECT_LT(Min("CheckBoxCreateShortcut").y, Min("CheckBoxSetupDefender").y);
  EXPECT_LT(Min("CheckBoxSetupDefender").y, Min("CheckBoxReplaceUserInit").y);
  EXPECT_EQ(Min("\xEE\x8C\xA6").y, Min("CheckBoxReplaceUserInit").y);
  // Equality is allowed: the glyph may touch the box's right edge but not overlap it.
  EXPECT_GE(Min("\xEE\x8C\xA6").x, Max("CheckBoxReplaceUserInit").x);
}

TEST_F(WelcomeOptionsTest, AClickPostsTheNegationOfTheModelAtTheTimeOfTheClick) {
  ShowOnly(true, true, true, true);
  // The values alternate, so the expected posts do too (true gives false, false gives true). A
  // handler that posted a constant or the unchanged value would fail.
  model_.IsAutoStart = true;
  model_.IsCreateShortcut = false;
  model_.IsSetupDefender = true;
  model_.IsReplaceUserInit = false;
  DrawOptions();
  DrawOptions();
  for (const char* name : {"CheckBoxAutoStart", "CheckBoxCreateShortcut", "CheckBoxSetupDefender",
                           "CheckBoxReplaceUserInit"}) {
    ClickAt(Center(name), [&] { Options(); });
  }
  // Two clicks before the controller handled the first: the same value twice.
  ClickAt(Center("CheckBoxAutoStart"), [&] { Options(); });
  // The recorder is compared only after the queued work has run. No click writes the model, so
  // IsAutoStart is still true at the fifth click and false is posted again.
  RunLogic();
  EXPECT_EQ(recorder_.Names(),
            (std::vector<std::string>{"AutoStart:false", "CreateShortcut:true",
                                      "SetupDefender:false", "ReplaceUserInit:true",
                                      "AutoStart:false"}));
  // Without this the five earlier names would still stand before the one the label's click adds.
  recorder_.Clear();
  // The label is part of the box's button; the model now says off.
  model_.IsAutoStart = false;
  // The middle of the label's part, which starts 20 px into the button: with edges at 0 and 120 it
  // is (0 + 20 + 120) / 2 = 70, well clear of the 16 px box.
  const ImVec2 label((Min("CheckBoxAutoStart").x + 20.0f + Max("CheckBoxAutoStart").x) / 2,
                     Center("CheckBoxAutoStart").y);
  ClickAt(label, [&] { Options(); });
  RunLogic();
  EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"AutoStart:true"}));
}

TEST_F(WelcomeOptionsTest, TheCheckBoxIsAsWideAsItsLabelAndWearsTheThemeColours) {
  ImVec2 label_size{};
  const auto draw = [&](bool checked, std::string_view label) {
    RunFrame([&] {
      ui::ThemedCheckBox({.name = "Box", .checked = checked, .label = label});
    });
  };
  // With no label the button is the bare 16 px square; the 20 px label offset is not added.
  draw(false, "");
  EXPECT_EQ(State("Box").size->x, 16.0f);
  EXPECT_EQ(State("Box").size->y, 16.0f);
  RunFrame([&] {
    ui::ThemedCheckBox({.name = "Box", .label = "Создать ярлык"});
    // Measured in the frame that draws the box, so both sizes come from the same state of the
    // fonts.
    label_size = ui::CalcTextSizeWithFont("Создать ярлык", {"Inter", 16, 400, 1.0f});
  });
  // Rounded up to whole pixels: a label 101.3 px wide gives 121.3, so 122. The label also raises
  // the height from 16 to 18.
  EXPECT_EQ(State("Box").size->x, std::ceil(label_size.x + 20.0f));
  EXPECT_EQ(State("Box").size->y, 18.0f);

  const ImU32 fill = testing::BackgroundColor("checkbox_background-color");
  const ImU32 outline = testing::BorderColor("unaccented_border-color");
  const ImU32 outline_hovered = testing::BorderColor("unaccented_hover_border-color");
  const ImU32 mark = testing::TestColor(testing::ColorTable::kOther, "marker-color");
  const ImU32 text = testing::TextColor("text-color");
  // The pointer is kept off the box, since hovering swaps the outline colour checked below.
  MouseAt(ImVec2(-10, -10));
  draw(false, "Создать ярлык");
  draw(false, "Создать ярлык");
  std::set<ImU32> colors = ColorsOf("Box");
  EXPECT_TRUE(colors.contains(fill));
  EXPECT_TRUE(colors.contains(outline));
  EXPECT_TRUE(colors.contains(text));
  EXPECT_FALSE(colors.contains(outline_hovered));
  EXPECT_FALSE(colors.contains(mark));
  // The check mark's font is built on its first request.
  draw(true, "Создать ярлык");
  draw(true, "Создать ярлык");
  EXPECT_TRUE(ColorsOf("Box").contains(mark));
  // The label starts 20 px right of the box's origin.
  const ImVec4 label_box = BoxOfColor(text, Min("Box"), Max("Box"));
  // A range rather than an exact value, because a glyph's ink may begin slightly right of where
  // its text is placed.
  EXPECT_GE(label_box.x, Min("Box").x + 20.0f);
  EXPECT_LT(label_box.x, Min("Box").x + 24.0f);
  MouseAt(Center("Box"));
  draw(true, "Создать ярлык");
  draw(true, "Создать ярлык");
  colors = ColorsOf("Box");
  EXPECT_TRUE(colors.contains(outline_hovered));
  // The hovered outline replaces the normal one; it is not drawn over it.
  EXPECT_FALSE(colors.contains(outline));
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
}

TEST_F(WelcomeOptionsTest, TheInformationGlyphShowsItsTooltipWhileHoveredNotWhileHeld) {
  ShowOnly(false, false, false, true);
  DrawOptions();
  const std::string glyph = "\xEE\x8C\xA6";
  ASSERT_NE(Find(glyph), nullptr);
  EXPECT_EQ(State(glyph).size->x, 17.0f);
  // The glyph is drawn but the pointer has not been put on it yet, so this is the state before any
  // hover.
  EXPECT_EQ(Find("Tooltip"), nullptr);
  MouseAt(Center(glyph));
  DrawOptions();
  DrawOptions();
  EXPECT_NE(Find("Tooltip"), nullptr);
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
  MouseDown(true);
  DrawOptions();
  // Holding the button hides the tooltip although the pointer has not moved; the hand cursor
  // stays.
  EXPECT_EQ(Find("Tooltip"), nullptr);
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
  MouseDown(false);
  DrawOptions();
  MouseAt(ImVec2(-10, -10));
  DrawOptions();
  EXPECT_EQ(Find("Tooltip"), nullptr);
  // The queue is run first, as a post still waiting in it would leave the recorder empty and the
  // check below meaningless. The press and release on the glyph must emit nothing.
  RunLogic();
  EXPECT_TRUE(recorder_.Emissions().empty());
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
