// The update page.
#include "installer/pages/update_page.h"

#include <imgui.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "appcore/graphics/controls_measured.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/theme.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "installer/pages/measured_block.h"
#include "installer/pages/notice_controls.h"
#include "installer/pages/page_action_button.h"
#include "installer/pages/page_controls.h"
#include "installer/pages/page_format.h"
#include "installer/pages/page_style.h"
#include "installer/pages/page_text.h"
#include "installer/pages/window_pictures.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;
namespace Signal = WindowViewEvents::Signal;

constexpr ui::FontDescription kInfoFont{"SVG_ICONS", 17, 400, 1.0f};
constexpr float kTextWidth = 560;
const ImVec2 kUpdateFooterSize{560, 48};
constexpr float kInfoSide = 17;
constexpr float kInfoGap = 6;
constexpr float kNoLimit = std::numeric_limits<float>::max();

void ShiftedLabelText(std::string_view name, ImVec2 shift, std::string_view text) {
  ui::ShiftedThemedText({.kind = ui::TextColorKind::LabelText,
                         .name = name,
                         .shift = shift,
                         .text = text,
                         .font = kPageTextFont,
                         .letterSpacing = kPageLetterSpacing,
                         .maxWidth = kTextWidth,
                         .wrapWidth = kTextWidth});
}

// "%1% %2%": the translated caption and the version, as UTF-8; the version is shown as written.
std::string VersionLine(const wchar_t* caption, const std::wstring& version,
                        const wchar_t* between = L" ") {
  const std::wstring line = Format(L"%1%%2%%3%", Translated(caption), between, version);
  return EncodeToString<Encoding::Utf8>(line, quor::detail::BaseReplacePolicy<char>('?'));
}

ImVec2 VersionTextSize(const std::string& text) {
  return ui::CalcTextSizeWithFontScaled(text, kPageTextFont, kPageLetterSpacing, 0.0f, true);
}

// The longest start of the version that, followed by an ellipsis, is at most `width` wide in the
// version line's font; the ellipsis alone when not even one character fits.
std::wstring ShortenedVersion(const std::wstring& version, float width) {
  const auto fits = [&](std::size_t length) {
    const std::wstring cut = version.substr(0, length) + L"\u2026";
    return VersionTextSize(EncodeToString<Encoding::Utf8>(
                               cut, quor::detail::BaseReplacePolicy<char>('?')))
               .x <= width;
  };
  std::size_t low = 0;
  std::size_t high = version.size();
  while (low < high) {
    const std::size_t middle = (low + high + 1) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return version.substr(0, low) + L"\u2026";
}

float LabelWidth(std::string_view label) {
  return ui::CalcTextSizeWithFontScaled(label, kPageButtonFont, kPageLetterSpacing, 0.0f, true).x;
}

}  // namespace

std::string UpdateTitle(PageState state) {
  switch (state) {
    case PageState::ObsoleteUpdate:
      return Translated(L"Необходимо обновление");
    case PageState::ImportantUpdate:
      return Translated(L"Важное обновление");
    case PageState::UsualUpdate:
      return Translated(L"Доступно обновление");
    default:
      return {};
  }
}

std::string UpdateFallbackSentence(const WindowModel& model) {
  std::string sentence;
  switch (model.PageState) {
    case PageState::UsualUpdate:
    case PageState::ImportantUpdate:
      StrFormat2(sentence,
                 Translated(L"Мы исправили ошибки и улучшили работу приложения.\nТеперь %1% %2% "
                            L"работает ещё быстрее и стабильнее"),
                 model.BrandName, model.AppName);
      break;
    case PageState::ObsoleteUpdate:
      StrFormatUShort(sentence,
                      Translated(L"Приложение не обновлялось более %1% дней. Актуальная версия "
                                 L"обеспечит корректную работу с учётом всех последних изменений"),
                      model.DaysWithoutUpdate);
      break;
    default:
      break;
  }
  return sentence;
}

