// The icon glyph stand-ins.
#include "appcore/graphics/icon_glyphs.h"

#include <algorithm>

namespace quor::appcore::ui {

namespace {

// Sorted by the drawn code point. The stand-ins are Font Awesome 4.7 glyphs.
constexpr IconStandInEntry kStandIns[] = {
    {0xE315, 0xF0C8},  // check box, checked: square
    {0xE316, 0xF096},  // check box, unchecked: square-o
    {0xE317, 0xF1B2},  // product logo: cube
    {0xE323, 0xF0E4},  // low download speed: tachometer
    {0xE326, 0xF05A},  // information: info-circle
    {0xE647, 0xF023},  // path cannot be changed: lock
    {0xE66C, 0xF00D},  // close: times
    {0xE740, 0xF061},  // arrow right: arrow-right
    {0xE75E, 0xF00C},  // check mark: check
    {0xE9D9, 0xF013},  // settings: cog
    {0xEAE5, 0xF068},  // collapse: minus
    {0xEB3C, 0xF08E},  // link: external-link
    {0xEB41, 0xF115},  // install folder: folder-open-o
    {0xEB56, 0xF06A},  // warning: exclamation-circle
};

static_assert(std::is_sorted(std::begin(kStandIns), std::end(kStandIns),
                             [](const IconStandInEntry& a, const IconStandInEntry& b) {
                               return a.codePoint < b.codePoint;
                             }));

}  // namespace

std::span<const IconStandInEntry> IconStandIns() noexcept { return kStandIns; }

std::uint32_t IconStandIn(std::uint32_t code_point) noexcept {
  const auto found = std::lower_bound(
      std::begin(kStandIns), std::end(kStandIns), code_point,
      [](const IconStandInEntry& entry, std::uint32_t c) { return entry.codePoint < c; });
  return found != std::end(kStandIns) && found->codePoint == code_point ? found->standIn
                                                                        : code_point;
}

}  // namespace quor::appcore::ui
