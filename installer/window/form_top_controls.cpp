// The top control bar.
#include "installer/window/form_top_controls.h"

#include <algorithm>
#include <string>

#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_themed.h"
#include "core/text/encoding.h"
#include "core/text/translate.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace ui = appcore::ui;

// Draws the window's top buttons from a list that the caller fills anew for each frame.
// DrawFormTopControls sizes and places the row by the number of entries not hidden, and
// DrawFormTopControlButton goes through the list and draws each entry in a cell of its own. The
// look of an entry comes from a table indexed by its type, and all buttons end in DrawEntryButton.
// Language and settings pass their actions an anchor point, while collapse and close take plain
// actions.
constexpr float kTextLetterSpacing = -0.0141f;

// The look of one entry type: region names the square clickable cell, content names the button
// inside it, and box is that button's size, which stays within the cell's 24 by 24.
struct EntryLook {
  std::string_view region;
  std::string_view content;
  ImVec2 box;
  // Empty: the language text.
  std::string_view glyph;
  ui::FontDescription font;
  // Empty: no tooltip.
  const wchar_t* tooltip;
};

// By type. The glyphs are single private-use code points in UTF-8.
const EntryLook kEntries[] = {
    {"LanguageButton", "CurrentLanguageButton", ImVec2(20.0f, 18.0f), {}, {"Inter", 14, 600, 1.0f},
     L"Выбор языка"},
    {"SettingsButton", "SettingsButton", ImVec2(20.0f, 20.0f), "\xEE\xA7\x99",
     {"QUOR_ICONS", 18, 400, 1.0f}, L"Настройки"},
    {"CollapseButton", "CollapseButton", ImVec2(16.0f, 16.0f), "\xEE\xAB\xA5",
     {"QUOR_ICONS", 16, 400, 1.0f}, nullptr},
    {"CloseButton", "CloseButton", ImVec2(22.0f, 22.0f), "\xEE\x99\xAC",
     {"QUOR_ICONS", 20, 400, 1.0f}, nullptr},
};

// The tooltip of the last item, translated each time it is shown.
void ShowTooltip(const wchar_t* text) { ui::Tooltip(quor::ToUtf8(quor::lang::Translate(text))); }

// The layout cursor in desktop coordinates less the position of the viewport that holds the
// window: a point relative to the native window.
ImVec2 Anchor() {
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // One OS window: every library window lies in the main viewport.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // With the cursor at (1300, 80) and the viewport at (1200, 50) the anchor is (100, 30).
  return ImVec2(cursor.x - viewport->Pos.x, cursor.y - viewport->Pos.y);
}

void DrawEntryButton(const EntryLook& look, std::int32_t state, std::string_view label,
                     ui::FunctionRef<void()> click, bool letter_spacing) {
  // A named local, so that it lives until ThemedButton returns; it is handed over only when the
  // entry has a tooltip, since ShowTooltip would otherwise get a null text.
  const auto show_tooltip = [&] { ShowTooltip(look.tooltip); };
  ui::ThemedButton({.style = ui::ButtonStyle::LabelIcon,
                    .font = look.font,
                    .alignment = ImVec2(0.5f, 0.5f),
                    .size = look.box,
                    .state = state,
                    .name = look.content,
                    .label = label,
                    .click = click,
                    .hover = look.tooltip != nullptr
                                 ? std::optional<ui::FunctionRef<void()>>(show_tooltip)
                                 : std::nullopt,
                    .letterSpacing = letter_spacing ? std::optional<float>(kTextLetterSpacing)
                                                    : std::nullopt});
}

}  // namespace

ImVec2 FormTopControlsSize(std::size_t visible) {
  const float n = static_cast<float>(visible);
  // Three visible entries give 24 * 3 + 24 * 2 = 120 by 24: there is one gap fewer than there are
  // entries.
  return ImVec2(kTopControlSide * n + kTopControlSide * (n - 1.0f), kTopControlSide);
}

void DrawFormTopControls(const FormTopControls& bar) {
  // A copy, so the list being drawn stays the same even if an action called during drawing changes
  // the bar's own.
  const std::vector<FormTopControl> controls = bar.Controls;
  const auto visible = static_cast<std::size_t>(std::count_if(
      controls.begin(), controls.end(),
      [](const FormTopControl& c) { return c.State != kControlHidden; }));
  ui::AlignedContainer({.name = "FormTopControlsButtons",
                        .size = FormTopControlsSize(visible),
                        .alignment = bar.Alignment.value_or(ImVec2(1.0f, 0.0f)),
                        .inset = bar.Offset.value_or(ImVec2(0.0f, 0.0f)),
                        .sameLine = true,
                        .spacing = ImVec2(kTopControlSide, 0.0f)},
                       [&] { DrawFormTopControlButton(controls, bar); });
}

void DrawFormTopControlButton(const std::vector<FormTopControl>& controls,
                              const FormTopControls& bar) {
  for (const FormTopControl& control : controls) {
    if (control.State == kControlHidden) continue;
    // Must come before the table lookup: the type is the index into kEntries, and a value outside
    // 0 to 3 would read past it.
    if (control.Type < kLanguageControl || control.Type > kCloseControl) continue;
    const EntryLook& look = kEntries[control.Type];
    // Hidden entries are already skipped, so every state other than enabled, an unknown number
    // included, is drawn as disabled.
    const std::int32_t state = control.State == kControlEnabled ? 0 : kControlDisabled;
    ui::LayoutCell([&] {
      ui::ClickableContainer({.name = look.region, .size = ImVec2(kTopControlSide, kTopControlSide)}, [&] {
        switch (control.Type) {
          case kLanguageControl:
          case kSettingsControl: {
            const auto& action = control.Type == kLanguageControl ? bar.OnLanguage : bar.OnSettings;
            const auto click = [&] {
              // The anchor is taken inside the click, so it reflects the layout cursor at the
              // moment the action runs. Without an action the click does nothing.
              if (action) (*action)(Anchor());
            };
            // The language entry has no glyph in the table; its label is the caller's text, or
            // empty when none was given.
            const std::string_view label =
                control.Type == kLanguageControl ? bar.LanguageText.value_or("") : look.glyph;
            DrawEntryButton(look, state, label, click, control.Type == kLanguageControl);
            break;
          }
          case kCollapseControl:
            DrawCollapseButtonContent(state, bar.OnCollapse.value_or(ui::FunctionRef<void()>()));
            break;
          case kCloseControl:
            DrawCloseButtonContent(state, bar.OnClose.value_or(ui::FunctionRef<void()>()));
            break;
        }
      });
    });
  }
}

// Finds its look by its own type, so it needs no list of entries; the state arrives already
// reduced to 0 or 2 when the row draws it.
void DrawCollapseButtonContent(std::int32_t state, ui::FunctionRef<void()> click) {
  const EntryLook& look = kEntries[kCollapseControl];
  DrawEntryButton(look, state, look.glyph, click, false);
}

void DrawCloseButtonContent(std::int32_t state, ui::FunctionRef<void()> click) {
  const EntryLook& look = kEntries[kCloseControl];
  DrawEntryButton(look, state, look.glyph, click, false);
}

}  // namespace quor::shared::setup::web::installer
