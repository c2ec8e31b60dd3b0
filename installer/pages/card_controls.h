// The controls of the welcome page's cards: a sub-region drawn at a position with its own content
// rectangle, the auto-size button (a clickable item as large as what it drew in the previous frame,
// asking for one more frame when that changes), the feature card and the install-type card.
//   ui::PositionedRegion(ImGui::GetCursorPos(), {560, 116}, [&] { DrawCards(); });
//   ui::InstallTypeCard({.name = "Left", .selected = true,
//                        .content = {icon, primary, secondary}, .onClick = choose_left});
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

// Runs the body in a sub-region whose origin is the window-local position and whose content
// rectangle is the size; the window's layout state is put back afterwards, so the region reserves
// no room in the enclosing layout.
void PositionedRegion(ImVec2 position, ImVec2 size, Body body);
// The same, with the layout cursor first moved to the position.
void PositionedRegionAt(ImVec2 position, ImVec2 size, Body body);

// What the auto-size button hands its body: the border thickness and the three fills.
struct AutoSizeButtonStyle {
  const float& borderThickness;
  const ImU32& background;
  const ImU32& pressedBackground;
  const ImU32& hoverBackground;
};

// The body gets the style, the control state (always 0) and the interaction state.
using AutoSizeButtonBody =
    FunctionRef<void(const AutoSizeButtonStyle&, std::int32_t control_state, int interaction)>;

struct AutoSizeButtonDescriptor {
  float borderThickness = 0.0f;
  ImU32 background = 0;
  ImU32 hoverBackground = 0;
  ImU32 pressedBackground = 0;
  // Window-local.
  ImVec2 position{};
  // The inner button's label is the name followed by "Button".
  std::string_view name{};
  FunctionRef<void()> onClick{};
  std::string_view elementName{};
  // Receives the element entered under elementName, when not null.
  Element** elementSlot = nullptr;
};

// The clickable rectangle is the size the body drew in the previous frame, remembered in the
// "AutoSizeButton" element; a change of 1 px or more stores the new size and sets the frame's
// NeedRedrawOut flag (throws ApiMisuse when none is current).
void AutoSizeButton(const AutoSizeButtonDescriptor& descriptor, AutoSizeButtonBody body);

// A feature card: a translucent white panel with an icon and its text, wrapped; position and size
// relative to the enclosing region. The texts are drawn as given. A card given less height than
// FeatureCardHeight asks for lets its text pass its edges: the grid sizes its rows with it.
struct FeatureCardDescriptor {
  std::string_view name{};
  ImVec2 position{};
  ImVec2 size{276.0f, 54.0f};
  std::string_view icon{};
  std::string_view text{};
};
void FeatureCard(const FeatureCardDescriptor& descriptor);
// The height a feature card needs for the text, at least `least`: the wrapped text and a margin
// above and below it. Inside a frame (it measures with the current theme's font).
float FeatureCardHeight(std::string_view text, float least);
// The font a feature card's text is drawn and measured in: the current theme's, at the display's
// scale.
FontDescription FeatureCardFont();

// The texts of an install-type card, already translated.
struct InstallTypeCardContent {
  std::string_view icon{};
  std::string_view primaryText{};
  std::string_view secondaryText{};
};

struct InstallTypeCardDescriptor {
  // "Left" or "Right": the element and the button's label stem.
  std::string_view name{};
  bool selected = false;
  InstallTypeCardContent content{};
  FunctionRef<void()> onClick{};
  ImVec2 size{276.0f, 102.0f};
  ImVec2 iconBox{60.0f, 70.0f};
};
// The clickable card at the cursor: its fill by selection and interaction, the selection marker
// and the content block that never takes the mouse from the button beneath it. Its texts wrap in
// their column; a card given less height than InstallTypeCardHeight asks for cuts them.
void InstallTypeCard(const InstallTypeCardDescriptor& descriptor);
// The height an install-type card needs for its texts, at least `least`. Inside a frame.
float InstallTypeCardHeight(const InstallTypeCardContent& content, float least);

}  // namespace quor::appcore::ui
