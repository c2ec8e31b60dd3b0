// Containers and named regions.
#include "appcore/graphics/controls_container.h"

#include <imgui_internal.h>

#include <cmath>

#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"

namespace quor::appcore::ui {

namespace detail {

// Belongs to whichever window is current, so a value kept across the begin or end of a child
// window no longer fits.
ImVec2 ContentStart() { return ImGui::GetCurrentWindow()->DC.CursorStartPos; }

// The window's outer corner, without the padding and scroll that ContentStart accounts for.
ImVec2 WindowPosition() { return ImGui::GetCurrentWindow()->Pos; }

}  // namespace detail

namespace {

using detail::kNestedSkipping;
using detail::LayoutFlags;

// BeginChild and, on every path out, EndChild.
class ChildScope {
 public:
  // The border argument is true because the library gives a borderless child no window padding by
  // default. EndChild is owed even when BeginChild returns false, hence the unconditional call in
  // the destructor.
  ChildScope(ImGuiID id, ImVec2 size, ImGuiWindowFlags flags)
      : visible_(ImGui::BeginChild(id, size, true, flags)) {}
  ChildScope(const ChildScope&) = delete;
  ChildScope& operator=(const ChildScope&) = delete;
  ~ChildScope() { ImGui::EndChild(); }

  bool visible() const noexcept { return visible_; }

 private:
  bool visible_;
};

// Remembers whether it pushed, so that the pop always matches the push.
class UnclippedScope {
 public:
  explicit UnclippedScope(bool on) : on_(on) {
    // The last argument is false so the huge rectangle replaces the current clip; intersecting
    // with it would leave the old clip in force.
    if (on_) ImGui::PushClipRect(ImVec2(-1000000.0f, -1000000.0f), ImVec2(1000000.0f, 1000000.0f), false);
  }
  UnclippedScope(const UnclippedScope&) = delete;
  UnclippedScope& operator=(const UnclippedScope&) = delete;
  ~UnclippedScope() {
    if (on_) ImGui::PopClipRect();
  }

