// The notice pages' controls.
#include "installer/pages/notice_controls.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/texture.h"

namespace quor::appcore::ui {

namespace {

using detail::Add;

// Builds the notice pages' controls from the kit's scopes and ImGui's item calls. Positioned
// controls move the cursor within a scope and record their geometry in ControlStateMap when they
// have an element. AutoSizeButton also reads that map: it places and hit-tests itself with the
// size stored earlier, then measures its body for the next frame. FlatButton wraps the caller's
// button body to learn the interaction state and draw an underline.
ImVec2 RoundedUp(ImVec2 size) { return ImVec2(std::ceil(size.x), std::ceil(size.y)); }

// Pairs the push with its pop on every way out. Copying is deleted because a copy would pop a
// second time.
class TextColorScope {
 public:
  explicit TextColorScope(ImU32 color) { ImGui::PushStyleColor(ImGuiCol_Text, color); }
  TextColorScope(const TextColorScope&) = delete;
  TextColorScope& operator=(const TextColorScope&) = delete;
  ~TextColorScope() { ImGui::PopStyleColor(); }
};

}  // namespace

void ChildRegionAt(const ChildRegionAtDescriptor& d, Body body) {
  ScopedCursorPos at(d.position);
  Element* element = nullptr;
  ScopedElement scope(d.name, &element);
  detail::LayoutItem(detail::kNestedSkipping, [&] {
    // A height of 320.2 becomes 321, so the region is never smaller than asked.
    ChildRegion(d.name, RoundedUp(d.size), kRegionWindowFlags, element, body);
  });
}

void ContentBlock(const ContentBlockDescriptor& d) {
  ScopedCursorPos at(d.position);
  Element* element = nullptr;
  ScopedElement scope(d.name, &element);
  detail::ItemGroup([&] {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max = Add(min, d.size);
    // A missing picture and one without a handle take the same path: no image is drawn, but the
    // item and its element state remain.
    void* handle = d.picture != nullptr ? d.picture->GetNativeHandle() : nullptr;
    if (handle != nullptr) {
      ImGui::GetWindowDrawList()->AddImage(handle, min, max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                                           d.tint);
    }
    // AddImage only draws, so this is what takes up the space in the layout.
    ImGui::Dummy(d.size);
    if (element != nullptr) {
      ElementState& state = ControlStateMap::TryEmplace(*element);
      state.localPosition = d.position;
      state.globalPosition = min;
      state.size = d.size;
      state.SetText(d.name);
    }
  });
}

void ColoredText(const FontTextDescriptor& d) {
  // An empty text would be an item without an id of its own.
  if (d.text.empty()) return;
  ScopedFont font(d.font);
  const float no_spacing = 0.0f;
  // An absent spacing is set to 0 explicitly, so the text does not take on the spacing of an
  // enclosing scope.
  ScopedLetterSpacing spacing(d.letterSpacing ? *d.letterSpacing : no_spacing);
  TextColorScope color(d.color);
  ScopedCursorShift shift(d.shift);
  Text({.text = d.text, .elementName = d.name, .itemSize = d.itemSize});
}

void AutoSizeButton(const AlignedAutoSizeButtonDescriptor& d, FunctionRef<void(ImU32)> body) {
  Element* memory = nullptr;
  ScopedElement memory_scope("AutoSizeButton", &memory);
  // Both flags outlive the item group, so the cursor and the callback are handled after it has
  // closed.
  bool clicked = false;
  bool active = false;
  detail::ItemGroup([&] {
    // Stays (0, 0) until a size is stored, so the first frame aligns a point. In a region 300 wide
    // with alignment 1 the button starts at x = 300, and once 80 is remembered, at 220.
    ImVec2 remembered(0.0f, 0.0f);
    if (memory != nullptr) {
      const ElementState& state = ControlStateMap::TryEmplace(*memory);
      if (state.size) remembered = *state.size;
    }
    const ImVec2 max = ImGui::GetContentRegionMax();
    const ImVec2 position((max.x - remembered.x) * d.alignment.x,
                          (max.y - remembered.y) * d.alignment.y);
    ScopedCursorPos at(position);
    std::string label(d.name);
    label += "Button";
    Element* button_element = nullptr;
    ScopedElement button_scope(label, &button_element);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImRect rect(min, Add(min, remembered));
    const bool disabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    bool hovered = false;
    bool held = false;
    // ItemAdd registers the item before its behaviour is asked for. It returns false for a clipped
    // item, which then counts as neither hovered nor clicked.
    if (ImGui::ItemAdd(rect, id)) {
      clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held) ||
                (g.NavId == id && g.NavWindow == g.CurrentWindow &&
                 ImGui::IsKeyReleased(ImGui::GetKeyIndex(ImGuiKey_Enter)));
    }
    active = hovered || held;
    // Disabled wins over held, and held over hovered.
    const ImU32 color = disabled  ? d.disabledColor
                        : held    ? d.pressedColor
                        : hovered ? d.hoveredColor
                                  : d.normalColor;
    if (button_element != nullptr) {
      ElementState& state = ControlStateMap::TryEmplace(*button_element);
      state.itemId = id;
      state.state = disabled ? kControlDisabled : kControlNormal;
      state.localPosition = position;
      state.globalPosition = min;
      state.size = remembered;
      state.SetText(label);
    }
    ImVec2 measured(0.0f, 0.0f);
    // The body runs after the hit test because it needs the colour of this frame's state. Its size
    // is therefore known too late for this frame's rectangle.
    MeasuredContainer({.position = position, .size = &measured, .nested = true},
                      [&] { body(color); });
    // The threshold keeps sub-pixel differences from asking for frames without end: 80.4 against
    // 80 is ignored, 81 is stored. Without a memory element no redraw is asked for, since the next
    // frame could not use the size.
    if (memory != nullptr && (std::fabs(measured.x - remembered.x) >= 1.0f ||
                              std::fabs(measured.y - remembered.y) >= 1.0f)) {
      ElementState& state = ControlStateMap::TryEmplace(*memory);
      state.size = measured;
      state.localPosition = position;
      *ContextStack<NeedRedrawOut>::Top() = true;
    }
  });
  if (active) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Runs last, when the item group is closed and the new size is stored.
  if (clicked && !d.onClick.IsEmpty()) d.onClick();
}

