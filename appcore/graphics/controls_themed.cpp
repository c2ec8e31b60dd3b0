// The installer's themed composites.
#include "appcore/graphics/controls_themed.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"

namespace quor::appcore::ui {

namespace {

// A size component at most this far from zero asks for the label's own extent.
constexpr float kAutoSize = 1.1920929e-7f;
// In em, the unit ScopedLetterSpacing is given for buttons too: at a 12 pixel font this draws
// letters about 0.17 pixels closer.
constexpr float kTooltipLetterSpacing = -0.0141f;
// The tooltip's inner margin in total on each axis (the text is centred in it).
constexpr float kTooltipMarginX = 16.0f;
constexpr float kTooltipMarginY = 8.0f;
// Scales the margins but not the text. It enters both the wrap limit and the box size, and the two
// must agree for a wrapped box to stay within the area.
constexpr float kTooltipScale = 1.0f;
// Goes to the child rounding, because the visible box is a child region inside an undecorated
// tooltip window.
constexpr float kTooltipRounding = 6.0f;

// The button's region neither scrolls nor takes keyboard navigation, so a label drawn slightly
// larger than the button cannot bring up a scrollbar.
constexpr ImGuiWindowFlags kButtonRegionFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

// One row of theme keys per button style; the keys are looked up on each call, so a theme change
// shows in the next frame drawn.
struct StyleKeys {
  // Selects the icon colours of the theme instead of its text colours, and makes ThemedButton draw
  // the label uncut.
  bool icon;
  std::string_view normal;
  std::string_view hovered;
  // Empty: the normal colour.
  std::string_view disabled;
  // When false, ButtonColors::background stays absent, which a button body can tell apart from a
  // real colour.
  bool background;
};

// Indexed by the value of ButtonStyle, so the rows must keep the enum's order: LabelIcon is 4 and
// takes the fifth row. A style added without a row yields no colours, and its button is not drawn
// at all.
constexpr StyleKeys kStyleKeys[] = {
    {false, "text-color", "hover_text-color", "disabled_text-color", true},
    {false, "link_text-color", "link_hover_text-color", "disabled_text-color", true},
    {true, "icon-color", "hover_icon-color", "disabled_icon-color", true},
    {true, "secondary_icon-color", "secondary_hover_icon-color", "disabled_icon-color", true},
    {true, "label_icon-color", "label_hover_icon-color", "disabled_icon-color", true},
    {true, "link_icon-color", "link_hover_icon-color", "disabled_icon-color", true},
    {false, "danger_text-color", "danger_hover_text-color", {}, true},
    {true, "danger_icon-color", "danger_hover_icon-color", {}, true},
    {false, "unaccented_text-color", "unaccented_hover_text-color", "disabled_text-color", false},
};

// Indexed by the value of TextStyle in the same way: LinkText is 6 and reads "link_text-color".
constexpr std::string_view kTextStyleKeys[] = {
    "text-color",           "contrast_text-color", "unaccented_text-color", "primary_text-color",
    "secondary_text-color", "label_text-color",    "link_text-color",       "disabled_text-color",
};

// Unpacks red from the lowest byte and alpha from the highest, the layout ParseHexColor produces.
// For example 0x80FF0000 becomes red 0, green 0, blue 1 and alpha 128/255, about 0.5.
ImVec4 ToFloats(ImU32 color) {
  return ImVec4(static_cast<float>(color & 0xFF) / 255.0f,
                static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                static_cast<float>((color >> 24) & 0xFF) / 255.0f);
}

// Holds one entry of ImGui's style colour stack. Scopes must end in the reverse of the order they
// began, and a copy would pop an entry it never pushed, hence no copying.
class ThemedStyleColorScope {
 public:
  ThemedStyleColorScope(std::int32_t slot, ImU32 color) {
    ImGui::PushStyleColor(static_cast<ImGuiCol>(slot), ToFloats(color));
  }
  ThemedStyleColorScope(const ThemedStyleColorScope&) = delete;
  ThemedStyleColorScope& operator=(const ThemedStyleColorScope&) = delete;
  ~ThemedStyleColorScope() { ImGui::PopStyleColor(); }
};

// Cuts at the first "##": "Close##2" gives "Close" and "##id" gives an empty view. Without a
// marker, find returns npos and substr keeps the whole label. The result points into the caller's
// text.
std::string_view Visible(std::string_view label) { return label.substr(0, label.find("##")); }

// The disabled state is tested first, so a disabled button keeps its disabled colour even if an
// interaction is reported for it.
ImU32 LabelColor(const ButtonColors& colors, std::int32_t state, ButtonState interaction) {
  if (state == ScopedDisabledState::kDisabledState) return colors.disabled;
  switch (interaction) {
    case ButtonState::Hovered:
      return colors.hovered;
    case ButtonState::Held:
      return colors.pressed;
    case ButtonState::None:
      break;
  }
  return colors.normal;
}

// The tooltip's look, pushed for its drawing and popped in reverse order.
class TooltipStyleScope {
 public:
  // Seven style variables and five colours are pushed here; the destructor pops by those counts,
  // so a push added or removed here must change them as well.
  explicit TooltipStyleScope(const ThemeRef& theme) {
    // The window and popup lose their rounding and borders so that only the child box inside them
    // shows an outline.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, kTooltipRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    // The box fills the tooltip window exactly.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ToFloats(theme.GetTextColor("text-color")));
    ImGui::PushStyleColor(ImGuiCol_Border, ToFloats(theme.GetBorderColor("border-color")));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ToFloats(theme.GetBackgroundColor("background-color")));
    // Both window backgrounds are transparent, otherwise a square fill would show behind the
    // rounded corners of the box.
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  }
  TooltipStyleScope(const TooltipStyleScope&) = delete;
  TooltipStyleScope& operator=(const TooltipStyleScope&) = delete;
  ~TooltipStyleScope() {
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(7);
  }
};

// Opens the tooltip window for its lifetime. The next-window position and size must be set before
// it is constructed, since ImGui applies them when the window begins.
class TooltipWindowScope {
 public:
  TooltipWindowScope() {
    // The override flag replaces a tooltip already submitted in this frame; without it ImGui would
    // append this content to that window.
    ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_NoBackground);
  }
  TooltipWindowScope(const TooltipWindowScope&) = delete;
  TooltipWindowScope& operator=(const TooltipWindowScope&) = delete;
  ~TooltipWindowScope() { ImGui::EndTooltip(); }
};

}  // namespace

