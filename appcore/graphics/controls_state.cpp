// Element state records.
#include "appcore/graphics/controls_state.h"

#include <imgui_internal.h>

namespace quor::appcore::ui {

void ElementState::SetText(std::string_view value) {
  if (text && *text == value) return;
  text.emplace(value);
}

std::int32_t LastItemState() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return kControlNormal;
  return (context->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0 ? kControlDisabled
                                                                        : kControlNormal;
}

}  // namespace quor::appcore::ui
