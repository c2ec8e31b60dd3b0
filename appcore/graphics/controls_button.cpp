// Buttons and clickable controls.
#include "appcore/graphics/controls_button.h"

#include <imgui_internal.h>

#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"

namespace quor::appcore::ui {

namespace {

using detail::Add;
using detail::kNestedSkipping;

// Held by pointer and not copied, so the installed table must stay alive until it is replaced or
// removed.
const TestEngineItemHooks* test_engine_hooks = nullptr;

// Pushes an id taken from the name's start and end, so the name needs no closing zero byte. The
// destructor pops it on every way out; copying is deleted because a copy would pop a second time.
class IdScope {
 public:
  explicit IdScope(std::string_view name) { ImGui::PushID(name.data(), name.data() + name.size()); }
  IdScope(const IdScope&) = delete;
  IdScope& operator=(const IdScope&) = delete;
  ~IdScope() { ImGui::PopID(); }
};

// The label decides first: without one the id is 0 even when explicitId is set. A label's id is
// hashed with the current id stack, so the same label gives another id under another pushed id.
ImGuiID ButtonId(const ButtonDescriptor& d) {
  if (!d.label) return 0;
  if (d.explicitId != nullptr) return d.explicitId->value();
  return ImGui::GetID(d.label->data(), d.label->data() + d.label->size());
}

ImVec2 ButtonPosition(const ButtonDescriptor& d) {
  if (d.position) return *d.position;
  if (d.alignment) {
    const ImVec2 max = ImGui::GetContentRegionMax();
    // With a region maximum of 500, a width of 100 and an alignment of 0.5, x is (500 - 100) * 0.5
    // = 200.
    return ImVec2((max.x - d.size.x) * d.alignment->x, (max.y - d.size.y) * d.alignment->y);
  }
  return ImGui::GetCursorPos();
}

}  // namespace

// Handing back the previous table lets a caller put it back later.
const TestEngineItemHooks* SetTestEngineItemHooks(const TestEngineItemHooks* hooks) noexcept {
  const TestEngineItemHooks* previous = test_engine_hooks;
  test_engine_hooks = hooks;
  return previous;
}

void ReportLastItemToTestEngine(std::string_view label) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiLastItemData& item = g.LastItemData;
  if (item.ID == 0 || !g.TestEngineHookItems || test_engine_hooks == nullptr) return;
  if (test_engine_hooks->itemAdd != nullptr) {
    test_engine_hooks->itemAdd(item.ID, item.Rect.Min, item.Rect.Max);
  }
  if (test_engine_hooks->itemInfo != nullptr) {
    test_engine_hooks->itemInfo(item.ID, label, item.StatusFlags);
  }
}

const TestEngineItemHooks* CurrentTestEngineItemHooks() noexcept { return test_engine_hooks; }

// The rectangle is built from position, but ItemSize advances from the cursor, so the caller must
// have put the cursor at position, as Button does. The id is worked out before the skip test, so a
// labelled button with an empty explicitId throws even in a skipped window.
void ButtonCore(const ButtonDescriptor& d, ImVec2 position, Body body) {
  const ImGuiID id = ButtonId(d);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImVec2 min = Add(position, detail::ContentStart());
  const ImRect rect(min, Add(min, d.size));
  ImGui::ItemSize(d.size, ImGui::GetStyle().FramePadding.y);
  // The result is not used: a clipped item still runs its callbacks and body. The hover queries
  // below refer to this item, so they must come before the body submits items of its own.
  ImGui::ItemAdd(rect, id, nullptr, d.itemFlags);
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (d.label && g.TestEngineHookItems && test_engine_hooks != nullptr) {
    if (test_engine_hooks->itemAdd != nullptr) test_engine_hooks->itemAdd(id, rect.Min, rect.Max);
    if (test_engine_hooks->itemInfo != nullptr) {
      test_engine_hooks->itemInfo(id, *d.label, g.LastItemData.StatusFlags);
    }
  }
  if (ImGui::IsItemHovered(d.hoverFlags)) d.onHover();
  // Asked again without flags, so when hoverFlags is more permissive, onHover and onLeave can both
  // run in one frame.
  const bool hovered = ImGui::IsItemHovered(0);
  if (!hovered) d.onLeave();
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) d.onClick();
  body();
}

