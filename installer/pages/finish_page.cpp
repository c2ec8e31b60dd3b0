// The finish page.
#include "installer/pages/finish_page.h"

#include <imgui.h>

#include <string_view>

#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/theme.h"
#include "installer/pages/install_options.h"
#include "installer/pages/notice_controls.h"
#include "installer/pages/page_action_button.h"
#include "installer/pages/page_controls.h"
#include "installer/pages/page_style.h"
#include "installer/pages/page_text.h"
#include "installer/pages/window_pictures.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;
namespace Signal = WindowViewEvents::Signal;

// Draws the closing page of an install or update in two regions: the content, with title, optional
// restart check box and picture, and a footer with a link and the finish button. No state is kept
// here: a click posts a signal, and the title and the tick are read from the model again at the
// next draw. An offered restart changes both the title and the options group, because both look at
// DrawRestartOS.
constexpr ui::FontDescription kLinkFont{"Inter", 16, 400, 1.0f};
constexpr ui::FontDescription kLinkGlyphFont{"QUOR_ICONS", 16, 400, 1.0f};
constexpr ui::FontDescription kArrowFont{"QUOR_ICONS", 20, 400, 1.0f};
// U+EB3C and U+E740 of the icon font.
constexpr std::string_view kLinkGlyph = "\xEE\xAC\xBC";
constexpr std::string_view kArrowGlyph = "\xEE\x9D\x80";

const ImVec2 kContentSize{550, 320};
const ImVec2 kContentShift{0, 70};
// Between the label and the arrow.
constexpr float kArrowGap = 13;
// Used both in the finish button's padding and as the arrow's item width, so the two stay in step.
// The size of the arrow's font is set separately.
constexpr float kArrowWidth = 20;

void DrawContent(const PageContext& context, const std::string& title) {
  const WindowModel& model = *context.Model;
  ui::Spacer(ImVec2(0, 24));
  ui::ThemedTextItem({.kind = ui::TextColorKind::Text,
                      .text = title,
                      .font = kPageTitleFont,
                      .letterSpacing = kPageLetterSpacing});
  ui::Spacer(ImVec2(0, 8));
  const std::string restart = Translated(L"Перезагрузить устройство для завершения установки");
  ui::OptionsGroup(ImVec2(0, 14), ImVec2(4, 15), [&] {
    // Only the check box depends on the offer; the spacer after it does not.
    if (model.DrawRestartOS) {
      // The value shown now, negated: the controller stores it and a later frame shows it.
      const bool next = !model.IsRestartOS;
      // A region puts the cursor back: the cell makes it an item of the group.
      ui::LayoutCell([&] {
        ui::ThemedCheckBox({.name = "CheckBoxRestartOS",
                            .onClick = [&] { PostSignal<Signal::RestartOS>(context, next); },
                            .checked = model.IsRestartOS,
                            .label = restart});
      });
    }
    // Submitted with or without the check box, so the group is never empty and is at least 450 px
    // wide.
    ui::Spacer(ImVec2(450, 70));
  });
  // Read after the group, because the picture is placed relative to where the group ended.
  const ImVec2 cursor = ImGui::GetCursorPos();
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // The x is half of (cursor.x + available.x − side), which centres the picture between the
  // window's left edge and the right edge of the content. For a side of 200, a cursor at 0 with
  // 550 free and a cursor at 8 with 542 free both give 175. The y lifts it 50 px above the cursor.
  ui::ContentBlock(
      {.name = "end",
       .picture = context.Pictures != nullptr ? context.Pictures->End() : nullptr,
       .size = ImVec2(kPagePictureSide, kPagePictureSide),
       .position = ImVec2(cursor.x * 0.5f + (available.x - kPagePictureSide) * 0.5f, cursor.y - 50),
       .tint = ui::ThemeRef::Current().GetIconColor("secondary_icon-color")});
}

