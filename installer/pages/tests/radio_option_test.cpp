// The proxy menu's radio option row: the colours of its five states, the underline only on an
// enabled, hovered, unselected row, the size without a text, and its clicks.
#include "installer/pages/radio_option.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <set>
#include <string>

#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace ui = appcore::ui;
using testing::BackgroundColor;
using testing::BorderColor;
using testing::TextColor;

// Draws a single option row whose geometry is fixed in Option(), so the numbers the tests expect
// (12, 16, 4 and 6) follow from the values given there.
class RadioOptionTest : public testing::PageHarness {
 protected:
  // The text is captured by value, so the returned closure stays usable after the argument is
  // gone. The order of the flags is selected, then enabled.
  std::function<void()> Option(bool selected, bool enabled, std::string text = "Отключить прокси") {
    return [this, selected, enabled, text] {
      ui::RadioOption({.name = "Option",
                       .shift = {2, 3},
                       .labelOffset = {4, -3},
                       .font = {"Inter", 14, 400, 1.0f},
                       .outerRadius = 6,
                       .innerRadius = 4,
                       .ringThickness = 1,
                       .onClick = click_,
                       .selected = selected,
                       .enabled = enabled,
                       .text = text});
    };
  }
  // The lowest edge of the label's colour: the underline lies 1 px below the label.
  float LabelBottom(ImU32 label) const { return BoxOfColor(label, Min("Option"), Max("Option")).w; }

  int clicks_ = 0;
  std::function<void()> count_ = [this] { ++clicks_; };
  // Takes count_ as its target, so count_ must be declared first.
  ui::FunctionRef<void()> click_{count_};
};

TEST_F(RadioOptionTest, EachStateDrawsItsMarkAndLabelColoursAndTheUnderlineOnlyWhenAsked) {
  // One state of the row with the colours expected of its mark and its label, and whether the
  // label is underlined.
  struct Case {
    bool enabled;
    bool selected;
    bool hovered;
    ImU32 mark;
    ImU32 label;
    bool underline;
  };
  // All eight combinations of the three flags. Hover changes the expectation only for an enabled,
  // unselected row; the other pairs list the same colours twice to prove that hover leaves them
  // alone.
  const Case cases[] = {
      {true, true, false, BackgroundColor("contrast_primary_background-color"),
       TextColor("text-color"), false},
      {true, true, true, BackgroundColor("contrast_primary_background-color"),
       TextColor("text-color"), false},
      {true, false, true, BackgroundColor("contrast_primary_background-color"),
       TextColor("label_text-color"), true},
      {true, false, false, BorderColor("unaccented_border-color"), TextColor("label_text-color"),
       false},
      {false, true, false, BackgroundColor("contrast_primary_disabled_background-color"),
       TextColor("disabled_text-color"), false},
      {false, true, true, BackgroundColor("contrast_primary_disabled_background-color"),
       TextColor("disabled_text-color"), false},
      {false, false, false, TextColor("disabled_text-color"), TextColor("disabled_text-color"),
       false},
      {false, false, true, TextColor("disabled_text-color"), TextColor("disabled_text-color"),
       false},
  };
  // The label's bottom with no underline, from an idle row of the same text.
  MouseAt(ImVec2(500, 400));
  RunFrames(Option(false, true), 2);
  const float plain_bottom = LabelBottom(TextColor("label_text-color"));
  // BoxOfColor answers 0 when the colour is not drawn at all. With a baseline of 0 the underline
  // check below would pass for any label, so the test stops here instead.
  ASSERT_GT(plain_bottom, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "enabled " << c.enabled << ", selected " << c.selected
                                      << ", hovered " << c.hovered);
    // Moving the pointer away first clears the previous case's hover. These frames also lay the
    // row out, which Center("Option") needs below.
    MouseAt(ImVec2(500, 400));
    RunFrames(Option(c.selected, c.enabled), 2);
    if (c.hovered) {
      MouseAt(Center("Option"));
      RunFrames(Option(c.selected, c.enabled), 2);
    }
    const std::set<ImU32> colours = ColorsOf("Option");
    EXPECT_TRUE(colours.contains(c.mark)) << testing::DescribeColor(c.mark);
    EXPECT_TRUE(colours.contains(c.label)) << testing::DescribeColor(c.label);
    for (const ImU32 other : {BackgroundColor("contrast_primary_background-color"),
                              BorderColor("unaccented_border-color"), TextColor("text-color"),
                              TextColor("label_text-color"), TextColor("disabled_text-color"),
                              BackgroundColor("contrast_primary_disabled_background-color")}) {
      // The colours of the other states must be absent. For the idle enabled row the border and
      // label colours are expected, so the remaining four of the six are checked.
      if (other != c.mark && other != c.label) {
        EXPECT_FALSE(colours.contains(other)) << testing::DescribeColor(other);
      }
    }
    // The ring, 12 px across, starts the row; the dot inside it only on a selected row.
    if (c.mark != c.label) {
      const ImVec4 mark = BoxOfColor(c.mark, Min("Option"), Max("Option"));
      EXPECT_NEAR(mark.z - mark.x, 12, 1.0f);
      EXPECT_NEAR(mark.x, Min("Option").x, 1.0f);
    }
    // The inner circle's element exists only while the row is selected, so its presence has to
    // equal the flag.
    EXPECT_EQ(Find("InnerCircleRadioButton") != nullptr, c.selected);
    EXPECT_NE(Find("OuterCircleRadioButton"), nullptr);
    const float bottom = LabelBottom(c.label);
    if (c.underline) {
      // The underline is drawn in the label's colour and so pushes the bottom of that colour's box
      // below the baseline.
      EXPECT_GT(bottom, plain_bottom);
    } else {
      EXPECT_LE(bottom, plain_bottom);
    }
  }
}