// The position is resolved once and serves the cursor, the item rectangle and the body's origin,
// which keeps the three together.
void Button(const ButtonDescriptor& d, Body body) {
  const ImVec2 position = ButtonPosition(d);
  ScopedCursorPos at(position);
  detail::LayoutItem(kNestedSkipping, [&] {
    ButtonCore(d, position, [&] {
      // Padding moves only the body; the clickable rectangle keeps the full size. Position (10,
      // 20) with left 8 and top 4 starts the body at (18, 24).
      ScopedCursorPos padded(Add(position, ImVec2(d.padding.left, d.padding.top)));
      ScopedLayoutDepth depth(true);
      detail::ItemGroup(body);
    });
  });
}

void ItemBox(ImVec2 position, ImVec2 size, Body body) {
  detail::ItemGroup([&] { Button({.size = size, .position = position}, body); });
}

// The press is found inside Button's body but acted on after Button returns. If the window skips
// its items that body never runs: onActivate is not called and the caller's state record keeps its
// old values.
void ClickableControl(const ClickableDescriptor& d, FunctionRef<void(int)> body) {
  ScopedCursorPos outer(d.position);
  detail::ItemGroup([&] {
    ScopedCursorPos inner(d.position);
    detail::ItemGroup([&] {
      const ImGuiID id = ImGui::GetID(d.label.data(), d.label.data() + d.label.size());
      Element* element = nullptr;
      ScopedElement scope(d.label, &element);
      bool pressed = false;
      int interaction = kInteractionNone;
      Button({.label = d.label, .size = d.size, .position = d.position}, [&] {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImVec2 local = ImGui::GetCursorPos();
        const ImVec2 min = Add(local, detail::ContentStart());
        const ImRect rect(min, Add(min, d.size));
        // Repeat comes from the library's current item flags, not from the descriptor.
        const ImGuiButtonFlags flags =
            (g.CurrentItemFlags & ImGuiItemFlags_ButtonRepeat) != 0 ? ImGuiButtonFlags_Repeat : 0;
        bool hovered = false;
        bool held = false;
        pressed = ImGui::ButtonBehavior(rect, id, &hovered, &held, flags);
        const int enter = ImGui::GetKeyIndex(ImGuiKey_Enter);
        // The id and the window must both match for Enter to count. IsKeyPressed also reports key
        // repeats, so holding Enter can activate again, while the release form fires once per
        // press.
        if (g.NavId == id && g.NavWindow == g.CurrentWindow &&
            (d.enterOnRelease ? ImGui::IsKeyReleased(enter) : ImGui::IsKeyPressed(enter))) {
          pressed = true;
        }
        // Held wins over hovered, so a press dragged off the control still shows as held.
        interaction = held ? kInteractionHeld : hovered ? kInteractionHovered : kInteractionNone;
        if (d.state != nullptr) *d.state = {interaction, pressed};
        if (element != nullptr) {
          ElementState& state = ControlStateMap::TryEmplace(*element);
          state.itemId = g.LastItemData.ID;
          state.localPosition = local;
          state.globalPosition = ImGui::GetCursorScreenPos();
          state.size = d.size;
          state.state = kControlNormal;
          state.SetText(d.label);
        }
        Container({.nested = true, .skipBefore = true, .skipAfter = true, .position = local},
                  [&] { body(interaction); });
      });
      if (pressed) d.onActivate();
      if (interaction != kInteractionNone) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    });
  });
}

// The pushed id has to last for the whole call, since the label is hashed inside ClickableControl.
void IdentifiedControl(const IdentifiedControlDescriptor& d, FunctionRef<void(int)> body) {
  IdScope id(d.name);
  ClickableControl(d.control, body);
}

}  // namespace quor::appcore::ui
