// The cancel-confirmation popup.
#include "installer/pages/cancel_popup.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/framework/events.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_measured.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/shapes.h"
#include "appcore/graphics/theme.h"
#include "installer/pages/page_action_button.h"
#include "installer/pages/page_style.h"
#include "installer/pages/page_text.h"
#include "installer/pages/popup_frames.h"
#include "installer/pages/window_pictures.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;
namespace Signal = WindowViewEvents::Signal;

constexpr std::string_view kCancelPopupName = "Close popup";
constexpr std::string_view kButtonRowName = "PopupButtonsChild";

constexpr ui::FontDescription kCancelTitleFont{"Inter", 18, 400, 1.0f};
constexpr ui::FontDescription kCancelButtonFont{"Inter", 14, 400, 1.0f};

constexpr float kCancelTitleWidth = 302;
constexpr float kShortTitleHeight = 50;
constexpr float kLongTitleHeight = 69;
// A title measuring more than one line's height takes the taller block.
constexpr float kOneLineHeight = 23;
const ImVec2 kCancelHeaderSize{350, 43};
const ImVec2 kCancelFooterSize{350, 48};
const ImVec2 kButtonSize{84, 24};

// The title block's size: taller when the title wraps at the block's width.
ImVec2 TitleBlockSize(std::string_view title) {
  const float height = ui::CalcTextSizeWithFontScaled(title, kCancelTitleFont, kPageLetterSpacing,
                                                      kCancelTitleWidth, true)
                           .y;
  return ImVec2(kCancelTitleWidth, height > kOneLineHeight ? kLongTitleHeight : kShortTitleHeight);
}

// The lines of the text wrapped at the width in the current font, without the blanks and line
// feed they end with.
std::vector<std::string_view> WrappedLines(std::string_view text, float width) {
  ImFont* shown = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / shown->FontSize;
  std::vector<std::string_view> lines;
  const char* line = text.data();
  const char* const end = text.data() + text.size();
  while (line < end) {
    const char* line_end = ui::CalcWordWrapPositionA(shown, scale, line, end, width);
    // Not even one character fits: take one, so that the text goes on.
    if (line_end == line) ++line_end;
    const char* shown_end = line_end;
    while (shown_end > line && (shown_end[-1] == ' ' || shown_end[-1] == '\n')) --shown_end;
    lines.emplace_back(line, static_cast<std::size_t>(shown_end - line));
    line = line_end;
    while (line < end && *line == ' ') ++line;
    if (line < end && *line == '\n') ++line;
  }
  return lines;
}

// The title as plain text wrapped at the block's width, each line centred in it; one element
// named by the text, with one element a line ("Line0", ...) bearing the line's text. Never
// markup: a configured name must not become a link.
void DrawCentredTitle(std::string_view title, float width) {
  ui::ScopedElement element(title);
  ImGui::BeginGroup();
  {
    ui::ScopedFont font(kCancelTitleFont);
    ui::ScopedLetterSpacing spacing(kPageLetterSpacing);
    ImFont* shown = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float y = 0;
    int index = 0;
    for (const std::string_view line : WrappedLines(title, width)) {
      const float line_width = ui::CalcTextSize(line).x;
      const ImVec2 at(origin.x + (width - line_width) / 2, origin.y + y);
      ui::AddText(draw, shown, size, at, colour, line.data(), line.data() + line.size());
      appcore::Element* line_element = nullptr;
      ui::ScopedElement line_scope("Line" + std::to_string(index++), &line_element);
      if (line_element != nullptr) {
        ui::ElementState& state = ui::ControlStateMap::TryEmplace(*line_element);
        state.SetText(line);
        state.globalPosition = at;
        state.size = ImVec2(line_width, size);
      }
      y += size;
    }
    ImGui::Dummy(ImVec2(width, std::max(y, size)));
  }
  ImGui::EndGroup();
  if (appcore::Element* current = ui::CurrentElement()) {
    ui::ElementState& state = ui::ControlStateMap::TryEmplace(*current);
    state.SetText(title);
    state.globalPosition = ImGui::GetItemRectMin();
    state.size = ImGui::GetItemRectSize();
  }
}