std::optional<ButtonColors> ReadButtonColors(const ThemeRef& theme, ButtonStyle style) {
  const auto index = static_cast<std::int32_t>(style);
  // An enum class can hold any value of its underlying type, so both ends are checked before the
  // value becomes an index.
  if (index < 0 || index >= static_cast<std::int32_t>(std::size(kStyleKeys))) return std::nullopt;
  const StyleKeys& keys = kStyleKeys[index];
  const auto read = [&](std::string_view key) {
    return keys.icon ? theme.GetIconColor(key) : theme.GetTextColor(key);
  };
  ButtonColors colors;
  colors.normal = read(keys.normal);
  colors.hovered = read(keys.hovered);
  // Held reads the hover key.
  colors.pressed = read(keys.hovered);
  // An empty key is never looked up: DangerText and DangerIcon reuse the normal colour just read.
  colors.disabled = keys.disabled.empty() ? colors.normal : read(keys.disabled);
  if (keys.background) colors.background = theme.GetBackgroundColor("background-color");
  return colors;
}

// Measures the label under the button's own font and spacing, draws it inside a clickable layer in
// a region, then runs the actions: click while the region is still open, hover after it has
// closed. A style without colours returns before anything is drawn or run.
void ThemedButton(const ThemedButtonDescriptor& d) {
  const ThemeRef theme = ThemeRef::Current(1.0f);
  std::optional<ButtonColors> colors = ReadButtonColors(theme, d.style);
  if (!colors) return;
  // ReadButtonColors has already refused a value outside the table, so this index needs no check
  // of its own.
  const bool icon = kStyleKeys[static_cast<std::size_t>(d.style)].icon;
  // Replaced before drawing, so both the label and the body receive the overriding colour.
  if (d.disabledColor) colors->disabled = *d.disabledColor;
  const std::string_view name = d.name.empty() ? d.label : d.name;
  const ImVec2 start = ImGui::GetCursorPos();
  // Moves the cursor before the available space is read, because ImGui measures that space from
  // the cursor. It stays in force until the reset near the end.
  std::optional<ScopedCursorPos> placed;
  if (d.position) placed.emplace(*d.position);
  // Font and letter spacing must be in place before the label is measured, or the size would
  // belong to other glyphs than those drawn.
  ScopedFont font(d.font);
  ScopedDisabledState disabled(d.state);
  std::optional<ScopedLetterSpacing> spacing;
  if (d.letterSpacing) spacing.emplace(*d.letterSpacing);

  const ImVec2 label_size = CalcTextSize(d.label, true);
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // A declared size is taken as it is, even beyond the room. With a label of 50 and room for 40, a
  // declared 0 gives 40 while a declared 22 gives 22.
  const auto resolve = [](float declared, float label, float room) {
    return std::fabs(declared) <= kAutoSize ? std::min(label, room) : declared;
  };
  const ImVec2 size(resolve(d.size.x, label_size.x, available.x),
                    resolve(d.size.y, label_size.y, available.y));
  const ImVec2 cursor = ImGui::GetCursorPos();
  // Alignment 0 keeps the cursor and 1 puts a declared size at the end of the available space.
  // With cursor 8, available 200, width 22 and alignment 0.5 the result is 4 + 89 = 93.
  const ImVec2 position =
      d.position
          ? *d.position
          : ImVec2(cursor.x * (1.0f - d.alignment.x) + (available.x - d.size.x) * d.alignment.x,
                   cursor.y * (1.0f - d.alignment.y) + (available.y - d.size.y) * d.alignment.y);

  // Declared outside the region because the interaction it receives is still needed after the
  // region closes.
  ClickableState clickable;
  bool clicked = false;
  // Only records the click; the action itself waits until the clickable layer is finished and the
  // cursor has been moved below the button.
  const auto on_click = [&] { clicked = true; };
  Stack({.name = name, .size = size, .position = position, .flags = kButtonRegionFlags}, [&] {
    ClickableControl({.size = size,
                      .label = "Button",
                      .onActivate = on_click,
                      .state = &clickable,
                      .enterOnRelease = true},
                     [&](int interaction) {
                       const auto button_state = static_cast<ButtonState>(interaction);
                       const ImVec2 origin = ImGui::GetCursorPos();
                       // An icon is drawn whole, centred on the button even where it is a little
                       // wider: cut to an ellipsis it would show the icon font's fallback glyph
                       // instead.
                       const ImVec2 box(icon ? label_size.x : std::min(label_size.x, size.x),
                                        std::min(label_size.y, size.y));
                       // Half the difference centres the box, and it may be negative: an icon 24
                       // wide on a button of 22 starts at -1 and overhangs by one pixel on each
                       // side. Text is limited to the button's width instead, so a longer label
                       // gets an ellipsis.
                       ColoredText({.name = "Text",
                                    .position = ImVec2(origin.x + (size.x - box.x) * 0.5f,
                                                       origin.y + (size.y - box.y) * 0.5f),
                                    .text = Visible(d.label),
                                    .color = LabelColor(*colors, d.state, button_state),
                                    .size = box});
                       // Starts again at the button's top-left corner, so the body is laid over
                       // the label rather than after it.
                       Container({.nested = true, .position = origin},
                                 [&] { d.body(*colors, d.state, button_state); });
                     });
    // Called where the cursor stands after the clickable layer, below its left edge: actions
    // that open something anchor it there.
    ScopedCursorPos after(ImVec2(ImGui::GetCursorPos().x, ImGui::GetCursorPos().y + size.y));
    // The hover form gives no click action: a click there runs nothing.
    if (clicked) d.click();
  });
  // Relies on the region being ImGui's last item here: the disabled case below tests that item's
  // rectangle, and a hover action calling Tooltip anchors to it. While held, the hand cursor stays
  // but the hover action does not run.
  if (clickable.interaction == kInteractionHovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (d.hover) (*d.hover)();
  } else if (clickable.interaction == kInteractionHeld) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  } else if (d.hover && d.state == ScopedDisabledState::kDisabledState &&
             (d.hoverFlags & ImGuiHoveredFlags_AllowWhenDisabled) != 0 &&
             ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())) {
    (*d.hover)();
  }
  // Ended explicitly so that the cursor set below is the final one, not one restored by a
  // destructor on return.
  placed.reset();
  // The button places itself: the caller's cursor stays where it was.
  ImGui::SetCursorPos(start);
}

