// The welcome page's install directory block: the folder button, the path field that turns into a
// text input on a press, the warning's exclamation button and line; and the warning cloud.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/theme.h"
#include "installer/pages/page_controls.h"
#include "installer/pages/page_style.h"
#include "installer/pages/page_text.h"
#include "installer/pages/text_input_control.h"
#include "installer/pages/welcome_page.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;

// Draws one row for choosing the install directory: a folder button, and a path that is plain text
// until it is pressed and a text input while editMode is set. DrawInstallPathBlock places the row,
// DrawInstallPath gives the button and the field a container each, and DrawPathField chooses
// between text and input. Nothing is remembered here between frames: the buffer, the path state,
// the edit mode and the focus request come in with the descriptor, and the user's actions go back
// through its callbacks. The warning cloud is a separate call with a descriptor of its own.
constexpr float kSelectAreaWidth = 26;
constexpr float kPathGlyphSide = 20;
// The exclamation button takes this much of the field in the warning state.
constexpr float kWarningRoom = 28;
constexpr ui::FontDescription kFieldFont{"Inter", 16, 400, 1.0f};
constexpr ui::FontDescription kPathGlyphFont{"QUOR_ICONS", 20, 400, 1.0f};
// U+EB41, U+E647 and U+EB56.
constexpr std::string_view kFolderGlyph = "\xEE\xAD\x81";
constexpr std::string_view kLockedGlyph = "\xEE\x99\x87";
constexpr std::string_view kExclamationGlyph = "\xEE\xAD\x96";

// True for both fixed states, which share the lock glyph and the label. The disabling differs
// between them, so the callers that disable test the single state instead.
bool PathFixed(std::int32_t state) { return state == kPathFixed || state == kPathFieldFixed; }

// The pointer changes the colour only in the warning and the ordinary state; a fixed path keeps
// one pale colour, so the line does not hint at a possible edit.
ImU32 UnderlineColor(std::int32_t state, bool hovered) {
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  switch (state) {
    case kPathFixed:
    case kPathFieldFixed:
      return theme.GetBackgroundColor("contrast_pale_active_background-color");
    case kPathWarning:
      return theme.GetIconColor(hovered ? "danger_hover_icon-color" : "danger_icon-color");
    default:
      return theme.GetIconColor(hovered ? "label_hover_icon-color" : "label_icon-color");
  }
}

void DrawSelectFolderButton(const InstallPathBlockDesc& block, std::string_view label,
                            std::string_view glyph) {
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  auto tooltip = [&] { ui::Tooltip(label); };
  ui::FunctionRef<void()> hover = tooltip;
  // AllowWhenDisabled keeps the tooltip working inside the disabled scope of kPathFixed, which is
  // when the label has to say that the path cannot be changed. In kPathFieldFixed the state passed
  // stays 0.
  ui::ThemedButton({.style = ui::ButtonStyle::LabelIcon,
                    .font = kPathGlyphFont,
                    .alignment = ImVec2(0.5f, 0.5f),
                    // The select area's whole width: the folder's ink is wider than the glyph
                    // side, and the button's region would cut its edges off.
                    .size = ImVec2(kSelectAreaWidth, kPathGlyphSide),
                    .state = block.pathState == kPathFixed ? 2 : 0,
                    .name = "SelectFolderButton",
                    .label = glyph,
                    .click = block.selectFolder,
                    .hover = hover,
                    .disabledColor = theme.GetTextColor("place_holder_input_text-color"),
                    .hoverFlags = ImGuiHoveredFlags_AllowWhenDisabled});
}

// The read-only path, cut with "..." at the field's width; the full text in a tooltip when cut.
void DrawPathText(const InstallPathBlockDesc& block, float field_width) {
  // The length runs up to the terminator and not to the capacity, so the buffer has to be non-null
  // and end in a zero byte.
  const std::string_view text(block.buffer, std::char_traits<char>::length(block.buffer));
  bool cut = false;
  {
    // Measured with the same font and letter spacing as the text is drawn with below; otherwise
    // the tooltip and the visible cut would disagree. A text exactly as wide as the field does not
    // count as cut.
    ui::ScopedFont font(kFieldFont);
    ui::ScopedLetterSpacing spacing(kPageLetterSpacing);
    cut = ui::CalcTextSize(text).x > field_width;
  }
  if (!text.empty()) {
    ui::ThemedText({.kind = ui::TextColorKind::Text,
                    .text = text,
                    .font = kFieldFont,
                    .letterSpacing = kPageLetterSpacing,
                    .maxWidth = field_width,
                    .position = ImVec2(0, 6),
                    .name = "##path"});
  }
  // Tests the field's whole rectangle from the window's origin, so this must run inside the
  // field's own child window. It asks about no item, so the full path can also be read while the
  // field is disabled.
  if (cut && ImGui::IsMouseHoveringRect(ImGui::GetWindowPos(),
                                        ImVec2(ImGui::GetWindowPos().x + field_width,
                                               ImGui::GetWindowPos().y + kInstallPathRowHeight))) {
    // Drawn as written: a path is no format.
    ui::Tooltip(text);
  }
}