// "Да" at the row's left edge and "Нет" at its right one: the buttons place themselves by their
// alignment in the row and leave the cursor where it was, so the row's extent is an item of its
// own, which the row's measurement reads.
void DrawButtonRow(const PageContext& context) {
  const std::string yes = TranslatedUtf8("Да");
  const std::string no = TranslatedUtf8("Нет");
  auto confirm = [&] { PostSignal<Signal::CancelInstallDecision<true>>(context); };
  auto go_on = [&] { PostSignal<Signal::CancelInstallDecision<false>>(context); };
  ui::StyledButton({.type = ui::StyledButtonType::SecondaryOutline,
                    .borderWidth = 1.0f,
                    .font = kCancelButtonFont,
                    .size = kButtonSize,
                    .letterSpacing = kPageLetterSpacing,
                    .padding = {0, 0, 12, 12},
                    .alignment = ImVec2(0, 0),
                    .name = "CloseButton",
                    .label = yes,
                    .onClick = confirm});
  ui::StyledButton({.type = ui::StyledButtonType::PrimaryOutline,
                    .borderWidth = 1.0f,
                    .font = kCancelButtonFont,
                    .size = kButtonSize,
                    .letterSpacing = kPageLetterSpacing,
                    .padding = {0, 0, 12, 12},
                    .alignment = ImVec2(1, 0),
                    .name = "MainButton",
                    .label = no,
                    .onClick = go_on});
  ImGui::Dummy(ImVec2(2 * kButtonSize.x + kPageButtonGap, kButtonSize.y));
}

void DrawCancelContent(const PageContext& context, std::string_view title, ImVec2 title_block) {
  const ui::ThemeRef theme = ui::ThemeRef::Current(1.0f);
  ui::ClickableContainer({.name = "HeaderChild", .size = kCancelHeaderSize}, [&] {
    ui::Rule({.size = {40, 0},
              .color = theme.GetColor("brand-color"),
              .thickness = 3,
              .alignment = ImVec2(0.5f, 0.5f)});
  });
  // Centred in the popup's window whatever the cursor; the footer follows its bottom edge.
  const float top = ImGui::GetCursorPosY();
  const ui::AlignedContainerDescriptor block{
      .name = "ContentChild", .size = title_block, .alignment = ImVec2(0.5f, 0.5f)};
  const ImVec2 at = ui::AlignedContainerPosition(block, ImGui::GetContentRegionMax());
  ui::AlignedContainer(block, [&] { DrawCentredTitle(title, title_block.x); });
  ImGui::Dummy(ImVec2(0, std::max(0.0f, at.y + title_block.y - top)));
  ui::ClickableContainer({.name = "FooterChild", .size = kCancelFooterSize}, [&] {
    PageFields& fields = *context.Fields;
    ui::MeasuredChild({.name = kButtonRowName,
                       .size = fields.MeasuredSize(kButtonRowName),
                       .alignment = ImVec2(0.5f, 0.0f),
                       .onSizeChanged =
                           [&](ImVec2 measured, ImVec2) {
                             fields.MeasuredSizes.insert_or_assign(std::string(kButtonRowName),
                                                                   measured);
                             if (context.Gui != nullptr) context.Gui->SetRequestFlag(1);
                           }},
                      [&] { DrawButtonRow(context); });
  });
}

PopupShadow CancelPopupShadow(const PageContext& context) {
  if (context.Pictures == nullptr) return {};
  return PopupShadowOf(context.Pictures->Shadow(kCancelPopupShadow));
}

}  // namespace

std::string CancelPopupTitle(const WindowModel& model) {
  std::string_view action = "Прервать установку";
  const ParseConfig& config = ParseConfig::Instance();
  if (config.IsUpdater()) action = "Прервать обновление";
  if (config.IsUninstaller()) action = "Прервать удаление";
  std::string title = TranslatedUtf8(action);
  title += ' ';
  title += model.BrandName;
  if (!model.AppName.empty()) {
    title += ' ';
    const std::size_t name_at = title.size();
    title += model.AppName;
    // The name starts with a capital whoever filled the model.
    if (title[name_at] >= 'a' && title[name_at] <= 'z') title[name_at] -= 'a' - 'A';
  }
  title += '?';
  return title;
}

void DrawCancelPopup(const PageContext& context) {
  if (!context.Model->CancelPopupOpen) {
    EndCenteredModalPopup(kCancelPopupName);
    return;
  }
  const std::string title = CancelPopupTitle(*context.Model);
  const ImVec2 title_block = TitleBlockSize(title);
  PageFields& fields = *context.Fields;
  auto redraw = [&] { PostSignal<appcore::Events::System::RedrawUiEvent>(context); };
  auto centre = [&] { fields.PopupPivot = ImVec2(0.5f, 0.5f); };
  CenteredModalPopup({.name = kCancelPopupName,
                      .shadow = CancelPopupShadow(context),
                      .state = &fields.CancelPopup,
                      .modal = true,
                      .redraw = redraw,
                      .gui = context.Gui,
                      .pendingPivot = &fields.PopupPivot,
                      .centre = centre},
                     [&] { DrawCancelContent(context, title, title_block); });
}

}  // namespace quor::shared::setup::web::installer::pages
