// The toolkit's containers and named regions. A control is a call that takes a descriptor and a
// body and draws one layout item; named regions are child windows that are also elements of the
// UI element tree, with their geometry in the element's state record.
//   ui::Region({.name = "Footer", .size = {560, 48}}, [&] { DrawFooter(); });
//   ui::Container({.nested = true, .position = {0, 70}}, [&] { DrawBlock(); });
#pragma once

#include <imgui.h>

#include <string_view>

#include "appcore/graphics/element.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

using Body = FunctionRef<void()>;

// The window flags of every region: no scroll bars and no wheel scrolling.
inline constexpr ImGuiWindowFlags kRegionWindowFlags =
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// The caller's flags with kRegionWindowFlags added, unless they ask for a scroll bar.
ImGuiWindowFlags RegionWindowFlags(ImGuiWindowFlags flags) noexcept;

struct ContainerDescriptor {
  bool nested = false;
  bool skipBefore = false;
  bool skipAfter = false;
  ImVec2 position{};
};
// The body as one layout item at the window-local position; the cursor is put back afterwards.
void Container(const ContainerDescriptor& descriptor, Body body);

struct ContainerAtDescriptor {
  ImVec2 position{};
  bool nested = false;
  bool skipBefore = false;
  bool skipAfter = false;
};
void ContainerAt(const ContainerAtDescriptor& descriptor, Body body);

struct NamedContainerDescriptor {
  ImVec2 position{};
  std::string_view name{};
  // Receives the entered element, when there is one.
  Element** element = nullptr;
  bool nested = false;
  bool skipBefore = false;
  bool skipAfter = false;
};
// A Container whose block is the named element of the tree.
void NamedContainer(const NamedContainerDescriptor& descriptor, Body body);

// The body as an item group inside the named element; no cursor or layout flags.
void NamedItem(std::string_view name, Body body);

struct MeasuredContainerDescriptor {
  ImVec2 position{};
  // Receives the size of what the body drew, when not null.
  ImVec2* size = nullptr;
  bool nested = false;
  bool skipBefore = false;
  bool skipAfter = false;
  // The control whose layers the draw list is split into (the top of the layer stack).
  const void* owner = nullptr;
};
void MeasuredContainer(const MeasuredContainerDescriptor& descriptor, Body body);

struct StackDescriptor {
  std::string_view name{};
  ImVec2 size{};
  ImVec2 position{};
  ImGuiWindowFlags flags = 0;
};
// A StackContent region at the window-local position, as one item.
void Stack(const StackDescriptor& descriptor, Body body);

// A named region at the cursor taking the caller's window flags (see RegionWindowFlags).
void StackContent(std::string_view name, ImVec2 size, ImGuiWindowFlags flags, Body body);

struct RegionDescriptor {
  std::string_view name{};
  ImVec2 size{};
};
// A named region at the cursor: a child window of the size rounded up to whole pixels, without
// scroll bars, that is one layout item (nested, its separators skipped) and the element of its
// name.
void Region(const RegionDescriptor& descriptor, Body body);

struct ShiftedRegionDescriptor {
  std::string_view name{};
  ImVec2 size{};
  // Moves the cursor first; the move stays.
  ImVec2 offset{};
};
void ShiftedRegion(const ShiftedRegionDescriptor& descriptor, Body body);

// The inside of a region: the child window of that name, size and flags; while it is visible the
// element's state record gets its screen position, inner size, name and state, and the body is
// drawn in it from (0, 0). The child is ended on every path. Unclipped bodies may draw outside it.
void ChildRegion(std::string_view name, ImVec2 size, ImGuiWindowFlags flags, Element* element,
                 Body body, bool unclipped = false);

// The pages' named child regions: a StackContent region with its state record.
struct ClickAreaDescriptor {
  std::string_view name{};
  ImVec2 size{};
  ImGuiWindowFlags flags = 0;
};
void ClickArea(const ClickAreaDescriptor& descriptor, Body body);

// A named region of the size at the cursor (a Region); it has no click action of its own.
struct ClickableContainerDescriptor {
  std::string_view name{};
  ImVec2 size{};
};
void ClickableContainer(const ClickableContainerDescriptor& descriptor, Body body);

struct ShiftedClickableContainerDescriptor {
  std::string_view name{};
  ImVec2 size{};
  ImVec2 shift{};
};
void ShiftedClickableContainer(const ShiftedClickableContainerDescriptor& descriptor, Body body);

}  // namespace quor::appcore::ui
