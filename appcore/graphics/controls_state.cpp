// Element state records.
#include "appcore/graphics/controls_state.h"

#include <imgui_internal.h>

namespace quor::appcore::ui {

// Controls call this in every frame, so an unchanged text costs a comparison and no new string. An
// empty value is still stored, which keeps "empty" apart from "not written yet".
void ElementState::SetText(std::string_view value) {
  if (text && *text == value) return;
  text.emplace(value);
}

const ElementState* FindElementState(const Element& element) {
  // The cast is sound as long as nothing but an ElementState is stored under this key, since the
  // record itself carries no type.
  return static_cast<const ElementState*>(element.FindRecord(kElementStateKey));
}

ElementState& WriteWindowElementState(Element& element, std::string_view title,
                                      void* native_window) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  ElementState& state = ControlStateMap::TryEmplace(element);
  // The UI tests find windows by this mark and address them by the library window's id.
  state.isWindow = true;
  // Overwrites in every call, so a null handle clears the one from an earlier frame.
  state.nativeWindow = native_window;
  state.SetText(title);
  state.itemId = window->ID;
  state.globalPosition = window->Pos;
  state.size = window->Size;
  return state;
}

std::int32_t LastItemState() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  // Without an ImGui context there is no last item to ask, and the answer is the normal state.
  if (context == nullptr) return kControlNormal;
  return (context->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0 ? kControlDisabled
                                                                        : kControlNormal;
}

}  // namespace quor::appcore::ui