void ThemedTextItem(const ThemedTextItemDescriptor& d) {
  LayoutCell([&] { ThemedText(d); });
}

void FlatButton(const FlatButtonDescriptor& d) {
  ButtonState seen = ButtonState::None;
  // A copy, because its body is replaced by the wrapper below; the caller's own body is kept in
  // outer and called from there.
  ThemedButtonDescriptor button = d.button;
  const ThemedButtonBody outer = d.button.body;
  const auto body = [&](const ButtonColors& colors, std::int32_t state, ButtonState interaction) {
    seen = interaction;
    if (d.underline && interaction != ButtonState::None && d.underline->thickness > 0.0f) {
      // Under the label, which the button centres in its box.
      const ImVec2 origin = ImGui::GetCursorPos();
      const ImVec2 box = ImGui::GetContentRegionMax();
      const ImVec2 label = CalcTextSize(d.button.label, true);
      // Limited to the room left in the box, so a label that is too long does not push the line
      // past the button.
      const float width = std::min(label.x, box.x - origin.x);
      const float height = std::min(label.y, box.y - origin.y);
      // In a 200 by 40 box with the cursor at (0, 0), a 100 by 20 label and offset (0, 2) give
      // (50, 32): the label's left edge, 2 below its bottom at 30. Flooring keeps the line on
      // whole pixels.
      const ImVec2 start(
          std::floor(origin.x + (box.x - origin.x - width) * 0.5f + d.underline->offset.x),
          std::floor(origin.y + (box.y - origin.y + height) * 0.5f + d.underline->offset.y));
      // Drawn, not laid out: an item here would take the hover from the button.
      const ImVec2 screen = Add(ImGui::GetCursorScreenPos(), detail::Subtract(start, origin));
      ImGui::GetWindowDrawList()->AddRectFilled(
          screen, Add(screen, ImVec2(width + d.underline->extraLength, d.underline->thickness)),
          interaction == ButtonState::Held ? colors.pressed : colors.hovered);
    }
    // The caller's body runs in every state, after the underline and with the same arguments.
    if (!outer.IsEmpty()) outer(colors, state, interaction);
  };
  button.body = body;
  ThemedButton(button);
  // Set after the button has run, since seen is filled in by its body; it stays None when the
  // button is idle.
  if (seen != ButtonState::None) ImGui::SetMouseCursor(d.cursor);
}

}  // namespace quor::appcore::ui
