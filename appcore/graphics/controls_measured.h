// A named child region that a page sizes to its own content: drawn at the size the page stored
// from an earlier frame, it measures what its body drew and reports the measured size whenever it
// differs from the given one. The page stores the report and asks for one more frame, so the
// block takes its content's size one frame later and then reports nothing.
//   ui::MeasuredChild({.name = "TextChild", .size = stored, .shift = ImVec2(0, 93),
//                      .onSizeChanged = [&](ImVec2 measured, ImVec2) { stored = measured;
//                                                                      gui.SetRequestFlag(1); }},
//                     [&] { DrawText(); });
#pragma once

#include <imgui.h>

#include <optional>
#include <string_view>

#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

struct MeasuredChildDescriptor {
  // The element of the region and the library id of its child window.
  std::string_view name{};
  // Drawn rounded up to whole pixels, compared as given; (0, 0) lets the child take the free
  // space.
  ImVec2 size{};
  // When present, the region is drawn no larger and its content is clipped; the comparison still
  // uses the size, so a capped block does not report every frame.
  std::optional<ImVec2> maxSize{};
  // Placement, the first one present: a cursor move that stays; a window-local position, the
  // cursor put back afterwards; or (content region maximum − size rounded up) × alignment, the
  // cursor put back. None: at the cursor.
  std::optional<ImVec2> shift{};
  std::optional<ImVec2> position{};
  std::optional<ImVec2> alignment{};
  // Called with (measured, given) when either component differs (NaN differs from everything).
  FunctionRef<void(ImVec2 measured, ImVec2 given)> onSizeChanged{};
};

// The region as one layout item. A child window that is not visible draws no body and reports
// nothing.
void MeasuredChild(const MeasuredChildDescriptor& descriptor, Body body);

}  // namespace quor::appcore::ui