TEST_F(RadioOptionTest, AnEmptyTextMakesA16By16RowAndTheTextSetsTheWidth) {
  RunFrames(Option(true, true, ""), 2);
  EXPECT_FLOAT_EQ(Max("Option").x - Min("Option").x, 16);
  EXPECT_FLOAT_EQ(Max("Option").y - Min("Option").y, 16);
  // The shift twice: the row starts (4, 6) from the cursor.
  EXPECT_FLOAT_EQ(Local("Option").x, 4);
  EXPECT_FLOAT_EQ(Local("Option").y, 6);

  // Measuring runs a frame of its own without the row, so the row is drawn again before its size
  // is read. The font must be the one Option() uses, or the widths cannot agree.
  const float text_width = MeasureText("SOCKS5", {"Inter", 14, 400, 1.0f}, 0).x;
  RunFrames(Option(true, true, "SOCKS5"), 2);
  // The text's width plus the 16 of a row without text and the 4 of labelOffset.x, rounded up: a
  // text 47.3 wide would give 67.3 and so a row of 68.
  EXPECT_FLOAT_EQ(Max("Option").x - Min("Option").x, std::ceil(text_width + 16 + 4));
  EXPECT_FLOAT_EQ(Max("Option").y - Min("Option").y, 19);
}

TEST_F(RadioOptionTest, ClicksCallBackOnEnabledRowsOnlyAlsoWhenSelected) {
  // Center reads the last finished frame, so the row has to be drawn once before the first click
  // can be aimed.
  RunFrames(Option(false, false), 2);
  ClickAt(Center("Option/RadioButton"), Option(false, false));
  ClickAt(Center("Option/RadioButton"), Option(true, false));
  // Both clicks so far went to disabled rows, one unselected and one selected.
  EXPECT_EQ(clicks_, 0);
  ClickAt(Center("Option/RadioButton"), Option(false, true));
  EXPECT_EQ(clicks_, 1);
  ClickAt(Center("Option/RadioButton"), Option(true, true));
  ClickAt(Center("Option/RadioButton"), Option(true, true));
  // One click on the unselected row and two on the selected one: selecting a row does not stop its
  // callback.
  EXPECT_EQ(clicks_, 3);
  // ClickAt leaves the pointer where it released, so the enabled row is still hovered in the last
  // frame.
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
