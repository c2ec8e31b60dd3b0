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

// Draws the finish, actual-version, OS-support and new-version pages as rows of buttons along the
// bottom of the content zone, and the cancel question as a modal popup. A click in LeastButton
// posts the signal type passed as its last argument, so the drawers change nothing in the model
// themselves. Button widths follow from the measured label, and the drawers subtract them from the
// content width to align to the right. DrawCancelPopup brings ImGui's own popup state in line with
// the model's CancelPopupOpen on each call.
constexpr float kButtonHeight = 48;
constexpr float kButtonPadding = 24;
constexpr float kButtonGap = 12;
constexpr float kButtonRounding = 8;

enum class LeastButtonStyle { kPrimary, kPale };

// A label 100 pixels wide gives a 148-pixel button. Callers use this for the position and
// LeastButton for the size, so both calls must run with the same font current, or a right-aligned
// button would miss the edge.
float LeastButtonWidth(std::string_view label) {
  return ui::CalcTextSize(label).x + 2 * kButtonPadding;
}

// A filled button whose click posts the signal; the element is the button's name.
template <class S>
void LeastButton(const PageContext& page, std::string_view name, std::string_view label,
                 ImVec2 position, LeastButtonStyle style, S) {
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  const ImVec2 size{LeastButtonWidth(label), kButtonHeight};
  // The unnamed S argument only selects the signal type; its value is dropped.
  auto post = [&] { PostSignal<S>(page); };
  ui::ClickableControl({.position = position, .size = size, .label = name, .onActivate = post},
                       [&](int interaction) {
                         const bool primary = style == LeastButtonStyle::kPrimary;
                         // Held is tested before hovered, so a pressed button shows its active
                         // colour; any other interaction gets the resting colour.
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
                         // The fill goes straight to the draw list and takes no layout space. It
                         // must come before the text, which would otherwise be covered.
                         ImGui::GetWindowDrawList()->AddRectFilled(
                             min, ImVec2(min.x + size.x, min.y + size.y),
                             theme.GetBackgroundColor(key), kButtonRounding);
                         const ImVec2 text = ui::CalcTextSize(label);
                         const ImVec2 at = ImGui::GetCursorPos();
                         // The width is the text plus two paddings, so the left padding alone
                         // centres the label across. Down the box it is worked out: text 20 high
                         // in 48 starts 14 below the top.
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

void DrawFinishPage(const PageContext& page) {
  constexpr std::string_view kStart = "Начать работу";
  // With a label 100 wide the button is 148 wide and starts at x = 412, y = 432, so it ends
  // exactly at the content's 560 by 480 corner.
  LeastButton(page, "FinishButton", kStart,
              ImVec2(kContentWidth - LeastButtonWidth(kStart), kButtonRowY),
              LeastButtonStyle::kPrimary, Signal::FinishInstallClicked{});
}

void DrawActualVersionPage(const PageContext& page) {
  LeastButton(page, "UpdateButton", "Переустановить", ImVec2(0, kButtonRowY),
              LeastButtonStyle::kPale, Signal::StartSetupClicked{});
  constexpr std::string_view kFinish = "Завершить";
  // Posts the same signal as the "yes" of the cancel popup, so this button leads to no question
  // here.
  LeastButton(page, "CancelButton", kFinish,
              ImVec2(kContentWidth - LeastButtonWidth(kFinish), kButtonRowY),
              LeastButtonStyle::kPrimary, Signal::CancelInstallDecision<true>{});
}

void DrawOSSupportMaybePage(const PageContext& page) {
  LeastButton(page, "ContinueButton", "Продолжить установку", ImVec2(0, kButtonRowY),
              LeastButtonStyle::kPale, Signal::AttemptSetupClicked{});
}

void DrawNewVersionPage(const PageContext& page) {
  constexpr std::string_view kUpdate = "Обновить";
  // Worked out first because the hold-over button is placed from it. With labels 80 and 90 wide,
  // the update button starts at 432 and the other at 432 - 12 - 138 = 282.
  const float update_x = kContentWidth - LeastButtonWidth(kUpdate);
  // In other states the update button stands alone, at the same place.
  if (page.Model->PageState == PageState::UsualUpdate) {
    constexpr std::string_view kHoldOver = "Отложить";
    LeastButton(page, "HoldOverButton", kHoldOver,
                ImVec2(update_x - kButtonGap - LeastButtonWidth(kHoldOver), kButtonRowY),
                LeastButtonStyle::kPale, Signal::HoldOverClicked{});
  }
  LeastButton(page, "UpdateButton", kUpdate, ImVec2(update_x, kButtonRowY),
              LeastButtonStyle::kPrimary, Signal::UpdateClicked{});
}

void DrawCancelPopup(const PageContext& page) {
  constexpr char kPopup[] = "Close popup";
  if (!page.Model->CancelPopupOpen) {
    if (ImGui::IsPopupOpen(kPopup)) {
      // The model closed it (the user said no): close it here too.
      if (ImGui::BeginPopupModal(kPopup)) {
        // ImGui closes a popup only from between its begin and end, so it is begun once more with
        // no content. EndPopup is due only when the begin returned true.
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
    }
    return;
  }
  // Skipped while the popup is already open. If ImGui has dropped it while the model still wants
  // it, this opens it again.
  if (!ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  const ImVec2 kSize{350, 140};
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The 0.5 pivot puts the popup's middle, not its corner, on the viewport's centre. For a
  // viewport at (100, 50) of 800 by 600 the centre is (500, 350) and the corner lands at (325,
  // 280).
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2,
                                 viewport->Pos.y + viewport->Size.y / 2),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(kSize, ImGuiCond_Always);
  // The popup window reads its background and rounding when it begins, so both are pushed before
  // that. They are popped after the block, whether or not the begin succeeded.
  ImGui::PushStyleColor(ImGuiCol_PopupBg, theme.GetBackgroundColor("background-color"));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, kButtonRounding);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoScrollbar;
  if (ImGui::BeginPopupModal(kPopup, nullptr, kFlags)) {
    ui::NamedItem(kPopup, [&] {
      constexpr std::string_view kYes = "Да";
      constexpr std::string_view kNo = "Нет";
      // Labels 20 and 30 wide give a row of 68 + 12 + 78 = 158, which starts at x = 96; y is 140 -
      // 48 - 24 = 68.
      const float row = LeastButtonWidth(kYes) + kButtonGap + LeastButtonWidth(kNo);
      const float x = (kSize.x - row) / 2;
      const float y = kSize.y - kButtonHeight - 24;
      // Neither button closes the popup directly: it stays until the model clears CancelPopupOpen
      // and the early branch above runs.
      LeastButton(page, "CloseButton", kYes, ImVec2(x, y), LeastButtonStyle::kPale,
                  Signal::CancelInstallDecision<true>{});
      LeastButton(page, "MainButton", kNo, ImVec2(x + LeastButtonWidth(kYes) + kButtonGap, y),
                  LeastButtonStyle::kPrimary, Signal::CancelInstallDecision<false>{});
    });
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

}  // namespace quor::shared::setup::web::installer::pages
