// The actual-version and OS-support pages.
#include "installer/pages/actual_version_page.h"

#include <imgui.h>

#include <string_view>

#include "appcore/graphics/controls_link.h"
#include "appcore/graphics/controls_measured.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/theme.h"
#include "installer/pages/measured_block.h"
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

// Draws two notice pages through one layout: a measured block with title, text and picture, and a
// button row below it. Each public function fills a NoticePage with its names, left label and
// callbacks, and DrawNoticePage draws the block through DrawNoticeBlock and then the row. The
// block's size is kept through StoreSize and read back with StoredSize the next time the page is
// drawn. The callbacks only post signals, so the pages themselves decide nothing about the run.
// They capture the context by reference and must not be kept beyond the call.
const ImVec2 kBlockPosition{0, 70};
// The width is also the wrap width of both kinds of text, so the lines break at the region's edge;
// the height stays the same whatever the text's length.
const ImVec2 kLabelSize{550, 38};

// What the two pages differ in.
struct NoticePage {
  // Also the key of the stored size, so the pages need different names or one would start from the
  // other's measurement.
  std::string_view blockName;
  std::string_view pictureName;
  std::string_view rowName;
  std::string_view leftName;
  std::string_view rightName;
  // Untranslated; it is translated on every draw. The right button's label is the same on both
  // pages and so is no field.
  const wchar_t* leftLabel;
  // The text is drawn with its links, whose clicks go here; null: plain text.
  FunctionRef<void(std::string_view)> onLink;
  // Reached only while the model's ShowActionButton is set, because the left button is not drawn
  // otherwise.
  FunctionRef<void()> onLeft;
  FunctionRef<void()> onRight;
};

// The choice depends on the page's callback, not on what the text contains: without one, even a
// text with link markup goes to the plain text control. Both branches share font, letter spacing
// and wrap width, so a change to one belongs in the other too.
void DrawNoticeText(const NoticePage& page, const std::string& text) {
  if (page.onLink.IsEmpty()) {
    ui::ThemedTextItem({.kind = ui::TextColorKind::LabelText,
                        .text = text,
                        .font = kPageTextFont,
                        .letterSpacing = kPageLetterSpacing,
                        .wrapWidth = kLabelSize.x,
                        .name = "Text"});
    return;
  }
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  const ImU32 hover = theme.GetTextColor("link_hover_text-color");
  ui::Link({.text = text,
            .font = kPageTextFont,
            .letterSpacing = kPageLetterSpacing,
            .wrapWidth = kLabelSize.x,
            .alignment = 0.0f,
            .textColor = theme.GetTextColor("label_text-color"),
            .linkColor = theme.GetTextColor("link_text-color"),
            .hoverColor = hover,
            .pressedColor = hover,
            .onLink = page.onLink});
}

// Runs as the body of the measured region, so the cursor and free width read here are the
// region's, and the spacers count towards the size that gets stored.
void DrawNoticeBlock(const PageContext& context, const NoticePage& page,
                     const NoticeMessage& message) {
  // Both strings are locals that outlive the drawing calls below, which take them by view or by
  // reference.
  const std::string title = TranslatedFromUtf8(message.Title);
  const std::string text = TranslatedFromUtf8(message.Text);
  ui::Spacer(ImVec2(0, 24));
  ui::ThemedTextItem({.kind = ui::TextColorKind::Text,
                      .text = title,
                      .font = kPageTitleFont,
                      .letterSpacing = kPageLetterSpacing,
                      .name = "TittleText"});
  ui::Spacer(ImVec2(0, 8));
  // A region puts the cursor back: the cell makes the picture follow it.
  ui::LayoutCell([&] {
    ui::ClickableContainer({.name = "ContentLabelChild", .size = kLabelSize},
                           [&] { DrawNoticeText(page, text); });
  });
  ui::Spacer(ImVec2(0, 24));
  // Read after the last spacer, so that the picture starts below the gap.
  const ImVec2 cursor = ImGui::GetCursorPos();
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // Half of the width left over goes to each side: with the cursor at x 0, 550 px free and a side
  // of 150 px, the picture would start at 200. Without Pictures a null picture is passed with the
  // same size and position.
  ui::ContentBlock({.name = page.pictureName,
                    .picture = context.Pictures != nullptr ? context.Pictures->Spaceman() : nullptr,
                    .size = ImVec2(kPagePictureSide, kPagePictureSide),
                    .position = ImVec2(cursor.x * 0.5f + (available.x - kPagePictureSide) * 0.5f,
                                       ImGui::GetCursorPosY()),
                    .tint = ui::ThemeRef::Current().GetIconColor("secondary_icon-color")});
}

