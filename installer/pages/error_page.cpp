// The error page.
#include "installer/pages/error_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/texture.h"
#include "appcore/graphics/theme.h"
#include "installer/pages/page_action_button.h"
#include "installer/pages/page_controls.h"
#include "installer/pages/page_style.h"
#include "installer/pages/page_text.h"
#include "installer/pages/window_pictures.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;

// Draws the page for a failed install or update, anew on each call, from the model the page
// context points to. The title and header are built here, while the error text itself is drawn by
// a callback kept in the model, for which this code supplies the region, font and letter spacing.
// The retry button only posts a signal and changes nothing itself. The picture goes last and is
// placed from the content region's far corner, not from where the texts and button end.
constexpr float kErrorTitleWidth = 560;

// Mode 0 gives the install wording and any other value the update wording, so an unknown mode
// still gets a full title.
void DrawErrorTexts(const ErrorPage& error, std::int32_t mode, const WindowModel& model) {
  const std::string words =
      TranslatedUtf8(mode == 0 ? "Не удалось установить" : "Не удалось обновить");
  // The names are shown as configured: neither translated nor formatted.
  const std::string title = words + " " + model.BrandName + " " + model.AppName;
  ui::ShiftedThemedText({.kind = ui::TextColorKind::Text,
                         .name = "ErrorTitleText",
                         .shift = ImVec2(0, 47),
                         .text = title,
                         .font = kPageTitleFont,
                         .letterSpacing = kPageLetterSpacing,
                         .maxWidth = kErrorTitleWidth,
                         .wrapWidth = kErrorTitleWidth});
  // An empty header is skipped together with its 15 px shift, so it leaves no blank line above the
  // error text.
  if (!error.Header.empty()) {
    const std::string header = TranslatedUtf8(error.Header);
    ui::ShiftedThemedText({.kind = ui::TextColorKind::Text,
                           .name = "ErrorHeaderText",
                           .shift = ImVec2(0, 15),
                           .text = header,
                           .font = kPageTextFont,
                           .letterSpacing = kPageLetterSpacing,
                           .maxWidth = kErrorTitleWidth,
                           .wrapWidth = kErrorTitleWidth});
  }
  // Rounded up to a whole pixel: a free width of 559.3 gives a region 560 wide.
  const float width = std::ceil(ImGui::GetContentRegionAvail().x);
  ui::ShiftedClickableContainer(
      {.name = "ErrorTextDrawChild", .size = ImVec2(width, kErrorTextHeight), .shift = {0, 10}},
      [&] {
        // Both scopes last until the lambda ends, so they also cover whatever the callback draws.
        ui::ScopedFont font(kPageTextFont);
        ui::ScopedLetterSpacing spacing(kPageLetterSpacing);
        // The callback may be unset; the region then keeps its full height and stays empty.
        if (error.Drawer) error.Drawer();
      });
}

// The picture as a button-like item whose click does nothing, tinted with the icon colour.
void DrawSpaceman(appcore::Texture* picture) {
  // This maximum is window-local, like the cursor position set below. A maximum of (600, 400) puts
  // the picture's top left corner at (410, 210).
  const ImVec2 max = ImGui::GetContentRegionMax();
  const ImU32 tint = ui::ThemeRef::Current(1.0f).GetIconColor("secondary_icon-color");
  const ImVec2 position(max.x - kSpacemanSize, max.y - kSpacemanSize);
  ui::ScopedCursorPos at(position);
  const ImVec2 size(kSpacemanSize, kSpacemanSize);
  // Without a picture the same square is still reserved, so the page's extent does not depend on
  // whether the image was loaded.
  if (picture == nullptr) {
    ui::Spacer(size);
    return;
  }
  appcore::Element* element = nullptr;
  ui::ScopedElement scope("spaceman_logo", &element);
  ImGui::BeginGroup();
  ui::ButtonCore({.label = "spaceman_logo", .size = size}, position, [&] {
    // The button is ImGui's last item at this point, so its rectangle and id have to be read
    // before another item is submitted. AddImage only adds to the draw list and leaves them as
    // they are.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 item_max(min.x + size.x, min.y + size.y);
    ImGui::GetWindowDrawList()->AddImage(picture->GetNativeHandle(), min, item_max,
                                         ImVec2(0, 0), ImVec2(1, 1), tint);
    // The scope may leave the element null, and then no state is recorded. The local position is
    // relative to the window, the global one is in screen coordinates.
    if (element != nullptr) {
      ui::ElementState& state = ui::ControlStateMap::TryEmplace(*element);
      state.itemId = ImGui::GetItemID();
      state.localPosition = position;
      state.globalPosition = min;
      state.size = size;
      state.SetText("spaceman_logo");
    }
  });
  ImGui::EndGroup();
}

}  // namespace

void DrawErrorPage(const PageContext& context) {
  const WindowModel& model = *context.Model;
  // The load comes before Spaceman() is read below, so an image it provides can be drawn in the
  // same frame.
  if (context.Pictures != nullptr && context.Gui != nullptr) {
    context.Pictures->LoadSpacemanImage(context.Gui->Device());
  }
  // Without error details the retry button and the picture are still drawn.
  if (model.ErrorPage) DrawErrorTexts(*model.ErrorPage, model.Mode, model);

  const std::string retry = TranslatedUtf8("Попробовать снова");
  auto post_retry = [&] { PostSignal<WindowViewEvents::Signal::RetryInstallClicked>(context); };
  ui::PageActionButton({.type = ui::PageActionButtonType::ContrastPrimary,
                        .borderWidth = 1.0f,
                        .font = kPageButtonFont,
                        .size = ImVec2(0, 48),
                        .letterSpacing = kPageLetterSpacing,
                        .padding = {0, 0, 24, 24},
                        .alignment = ImVec2(0, 1),
                        .name = "RetryButton",
                        .label = retry,
                        .onClick = post_retry});

  DrawSpaceman(context.Pictures != nullptr ? context.Pictures->Spaceman() : nullptr);
}

}  // namespace quor::shared::setup::web::installer::pages