void DrawPathField(const InstallPathBlockDesc& block, std::string_view label) {
  // RectOnly, as far as 1.86 allows it for windows: also while a popup or an active item blocks.
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                              ImGuiHoveredFlags_AllowWhenBlockedByPopup |
                                              ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  // Taken once, so that the field's line and its continuation under the exclamation button have
  // the same colour in a frame.
  const ImU32 underline = UnderlineColor(block.pathState, hovered);
  const bool warning = block.pathState == kPathWarning;
  const float field_width = block.width - (warning ? kWarningRoom : 0.0f);
  const ui::ThemeRef theme = ui::ThemeRef::Current();

  if (block.editMode) {
    // Cleared as soon as it is seen, so that focus is requested once and not on each frame. The
    // descriptor's flag is read again for the input below, so the callback must leave that value
    // as it is.
    if (block.focusRequest) block.clearFocusRequest();
    // The input takes a C string, and a string_view need not be terminated; the copy has to live
    // until the call returns.
    const std::string hint(label);
    // Typing goes straight into the block's buffer, bounded by its capacity. The frame background
    // of 0 has zero alpha, so only the underline marks the field, and the hint takes the disabled
    // text colour.
    ui::TextInput(
        {.name = "##path",
         .capacity = block.capacity,
         .buffer = block.buffer,
         .hint = hint.c_str(),
         .size = ImVec2(field_width, kInstallPathRowHeight),
         .font = kFieldFont,
         .letterSpacing = kPageLetterSpacing,
         .colors = {{{ImGuiCol_Text, theme.GetTextColor("text-color")},
                     {ImGuiCol_TextDisabled, theme.GetTextColor("place_holder_input_text-color")},
                     {ImGuiCol_FrameBg, 0}}},
         .onEdit = block.requestRedraw,
         .alignment = ImVec2(0, 0.5f),
         .underlineColor = underline,
         .textAlignment = ImVec2(0, 0.5f),
         .onEnter = block.commitOnEnter,
         .onDeactivate = block.commitOnDeactivate,
         .focus = block.focusRequest});
  } else {
    // Kept because the button moves the cursor on, while the text has to be drawn over that same
    // area.
    const ImVec2 start = ImGui::GetCursorPos();
    // PressedOnClick makes the area react when the mouse goes down and not when it is released.
    // ImGui asserts on a zero size, so in the warning state the block must be wider than 28.
    ImGui::InvisibleButton("##FakeInstallPathClickArea", ImVec2(field_width, kInstallPathRowHeight),
                           ImGuiButtonFlags_PressedOnClick);
    // Both this and the hover test below ask about the last item, so they must come before
    // DrawPathText submits the text.
    const bool pressed_area = ImGui::IsItemActivated() ||
                              (ImGui::IsItemFocused() &&
                               ImGui::IsKeyReleased(ImGui::GetKeyIndex(ImGuiKey_Enter)));
    const bool hovered_area = ImGui::IsItemHovered() || ImGui::IsItemActive();
    {
      ui::ScopedCursorPos at(start);
      DrawPathText(block, field_width);
    }
    // The same line the text input draws along the field's bottom.
    const ImVec2 origin = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddRectFilled(
        ImVec2(origin.x, origin.y + kInstallPathRowHeight - 1),
        ImVec2(origin.x + field_width, origin.y + kInstallPathRowHeight), underline);
    // The branch was already chosen from editMode, so this frame still shows the text; the input
    // appears once a descriptor arrives with editMode set.
    if (pressed_area) block.beginEdit();
    if (hovered_area) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  }

  if (warning) {
    // Relative to the window: good as it is for the button's position, but the draw list wants
    // screen coordinates, hence the window position added below. In the strip of 28 the button
    // starts 2 from the left and ends 6 before the right edge.
    const ImVec2 max = ImGui::GetContentRegionMax();
    const std::string tip = TranslatedUtf8("Нажмите, чтобы показать подробности");
    auto tooltip = [&] { ui::Tooltip(tip); };
    ui::FunctionRef<void()> hover = tooltip;
    ui::ThemedButton({.style = ui::ButtonStyle::DangerIcon,
                      .font = kPathGlyphFont,
                      .position = ImVec2(max.x - 26, (max.y - kPathGlyphSide) / 2),
                      .size = ImVec2(kPathGlyphSide, kPathGlyphSide),
                      .name = "DangerExclamationButton",
                      .label = kExclamationGlyph,
                      .click = block.toggleDangerCloud,
                      .hover = hover});
    // The field's underline carried on under the button.
    const ImVec2 origin = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddRectFilled(
        ImVec2(origin.x + max.x - kWarningRoom - 0.5f, origin.y + max.y - 1),
        ImVec2(origin.x + max.x - 0.5f, origin.y + max.y), underline);
  }
}