// The box is sized from the text alone, before the body runs, so whatever the body draws has to
// fit in that size.
void Tooltip(std::string_view text, Body body) {
  const ThemeRef theme = ThemeRef::Current(1.0f);
  TooltipStyleScope style(theme);
  ScopedFont font(theme.GetFont("font-family", "font-size_xs", "font-weight_regular"));
  const float letter_spacing = kTooltipLetterSpacing;
  ScopedLetterSpacing spacing(letter_spacing);

  // Read before the tooltip window opens, because the window and its text replace ImGui's last
  // item.
  const ImRect item = ImGui::GetCurrentContext()->LastItemData.Rect;
  TooltipArea area;
  if (const TooltipArea* inner = ContextStack<TooltipArea>::TopOrNull()) {
    area = *inner;
  } else {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    area = {viewport->Pos,
            ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y)};
  }
  // A text wider than the area allows wraps at that width (a word wider than a line, such as a
  // path, is cut where it overflows), so that the box never passes the area's edges.
  const float widest = std::max(std::floor(area.max.x - area.min.x - 2.0f * kTooltipEdgeGap -
                                           kTooltipMarginX * kTooltipScale),
                                1.0f);
  // Measured unwrapped first. In an area 320 wide the limit is 320 - 16 - 16 = 288, so a text of
  // 400 is measured again wrapped at 288, while one of 200 keeps its single-line size. The limit
  // is at least 1, since a wrap width of 0 means no wrapping.
  ImVec2 text_size = CalcTextSize(text);
  const float wrap = text_size.x > widest ? widest : 0.0f;
  if (wrap > 0.0f) text_size = CalcWrappedTextSize(text, wrap);
  // Rounded up so that the text never loses a fraction of a pixel: a width of 57.3 gives 73.3 with
  // the margin, hence 74.
  const ImVec2 size(std::ceil(text_size.x + kTooltipMarginX * kTooltipScale),
                    std::ceil(text_size.y + kTooltipMarginY * kTooltipScale));
  // The furthest top-left corner that keeps the gap. In an area from 0 to 320, a box 74 wide may
  // start at 238 at most, so an item centred at 300 gets its tooltip at 238. The minimum edge is
  // applied last and wins when the box does not fit. Near the bottom the box slides up, possibly
  // over the item.
  const ImVec2 limit(area.max.x - kTooltipEdgeGap - size.x, area.max.y - kTooltipEdgeGap - size.y);
  const ImVec2 position(
      std::max(std::min((item.Min.x + item.Max.x) * 0.5f, limit.x), area.min.x + kTooltipEdgeGap),
      std::max(std::min(item.Max.y + kTooltipDistance, limit.y), area.min.y + kTooltipEdgeGap));
  ImGui::SetNextWindowPos(position);
  ImGui::SetNextWindowSize(size);
  // Declared after the style, font and spacing scopes, so it is destroyed first and the window
  // ends while they still apply.
  TooltipWindowScope window;
  StackContent("Tooltip", size, 0, [&] {
    {
      // As written: a path or a version may hold "##", which a label's text would hide.
      ThemedStyleColorScope colour(ImGuiCol_Text, theme.GetTextColor("text-color"));
      // Must use the wrap width the box was measured with, or the lines would break differently
      // from the computed height.
      Text({.text = text, .wrapWidth = wrap, .alignment = ImVec2(0.5f, 0.5f)});
    }
    body();
  });
}

