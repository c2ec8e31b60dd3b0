// The installer's colour themes: their key sets, the values the window reads, the opacities'
// alphas, and that each is built once.
#include "installer/pages/installer_themes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quor::shared::setup::web::installer {
namespace {

namespace ui = appcore::ui;

// The index is the theme id: the tests below read this array with kLightTheme, kLargeDarkTheme,
// kPurpleTheme and kMorwentTheme, and compare entry id with InstallerTheme(id), so the four
// builders must stay in that order. The pointers are taken once, before the tests run, and used by
// all of them, so a builder's table has to stay in place for the whole run.
const ui::Theme* const kInstallerThemes[] = {MakeLightTheme(), MakeLargeDarkTheme(), MakePurpleTheme(),
                                    MakeMorwentTheme()};

// A template because the kinds hold different values (packed colours, strings, numbers) and only
// the keys matter here. Keys are appended without looking for repeats; the key test depends on
// that.
template <class Table>
void AddThemeKeys(const Table& table, std::vector<std::string>& keys) {
  for (const auto& [key, value] : table) keys.emplace_back(key);
}

// Joins the keys of all the kinds into one list. The order of the calls is fixed because the LIGHT
// and PURPLE lists are compared element by element, so the same keys in another order would count
// as different.
std::vector<std::string> ThemeKeys(const ui::Theme& theme) {
  std::vector<std::string> keys;
  AddThemeKeys(theme.textColors, keys);
  AddThemeKeys(theme.iconColors, keys);
  AddThemeKeys(theme.borderColors, keys);
  AddThemeKeys(theme.backgroundColors, keys);
  AddThemeKeys(theme.otherColors, keys);
  AddThemeKeys(theme.fontFamilies, keys);
  AddThemeKeys(theme.fontMetrics, keys);
  AddThemeKeys(theme.borderThicknesses, keys);
  AddThemeKeys(theme.borderRadii, keys);
  AddThemeKeys(theme.inlineHeights, keys);
  AddThemeKeys(theme.offsets, keys);
  return keys;
}

TEST(InstallerThemesTest, EachThemeHoldsItsKeysOnceAcrossTheKinds) {
  // Totals in id order. For LIGHT the six sizes checked below add up to 32 + 31 + 25 + 50 + 31 +
  // 31 = 200; of the other 38 keys, 10 are inline heights and 3 border thicknesses, which leaves
  // 25 for families, radii and offsets. A key added to a theme changes its total here and, for
  // those six kinds, the size below.
  const std::size_t counts[] = {238, 241, 238, 219};
  for (int id = 0; id < 4; ++id) {
    const std::vector<std::string> keys = ThemeKeys(*kInstallerThemes[id]);
    EXPECT_EQ(keys.size(), counts[id]) << id;
    // A set drops repeats, so a key held by two kinds, say a text colour and an icon colour of one
    // name, makes the set smaller than the list and fails here.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << id;
  }
  const ui::Theme& light = *kInstallerThemes[kLightTheme];
  EXPECT_EQ(light.textColors.size(), 32u);
  EXPECT_EQ(light.iconColors.size(), 31u);
  EXPECT_EQ(light.borderColors.size(), 25u);
  EXPECT_EQ(light.backgroundColors.size(), 50u);
  EXPECT_EQ(light.otherColors.size(), 31u);
  EXPECT_EQ(light.fontMetrics.size(), 31u);
  // LIGHT and PURPLE share their keys; LARGE_DARK has three more; MORWENT 22 fewer than it.
  EXPECT_EQ(ThemeKeys(light), ThemeKeys(*kInstallerThemes[kPurpleTheme]));
  for (const char* key : {"info_icon-color"}) {
    EXPECT_FALSE(light.iconColors.contains(key));
    EXPECT_TRUE(kInstallerThemes[kLargeDarkTheme]->iconColors.contains(key));
    EXPECT_TRUE(kInstallerThemes[kMorwentTheme]->iconColors.contains(key));
  }
  // The total of a theme would not notice one key swapped for another, so some of the keys that
  // set the themes apart are checked by name as well.
  EXPECT_FALSE(light.backgroundColors.contains("background-color_dialog"));
  EXPECT_TRUE(kInstallerThemes[kMorwentTheme]->backgroundColors.contains("background-color_dialog"));
  EXPECT_FALSE(light.otherColors.contains("shadow-color"));
  EXPECT_TRUE(kInstallerThemes[kLargeDarkTheme]->otherColors.contains("shadow-color"));
  const ui::Theme& morwent = *kInstallerThemes[kMorwentTheme];
  EXPECT_FALSE(morwent.otherColors.contains("shadow-color"));
  EXPECT_FALSE(morwent.otherColors.contains("separator-color"));
  EXPECT_FALSE(morwent.backgroundColors.contains("slider_marker_background-color"));
  // Ten fewer than LIGHT's 50 here and ten fewer than its 31 below. MORWENT's total is only 19
  // lower (238 - 219), so its remaining kinds together hold one key more than LIGHT's.
  EXPECT_EQ(morwent.backgroundColors.size(), 40u);
  EXPECT_EQ(morwent.otherColors.size(), 21u);
}

TEST(InstallerThemesTest, TheReadColoursHaveTheirValues) {
  struct Case {
    int theme;
    // A pointer to the getter, so that one table of cases covers text, background and other
    // colours, each read through the same call the window would make.
    ui::PackedColor (ui::ThemeRef::*get)(std::string_view) const;
    const char* key;
    // The top byte is the alpha, cut down to a whole number from the opacity: 70 of 100 is 178.5
    // of 255, stored as 178 or 0xB2, and 8 of 100 is 20.4, stored as 0x14. Rounding to the nearest
    // would give 0xB3 for the first and fail.
    ui::PackedColor expected;
  };
  const Case cases[] = {
      {kLightTheme, &ui::ThemeRef::GetTextColor, "text-color", 0xFF000000u},
      {kLargeDarkTheme, &ui::ThemeRef::GetTextColor, "text-color", 0xFFE4E4E4u},
      {kLargeDarkTheme, &ui::ThemeRef::GetBackgroundColor, "checkbox_background-color",
       0x00FFFFFFu},
      {kMorwentTheme, &ui::ThemeRef::GetBackgroundColor, "checkbox_background-color", 0x00FFFFFFu},
      {kPurpleTheme, &ui::ThemeRef::GetBackgroundColor,
       "contrast_primary_disabled_background-color", 0x4CB75767u},
      {kMorwentTheme, &ui::ThemeRef::GetColor, "brand-color", 0xFF88CE18u},
      {kPurpleTheme, &ui::ThemeRef::GetTextColor, "link_text-color", 0xFFAB495Au},
      // Opacities: 50 gives 127, 70 gives 178, 8 gives 20, 0 gives 0, 60 gives 153.
      {kLightTheme, &ui::ThemeRef::GetBackgroundColor, "translucent_hover_background-color_light",
       0x7FFFFFFFu},
      {kLightTheme, &ui::ThemeRef::GetBackgroundColor, "translucent_active_background-color_light",
       0xB2FFFFFFu},
      {kLightTheme, &ui::ThemeRef::GetColor, "gradient_danger_cloud_end_background-color",
       0x141922DCu},
      {kLightTheme, &ui::ThemeRef::GetColor, "gradient_danger_cloud_start_background-color",
       0x001922DCu},
      {kLargeDarkTheme, &ui::ThemeRef::GetTextColor, "disabled_text-color", 0x999F9282u},
      {kMorwentTheme, &ui::ThemeRef::GetBackgroundColor, "translucent_background-color_light",
       0x6634281Du},
      {kLargeDarkTheme, &ui::ThemeRef::GetColor, "gradient_danger_cloud_end_background-color",
       0x281922DCu},
  };
  for (const Case& c : cases) {
    // Scale 1 stands for an unscaled window; the colours do not depend on it, as the sizes test
    // shows at scale 2.
    const ui::ThemeRef theme(kInstallerThemes[c.theme], 1.0f);
    EXPECT_EQ((theme.*c.get)(c.key), c.expected) << c.theme << " " << c.key;
  }
  for (const ui::Theme* theme : kInstallerThemes) {
    // Read from the table itself, not through ThemeRef, because this one value is the same in all
    // four themes.
    EXPECT_EQ(theme->otherColors.at("foreground-color"), 0x7F1F1409u);
  }
}

TEST(InstallerThemesTest, FamiliesAndSizesAreTheSameInEveryTheme) {
  for (const ui::Theme* theme : kInstallerThemes) {
    EXPECT_EQ(theme->fontFamilies.at("font-family"), "Inter");
    EXPECT_EQ(theme->fontFamilies.at("icon_font-family"), "QUOR_ICONS");
    EXPECT_EQ(theme->fontFamilies.at("m_icon_font-family"), "QUOR_ICONS24");
    EXPECT_EQ(theme->fontFamilies.at("svg_icon_font-family"), "SVG_ICONS");
    EXPECT_EQ(theme->fontMetrics.at("font-size_xs"), 12);
    EXPECT_EQ(theme->fontMetrics.at("font-weight_regular"), 400);
    // The key's absence is part of what is checked: adding it to any theme fails here.
    EXPECT_FALSE(theme->fontMetrics.contains("icon-weight_regular"));
    // The suffixes do not rank the radii: 3xs is 6 while 2xs is 4, and m and mt are both 12.
    // Sorting the values by name would change the look of the controls.
    EXPECT_EQ(theme->borderRadii.at("border-radius_3xs"), 6.0f);
    EXPECT_EQ(theme->borderRadii.at("border-radius_2xs"), 4.0f);
    EXPECT_EQ(theme->borderRadii.at("border-radius_m"), 12.0f);
    EXPECT_EQ(theme->borderRadii.at("border-radius_mt"), 12.0f);
    EXPECT_EQ(theme->offsets.at("offset_s"), 8.0f);
    EXPECT_EQ(theme->inlineHeights.size(), 10u);
    EXPECT_EQ(theme->borderThicknesses.size(), 3u);
  }
  // Sizes are scaled when read, colours never.
  const ui::ThemeRef scaled(MakeLightTheme(), 2.0f);
  // 12 * 2 = 24 and, for the offset, 8 * 2 = 16.
  EXPECT_EQ(scaled.GetSize("border-radius_m"), 24.0f);
  EXPECT_EQ(scaled.GetOffset("offset_s"), 16.0f);
  EXPECT_EQ(scaled.GetTextColor("text-color"), 0xFF000000u);
}

TEST(InstallerThemesTest, EachBuilderReturnsItsOneTableAndAnUnknownIdIsLight) {
  // Addresses are compared, not contents. The array took its pointers at start-up, so a builder
  // that made a new table on each call would fail even with equal values.
  EXPECT_EQ(MakeLightTheme(), kInstallerThemes[kLightTheme]);
  EXPECT_EQ(MakeMorwentTheme(), kInstallerThemes[kMorwentTheme]);
  for (int id = 0; id < 4; ++id) EXPECT_EQ(InstallerTheme(id), kInstallerThemes[id]);
  // One id past the last theme and one below the first: both must fall back to LIGHT, not index
  // out of range.
  EXPECT_EQ(InstallerTheme(4), kInstallerThemes[kLightTheme]);
  EXPECT_EQ(InstallerTheme(-1), kInstallerThemes[kLightTheme]);
  // LIGHT and PURPLE have the same keys but must not share one table, since their colours differ.
  EXPECT_NE(kInstallerThemes[kLightTheme], kInstallerThemes[kPurpleTheme]);
}

TEST(InstallerThemesTest, EveryColourTheCloudsAndThePagesReadIsInEveryTheme) {
  const char* other[] = {"foreground-color",
                         "gradient_start_background-color",
                         "gradient_end_background-color",
                         "brand-color",
                         "marker-color",
                         "tip_danger_background-color",
                         "tip_info_background-color",
                         "tip_danger_border-color",
                         "tip_info_border-color",
                         "gradient_danger_cloud_start_background-color",
                         "gradient_danger_cloud_end_background-color",
                         "gradient_info_cloud_start_background-color",
                         "gradient_info_cloud_end_background-color",
                         "gradient_popup_start_background-color",
                         "gradient_popup_end_background-color",
                         "extra_hover_marker-color",
                         "scrollbar-color",
                         "hover_scrollbar-color",
                         "active_scrollbar-color"};
  // Each key is looked up in the table of its own kind, so a key that moved to another kind fails
  // although the theme still holds it.
  for (const ui::Theme* theme : kInstallerThemes) {
    for (const char* key : other) EXPECT_TRUE(theme->otherColors.contains(key)) << key;
    for (const char* key : {"background-color", "danger_background-color"}) {
      EXPECT_TRUE(theme->backgroundColors.contains(key)) << key;
    }
    for (const char* key : {"text-color", "label_text-color", "link_text-color",
                            "link_hover_text-color", "label_hover_text-color"}) {
      EXPECT_TRUE(theme->textColors.contains(key)) << key;
    }
    for (const char* key : {"label_icon-color", "label_hover_icon-color"}) {
      EXPECT_TRUE(theme->iconColors.contains(key)) << key;
    }
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
