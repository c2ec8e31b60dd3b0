// What the toolkit's controls share; not for use outside the controls' own sources.
#pragma once

#include <imgui.h>

#include <utility>

#include "appcore/graphics/layout.h"

namespace quor::appcore::ui::detail {

class GroupScope {
 public:
  GroupScope() { ImGui::BeginGroup(); }
  GroupScope(const GroupScope&) = delete;
  GroupScope& operator=(const GroupScope&) = delete;
  ~GroupScope() { ImGui::EndGroup(); }
};

struct LayoutFlags {
  bool nested = false;
  bool skipBefore = false;
  bool skipAfter = false;
};

inline constexpr LayoutFlags kNestedSkipping{true, true, true};

// An item scope with its separators around a group that holds the drawing.
template <class Draw>
void ItemGroup(Draw&& draw) {
  ItemScope item(LayoutState::Get());
  item.RunSeparatorsBefore();
  {
    GroupScope group;
    std::forward<Draw>(draw)();
  }
  item.RunSeparatorsAfter();
}

// One layout item: the nested level and the next item's flags, then the item group.
template <class Draw>
void LayoutItem(LayoutFlags flags, Draw&& draw) {
  ScopedLayoutDepth depth(flags.nested);
  LayoutState::Get().SetItemFlags({flags.skipBefore, flags.skipAfter});
  ItemGroup(std::forward<Draw>(draw));
}

// The screen position of the current window's local (0, 0): its position plus its padding less
// its scroll, as the library keeps it.
ImVec2 ContentStart();
// The current window's screen position.
ImVec2 WindowPosition();

inline ImVec2 Add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
inline ImVec2 Subtract(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }

}  // namespace quor::appcore::ui::detail
