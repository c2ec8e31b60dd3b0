// The look the installer's pages share: the letter spacing of their texts, the fonts of a page's
// title, body text and buttons, the side of a page's picture, the room around and between its
// buttons, and the icon-font glyphs more than one page draws.
//   ui::ThemedText({.text = title, .font = pages::kPageTitleFont,
//                   .letterSpacing = pages::kPageLetterSpacing});
#pragma once

#include <string_view>

#include "appcore/graphics/font_cache.h"

namespace quor::shared::setup::web::installer::pages {

inline constexpr float kPageLetterSpacing = -0.0141f;
inline constexpr appcore::ui::FontDescription kPageTitleFont{"Inter", 24, 400, 1.0f};
inline constexpr appcore::ui::FontDescription kPageTextFont{"Inter", 16, 400, 1.0f};
inline constexpr appcore::ui::FontDescription kPageButtonFont{"Inter", 18, 400, 1.0f};
inline constexpr float kPagePictureSide = 190;
inline constexpr float kPageButtonPadding = 24;
inline constexpr float kPageButtonGap = 12;
// The width of a scroll bar as drawn on the pages and popups, and the room the library is given
// for it: it draws the bar 3 px inside its room on either side.
inline constexpr float kPageScrollbarSize = 12;
inline constexpr float kPageScrollbarRoom = kPageScrollbarSize + 2 * 3;

// U+E326 of the icon fonts, the information glyph.
inline constexpr std::string_view kInfoGlyph = "\xEE\x8C\xA6";
// U+E66C of the icon fonts, the cross of a close button.
inline constexpr std::string_view kCloseGlyph = "\xEE\x99\xAC";

}  // namespace quor::shared::setup::web::installer::pages
