// The small controls the installer pages share: themed texts and the page title, spaced groups,
// aligned and shifted regions, the anchored cloud, the language popup's row container, a line
// item, the empty spacer item and the one-line label of the painted buttons. Each is called once
// per frame with a descriptor built on the caller's stack and keeps nothing between frames.
//   ui::ShiftedThemedText({.kind = ui::TextColorKind::Text, .name = "ErrorTitleText",
//                          .shift = {0, 47}, .text = title, .font = {"Inter", 24, 400, 1.0f},
//                          .letterSpacing = -0.0141f, .maxWidth = 560, .wrapWidth = 560});
//   ui::AlignedClickableContainer({.name = "FooterChild", .size = {560, 48},
//                                  .alignment = {0.5f, 1}}, [&] { DrawFooter(); });
//   ui::Spacer({0, 16});
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_info_cloud.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

// The theme text colour of a page text: "text-color", "contrast_text-color",
// "unaccented_text-color", "primary_text-color", "secondary_text-color", "label_text-color",
// "link_text-color", "disabled_text-color"; any other value draws nothing.
using TextColorKind = TextStyle;

// The theme's text colour of the kind, or none for a kind outside the table.
std::optional<ImU32> TextKindColor(TextColorKind kind);

struct ThemedTextItemDescriptor {
  TextColorKind kind = TextColorKind::Text;
  std::string_view text{};
  std::optional<FontDescription> font{};
  std::optional<float> letterSpacing{};
  // 0: no wrapping.
  float wrapWidth = 0.0f;
  // Beyond it the text is cut and ends with "..."; default: the available width.
  std::optional<float> maxWidth{};
  // The space the alignment places the text in; default: the content region.
  std::optional<ImVec2> boxSize{};
  // Window-local; default: the cursor.
  std::optional<ImVec2> position{};
  std::optional<ImVec2> alignment{};
  // Default: the text.
  std::optional<std::string_view> name{};
};
// One text item in the theme colour of its kind.
void ThemedText(const ThemedTextItemDescriptor& descriptor);

struct ShiftedThemedTextDescriptor {
  TextColorKind kind = TextColorKind::Text;
  std::string_view name{};
  // Applied once before the item and once more before its text: (0, 47) puts the text 94 px down.
  ImVec2 shift{};
  std::string_view text{};
  FontDescription font{};
  float letterSpacing = 0.0f;
  float maxWidth = 0.0f;
  float wrapWidth = 0.0f;
};
// The page title: the cursor moves by the shift (the move stays), then one item whose text starts
// one shift further.
void ShiftedThemedText(const ShiftedThemedTextDescriptor& descriptor);

// The body as one layout item whose direct items are spaced by the vector.
void SpacedGroup(ImVec2 spacing, Body body);

struct AlignedClickableContainerDescriptor {
  std::string_view name{};
  // Rounded up to whole pixels.
  ImVec2 size{};
  // Of the free space: (content region maximum − size) × alignment.
  ImVec2 alignment{};
};
// A named child region placed by the alignment; no click action of its own. The cursor is put
// back after it.
void AlignedClickableContainer(const AlignedClickableContainerDescriptor& descriptor, Body body);

struct CloudAtDescriptor {
  std::string_view name{};
  // Region coordinates.
  ImVec2 anchor{};
  std::string_view text{};
  FontDescription font{};
  float letterSpacing = 0.0f;
  std::int32_t kind = kCloudInfo;
  ImVec2 padding{};
  std::optional<float> maxWidth{};
  std::int32_t placement = kCloudBelowRight;
  float rounding = 0.0f;
  std::optional<CloudBounds> bounds{};
  // The cloud always shows its close button, which runs this.
  FunctionRef<void()> close{};
};
// The window's info cloud at the anchor, unclipped, with its close button.
void CloudAt(const CloudAtDescriptor& descriptor);

struct MenuItemRowDescriptor {
  std::string_view name{};
  float width = 0.0f;
  float height = 0.0f;
  // Present and false: nothing is drawn and no room is taken.
  std::optional<bool> visible{};
};
// The region "menu_item<name>" of width × height with the body inside, as one layout item: the
// cursor moves below the row.
void MenuItemRow(const MenuItemRowDescriptor& descriptor, Body body);

struct LineItemDescriptor {
  ImVec2 start{};
  float length = 0.0f;
  float thickness = 1.0f;
  ImU32 color = 0;
};
// A horizontal line as one layout item.
void LineItem(const LineItemDescriptor& descriptor);

// One empty layout item of the size: the cursor advances as after an item of that size, and the
// container's separators run around it (also for (0, 0)).
void Spacer(ImVec2 size);

struct ColoredTextRotatedDescriptor {
  // Window-local.
  ImVec2 position{};
  // Radians; only an angle above 0 turns the text (clockwise about its own centre).
  float angle = 0.0f;
  std::int32_t colorSlot = ImGuiCol_Text;
  ImU32 color = 0;
  std::string_view text{};
  // Wider texts are cut and end with "...".
  float boxWidth = 0.0f;
  bool* didNotFit = nullptr;
  std::optional<std::string_view> name{};
};
// One line of text at the position in the colour, as one layout item; the cursor is put back.
void ColoredTextRotated(const ColoredTextRotatedDescriptor& descriptor);

}  // namespace quor::appcore::ui
