// The harness itself: a page drawn through its context is found by element name, shows the test
// theme's colour of each key it reads (the theme holds every colour key of the installer's four
// themes), and its clicks reach the recorder on the logic thread.
#include "installer/pages/tests/support/page_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "installer/pages/installer_themes.h"
#include "installer/pages/welcome_page.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

// Adds to the harness a usable install path and a one-frame draw of the welcome page. Tests count
// frames themselves, because an input may show its effect only in a later frame.
class PageHarnessTest : public testing::PageHarness {
 protected:
  void SetUp() override {
    PageHarness::SetUp();
    // The welcome page's install button needs a usable path.
    model_.InstallDirectory = "/opt/kavro";
  }
  void DrawWelcome() {
    RunFrame([&] { DrawWelcomePage(Context()); });
  }
};

TEST_F(PageHarnessTest, EveryKeyOfTheTestThemeHasAColourOfItsOwn) {
  // A set drops repeats, so two keys sharing a colour leave it smaller than the key count: 10 keys
  // with one shared colour give 9 entries, and the size check below fails.
  std::set<ImU32> seen;
  std::size_t keys = 0;
  const appcore::ui::Theme& theme = testing::DistinctTheme();
  for (const auto* table : {&theme.textColors, &theme.iconColors, &theme.borderColors,
                            &theme.backgroundColors, &theme.otherColors}) {
    for (const auto& [key, color] : *table) {
      ++keys;
      seen.insert(color);
      // The top byte of a packed colour is its alpha; 0xFF means fully opaque.
      EXPECT_EQ(color >> 24, 0xFFu) << key;
    }
  }
  EXPECT_EQ(seen.size(), keys);
  // Goes the other way, from a colour back to its table and key, which works only while colours
  // are unique.
  EXPECT_EQ(testing::DescribeColor(testing::TextColor("hover_text-color")),
            "text:hover_text-color");
  EXPECT_NE(testing::TextColor("text-color"), testing::IconColor("icon-color"));
}

TEST_F(PageHarnessTest, TheTestThemeHoldsEveryColourKeyOfTheFourThemesAndTheLightSizes) {
  using Colors = appcore::ui::TokenTable<appcore::ui::PackedColor>;
  // Both sides list their tables through this one lambda, so index t means the same table in the
  // expected and the held sets.
  const auto tables = [](const appcore::ui::Theme& theme) {
    return std::array<const Colors*, 5>{&theme.textColors, &theme.iconColors,
                                        &theme.borderColors, &theme.backgroundColors,
                                        &theme.otherColors};
  };
  const appcore::ui::Theme& test_theme = testing::DistinctTheme();
  // The sets hold views of the keys, not copies, so the themes' key strings must outlive the
  // comparisons below.
  std::array<std::set<std::string_view>, 5> expected;
  // Relies on the theme ids being consecutive; a theme numbered outside this range would go
  // unchecked.
  for (std::int32_t id = kLightTheme; id <= kMorwentTheme; ++id) {
    const auto theme_tables = tables(*InstallerTheme(id));
    for (std::size_t t = 0; t < theme_tables.size(); ++t) {
      // Builds a union: a key found in a single theme is enough to be expected, and repeats from
      // other themes change nothing.
      for (const auto& [key, color] : *theme_tables[t]) expected[t].insert(key);
    }
  }
  const auto test_tables = tables(test_theme);
  for (std::size_t t = 0; t < test_tables.size(); ++t) {
    std::set<std::string_view> held;
    for (const auto& [key, color] : *test_tables[t]) held.insert(key);
    // Set equality fails both for a key the test theme lacks and for one that no installer theme
    // has.
    EXPECT_EQ(held, expected[t]) << "table " << t;
  }
  // Keys only some themes hold are there too.
  EXPECT_NE(testing::IconColor("info_icon-color"), 0u);
  EXPECT_NE(testing::TestColor(testing::ColorTable::kOther, "shadow-color"), 0u);
  const appcore::ui::Theme& light = *MakeLightTheme();
  EXPECT_EQ(test_theme.fontFamilies, light.fontFamilies);
  EXPECT_EQ(test_theme.fontMetrics, light.fontMetrics);
  EXPECT_EQ(test_theme.borderRadii, light.borderRadii);
  EXPECT_EQ(test_theme.offsets, light.offsets);
  EXPECT_EQ(test_theme.inlineHeights, light.inlineHeights);
  EXPECT_EQ(test_theme.borderThicknesses, light.borderThicknesses);
}

TEST_F(PageHarnessTest, APageIsFoundByNameAndShowsItsThemeColours) {
  model_.WelcomeTitle = "Добро пожаловать";
  DrawWelcome();
  ASSERT_NE(Find("InstallButton"), nullptr);
  ASSERT_NE(Find("WelcomeText"), nullptr);
  EXPECT_EQ(Find("NoSuchElement"), nullptr);
  const std::set<ImU32> colors = ColorsOf("InstallButton");
  EXPECT_TRUE(colors.contains(testing::BackgroundColor("contrast_primary_background-color")));
  EXPECT_FALSE(colors.contains(testing::BackgroundColor("contrast_primary_hover_background-color")));
  // Under the pointer: the hover key, and the hand.
  MouseAt(Center("InstallButton"));
  // The second frame lets a hover noticed during the first reach the drawn colours.
  DrawWelcome();
  DrawWelcome();
  EXPECT_TRUE(ColorsOf("InstallButton")
                  .contains(testing::BackgroundColor("contrast_primary_hover_background-color")));
  EXPECT_EQ(Cursor(), ImGuiMouseCursor_Hand);
}

TEST_F(PageHarnessTest, AClickReachesTheRecorderOnTheLogicThreadAndAStrayReleaseDoesNot) {
  DrawWelcome();
  const ImVec2 button = Center("InstallButton");
  // Pressed on the button but released at (5, 5). The logic queue still runs before the check,
  // since an emission waiting there would otherwise go unseen.
  PressAndReleaseAt(button, ImVec2(5, 5), [&] { DrawWelcomePage(Context()); });
  RunLogic();
  EXPECT_TRUE(recorder_.Emissions().empty());

  ClickAt(button, [&] { DrawWelcomePage(Context()); });
  EXPECT_TRUE(recorder_.Emissions().empty()) << "emitted before the logic queue ran";
  RunLogic();
  // Comparing the whole list also rules out a late emission from the stray release. It must be an
  // ASSERT, as the next line reads element 0.
  ASSERT_EQ(recorder_.Names(), (std::vector<std::string>{"StartInstallClicked"}));
  EXPECT_EQ(recorder_.Emissions()[0].Thread, LogicThread());
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
