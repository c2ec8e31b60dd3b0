// The installer's four colour themes, written as one table with a column per theme.
#include "installer/pages/installer_themes.h"

#include <memory>
#include <mutex>
#include <string_view>

#include "appcore/graphics/controls_text.h"

namespace quor::shared::setup::web::installer {

namespace ui = appcore::ui;

namespace {

// Turns one constant table of colour keys into four theme objects and hands out pointers to them.
// InstallerTheme maps an id to a theme, ThemeOf builds that theme on first use and keeps it, and
// BuildTheme fills it from the rows whose presence mask holds its bit. Rows with literals are
// converted first, then the rows without any copy the main colour of their kind, so the order of
// the two passes matters. The theme id serves at once as mask bit, as column selector and as index
// of the stored theme. The kinds' order is fixed as well, since a kind indexes kPaletteKeys.
enum ColourKind { kText, kIcon, kBorder, kBackground, kOther };

// Which themes hold a key, one bit per theme id.
enum Presence : unsigned {
  // Bit n stands for the theme with id n, counted from the right, so these masks rely on the ids 0
  // to 3 being light, large dark, purple and morwent. Renumbering the ids would silently move keys
  // to other themes.
  kAllThemes = 0b1111,
  // Bit 3 is clear: the morwent theme does not get these keys at all, not even with a palette
  // colour, so a reader must not expect them there.
  kAllButMorwent = 0b0111,
  // Bits 1 and 3, large dark and morwent. For purple the bit is 0b0100, and 0b1010 & 0b0100 is 0,
  // so BuildTheme skips the row.
  kDarkThemes = 0b1010,
  kLargeDarkOnly = 0b0010,
};

// "#RRGGBB" with an opacity in whole percent.
struct Literal {
  // An empty hex marks a colour that was not given; such a literal must not reach Convert, and
  // BuildTheme keeps it away by testing Given first.
  std::string_view hex;
  // A literal written with the hex alone is opaque, so only translucent colours need the second
  // value, as in {"#82929F", 60}.
  std::uint32_t opacity = 100;
};

// One literal per theme, in the order of the ids. A colour no reader of the installer reads has
// none: the theme's own colour of that kind (its text, icon, border, background or brand colour)
// stands for it.
struct Values {
  // The members are filled by position from the rows of kColours, so their order has to stay that
  // of the table's columns. Swapping two of them would compile and exchange the colours of two
  // themes.
  Literal light;
  Literal largeDark;
  Literal purple;
  Literal morwent;