 private:
  bool on_;
};

// Every region: the size rounded up, one nested item at the cursor that skips its separators,
// inside the element of its name.
void RegionAtCursor(std::string_view name, ImVec2 size, ImGuiWindowFlags flags, Body body) {
  // A size of 120.4 by 48 becomes 121 by 48.
  const ImVec2 rounded(std::ceil(size.x), std::ceil(size.y));
  ScopedCursorPos at(ImGui::GetCursorPos());
  Element* element = nullptr;
  ScopedElement scope(name, &element);
  detail::LayoutItem(kNestedSkipping, [&] { ChildRegion(name, rounded, flags, element, body); });
}

}  // namespace

// One scroll bar flag is enough to return the flags untouched, which leaves wheel scrolling on as
// well. Flags of 0 come back as kRegionWindowFlags.
ImGuiWindowFlags RegionWindowFlags(ImGuiWindowFlags flags) noexcept {
  constexpr ImGuiWindowFlags kScrollBars = ImGuiWindowFlags_HorizontalScrollbar |
                                           ImGuiWindowFlags_AlwaysVerticalScrollbar |
                                           ImGuiWindowFlags_AlwaysHorizontalScrollbar;
  return (flags & kScrollBars) != 0 ? flags : flags | kRegionWindowFlags;
}

void Container(const ContainerDescriptor& d, Body body) {
  ScopedCursorPos at(d.position);
  detail::LayoutItem({d.nested, d.skipBefore, d.skipAfter}, body);
}

// Works as Container does; the descriptors differ in field order, which designated initialisers
// must follow.
void ContainerAt(const ContainerAtDescriptor& d, Body body) {
  ScopedCursorPos at(d.position);
  detail::LayoutItem({d.nested, d.skipBefore, d.skipAfter}, body);
}

// The element scope opens before the layout item and closes after it, so the item's separators
// also run inside the element.
void NamedContainer(const NamedContainerDescriptor& d, Body body) {
  ScopedCursorPos at(d.position);
  ScopedElement scope(d.name, d.element);
  detail::LayoutItem({d.nested, d.skipBefore, d.skipAfter}, body);
}

void NamedItem(std::string_view name, Body body) {
  ScopedElement scope(name);
  detail::ItemGroup(body);
}

// The scopes close in reverse order: the measuring ends first, then the layers, then the cursor
// scope.
void MeasuredContainer(const MeasuredContainerDescriptor& d, Body body) {
  ScopedCursorPos at(d.position);
  ScopedLayers layers;
  ImVec2* size = d.size;
  ScopedItemSize measure(size);
  detail::LayoutItem({d.nested, d.skipBefore, d.skipAfter}, body);
}

// The region is a layout item already; the outer group makes one more item around it, placed at
// the given position.
void Stack(const StackDescriptor& d, Body body) {
  ScopedCursorPos at(d.position);
  detail::ItemGroup([&] { StackContent(d.name, d.size, d.flags, body); });
}

void StackContent(std::string_view name, ImVec2 size, ImGuiWindowFlags flags, Body body) {
  RegionAtCursor(name, size, RegionWindowFlags(flags), body);
}

void Region(const RegionDescriptor& d, Body body) {
  RegionAtCursor(d.name, d.size, kRegionWindowFlags, body);
}

// RegionAtCursor takes its place from the cursor, so the shift has to come first.
void ShiftedRegion(const ShiftedRegionDescriptor& d, Body body) {
  ScopedCursorShift shift(d.offset);
  RegionAtCursor(d.name, d.size, kRegionWindowFlags, body);
}

// Takes the size as it is, since the rounding is done in RegionAtCursor. A zero in either
// direction makes the library use the space that remains there.
void ChildRegion(std::string_view name, ImVec2 size, ImGuiWindowFlags flags, Element* element,
                 Body body, bool unclipped) {
  // By id, so the name need not end in a zero byte.
  const ImGuiID id = ImGui::GetID(name.data(), name.data() + name.size());
  ChildScope child(id, size, flags);
  // A child that is not visible leaves the element's record as it was, so the record can hold
  // geometry from an earlier frame.
  if (!child.visible()) return;
  if (element != nullptr) {
    ElementState& state = ControlStateMap::TryEmplace(*element);
    // Where the region shows on the screen, however far it is scrolled.
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The cursor's screen position already has the scroll taken off, and adding it back cancels
    // that. Content starting at y 200 and scrolled by 30 gives 170 here and 200 in the record.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    state.globalPosition = ImVec2(at.x + window->Scroll.x, at.y + window->Scroll.y);
    // A child 300 wide with a padding of 8 and a scroll bar of 14 records 278.
    state.size = ImVec2(window->Size.x - window->WindowPadding.x - window->ScrollbarSizes.x,
                        window->Size.y - window->WindowPadding.y - window->ScrollbarSizes.y);
    state.SetText(name);
    state.state = LastItemState();
  }
  // Declared after the child scope, so the clip rectangle is popped before EndChild, in the window
  // that pushed it.
  UnclippedScope no_clip(unclipped);
  MeasuredContainer({.position = ImVec2(0.0f, 0.0f),
                     .nested = true,
                     .skipBefore = true,
                     .skipAfter = true},
                    body);
}

void ClickArea(const ClickAreaDescriptor& d, Body body) { StackContent(d.name, d.size, d.flags, body); }

void ClickableContainer(const ClickableContainerDescriptor& d, Body body) {
  Region({d.name, d.size}, body);
}

// The shift is passed on as the region's offset, so it also moves what follows the region.
void ShiftedClickableContainer(const ShiftedClickableContainerDescriptor& d, Body body) {
  ShiftedRegion({d.name, d.size, d.shift}, body);
}

}  // namespace quor::appcore::ui
