// The least page drawers.
#include "installer/pages/least_pages.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/theme.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;
namespace Signal = WindowViewEvents::Signal;

constexpr float kButtonHeight = 48;
constexpr float kButtonPadding = 24;
constexpr float kButtonGap = 12;
constexpr float kButtonRounding = 8;

enum class LeastButtonStyle { kPrimary, kPale };

float LeastButtonWidth(std::string_view label) {
  return ui::CalcTextSize(label).x + 2 * kButtonPadding;
}

// A filled button whose click posts the signal; the element is the button's name.
template <class S>
void LeastButton(const PageContext& page, std::string_view name, std::string_view label,
                 ImVec2 position, LeastButtonStyle style, S) {
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  const ImVec2 size{LeastButtonWidth(label), kButtonHeight};
  auto post = [&] { PostSignal<S>(page); };
  ui::ClickableControl({.position = position, .size = size, .label = name, .onActivate = post},
                       [&](int interaction) {
                         const bool primary = style == LeastButtonStyle::kPrimary;
                         const char* key =
                             interaction == ui::kInteractionHeld
                                 ? (primary ? "contrast_primary_active_background-color"
                                            : "contrast_pale_active_background-color")
                             : interaction == ui::kInteractionHovered
                                 ? (primary ? "contrast_primary_hover_background-color"
                                            : "contrast_pale_hover_background-color")
                                 : (primary ? "contrast_primary_background-color"
                                            : "contrast_pale_background-color");
                         const ImVec2 min = ImGui::GetCursorScreenPos();
                         ImGui::GetWindowDrawList()->AddRectFilled(
                             min, ImVec2(min.x + size.x, min.y + size.y),
                             theme.GetBackgroundColor(key), kButtonRounding);
                         const ImVec2 text = ui::CalcTextSize(label);
                         const ImVec2 at = ImGui::GetCursorPos();
                         ui::ScopedCursorPos cursor(
                             ImVec2(at.x + kButtonPadding, at.y + (size.y - text.y) / 2));
                         ImGui::PushStyleColor(ImGuiCol_Text,
                                               theme.GetTextColor(primary ? "contrast_text-color"
                                                                          : "text-color"));
                         ui::Text({.text = label, .elementName = "Text"});
                         ImGui::PopStyleColor();
                       });
}

// The y of a button row at the bottom of the content.
constexpr float kButtonRowY = kContentHeight - kButtonHeight;

}  // namespace

void DrawProgressPage(const PageContext& page) {
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  const int progress = std::clamp(page.Model->Progress, 0, 100);
  const std::string status = std::to_string(progress) + "%";
  constexpr float kBarHeight = 8;
  {
    ui::ScopedCursorPos cursor(ImVec2(0, kContentHeight - kBarHeight - 40));
    ui::Text({.text = status, .elementName = "StatusText"});
  }
  ui::ScopedCursorPos cursor(ImVec2(0, kContentHeight - kBarHeight));
  ui::Region({.name = "ProgressBar", .size = {kContentWidth, kBarHeight}}, [&] {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, ImVec2(min.x + kContentWidth, min.y + kBarHeight),
                        theme.GetBackgroundColor("unaccented_background-color"), kBarHeight / 2);
    if (progress > 0) {
      draw->AddRectFilled(min, ImVec2(min.x + kContentWidth * progress / 100, min.y + kBarHeight),
                          theme.GetColor("brand-color"), kBarHeight / 2);
    }
  });
}

}  // namespace quor::shared::setup::web::installer::pages
