// The window's single-line text input.
#include "installer/pages/text_input_control.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/text_input.h"

namespace quor::appcore::ui {

namespace {

constexpr char kInputLabel[] = "##internal_input";

struct InputCallbackContext {
  TextInputCallback inputCallback;
  // The caller's own flags: the control asks for some events for itself.
  ImGuiInputTextFlags callerFlags = 0;
  // The control asked that the input be made active in this frame.
  bool activatedOnRequest = false;
  bool edited = false;
};

int OnInputEvent(ImGuiInputTextCallbackData* data) {
  auto* context = static_cast<InputCallbackContext*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    context->edited = true;
    if ((context->callerFlags & ImGuiInputTextFlags_CallbackEdit) == 0) return 0;
  }
  if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
    // Focused from the keyboard (not by a click placing it, nor by the control's own request,
    // which placed it already): the caret goes after the text, so typing carries the text on.
    if (ImGui::GetCurrentContext()->ActiveIdIsJustActivated && !ImGui::GetIO().MouseClicked[0] &&
        !context->activatedOnRequest) {
      data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    }
    if ((context->callerFlags & ImGuiInputTextFlags_CallbackAlways) == 0) return 0;
  }
  return context->inputCallback(data);
}

void DrawInputBody(const TextInputDesc& desc, ImGuiInputTextFlags extra_flags,
                   TextInputCallback input_callback) {
  const float font_size = ImGui::GetFontSize();
  // The input is a line high, from the ascent to the descent: a face whose line is taller than its
  // size would otherwise lose the descenders ("y", "p") to the input's clipping.
  const ImFont* face = ImGui::GetFont();
  const float line_height = face != nullptr && face->FontSize > 0.0f
                                ? std::max(font_size, std::ceil((face->Ascent - face->Descent) *
                                                                font_size / face->FontSize))
                                : font_size;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const float text_width = CalcTextSize(desc.buffer).x;
  const float hint_width = desc.hint != nullptr ? CalcTextSize(desc.hint).x : 0.0f;
  const float x =
      std::max(0.0f, (available.x - std::max(text_width, hint_width)) * desc.textAlignment.x);
  const float y =
      std::max(0.0f, (ImGui::GetContentRegionMax().y - line_height) * desc.textAlignment.y);

  ImGuiID input_id = 0;
  // The space left of an aligned text: a click there puts the caret into the input.
  bool filler_clicked = false;
  if (x > 0.0f) {
    ImGui::SetCursorPos(ImVec2(0, y));
    ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop | ImGuiItemFlags_NoNav |
                            ImGuiItemFlags_NoNavDefaultFocus | ImGuiItemFlags_Inputable,
                        true);
    ImGui::InvisibleButton("##dummy_item_name", ImVec2(x, line_height));
    ImGui::PopItemFlag();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    filler_clicked = ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  }

  InputCallbackContext callback_context{input_callback, extra_flags, desc.focus};
  ImGui::SetCursorPos(ImVec2(x, y));
  bool entered = false;
  bool deactivated = false;
  bool active = false;
  {
    Element* input_element = nullptr;
    ScopedElement element(kInputLabel, &input_element);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(FLT_MIN, FLT_MIN));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(FLT_MIN, FLT_MIN));
    ImGui::BeginGroup();
    if (desc.focus) ActivateNextInput();
    entered = InputTextEx(kInputLabel, desc.hint, desc.buffer, static_cast<int>(desc.capacity),
                          ImVec2(available.x - x, line_height),
                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit |
                              ImGuiInputTextFlags_CallbackAlways | extra_flags,
                          &OnInputEvent, &callback_context);
    ReportLastItemToTestEngine(kInputLabel);
    input_id = ImGui::GetItemID();
    // The UI-testing layer types into the input by this record's Id. The text stays out of it:
    // the same input takes passwords.
    if (input_element != nullptr) {
      const ImGuiLastItemData& item = ImGui::GetCurrentContext()->LastItemData;
      ElementState& record = ControlStateMap::TryEmplace(*input_element);
      record.itemId = input_id;
      record.globalPosition = item.Rect.Min;
      record.size = item.Rect.GetSize();
      record.state =
          (item.InFlags & ImGuiItemFlags_Disabled) != 0 ? kControlDisabled : kControlNormal;
    }
    active = ImGui::IsItemActive();
    ImGui::EndGroup();
    // Active in the previous frame and no longer: the group's own test misses the frame in which
    // the input let go of itself (Enter, Escape).
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    deactivated = g.ActiveIdPreviousFrame == input_id && g.ActiveId != input_id;
    ImGui::PopStyleVar(2);
  }
  if (entered) desc.onEnter();
  if (deactivated) desc.onDeactivate();
  if (callback_context.edited) desc.onEdit();

  if (filler_clicked) {
    ImGui::ActivateItem(input_id);
    ImGui::GetCurrentContext()->NavNextActivateFlags |= ImGuiActivateFlags_TryToPreserveState;
  }
  // Alt released while typing would otherwise move the window's navigation to its menu layer.
  if (active) ImGui::GetCurrentContext()->NavWindowingToggleLayer = false;

  // The underline along the region's bottom, over everything the input drew.
  const ImVec2 origin = ImGui::GetWindowPos();
  const float height = ImGui::GetWindowContentRegionMax().y;
  const ImVec2 min(origin.x + desc.underlineOffset.x,
                   origin.y + height - desc.underlineThickness + desc.underlineOffset.y);
  ImGui::GetWindowDrawList()->AddRectFilled(
      min, ImVec2(min.x + desc.size.x, min.y + desc.underlineThickness), desc.underlineColor);
}

}  // namespace

void TextInput(const TextInputDesc& desc, ImGuiInputTextFlags extra_flags,
               TextInputCallback input_callback) {
  ScopedFont font(desc.font);
  ScopedLetterSpacing spacing(desc.letterSpacing);
  for (const TextInputColor& color : desc.colors) ImGui::PushStyleColor(color.index, color.color);
  {
    const ImVec2 max = ImGui::GetContentRegionMax();
    ScopedCursorPos at(
        ImVec2((max.x - desc.size.x) * desc.alignment.x, (max.y - desc.size.y) * desc.alignment.y));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, desc.colors[2].color);
    Region({.name = desc.name, .size = desc.size},
           [&] { DrawInputBody(desc, extra_flags, input_callback); });
    ImGui::PopStyleColor();
  }
  ImGui::PopStyleColor(static_cast<int>(desc.colors.size()));
}

}  // namespace quor::appcore::ui
