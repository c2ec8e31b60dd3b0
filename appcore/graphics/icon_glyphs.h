// The icon faces of the resource pack are a free icon font whose code points are not the ones the
// window draws. Loading those faces maps each drawn code point to a chosen glyph of the free font,
// for the atlas and the shaper alike, so the drawing code keeps its own code points.
//   const std::uint32_t drawn = ui::IconStandIn(0xE66C);   // 0xF00D, the free font's "times"
#pragma once

#include <cstdint>
#include <span>

namespace quor::appcore::ui {

struct IconStandInEntry {
  std::uint32_t codePoint;
  // The code point of the free font whose glyph is drawn for it.
  std::uint32_t standIn;
};

// The one table; resources/README.md lists it.
std::span<const IconStandInEntry> IconStandIns() noexcept;

// The stand-in of a drawn code point, or the code point itself when the table does not list it.
std::uint32_t IconStandIn(std::uint32_t code_point) noexcept;

}  // namespace quor::appcore::ui
