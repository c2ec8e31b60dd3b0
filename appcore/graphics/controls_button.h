// Buttons and clickable controls: a rectangle made an item with an id that reports hover and
// clicks to callbacks and hands its place to a body that draws the visuals.
//   ui::Button({.label = "Install", .size = {120, 40}, .onClick = [&] { Post(Start{}); }},
//              [&] { DrawBackground(); });
//   ui::ClickableControl({.position = p, .size = s, .label = "Retry", .onActivate = retry},
//                        [&](int interaction) { DrawFace(interaction); });
#pragma once

#include <imgui.h>

#include <optional>
#include <string_view>

#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

// Four floats in the order top, bottom, left, right; the buttons and shapes use top and left.
struct Padding {
  float top = 0.0f;
  float bottom = 0.0f;
  float left = 0.0f;
  float right = 0.0f;
};

struct ButtonDescriptor {
  // The source of the item id and the label reported to the test engine; without it the id is 0.
  std::optional<std::string_view> label{};
  ImVec2 size{};
  // Window-local; else the alignment, else the cursor.
  std::optional<ImVec2> position{};
  // The library's item flags for the item.
  int itemFlags = 0;
  // Places the button at (content region maximum - size) * alignment from the window's origin.
  std::optional<ImVec2> alignment{};
  Padding padding{};
  // Replaces the label's id; an empty optional behind it throws std::bad_optional_access.
  const std::optional<ImGuiID>* explicitId = nullptr;
  // Every frame the item is hovered under hoverFlags.
  FunctionRef<void()> onHover{};
  // Every frame the item is not hovered.
  FunctionRef<void()> onLeave{};
  // In the frame of the left mouse button's press over the item.
  FunctionRef<void()> onClick{};
  ImGuiHoveredFlags hoverFlags = 0;
};

// The item alone at the given window-local position: id, item rectangle, callbacks, then the body
// (with the cursor where the caller left it). A window that skips its items makes it do nothing.
void ButtonCore(const ButtonDescriptor& descriptor, ImVec2 position, Body body);

// The item as one layout item, with the body drawn at the (padded) button position.
void Button(const ButtonDescriptor& descriptor, Body body);

// An invisible button of that size at the window-local position, as an item group, with the body
// drawn at its position; the layout box of the shapes.
void ItemBox(ImVec2 position, ImVec2 size, Body body);

// The body's interaction state.
enum InteractionState : int {
  kInteractionNone = 0,
  kInteractionHovered = 1,
  kInteractionHeld = 2,
};

struct ClickableState {
  int interaction = kInteractionNone;
  bool pressed = false;
};

struct ClickableDescriptor {
  ImVec2 position{};
  ImVec2 size{};
  // The source of the item id and the name and text of the element.
  std::string_view label{};
  // On a release over the item after a press on it, or Enter while it has the keyboard focus.
  FunctionRef<void()> onActivate{};
  // Receives the interaction state and whether the control was pressed, when not null.
  ClickableState* state = nullptr;
  // Enter activates the focused control when it is released rather than when it goes down.
  bool enterOnRelease = false;
};
// A button with press behaviour; the mouse cursor is the hand while it is hovered or held.
void ClickableControl(const ClickableDescriptor& descriptor, FunctionRef<void(int)> body);

// A ClickableControl under an id pushed from the name, so equal labels of different controls
// stay apart.
struct IdentifiedControlDescriptor {
  std::string_view name{};
  ClickableDescriptor control{};
};
void IdentifiedControl(const IdentifiedControlDescriptor& descriptor, FunctionRef<void(int)> body);

// What a button tells the test engine. The engine is an outside kit: until one is installed (and
// the library context's item hooks are on) nothing is reported.
struct TestEngineItemHooks {
  void (*itemAdd)(ImGuiID id, ImVec2 min, ImVec2 max) = nullptr;
  void (*itemInfo)(ImGuiID id, std::string_view label, int statusFlags) = nullptr;
};
// Installs the hooks (null removes them); returns the previous ones.
const TestEngineItemHooks* SetTestEngineItemHooks(const TestEngineItemHooks* hooks) noexcept;
// Reports the last submitted item (id, rectangle, status) under the label as the buttons report
// theirs; for the library's own widgets, which the installed library does not report.
void ReportLastItemToTestEngine(std::string_view label);
// The installed hooks, or null; for the items other controls add themselves.
const TestEngineItemHooks* CurrentTestEngineItemHooks() noexcept;

}  // namespace quor::appcore::ui