void DrawNewVersionPage(const PageContext& context) {
  const std::string title = UpdateTitle(context.Model->PageState);
  // The block never reaches under the footer: a long changelog is clipped above the buttons.
  const ImVec2 kShift{0, 93};
  const float room =
      ImGui::GetContentRegionMax().y - kUpdateFooterSize.y - (ImGui::GetCursorPosY() + kShift.y);
  ui::MeasuredChild(
      {.name = kNewVersionTextName,
       .size = StoredSize(context, kNewVersionTextName),
       .maxSize = ImVec2(kNoLimit, std::max(room, 0.0f)),
       .shift = kShift,
       .onSizeChanged = [&](ImVec2 measured,
                            ImVec2) { StoreSize(context, kNewVersionTextName, measured); }},
      [&] { DrawNewVersionText(context, title); });
  ui::AlignedClickableContainer(
      {.name = "NewVersionFooter", .size = kUpdateFooterSize, .alignment = ImVec2(0.5f, 1)},
      [&] { DrawUpdateFooter(context); });
}

void DrawNewVersionText(const PageContext& context, const std::string& title) {
  const WindowModel& model = *context.Model;
  ui::ThemedTextItem({.kind = ui::TextColorKind::Text,
                      .text = title,
                      .font = kPageTitleFont,
                      .letterSpacing = kPageLetterSpacing,
                      .maxWidth = kNoLimit,
                      .name = "TittleText"});
  if (model.Changelog) {
    ShiftedLabelText("WhatNewIntro", ImVec2(0, 4),
                     Translated(L"Из недели в неделю мы улучшаем работу приложения.\nВ этом "
                                L"обновлении:"));
    // The items come from the update server: drawn as written.
    ShiftedLabelText("NewVersionMessage", ImVec2(0, 3), *model.Changelog);
    if (!model.ChangelogDetailsUrl.empty()) {
      const std::string more = Translated(L"Подробнее");
      const ImVec2 label =
          ui::CalcTextSizeWithFontScaled(more, kPageTextFont, kPageLetterSpacing, 0.0f, true);
      ui::ScopedCursorShift shift(ImVec2(0, 8));
      ui::FlatButton({.button = {.style = ui::ButtonStyle::Link,
                                 .font = kPageTextFont,
                                 .size = ImVec2(std::min(label.x, ImGui::GetContentRegionAvail().x),
                                                label.y + 1),
                                 .name = "MoreInfo",
                                 .label = more,
                                 .click = [&] { PostSignal<Signal::WhatNewClicked>(context); },
                                 .letterSpacing = kPageLetterSpacing},
                      .cursor = ImGuiMouseCursor_Hand,
                      .underline = ui::TextUnderline{1, ImVec2(0, -2), 0}});
    }
    return;
  }
  if (context.Pictures != nullptr && context.Gui != nullptr) {
    context.Pictures->LoadNotificationImage(context.Gui->Device());
  }
  ShiftedLabelText("WhatNewIntro", ImVec2(0, 4), UpdateFallbackSentence(model));
  // The text column's width, not the block's free width: the block takes the width of what it
  // drew, so a region as wide as the block's first, unmeasured frame (wider than the window) would
  // keep itself and the picture off the column's centre, and a region as narrow as the sentence
  // would move it the other way.
  // A region puts the cursor back: the cell makes the block measure the picture too.
  ui::LayoutCell([&] {
    ui::ShiftedClickableContainer({.name = "NotificationLogoChild",
                                   .size = ImVec2(kTextWidth, kPagePictureSide),
                                   .shift = ImVec2(0, 24)},
                                  [&] { DrawNotificationLogo(context); });
  });
}

void DrawNotificationLogo(const PageContext& context) {
  const ImVec2 max = ImGui::GetContentRegionMax();
  ui::ContentBlock(
      {.name = "notification2_logo",
       .picture = context.Pictures != nullptr ? context.Pictures->Notification() : nullptr,
       .size = ImVec2(kPagePictureSide, kPagePictureSide),
       .position = ImVec2((max.x - kPagePictureSide) * 0.5f, (max.y - kPagePictureSide) * 0.5f),
       .tint = ui::ThemeRef::Current().GetIconColor("secondary_icon-color")});
}

