// Layout blocks of the popup frames.
#include "appcore/graphics/layout_blocks.h"

#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"

namespace quor::appcore::ui {

// Turns a body into one layout item by stacking the scopes of layout.h around it. They close in
// reverse order, so LayerBlock measures the body before the cursor and the layer go back.
void LayerBlock(const LayerBlockDescriptor& d, FunctionRef<void()> body) {
  ScopedLayer layer(d.layer);
  ScopedCursorPos at(d.position);
  ImVec2* size = d.size;
  ScopedItemSize measure(size);
  detail::LayoutItem({d.nested, d.skipBefore, d.skipAfter}, body);
}

void NamedLayoutItem(const NamedLayoutItemDescriptor& d, FunctionRef<void()> body) {
  ScopedLayoutDepth depth(d.nested);
  // The next ItemScope takes and clears these flags, so no other item may open before ItemGroup.
  LayoutState::Get().SetItemFlags({d.skipBefore, d.skipAfter});
  Element* entered = nullptr;
  ScopedElement element(d.name, &entered);
  if (d.element != nullptr) *d.element = entered;
  detail::ItemGroup(body);
}

void LayeredItem(const LayeredItemDescriptor& d, FunctionRef<void()> body) {
  detail::LayoutItem({d.nested, d.skipBefore, d.skipAfter}, [&] {
    ScopedLayers layers;
    body();
  });
}

}  // namespace quor::appcore::ui