// Pictures and Gui may be null here, but Model is dereferenced unchecked and must be set.
void DrawNoticePage(const PageContext& context, const NoticePage& page,
                    const NoticeMessage& message) {
  // Comes before the block because the block asks for the picture in the same pass. Loading needs
  // the device, hence the check of Gui as well.
  if (context.Pictures != nullptr && context.Gui != nullptr) {
    context.Pictures->LoadSpacemanImage(context.Gui->Device());
  }
  // Aligned at (0, 0) of the free space and shifted: (0, 70) whatever the window's size. The
  // region rounds the stored size up itself and compares it unrounded, so a fractional content
  // size settles too.
  ui::MeasuredChild(
      {.name = page.blockName,
       .size = StoredSize(context, page.blockName),
       .position = kBlockPosition,
       .onSizeChanged = [&](ImVec2 measured,
                            ImVec2) { StoreSize(context, page.blockName, measured); }},
      [&] { DrawNoticeBlock(context, page, message); });

  // Kept in locals because the same strings are first measured for the row's width and then drawn.
  const std::string left = Translated(page.leftLabel);
  const std::string right = Translated(L"Завершить");
  // Uses the font and letter spacing the buttons are drawn with; if they differed, the row would
  // not fit its buttons.
  const auto width = [](std::string_view label) {
    return ui::CalcTextSizeWithFontScaled(label, kPageButtonFont, kPageLetterSpacing, 0.0f, true).x;
  };
  // Both labels count, whether or not the left button is drawn.
  const float row = width(left) + width(right) + 4 * kPageButtonPadding + kPageButtonGap;
  // Two buttons with a padding on each side make four paddings, plus one gap: labels of 110 and 80
  // px give 190 px and those extras. Alignment (1, 1) puts the row in the bottom right corner.
  ui::AlignedContainer(
      {.name = page.rowName,
       .size = ImVec2(row, 48),
       .alignment = ImVec2(1, 1),
       .sameLine = true,
       .spacing = ImVec2(kPageButtonGap, 0)},
      [&] {
        // x is the button's place across the row: 0 for the left edge, 1 for the right one.
        const auto button = [&](ui::StyledButtonType type, std::string_view name,
                                std::string_view label, float x, FunctionRef<void()> click) {
          ui::StyledButton({.type = type,
                            .borderWidth = 1.0f,
                            .font = kPageButtonFont,
                            .size = ImVec2(0, 48),
                            .letterSpacing = kPageLetterSpacing,
                            .padding = {0, 0, kPageButtonPadding, kPageButtonPadding},
                            .alignment = ImVec2(x, 0.5f),
                            .name = name,
                            .label = label,
                            .onClick = click});
        };
        // Without this button the other one stays where it was, as it is aligned to the right edge
        // of a row whose width does not change.
        if (context.Model->ShowActionButton) {
          button(ui::StyledButtonType::ContrastPale, page.leftName, left, 0, page.onLeft);
        }
        button(ui::StyledButtonType::ContrastPrimary, page.rightName, right, 1, page.onRight);
      });
}

}  // namespace

// The empty onLink selects plain text. The right button posts the signal that "Да" in the cancel
// popup posts, so it delivers the decision itself and does not ask for the popup.
void DrawActualVersionPage(const PageContext& context, const NoticeMessage& message) {
  DrawNoticePage(context,
                 {.blockName = kActualVersionBlockName,
                  .pictureName = "ActualVersionSpaceMan",
                  .rowName = "Buttons",
                  .leftName = "UpdateButton",
                  .rightName = "CancelButton",
                  .leftLabel = L"Переустановить",
                  .onLink = {},
                  .onLeft = [&] { PostSignal<Signal::StartSetupClicked>(context); },
                  .onRight = [&] { PostSignal<Signal::CancelInstallDecision<true>>(context); }},
                 message);
}

// Here the left button posts AttemptSetupClicked, where the other page posts StartSetupClicked, so
// the receiver can tell the two apart.
void DrawOSSupportMaybePage(const PageContext& context, const NoticeMessage& message) {
  DrawNoticePage(context,
                 {.blockName = kOSSupportBlockName,
                  .pictureName = "OsUnsupportSpaceMan",
                  .rowName = "OsSupportButtons",
                  .leftName = "ContinueButton",
                  .rightName = "FinishButton",
                  .leftLabel = L"Продолжить установку",
                  // Only the list of supported systems is a link of this page; a translation whose
                  // target differs gives a link that does nothing.
                  .onLink =
                      [&](std::string_view target) {
                        // An exact, case-sensitive match: "Requirements" would post nothing.
                        if (target == "requirements")
                          PostSignal<Signal::RequirementsClickedEvent>(context);
                      },
                  .onLeft = [&] { PostSignal<Signal::AttemptSetupClicked>(context); },
                  .onRight = [&] { PostSignal<Signal::CancelInstallDecision<true>>(context); }},
                 message);
}

}  // namespace quor::shared::setup::web::installer::pages