void DrawUpdateFooter(const PageContext& context) {
  const WindowModel& model = *context.Model;
  const std::string postpone = Translated(L"Отложить");
  const std::string update = Translated(L"Обновить");
  float row = LabelWidth(update) + 2 * kPageButtonPadding;
  if (model.PageState == PageState::UsualUpdate) {
    row += LabelWidth(postpone) + 2 * kPageButtonPadding + kPageButtonGap;
  }
  if (model.Versions) {
    // The line keeps a buttons' gap from the buttons; where it would come closer, the version
    // goes on a second line under its caption, and a version wider than the room left is cut
    // with an ellipsis, the icon's tooltip then showing it whole.
    const float room =
        ImGui::GetContentRegionMax().x - row - kPageButtonGap - kInfoSide - kInfoGap;
    const std::wstring& version = model.Versions->second;
    std::string available = VersionLine(L"Доступна версия", version);
    std::string whole;
    if (VersionTextSize(available).x > room) {
      available = VersionLine(L"Доступна версия", version, L"\n");
      if (VersionTextSize(available).x > room) {
        whole = VersionLine(L"Доступна версия", version);
        available = VersionLine(L"Доступна версия", ShortenedVersion(version, room), L"\n");
      }
    }
    const ImVec2 size = VersionTextSize(available);
    std::string installed = VersionLine(L"Установлена версия", model.Versions->first);
    if (!whole.empty()) installed = whole + "\n" + installed;
    ui::AlignedContainer({.name = "NewVersionNumberText",
                          .size = ImVec2(std::min(size.x, std::max(room, 0.0f)) + kInfoSide +
                                             kInfoGap,
                                         std::max(24.0f, size.y)),
                          .alignment = ImVec2(0, 0.5f),
                          .sameLine = true},
                         [&] { DrawUpdateVersions(available, installed); });
  }
  ui::AlignedContainer({.name = "Buttons",
                        .size = ImVec2(row, 48),
                        .alignment = ImVec2(1, 0.5f),
                        .sameLine = true,
                        .spacing = ImVec2(kPageButtonGap, 0)},
                       [&] { DrawUpdateButtons(context, postpone, update); });
}

void DrawUpdateVersions(const std::string& available, const std::string& installed) {
  const ImVec2 max = ImGui::GetContentRegionMax();
  // The text never runs under the icon (a caption wider than the row is cut).
  ui::ThemedTextItem({.kind = ui::TextColorKind::LabelText,
                      .text = available,
                      .font = kPageTextFont,
                      .letterSpacing = kPageLetterSpacing,
                      .maxWidth = std::max(max.x - kInfoSide - kInfoGap, 0.0f),
                      .name = "AvailableVersionText"});
  // The icon only explains: it keeps the arrow and has no click action.
  ui::ScopedCursorPos at(ImVec2(max.x - kInfoSide, (max.y - 2 - kInfoSide) * 0.5f));
  ui::FlatButton({.button = {.style = ui::ButtonStyle::LabelIcon,
                             .font = kInfoFont,
                             .size = ImVec2(kInfoSide, kInfoSide),
                             .name = "InfoIcon",
                             .label = kInfoGlyph,
                             .hover = [&] { ui::Tooltip(installed); }},
                  .cursor = ImGuiMouseCursor_Arrow});
}

void DrawUpdateButtons(const PageContext& context, const std::string& postpone,
                       const std::string& update) {
  const auto button = [&](ui::StyledButtonType type, std::string_view name, std::string_view label,
                          ImVec2 alignment, auto post) {
    ui::StyledButton({.type = type,
                      .borderWidth = 1.0f,
                      .font = kPageButtonFont,
                      .size = ImVec2(0, 48),
                      .letterSpacing = kPageLetterSpacing,
                      .padding = {0, 0, kPageButtonPadding, kPageButtonPadding},
                      .alignment = alignment,
                      .name = name,
                      .label = label,
                      .onClick = post});
  };
  // The row is exactly as wide as its buttons: the left one keeps to its start, the right one to
  // its end.
  if (context.Model->PageState == PageState::UsualUpdate) {
    button(ui::StyledButtonType::ContrastPale, "HoldOverButton", postpone, ImVec2(0, 0.5f),
           [&] { PostSignal<Signal::HoldOverClicked>(context); });
  }
  button(ui::StyledButtonType::ContrastPrimary, "UpdateButton", update, ImVec2(1, 0.5f),
         [&] { PostSignal<Signal::UpdateClicked>(context); });
}

}  // namespace quor::shared::setup::web::installer::pages