void DrawFooter(const PageContext& context) {
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  const std::string learn_more = Translated(L"Узнать больше о приложении");
  // The button picks one of these colours and hands it to the body, so the glyph and the text
  // change together. Hovered and pressed share one colour.
  ui::AutoSizeButton({.name = "WhatToRead",
                      .normalColor = theme.GetTextColor("link_text-color"),
                      .hoveredColor = theme.GetTextColor("link_hover_text-color"),
                      .pressedColor = theme.GetTextColor("link_hover_text-color"),
                      .disabledColor = theme.GetTextColor("disabled_text-color"),
                      .background = theme.GetBackgroundColor("background-color"),
                      .alignment = ImVec2(0, 0.5f),
                      .onClick = [&] { PostSignal<Signal::WhatReadClickedEvent>(context); }},
                     [&](ImU32 color) {
                       ui::ColoredText(ui::FontTextDescriptor{
                           .text = kLinkGlyph, .font = kLinkGlyphFont, .color = color});
                       // Zero spacing here leaves the gap between glyph and text to the 6 px shift
                       // below.
                       ImGui::SameLine(0, 0);
                       ui::ColoredText(ui::FontTextDescriptor{.text = learn_more,
                                                              .font = kLinkFont,
                                                              .letterSpacing = kPageLetterSpacing,
                                                              .color = color,
                                                              .shift = ImVec2(6, -2)});
                     });

  const std::string start = Translated(L"Начать работу");
  // Measured with the button's own font and letter spacing, since the arrow's place is counted
  // from the label's end. A change to either must be made in both places.
  const float label_width =
      ui::CalcTextSizeWithFontScaled(start, kPageButtonFont, kPageLetterSpacing, 0.0f, true).x;
  // The last padding value makes room for the gap, the arrow and the margin after it. With a label
  // 120 wide and kPageButtonPadding at 24, the arrow runs from 24 + 120 + 13 = 157 to 177; the
  // label ends at 144 and the padding of 57 reaches 201, which leaves 24 after the arrow.
  ui::StyledButton(
      {.type = ui::StyledButtonType::ContrastPrimary,
       .borderWidth = 1.0f,
       .font = kPageButtonFont,
       .size = ImVec2(0, 48),
       .letterSpacing = kPageLetterSpacing,
       .padding = {0, 0, kPageButtonPadding, kArrowGap + kArrowWidth + kPageButtonPadding},
       .alignment = ImVec2(1, 0.5f),
       .name = "FinishButton",
       .label = start,
       .onClick = [&] { PostSignal<Signal::FinishInstallClicked>(context); }},
      [&](const ui::StyledButtonStyle& style, std::int32_t control_state, int) {
        // The arrow is drawn apart from the label, so it has to choose the disabled colour itself.
        // The interaction argument is ignored: hovering does not change the arrow.
        const ImU32 color = control_state == 2 ? style.disabledText : style.text;
        ui::ColoredText(ui::FontTextDescriptor{
            .text = kArrowGlyph,
            .font = kArrowFont,
            .color = color,
            .shift = ImVec2(label_width + kPageButtonPadding + kArrowGap, 14),
            .name = "ArrowRightIcon",
            .itemSize = ImVec2(kArrowWidth, 21)});
      });
}

}  // namespace

// The offer decides, not the tick: with DrawRestartOS set and IsRestartOS clear the title is still
// the "almost done" one, whatever the mode.
std::string FinishTitle(const WindowModel& model) {
  if (model.DrawRestartOS) return Translated(L"Почти готово");
  switch (model.Mode) {
    case 0:
      return Translated(L"Установка завершена");
    case 1:
      return Translated(L"Обновление завершено");
    default:
      return {};
  }
}

// The model must be set, as it is read without a test; the pictures and the GUI context may be
// null, and then no image is loaded.
void DrawFinishPage(const PageContext& context) {
  if (context.Pictures != nullptr && context.Gui != nullptr) {
    context.Pictures->LoadEndImage(context.Gui->Device());
  }
  const std::string title = FinishTitle(*context.Model);
  // Aligned at (0, 0) of the free space and shifted: (0, 70) whatever the window's size.
  ui::ChildRegionAt({.name = "ContentChildEnd", .size = kContentSize, .position = kContentShift},
                    [&] { DrawContent(context, title); });
  // Aligned to the middle of the bottom edge, so the footer's place does not depend on the height
  // of the content above.
  ui::AlignedClickableContainer(
      {.name = "FinishedChild", .size = ImVec2(560, 48), .alignment = ImVec2(0.5f, 1)},
      [&] { DrawFooter(context); });
}

}  // namespace quor::shared::setup::web::installer::pages
