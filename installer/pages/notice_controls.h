// The controls of the finish, update, actual-version and OS-support pages that the shared kit
// lacks: a named child region at a position that leaves the layout where it was, a tinted picture
// at a position, a coloured text in a font of its own, and the aligned form of the auto-size
// button, whose body draws in the colour of the button's state.
//   ui::ChildRegionAt({.name = "ContentChildEnd", .size = {550, 320}, .position = {0, 70}},
//                     [&] { DrawContent(); });
//   ui::ContentBlock({.name = "end", .picture = texture, .size = {190, 190}, .position = at,
//                     .tint = icon_colour});
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"
#include "installer/pages/page_controls.h"

namespace quor::appcore {
class Texture;
}  // namespace quor::appcore

namespace quor::appcore::ui {

struct ChildRegionAtDescriptor {
  std::string_view name{};
  // Rounded up to whole pixels.
  ImVec2 size{};
  // Window-local.
  ImVec2 position{};
};
// A named child region (no scroll bar, no wheel scrolling) at the position, as one nested layout
// item that runs no separators; the cursor is put back, so the enclosing layout does not move.
void ChildRegionAt(const ChildRegionAtDescriptor& descriptor, Body body);

struct ContentBlockDescriptor {
  std::string_view name{};
  // May be null, or have no native handle: the space stays empty.
  Texture* picture = nullptr;
  ImVec2 size{};
  // Window-local.
  ImVec2 position{};
  ImU32 tint = IM_COL32_WHITE;
};
// The picture stretched over the size at the position as one item of the element of the name;
// the cursor is put back.
void ContentBlock(const ContentBlockDescriptor& descriptor);

struct FontTextDescriptor {
  std::string_view text{};
  FontDescription font{};
  // Em; absent: none.
  std::optional<float> letterSpacing{};
  ImU32 color = 0;
  // Added to the cursor before the text; the move stays.
  ImVec2 shift{};
  // Default: the text.
  std::optional<std::string_view> name{};
  // The item's size; default: the text's.
  std::optional<ImVec2> itemSize{};
};
// One line of text in the font and colour at the cursor.
void ColoredText(const FontTextDescriptor& descriptor);

struct AlignedAutoSizeButtonDescriptor {
  // The button's element is the name followed by "Button".
  std::string_view name{};
  ImU32 normalColor = 0;
  ImU32 hoveredColor = 0;
  ImU32 pressedColor = 0;
  ImU32 disabledColor = 0;
  // The page's own background colour. The button fills nothing with it: the window's gradient
  // would show a flat box around the link.
  ImU32 background = 0;
  // Of the free space of the current region, for the size the body drew in the previous frame.
  ImVec2 alignment{};
  FunctionRef<void()> onClick{};
};
// A clickable item as large as what its body drew in the previous frame, remembered (size and
// position) in its "AutoSizeButton" element; a change of 1 px or more stores the new size and sets
// the frame's NeedRedrawOut. The body gets the text colour of the button's state. The hand cursor
// shows while it is hovered or held; onClick runs on a release over it or Enter on its focus.
void AutoSizeButton(const AlignedAutoSizeButtonDescriptor& descriptor,
                    FunctionRef<void(ImU32 color)> body);

// The themed text as one item of its container: the next item starts below it (the text alone
// puts the cursor back).
void ThemedTextItem(const ThemedTextItemDescriptor& descriptor);

struct FlatButtonDescriptor {
  // Drawn at the cursor (alignment (0, 0)).
  ThemedButtonDescriptor button{};
  // While hovered or held; default: the hand.
  ImGuiMouseCursor cursor = ImGuiMouseCursor_Hand;
  // Under the label in its colour, while hovered or held.
  std::optional<TextUnderline> underline{};
};
// The themed button with its own mouse cursor and an underline in the active states.
void FlatButton(const FlatButtonDescriptor& descriptor);

}  // namespace quor::appcore::ui
