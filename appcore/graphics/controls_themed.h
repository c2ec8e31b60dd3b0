// The installer's themed composites: buttons whose label takes its colours from the theme by
// style, the themed tooltip and text, a coloured text at a position, and a named region placed by
// alignment. Each draws during the frame and keeps nothing between frames.
//   ui::ThemedButton({.style = ui::ButtonStyle::LabelIcon, .font = {"QUOR_ICONS", 20, 400, 1.0f},
//                     .alignment = {0.5f, 0.5f}, .size = {22, 22}, .name = "CloseButton",
//                     .label = "\xEE\x99\xAC", .click = close});
//   ui::AlignedContainer({.name = "Bar", .size = {120, 24}, .alignment = {1, 0}, .sameLine = true},
//                        [&] { DrawButtons(); });
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"
#include "appcore/graphics/theme.h"

namespace quor::appcore::ui {

enum class ButtonStyle : std::int32_t {
  Text = 0,
  Link = 1,
  Icon = 2,
  SecondaryIcon = 3,
  LabelIcon = 4,
  LinkIcon = 5,
  DangerText = 6,
  DangerIcon = 7,
  UnaccentedText = 8,
};

// The interaction found in a frame; held: the left button went down on it and is still down.
enum class ButtonState : std::int32_t {
  None = 0,
  Hovered = 1,
  Held = 2,
};

// The label colours of a style; the danger styles keep their normal colour when disabled.
struct ButtonColors {
  ImU32 normal = kMissingColor;
  ImU32 hovered = kMissingColor;
  ImU32 pressed = kMissingColor;
  ImU32 disabled = kMissingColor;
  std::optional<ImU32> background{};
};

// The style's colours from the theme; none for a style outside the table.
std::optional<ButtonColors> ReadButtonColors(const ThemeRef& theme, ButtonStyle style);

using ThemedButtonBody = FunctionRef<void(const ButtonColors&, std::int32_t, ButtonState)>;

struct ThemedButtonDescriptor {
  ButtonStyle style = ButtonStyle::Text;
  FontDescription font{};
  // Of the button inside the free space of its region.
  ImVec2 alignment{};
  // Window-local top-left of the button's region; replaces the alignment.
  std::optional<ImVec2> position{};
  // A component of (almost) zero asks for the label's extent, within the available space.
  ImVec2 size{};
  // 2 disables the button.
  std::int32_t state = 0;
  // The element of the button's region; empty: the label names it.
  std::string_view name{};
  // UTF-8; what follows "##" is not shown.
  std::string_view label{};
  // In the frame of a release over the button after a press on it, with the cursor below the
  // button's left edge.
  FunctionRef<void()> click{};
  // Every frame the button is hovered (not held). The hover form gives this and no click action.
  std::optional<FunctionRef<void()>> hover{};
  // Replaces the style's disabled colour.
  std::optional<ImU32> disabledColor{};
  // With ImGuiHoveredFlags_AllowWhenDisabled the hover action also runs over a disabled button.
  ImGuiHoveredFlags hoverFlags = 0;
  // Em; absent keeps the font's current spacing.
  std::optional<float> letterSpacing{};
  // Drawn after the label, inside the clickable layer.
  ThemedButtonBody body{};
};

// The button as one layout item: a region of the name holding the clickable "Button" layer and in
// it the "Text" layer with the label centred in the style's colour for the state. A click is a
// release over the button after a press on it, or Enter released while it has the keyboard focus.
// The layout cursor after it is where it was.
void ThemedButton(const ThemedButtonDescriptor& descriptor);

// How far below the hovered control the tooltip stands.
inline constexpr float kTooltipDistance = 6.0f;
// The room a tooltip keeps from the edges of the area it stays in.
inline constexpr float kTooltipEdgeGap = 8.0f;

// The screen rectangle tooltips stay in, where it is not the whole viewport (a window drawn with
// a shadow ring around it). Pushed by the frame that draws such a window:
//   ui::ContextStack<ui::TooltipArea>::Scope area(&visible);
struct TooltipArea {
  ImVec2 min{};
  ImVec2 max{};
};
template <>
struct ContextStackTraits<TooltipArea> {
  using Value = const TooltipArea;
  static constexpr std::string_view kName = "quor::appcore::ui::TooltipArea";
};

// A tooltip for the last item: the text (as written) centred in a themed, rounded box whose
// top-left corner is at the item's bottom centre (moved down by kTooltipDistance), kept
// kTooltipEdgeGap inside the innermost TooltipArea, else the viewport. A text wider than that area
// allows wraps at its width, a word wider than a line cut where it overflows.
void Tooltip(std::string_view text, Body body = {});

enum class TextStyle : std::int32_t {
  Text = 0,
  ContrastText = 1,
  UnaccentedText = 2,
  PrimaryText = 3,
  SecondaryText = 4,
  LabelText = 5,
  LinkText = 6,
  DisabledText = 7,
};

struct ThemedTextDescriptor {
  TextStyle style = TextStyle::Text;
  ImVec2 alignment{};
  std::string_view text{};
  // 0: no wrapping.
  float wrapWidth = 0.0f;
};
// The text in the style's theme colour, then the body; a style outside the table draws nothing.
void ThemedText(const ThemedTextDescriptor& descriptor, Body body = {});

struct ColoredTextDescriptor {
  // The text's element.
  std::string_view name{};
  // Window-local.
  ImVec2 position{};
  std::string_view text{};
  // An ImGuiCol index.
  std::int32_t colorSlot = ImGuiCol_Text;
  ImU32 color = 0;
  // The width is the text's maximum width (it is shortened beyond it); the item's size.
  ImVec2 size{};
  // Set when the text had to be shortened; may be null.
  bool* truncated = nullptr;
  // Passed through to the text.
  Padding padding{};
  std::int32_t itemFlags = 0;
};
// The text at the position with the colour slot set to the colour; the cursor is put back.
void ColoredText(const ColoredTextDescriptor& descriptor);

struct AlignedContainerDescriptor {
  std::string_view name{};
  ImVec2 size{};
  // Fraction of the free space on each axis.
  ImVec2 alignment{};
  // From the content region's edges; absent places by the alignment alone.
  std::optional<ImVec2> inset{};
  // The region's direct items stand on one line.
  bool sameLine = false;
  // Added between the region's direct items.
  ImVec2 spacing{};
};

// The body as one item of the container it is drawn in: a group that advances the cursor by what
// the body drew and runs the container's separators (regions alone put the cursor back).
void LayoutCell(Body body);

// Where the region of that size stands in a window whose content region ends at max.
ImVec2 AlignedContainerPosition(const AlignedContainerDescriptor& descriptor, ImVec2 max);

// A named region of the size (rounded up), placed by AlignedContainerPosition in the current
// window, whose direct items (LayoutCell for regions) take the line and spacing; the cursor is put
// back.
void AlignedContainer(const AlignedContainerDescriptor& descriptor, Body body);

}  // namespace quor::appcore::ui