void DrawInstallPath(const InstallPathBlockDesc& block) {
  const bool fixed = PathFixed(block.pathState);
  // Serves twice: as the folder button's tooltip and as the hint of an empty input.
  const std::string label =
      TranslatedUtf8(fixed ? "Изменение пути недоступно" : "Каталог установки");
  const std::string_view glyph = fixed ? kLockedGlyph : kFolderGlyph;
  ui::AlignedClickableContainer({.name = "SelectFolderButtonChild",
                                 .size = ImVec2(kSelectAreaWidth, kInstallPathRowHeight),
                                 .alignment = ImVec2(0, 0.5f)},
                                [&] { DrawSelectFolderButton(block, label, glyph); });
  // Only the field is disabled here; for kPathFixed the caller has already disabled the whole row.
  // The stored flag keeps the Begin and End calls paired.
  const bool field_fixed = block.pathState == kPathFieldFixed;
  if (field_fixed) ImGui::BeginDisabled();
  ui::AlignedClickableContainer({.name = "PathChild",
                                 .size = ImVec2(block.width, kInstallPathRowHeight),
                                 .alignment = ImVec2(1, 0.5f)},
                                [&] { DrawPathField(block, label); });
  if (field_fixed) ImGui::EndDisabled();
}

}  // namespace

void DrawInstallPathBlock(const PageContext&, const InstallPathBlockDesc& block) {
  const bool fixed = block.pathState == kPathFixed;
  if (fixed) ImGui::BeginDisabled();
  // The 30 holds the select area of 26 and 4 more. Rounding up keeps a fractional width from
  // losing its last pixel: 320.5 gives 351.
  const ImVec2 size(std::ceil(block.width + 30), kInstallPathRowHeight);
  const ImVec2 max = ImGui::GetWindowContentRegionMax();
  // Alignment 0 measures the offset from the near edge, 1 from the far edge. With content 600,
  // extent 350 and offset 20 the results are 20 and 230; at 0.5 the offset cancels out and the row
  // is centred at 125.
  auto axis = [](float offset, float alignment, float content, float extent) {
    return offset * (1 - alignment) + (content - offset - extent) * alignment;
  };
  const ImVec2 position(axis(block.offset.x, block.alignment.x, max.x, size.x),
                        axis(block.offset.y, block.alignment.y, max.y, size.y));
  {
    ui::ScopedCursorPos at(position);
    ui::Region({.name = block.name, .size = size}, [&] { DrawInstallPath(block); });
  }
  if (fixed) ImGui::EndDisabled();
}

// Nothing here checks the path state: the cloud is drawn whenever the caller asks for it, and
// closing is reported through onClose.
void DrawDangerCloud(const PageContext&, const DangerCloudDesc& cloud) {
  ui::CloudAt({.name = cloud.name,
               .anchor = cloud.anchor,
               .text = cloud.text,
               .font = cloud.font,
               .letterSpacing = cloud.letterSpacing,
               .kind = cloud.kind,
               .padding = cloud.padding,
               .maxWidth = cloud.maxWidth,
               .placement = cloud.placement,
               .rounding = cloud.cornerRadius,
               .close = cloud.onClose});
}

}  // namespace quor::shared::setup::web::installer::pages
