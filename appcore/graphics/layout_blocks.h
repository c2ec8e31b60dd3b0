// Layout blocks of the popup frames: a body drawn into one draw layer at a window-local position
// and measured, a body under a named element, and a body whose layers are merged after it. Each is
// one layout item with a group.
//   ImVec2 size;
//   ui::LayerBlock({.layer = 1, .position = {8, 8}, .size = &size}, [&] { DrawRows(); });
//   ui::NamedLayoutItem({.name = "popup#Lang"}, [&] { DrawPopup(); });
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

#include "appcore/graphics/element.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

struct LayerBlockDescriptor {
  // The layer of the current layer split drawn into.
  std::uint64_t layer = 0;
  // Window-local; the cursor goes back afterwards.
  ImVec2 position{};
  // Receives the size of what the body drew, when not null.
  ImVec2* size = nullptr;
  bool nested = true;
  bool skipBefore = true;
  bool skipAfter = true;
};
void LayerBlock(const LayerBlockDescriptor& descriptor, FunctionRef<void()> body);

struct NamedLayoutItemDescriptor {
  bool nested = true;
  bool skipBefore = true;
  bool skipAfter = true;
  std::string_view name{};
  // Receives the entered element (null without a current element), when not null.
  Element** element = nullptr;
};
void NamedLayoutItem(const NamedLayoutItemDescriptor& descriptor, FunctionRef<void()> body);

struct LayeredItemDescriptor {
  bool nested = true;
  bool skipBefore = true;
  bool skipAfter = true;
};
// The body drawn into the layers of the top layer-stack entry, split before it and merged after
// it (layer 0 at the bottom), as one item.
void LayeredItem(const LayeredItemDescriptor& descriptor, FunctionRef<void()> body);

}  // namespace quor::appcore::ui
