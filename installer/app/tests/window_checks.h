// Checks the window tests make on the answers of the installer's test probe: a popup that has
// settled in place, the proxy menu whole inside the window, texts that overlap or come closer to
// another block's than a gap, a colour inside a box of the frame, and a band of it left plain.
//   ASSERT_TRUE(WaitUntilSettled(run, "popup#ProxyMenu"));
//   EXPECT_TRUE(ShowsColour(*ReadPngPicture(run.FramePath()), {x, y}, {w, h}, colour));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "installer/app/tests/installer_window_run.h"

namespace quor::testing {

// Asks for frames until the element stands still over three answers (a popup settles by its
// measured size over a few frames); false when it is missing or still moves after 60 frames.
bool WaitUntilSettled(InstallerWindowRun& run, const std::string& path_suffix);

// The proxy menu at its size, 350 × 318, whole inside the window and 18 px from its edges
// (non-fatal expectations).
void ExpectProxyMenuWholeInside(const InstallerWindowRun& run,
                                const InstallerWindowRun::ElementRect& menu);

// The text elements.json records for the element drawn last in the answered frame whose path
// ends with the suffix; empty when there is none.
std::string ElementText(const InstallerWindowRun& run, const std::string& suffix);

// A text (or glyph) the answered frame drew: an element with an item and a place that holds no
// other element.
struct DrawnText {
  std::string path;
  InstallerWindowRun::ElementRect rect;
  // The box (x0, y0, x1, y1) of the glyphs it drew and the clip rectangle they were drawn in,
  // when it drew any.
  std::optional<std::array<float, 4>> ink;
  std::optional<std::array<float, 4>> inkClip;
};
// The texts of the answered frame whose paths hold `within`.
std::vector<DrawnText> DrawnTexts(const InstallerWindowRun& run, const std::string& within = {});
// The pairs of those texts whose rectangles overlap by more than half a pixel each way, as
// "path + path" lines; empty when none do. A text counts with the part its clip shows (one
// scrolled partly out of its region overlaps nothing outside it).
std::string OverlappingTexts(const std::vector<DrawnText>& texts);
// The texts whose glyphs do not lie whole inside their own box and the clip they were drawn in
// (half a pixel's slack; across only the clip counts, with a pixel's slack, where an icon's glyph
// may reach past its advance), one "path: ink ... box ... clip ..." line each; empty when every
// glyph is whole and in its box. Elements that drew no glyphs (pictures, dots) are passed over.
std::string TextsWithInkOutside(const std::vector<DrawnText>& texts);
// The least room between the glyphs of two blocks' texts.
inline constexpr float kBlockTextGap = 8.0f;

// The pairs of texts of different blocks (a block: the element that holds the text) whose glyphs,
// as far as their clips show them, come closer than `gap` pixels both across and down, as
// "path + path: N px" lines; empty when every text keeps the gap from every other block's. Icons
// (names in the private use area) are no text: they stand beside the text they mark.
std::string TextsCloserThan(const std::vector<DrawnText>& texts, float gap);
// The lowest bottom of the glyphs shown above the line `y` (window coordinates) by the texts not
// under `except`; none when no text shows ink above it.
std::optional<float> LowestInkAbove(const std::vector<DrawnText>& texts, float y,
                                    const std::string& except);
// Whether every row of the picture inside the box (window coordinates) has one colour, within
// two steps a channel: a band where nothing is drawn over a background that may change downwards.
bool IsPlain(const appcore::test::RgbaPicture& picture, std::pair<float, float> at,
             std::pair<float, float> size);

// Whether two rectangles overlap by more than half a pixel each way.
bool Overlap(const InstallerWindowRun::ElementRect& a, const InstallerWindowRun::ElementRect& b);

// Whether a pixel of the picture inside the box (window coordinates) has the colour as the theme
// packs it (red in the low byte), within two steps a channel.
bool ShowsColour(const appcore::test::RgbaPicture& picture, std::pair<float, float> at,
                 std::pair<float, float> size, std::uint32_t colour);

}  // namespace quor::testing