  // Only the light literal is looked at, and it answers for the whole row. A row therefore has to
  // give all four literals or none: without a light one the others would be ignored, and with only
  // a light one the other themes would convert an empty hex. This holds also for a row whose mask
  // leaves the light theme out.
  bool Given() const noexcept { return !light.hex.empty(); }
  // Returns a reference into the row, which is constant and lives as long as the program. An
  // unknown id reads the light column, the same fallback that InstallerTheme uses.
  const Literal& Of(int id) const noexcept {
    switch (id) {
      case kLargeDarkTheme:
        return largeDark;
      case kPurpleTheme:
        return purple;
      case kMorwentTheme:
        return morwent;
      default:
        return light;
    }
  }
};
// Stands in a row for "no colour of its own": all four literals are empty, so Given is false and
// the second pass of BuildTheme fills the key. A key that a page starts to read and that needs its
// own shade has to get four literals in place of this.
inline constexpr Values kPalette{};

// One key of one kind. The kind decides which of the theme's tables receives the key and which
// main colour stands in for missing literals; presence decides which themes have the key at all.
struct ColourRow {
  ColourKind kind;
  // Views a string literal, so the characters outlive every theme built from the row.
  std::string_view key;
  unsigned presence;
  Values values;
};

// Columns: LIGHT, LARGE_DARK, PURPLE, MORWENT. Constant, so that a theme built during another
// file's static initialisation finds it filled.
// clang-format off
constexpr ColourRow kColours[] = {
    {kText, "text-color", kAllThemes, {{"#000000"}, {"#E4E4E4"}, {"#000000"}, {"#E4E4E4"}}},
    {kText, "hover_text-color", kAllThemes, {{"#575757"}, {"#CCCCCC"}, {"#575757"}, {"#CCCCCC"}}},
    {kText, "active_text-color", kAllThemes, kPalette},
    {kText, "disabled_text-color", kAllThemes, {{"#CCCCCC"}, {"#82929F", 60}, {"#CCCCCC"}, {"#82929F", 60}}},
    {kText, "contrast_text-color", kAllThemes, {{"#FFFFFF"}, {"#FFFFFF"}, {"#FFFFFF"}, {"#FFFFFF"}}},
    {kText, "contrast_hover_text-color", kAllThemes, kPalette},
    {kText, "contrast_active_text-color", kAllThemes, kPalette},
    {kText, "contrast_disabled_text-color", kAllThemes, kPalette},
    {kText, "unaccented_text-color", kAllThemes, {{"#999999"}, {"#82929F"}, {"#999999"}, {"#82929F"}}},
    {kText, "unaccented_hover_text-color", kAllThemes, {{"#666666"}, {"#B1C1D5"}, {"#666666"}, {"#B1C1D5"}}},
    {kText, "unaccented_active_text-color", kAllThemes, kPalette},
    {kText, "unaccented_disabled_text-color", kAllThemes, kPalette},
    {kText, "primary_text-color", kAllThemes, {{"#CC3D00"}, {"#FFCC99"}, {"#CC3D00"}, {"#FFCC99"}}},
    {kText, "primary_hover_text-color", kAllThemes, kPalette},
    {kText, "primary_active_text-color", kAllThemes, kPalette},
    {kText, "primary_disabled_text-color", kAllThemes, kPalette},
    {kText, "secondary_text-color", kAllThemes, {{"#313E78"}, {"#B9C9F0"}, {"#313E78"}, {"#B9C9F0"}}},
    {kText, "secondary_hover_text-color", kAllThemes, kPalette},
    {kText, "secondary_active_text-color", kAllThemes, kPalette},
    {kText, "secondary_disabled_text-color", kAllThemes, kPalette},
    {kText, "label_text-color", kAllThemes, {{"#8991A9"}, {"#7D8CAA"}, {"#8991A9"}, {"#7D8CAA"}}},
    {kText, "label_hover_text-color", kAllThemes, {{"#313E78"}, {"#A4B7DC"}, {"#313E78"}, {"#A4B7DC"}}},
    {kText, "label_active_text-color", kAllThemes, kPalette},
    {kText, "label_disabled_text-color", kAllThemes, kPalette},
    {kText, "link_text-color", kAllThemes, {{"#2562AA"}, {"#26B8FF"}, {"#5A49AB"}, {"#26B8FF"}}},
    {kText, "link_hover_text-color", kAllThemes, {{"#153F6F"}, {"#B9E9FF"}, {"#7E70C2"}, {"#B9E9FF"}}},
    {kText, "link_active_text-color", kAllThemes, kPalette},
    {kText, "link_disabled_text-color", kAllThemes, kPalette},
    {kText, "danger_text-color", kAllThemes, {{"#C2140A"}, {"#CC4036"}, {"#C2140A"}, {"#CC4036"}}},
    {kText, "danger_hover_text-color", kAllThemes, {{"#E50C00"}, {"#EF463A"}, {"#E50C00"}, {"#EF463A"}}},
    {kText, "place_holder_input_text-color", kAllThemes, {{"#8991A9", 60}, {"#7D8CAA", 60}, {"#8991A9", 60}, {"#7D8CAA", 60}}},
    {kText, "label_contrast_text-color", kAllThemes, kPalette},
    {kIcon, "icon-color", kAllThemes, {{"#333333"}, {"#E4E4E4"}, {"#333333"}, {"#E4E4E4"}}},
    {kIcon, "hover_icon-color", kAllThemes, {{"#575757"}, {"#CCCCCC"}, {"#575757"}, {"#CCCCCC"}}},
    {kIcon, "active_icon-color", kAllThemes, kPalette},
    {kIcon, "disabled_icon-color", kAllThemes, {{"#CCCCCC"}, {"#82929F", 60}, {"#CCCCCC"}, {"#82929F", 60}}},
    {kIcon, "contrast_icon-color", kAllThemes, {{"#FFFFFF"}, {"#FFFFFF"}, {"#E5E7EB"}, {"#FFFFFF"}}},
    {kIcon, "contrast_hover_icon-color", kAllThemes, kPalette},
    {kIcon, "contrast_active_icon-color", kAllThemes, kPalette},
    {kIcon, "contrast_disabled_icon-color", kAllThemes, kPalette},
    {kIcon, "unaccented_icon-color", kAllThemes, kPalette},
    {kIcon, "unaccented_hover_icon-color", kAllThemes, kPalette},
    {kIcon, "unaccented_active_icon-color", kAllThemes, kPalette},
    {kIcon, "unaccented_disabled_icon-color", kAllThemes, kPalette},
    {kIcon, "primary_icon-color", kAllThemes, kPalette},
    {kIcon, "primary_hover_icon-color", kAllThemes, kPalette},
    {kIcon, "primary_active_icon-color", kAllThemes, kPalette},
    {kIcon, "primary_disabled_icon-color", kAllThemes, kPalette},
    {kIcon, "secondary_icon-color", kAllThemes, {{"#656C87"}, {"#839EBC"}, {"#656C87"}, {"#839EBC"}}},
    {kIcon, "secondary_hover_icon-color", kAllThemes, {{"#1E5391"}, {"#9EB0DE"}, {"#1E5391"}, {"#9EB0DE"}}},
    {kIcon, "secondary_active_icon-color", kAllThemes, kPalette},
    {kIcon, "secondary_disabled_icon-color", kAllThemes, kPalette},
    {kIcon, "label_icon-color", kAllThemes, {{"#8991A9"}, {"#7D8CAA"}, {"#8991A9"}, {"#7D8CAA"}}},
    {kIcon, "label_hover_icon-color", kAllThemes, {{"#313E78"}, {"#A4B7DC"}, {"#313E78"}, {"#A4B7DC"}}},
    {kIcon, "label_active_icon-color", kAllThemes, kPalette},
    {kIcon, "label_disabled_icon-color", kAllThemes, kPalette},
    {kIcon, "link_icon-color", kAllThemes, {{"#2562AA"}, {"#26B8FF"}, {"#5A49AB"}, {"#26B8FF"}}},
    {kIcon, "link_hover_icon-color", kAllThemes, {{"#153F6F"}, {"#B9E9FF"}, {"#7E70C2"}, {"#B9E9FF"}}},
    {kIcon, "link_active_icon-color", kAllThemes, kPalette},
    {kIcon, "link_disabled_icon-color", kAllThemes, kPalette},
    {kIcon, "danger_icon-color", kAllThemes, {{"#C2140A"}, {"#CC4036"}, {"#C2140A"}, {"#CC4036"}}},
    {kIcon, "danger_hover_icon-color", kAllThemes, {{"#E50C00"}, {"#EF463A"}, {"#E50C00"}, {"#EF463A"}}},
    {kIcon, "danger_underline-color", kAllThemes, {{"#C2140A", 20}, {"#CC4036", 20}, {"#C2140A", 20}, {"#CC4036", 20}}},
    {kIcon, "info_icon-color", kDarkThemes, kPalette},
    {kBorder, "border-color", kAllThemes, {{"#EAEAEA"}, {"#6D8DB0", 60}, {"#EAEAEA"}, {"#6D8DB0", 60}}},
    {kBorder, "hover_border-color", kAllThemes, kPalette},
    {kBorder, "active_border-color", kAllThemes, kPalette},
    {kBorder, "disabled_border-color", kAllThemes, {{"#E4E4E4"}, {"#35465A"}, {"#E4E4E4"}, {"#35465A"}}},
    {kBorder, "contrast_border-color", kAllThemes, kPalette},
    {kBorder, "contrast_hover_border-color", kAllThemes, kPalette},
    {kBorder, "contrast_active_border-color", kAllThemes, kPalette},
    {kBorder, "contrast_disabled_border-color", kAllThemes, kPalette},
    {kBorder, "unaccented_border-color", kAllThemes, {{"#D2D6DA"}, {"#6D8DB0", 60}, {"#D2D6DA"}, {"#6D8DB0", 60}}},
    {kBorder, "unaccented_hover_border-color", kAllThemes, {{"#8F99A3"}, {"#6D8DB0"}, {"#8F99A3"}, {"#6D8DB0"}}},
    {kBorder, "unaccented_active_border-color", kAllThemes, kPalette},
    {kBorder, "unaccented_disabled_border-color", kAllThemes, kPalette},
    {kBorder, "primary_border-color", kAllThemes, {{"#F88F62"}, {"#FF621F", 80}, {"#7B62F8"}, {"#FF621F", 80}}},
    {kBorder, "primary_hover_border-color", kAllThemes, {{"#F55714"}, {"#F84F0E"}, {"#3A14F5"}, {"#F84F0E"}}},
    {kBorder, "primary_active_border-color", kAllThemes, kPalette},
    {kBorder, "primary_disabled_border-color", kAllThemes, kPalette},
    {kBorder, "secondary_border-color", kAllThemes, {{"#5292DC"}, {"#316BAF", 80}, {"#5292DC"}, {"#316BAF", 80}}},
    {kBorder, "secondary_hover_border-color", kAllThemes, {{"#00489B"}, {"#324963"}, {"#00489B"}, {"#324963"}}},
    {kBorder, "secondary_active_border-color", kAllThemes, kPalette},
    {kBorder, "secondary_disabled_border-color", kAllThemes, kPalette},
    {kBorder, "pale_border-color", kAllThemes, kPalette},
    {kBorder, "pale_hover_border-color", kAllThemes, kPalette},
    {kBorder, "danger_border-color", kAllThemes, kPalette},
    {kBorder, "danger_hover_border-color", kAllThemes, kPalette},
    {kBorder, "translution_primary_border-color", kAllThemes, kPalette},
    {kBackground, "background-color", kAllThemes, {{"#FFFFFF"}, {"#1D2834"}, {"#FFFFFF"}, {"#1D2834"}}},
    {kBackground, "hover_background-color", kAllThemes, kPalette},
    {kBackground, "active_background-color", kAllThemes, kPalette},
    {kBackground, "disabled_background-color", kAllThemes, kPalette},
    {kBackground, "contrast_background-color", kAllThemes, kPalette},
    {kBackground, "contrast_hover_background-color", kAllThemes, kPalette},
    {kBackground, "contrast_active_background-color", kAllThemes, kPalette},
    {kBackground, "contrast_disabled_background-color", kAllThemes, kPalette},
    {kBackground, "unaccented_background-color", kAllThemes, {{"#F8F8F8"}, {"#23303E"}, {"#F8F8F8"}, {"#23303E"}}},
    {kBackground, "unaccented_hover_background-color", kAllThemes, {{"#EFF0F4"}, {"#2A3B4E"}, {"#EFF0F4"}, {"#2A3B4E"}}},
    {kBackground, "unaccented_active_background-color", kAllThemes, kPalette},
    {kBackground, "unaccented_disabled_background-color", kAllThemes, kPalette},
    {kBackground, "unaccented_adaptive_background-color", kAllThemes, kPalette},
    {kBackground, "unaccented_contrast_background-color", kAllButMorwent, kPalette},
    {kBackground, "unaccented_active_contrast_background-color", kAllButMorwent, kPalette},
    {kBackground, "primary_background-color", kAllThemes, {{"#FFF8F5"}, {"#332F35"}, {"#F8F7FF"}, {"#332F35"}}},
    {kBackground, "primary_hover_background-color", kAllThemes, kPalette},
    {kBackground, "primary_active_background-color", kAllThemes, kPalette},
    {kBackground, "primary_disabled_background-color", kAllThemes, kPalette},
    {kBackground, "secondary_background-color", kAllThemes, {{"#F5FAFF"}, {"#21354D"}, {"#F5FAFF"}, {"#21354D"}}},
    {kBackground, "secondary_hover_background-color", kAllThemes, kPalette},
    {kBackground, "secondary_active_background-color", kAllThemes, kPalette},
    {kBackground, "secondary_disabled_background-color", kAllThemes, kPalette},
    {kBackground, "translucent_background-color", kAllThemes, {{"#CDCDCD", 80}, {"#354A61", 80}, {"#CDCDCD", 80}, {"#354A61", 80}}},
    {kBackground, "translucent_hover_background-color", kAllThemes, {{"#C4C4C4", 80}, {"#2E435A", 80}, {"#C4C4C4", 80}, {"#2E435A", 80}}},
    {kBackground, "translucent_active_background-color", kAllThemes, kPalette},
    {kBackground, "background-color_sticky", kAllThemes, {{"#FFFFFF"}, {"#405A77"}, {"#FFFFFF"}, {"#405A77"}}},
    {kBackground, "contrast_primary_background-color", kAllThemes, {{"#F6733C"}, {"#F85411"}, {"#6757B7"}, {"#F85411"}}},
    {kBackground, "contrast_primary_hover_background-color", kAllThemes, {{"#E4662F"}, {"#F84F0E"}, {"#5949A7"}, {"#F84F0E"}}},
    {kBackground, "contrast_primary_active_background-color", kAllThemes, {{"#D6551F"}, {"#F85210"}, {"#504294"}, {"#F85210"}}},
    {kBackground, "contrast_primary_disabled_background-color", kAllThemes, {{"#F6733C", 30}, {"#F85411", 30}, {"#6757B7", 30}, {"#F85411", 30}}},
    {kBackground, "contrast_pale_background-color", kAllThemes, {{"#333333", 5}, {"#839EBC", 15}, {"#333333", 5}, {"#839EBC", 15}}},
    {kBackground, "contrast_pale_hover_background-color", kAllThemes, {{"#333333", 10}, {"#839EBC", 25}, {"#333333", 10}, {"#839EBC", 25}}},
    {kBackground, "contrast_pale_active_background-color", kAllThemes, {{"#333333", 15}, {"#839EBC", 35}, {"#333333", 15}, {"#839EBC", 35}}},
    {kBackground, "checkbox_background-color", kAllThemes, {{"#FFFFFF"}, {"#FFFFFF", 0}, {"#FFFFFF"}, {"#FFFFFF", 0}}},
    {kBackground, "danger_background-color", kAllThemes, {{"#FFF7F7"}, {"#31252F"}, {"#FFF7F7"}, {"#31252F"}}},
    {kBackground, "contrast_danger_background-color", kAllButMorwent, kPalette},
    {kBackground, "contrast_warning_background-color", kAllButMorwent, kPalette},
    {kBackground, "contrast_success_background-color", kAllButMorwent, kPalette},
    {kBackground, "secondary_active_same_background-color", kAllThemes, kPalette},
    {kBackground, "secondary_hover_same_background-color", kAllThemes, kPalette},
    {kBackground, "translucent_background-color_light", kAllThemes, {{"#FFFFFF", 30}, {"#1D2834", 30}, {"#FFFFFF", 30}, {"#1D2834", 40}}},
    {kBackground, "translucent_active_background-color_light", kAllThemes, {{"#FFFFFF", 70}, {"#1D2834", 70}, {"#FFFFFF", 70}, {"#1D2834", 60}}},
    {kBackground, "translucent_hover_background-color_light", kAllThemes, {{"#FFFFFF", 50}, {"#1D2834", 50}, {"#FFFFFF", 50}, {"#1D2834", 50}}},
    {kBackground, "background-color_stack", kAllButMorwent, kPalette},
    {kBackground, "default_keyboard_background-color", kAllButMorwent, kPalette},
    {kBackground, "default_keyboard_hover_background-color", kAllButMorwent, kPalette},
    {kBackground, "default_keyboard_active_background-color", kAllButMorwent, kPalette},
    {kBackground, "text_highlight_background-color", kAllButMorwent, kPalette},
    {kBackground, "slider_marker_background-color", kAllButMorwent, kPalette},
    {kBackground, "background-color_dialog", kDarkThemes, kPalette},
    {kOther, "scrollbar-color", kAllThemes, {{"#CDCDCD", 80}, {"#9EAAB6"}, {"#CDCDCD", 80}, {"#9EAAB6"}}},
    {kOther, "hover_scrollbar-color", kAllThemes, {{"#C4C4C4", 80}, {"#FFFFFF"}, {"#C4C4C4", 80}, {"#FFFFFF"}}},
    {kOther, "active_scrollbar-color", kAllThemes, {{"#BDBDBD", 80}, {"#FFFFFF"}, {"#BDBDBD", 80}, {"#FFFFFF"}}},
    {kOther, "foreground-color", kAllThemes, {{"#09141F", 50}, {"#09141F", 50}, {"#09141F", 50}, {"#09141F", 50}}},
    {kOther, "gradient_start_background-color", kAllThemes, {{"#0085F2", 0}, {"#0085F2", 0}, {"#D4CCFF", 0}, {"#0085F2", 0}}},
    {kOther, "gradient_end_background-color", kAllThemes, {{"#0085F2", 40}, {"#0085F2", 40}, {"#D4CCFF", 40}, {"#0085F2", 40}}},
    {kOther, "addition_gradient_end_background-color", kAllThemes, kPalette},
    {kOther, "brand-color", kAllThemes, {{"#0085F2"}, {"#0C94FF"}, {"#6757B7"}, {"#18ce88"}}},
    {kOther, "marker-color", kAllThemes, {{"#CC3D00"}, {"#FF5E1B"}, {"#CC3D00"}, {"#FF5E1B"}}},
    {kOther, "rate4-color", kAllButMorwent, kPalette},
    {kOther, "media_source_background-color", kAllButMorwent, kPalette},
    {kOther, "media_source_hover_background-color", kAllButMorwent, kPalette},
    {kOther, "tip_danger_background-color", kAllThemes, {{"#FCEDED"}, {"#31252F"}, {"#FCEDED"}, {"#31252F"}}},
    {kOther, "tip_info_background-color", kAllThemes, {{"#ECF6FF"}, {"#1D2834"}, {"#ECF6FF"}, {"#1D2834"}}},
    {kOther, "tip_danger_border-color", kAllThemes, {{"#FBBFBC"}, {"#31252F"}, {"#FBBFBC"}, {"#31252F"}}},
    {kOther, "tip_info_border-color", kAllThemes, {{"#B6D3F3"}, {"#6D8DB0", 60}, {"#B6D3F3"}, {"#6D8DB0", 60}}},
    {kOther, "info_cloud_border-color", kAllThemes, kPalette},
    {kOther, "gradient_danger_cloud_start_background-color", kAllThemes, {{"#DC2219", 0}, {"#DC2219", 0}, {"#DC2219", 0}, {"#31252F", 0}}},
    {kOther, "gradient_danger_cloud_end_background-color", kAllThemes, {{"#DC2219", 8}, {"#DC2219", 16}, {"#DC2219", 8}, {"#31252F", 8}}},
    {kOther, "gradient_info_cloud_start_background-color", kAllThemes, {{"#0C94FF", 0}, {"#0C94FF", 0}, {"#0C94FF", 0}, {"#0C94FF", 0}}},
    {kOther, "gradient_info_cloud_end_background-color", kAllThemes, {{"#0C94FF", 8}, {"#0C94FF", 8}, {"#0C94FF", 8}, {"#0C94FF", 8}}},
    {kOther, "gradient_popup_start_background-color", kAllThemes, {{"#0C94FF", 0}, {"#0C94FF", 0}, {"#6757B7", 0}, {"#0C94FF", 0}}},
    {kOther, "gradient_popup_end_background-color", kAllThemes, {{"#0C94FF", 8}, {"#0C94FF", 8}, {"#6757B7", 8}, {"#0C94FF", 8}}},
    {kOther, "extra_hover_marker-color", kAllThemes, {{"#E5E7EB"}, {"#6D8DB0", 40}, {"#E5E7EB"}, {"#6D8DB0", 40}}},
    {kOther, "infobox_gradient_secondary_start-color", kAllButMorwent, kPalette},
    {kOther, "infobox_gradient_secondary_end-color", kAllButMorwent, kPalette},
    {kOther, "border_gradient_style_secondary-color", kAllButMorwent, kPalette},
    {kOther, "infobox_gradient_danger_start-color", kAllButMorwent, kPalette},
    {kOther, "infobox_gradient_danger_end-color", kAllButMorwent, kPalette},
    {kOther, "border_gradient_style_danger-color", kAllButMorwent, kPalette},
    {kOther, "separator-color", kAllButMorwent, kPalette},
    {kOther, "shadow-color", kLargeDarkOnly, kPalette},
};
// clang-format on

// The colour a key without a value of its own takes, by kind.
constexpr std::string_view kPaletteKeys[] = {"text-color", "icon-color", "border-color",
                                             "background-color", "brand-color"};

// The row's kind alone chooses the table, whatever the key's ending suggests.
// "danger_underline-color" is filed with the icon colours, and "tip_info_border-color" with the
// other colours, so a reader has to ask the table of the kind and not the one the name hints at.
// The returned reference points into the given theme, and inserting through it changes that theme.
ui::TokenTable<ui::PackedColor>& KindTable(ui::Theme& theme, ColourKind kind) {
  switch (kind) {
    case kText:
      return theme.textColors;
    case kIcon:
      return theme.iconColors;
    case kBorder:
      return theme.borderColors;
    case kBackground:
      return theme.backgroundColors;
    // Takes kOther, the last kind. A kind added to the enum without a case here would land in this
    // table too, and it would also need an entry in kPaletteKeys.
    default:
      return theme.otherColors;
  }
}

// The opacity is passed on in whole percent, as the table writes it, and not as a 0 to 255 alpha.
// The disabled text of the large dark theme, for example, goes in as "#82929F" with 60.
ui::PackedColor Convert(const Literal& literal) {
  return ui::ParseHexColor(literal.hex, literal.opacity);
}

// Every theme holds the same families and sizes.
void AddSharedTokens(ui::Theme& theme) {
  // "Inter" and "QUOR_ICONS" are the same family names that the install path block writes into its
  // font descriptions. Renaming a family here alone would leave such direct uses behind.
  theme.fontFamilies = {{"font-family", "Inter"},
                        {"icon_font-family", "QUOR_ICONS"},
                        {"m_icon_font-family", "QUOR_ICONS24"},
                        {"svg_icon_font-family", "SVG_ICONS"}};
  // Sizes and weights of both text and icons share this one table, so the prefix is part of the
  // key. Equal suffixes do not mean equal numbers: "font-size_m" is 14 while "icon-size_m" is 24.
  // The text weights have a "regular" step of 400, for which the icon weights have no counterpart.
  theme.fontMetrics = {
      {"font-size_3xs", 10},  {"font-size_2xs", 11},   {"font-size_xs", 12},
      {"font-size_s", 13},    {"font-size_m", 14},     {"font-size_l", 15},
      {"font-size_xl", 16},   {"font-size_2xl", 17},   {"font-size_3xl", 18},
      {"font-size_4xl", 20},  {"font-size_5xl", 24},   {"font-size_6xl", 28},
      {"font-size_7xl", 32},  {"font-size_8xl", 36},   {"font-weight_xs", 100},
      {"font-weight_s", 200}, {"font-weight_m", 300},  {"font-weight_regular", 400},
      {"font-weight_l", 500}, {"font-weight_xl", 600}, {"icon-size_2xs", 12},
      {"icon-size_xs", 14},   {"icon-size_s", 16},     {"icon-size_st", 20},
      {"icon-size_m", 24},    {"icon-size_l", 32},     {"icon-weight_xs", 100},
      {"icon-weight_s", 200}, {"icon-weight_m", 300},  {"icon-weight_l", 500},
      {"icon-weight_xl", 600}};
  // Thicknesses, radii, heights and offsets are written as floats, unlike the whole numbers of the
  // font metrics above.
  theme.borderThicknesses = {
      {"border-thickness_s", 1.0f}, {"border-thickness_m", 2.0f}, {"border-thickness_l", 3.0f}};
  theme.borderRadii = {
      {"border-radius_3xs", 6.0f},  {"border-radius_2xs", 4.0f}, {"border-radius_xs", 6.0f},
      {"border-radius_s", 8.0f},    {"border-radius_st", 10.0f}, {"border-radius_m", 12.0f},
      {"border-radius_mt", 12.0f},  {"border-radius_l", 16.0f},  {"border-radius_xl", 20.0f},
      {"border-radius_2xl", 24.0f}, {"border-radius_3xl", 28.0f}};
  // The suffix "mt" is a step between "m" and "l": 24, 26, 28. The scale belongs to this table
  // alone, as the same suffix stands for other numbers elsewhere: "s" is 20 here and 8 among the
  // radii and the offsets.
  theme.inlineHeights = {{"inline_height_xs", 16.0f},  {"inline_height_s", 20.0f},
                         {"inline_height_m", 24.0f},   {"inline_height_mt", 26.0f},
                         {"inline_height_l", 28.0f},   {"inline_height_xl", 32.0f},
                         {"inline_height_2xl", 36.0f}, {"inline_height_3xl", 40.0f},
                         {"inline_height_4xl", 44.0f}, {"inline_height_5xl", 48.0f}};
  theme.offsets = {{"offset_3xs", 2.0f}, {"offset_2xs", 4.0f}, {"offset_xs", 6.0f},
                   {"offset_s", 8.0f},   {"offset_st", 10.0f}, {"offset_m", 12.0f},
                   {"offset_l", 16.0f},  {"offset_xl", 20.0f}, {"offset_2xl", 24.0f},
                   {"offset_3xl", 28.0f}};
}

// The column is a theme id from 0 to 3. The theme is complete when it is returned and is handed
// over to the caller, so no half-filled theme is ever visible to others.
std::unique_ptr<ui::Theme> BuildTheme(int column) {
  auto theme = std::make_unique<ui::Theme>();
  // The id turned into its mask bit: 0 gives 0b0001 for light, 3 gives 0b1000 for morwent.
  const unsigned bit = 1u << column;
  // The read colours first, so that the palette colours exist for the free keys.
  for (const ColourRow& row : kColours) {
    // Passes over the keys this theme does not have and those without literals; the latter wait
    // for the second loop.
    if ((row.presence & bit) == 0 || !row.values.Given()) continue;
    // For column 1, the row "disabled_text-color" yields "#82929F" at 60 percent, filed among the
    // text colours.
    KindTable(*theme, row.kind).emplace(row.key, Convert(row.values.Of(column)));
  }
  // Walks the same rows with the second test reversed, so each row present in the theme is handled
  // by exactly one of the two loops.
  for (const ColourRow& row : kColours) {
    if ((row.presence & bit) == 0 || row.values.Given()) continue;
    // The main colour is looked up in the same table that receives the key. That is why the fifth
    // entry of kPaletteKeys is "brand-color", which is itself filed under kOther.
    ui::TokenTable<ui::PackedColor>& table = KindTable(*theme, row.kind);
    // The kind is used as an index, so kPaletteKeys must follow the order of ColourKind. Its five
    // keys need literals of their own and a place in all four themes; otherwise this lookup would
    // find nothing. In the large dark theme "info_icon-color" becomes "#E4E4E4" from "icon-color",
    // and "shadow-color" becomes "#0C94FF" from "brand-color". The opacity is copied too:
    // "danger_border-color" there is "#6D8DB0" at 60 percent.
    table.emplace(row.key, table.at(kPaletteKeys[row.kind]));
  }
  // Touches none of the colour tables, so its place after the two loops is free.
  AddSharedTokens(*theme);
  return theme;
}

// Built once; a concurrent first call waits, and a build that throws leaves the flag unset for
// the next call.
const ui::Theme* ThemeOf(int column) {
  // One flag per theme, so that asking for one theme neither builds the other three nor waits for
  // them. The column indexes both arrays unchecked and has to lie between 0 and 3; the callers
  // below pass only the four named ids. A fifth theme needs both arrays enlarged.
  static std::once_flag built[4];
  // Owns the themes until the program's statics are destroyed. Callers get plain pointers that
  // they must not delete, and must not use after that point during shutdown.
  static std::unique_ptr<ui::Theme> themes[4];
  // The slot is assigned only after BuildTheme has returned, so a build that throws leaves it
  // null. The column is captured by value, while the static arrays need no capture.
  std::call_once(built[column], [column] { themes[column] = BuildTheme(column); });
  // Reading the slot without a lock is sound, because call_once orders the finished build before
  // its return in every thread that calls it.
  return themes[column].get();
}

}  // namespace

// Despite the verb, this and the three functions below create a theme only on the first call.
// Later calls return the same pointer, so the results can be compared by address and repeated
// calls cost little.
const ui::Theme* MakeLightTheme() { return ThemeOf(kLightTheme); }
const ui::Theme* MakeLargeDarkTheme() { return ThemeOf(kLargeDarkTheme); }
const ui::Theme* MakePurpleTheme() { return ThemeOf(kPurpleTheme); }
const ui::Theme* MakeMorwentTheme() { return ThemeOf(kMorwentTheme); }

// Safe for any number, for instance one read from a setting: the id is matched against the named
// themes and never used as an index directly, so 7 or -1 gives the light theme and cannot run past
// the arrays in ThemeOf. A returned pointer is never null, since a failed build leaves by its
// exception.
const ui::Theme* InstallerTheme(std::int32_t id) {
  switch (id) {
    case kLargeDarkTheme:
      return MakeLargeDarkTheme();
    case kPurpleTheme:
      return MakePurpleTheme();
    case kMorwentTheme:
      return MakeMorwentTheme();
    // Covers the light theme's own id as well as unknown ones. A new theme therefore needs a case
    // here, or asking for it would quietly show the light one.
    default:
      return MakeLightTheme();
  }
}

}  // namespace quor::shared::setup::web::installer