// A style outside the table returns before the body, so the body does not run either.
void ThemedText(const ThemedTextDescriptor& d, Body body) {
  const auto index = static_cast<std::int32_t>(d.style);
  if (index < 0 || index >= static_cast<std::int32_t>(std::size(kTextStyleKeys))) return;
  const ThemeRef theme = ThemeRef::Current(1.0f);
  {
    // Scoped to the text alone: the body runs with the caller's text colour.
    ThemedStyleColorScope colour(ImGuiCol_Text, theme.GetTextColor(kTextStyleKeys[index]));
    Text({.text = Visible(d.text), .wrapWidth = d.wrapWidth, .alignment = d.alignment});
  }
  body();
}

// Draws the text as given, "##" included, so a caller with a label strips it first, as
// ThemedButton does. The width serves both as the cut limit and as the item's width.
void ColoredText(const ColoredTextDescriptor& d) {
  ScopedCursorPos at(d.position);
  ThemedStyleColorScope colour(d.colorSlot, d.color);
  Text({.text = d.text,
        .maxWidth = d.size.x,
        .truncated = d.truncated,
        .elementName = d.name,
        .itemSize = d.size,
        .itemFlags = d.itemFlags,
        .padding = d.padding});
}

// Rounds the size up before placing, so a right-aligned region ends on the edge. With max 300 and
// width 119.5, taken as 120, alignment 1 gives 180; an inset of 10 makes that 170, alignment 0
// gives 10, and 0.5 gives 90 with or without the inset.
ImVec2 AlignedContainerPosition(const AlignedContainerDescriptor& d, ImVec2 max) {
  const ImVec2 size(std::ceil(d.size.x), std::ceil(d.size.y));
  if (!d.inset) return ImVec2((max.x - size.x) * d.alignment.x, (max.y - size.y) * d.alignment.y);
  const ImVec2 inset = *d.inset;
  return ImVec2((1.0f - d.alignment.x) * inset.x + (max.x - inset.x - size.x) * d.alignment.x,
                (1.0f - d.alignment.y) * inset.y + (max.y - inset.y - size.y) * d.alignment.y);
}

void LayoutCell(Body body) { detail::ItemGroup(body); }

void AlignedContainer(const AlignedContainerDescriptor& d, Body body) {
  // The content region is read here, in the caller's window; inside the region below it would be
  // the region's own.
  ScopedCursorPos at(AlignedContainerPosition(d, ImGui::GetContentRegionMax()));
  Region({.name = d.name, .size = d.size}, [&] {
    // Inside the region, so that they reach the items of its body.
    ScopedSameLine same_line(d.sameLine);
    // Set before the group opens, so it applies between the body's items.
    ScopedSpacing spacing(d.spacing);
    detail::ItemGroup(body);
  });
}

}  // namespace quor::appcore::ui
