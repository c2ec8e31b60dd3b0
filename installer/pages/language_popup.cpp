// The language popup.
#include "installer/pages/language_popup.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "appcore/framework/events.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/viewport_window.h"
#include "installer/pages/page_style.h"
#include "installer/pages/page_text.h"
#include "installer/pages/popup_frames.h"
#include "installer/pages/radio_menu_item.h"
#include "installer/pages/window_pictures.h"
#include "installer/startup/locale_setup.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;
namespace Signal = WindowViewEvents::Signal;

constexpr std::string_view kLanguagePopupName = "popup#Lang";
// From the anchor, the language button's bottom-left corner: the popup opens below the button and
// never covers it.
const ImVec2 kBackgroundOffset{-140, 6};
// The margin of the language popup's shadow.
constexpr float kShadowMargin = kPopupEdgeMargin;
const ImVec2 kContentPadding{8, 8};
constexpr ui::FontDescription kRowFont{"Inter", 16, 400, 1.0f};
// The label's left padding and the right one with the room for the code text.
constexpr float kRowExtraWidth = 50 + 21;
const ImVec2 kRowSpacing{0, 2};
// Room at the rows' right for the half of the close button that stands inside the popup.
constexpr float kCloseButtonRoom = 10;

// The rows as the direct items of one group, 2 pixels apart.
void DrawLanguageRows(const PageContext& context) {
  const WindowModel& model = *context.Model;
  float widest = 0;
  for (const auto& [key, name] : model.Languages) {
    widest = std::max(widest,
                      ui::CalcTextSizeWithFontScaled(name, kRowFont, kPageLetterSpacing, 0.0f).x);
  }
  const float width = widest + kRowExtraWidth;
  PageFields& fields = *context.Fields;
  ui::ScopedSpacing spacing(kRowSpacing);
  ui::ItemScope item(ui::LayoutState::Get());
  item.RunSeparatorsBefore();
  ImGui::BeginGroup();
  for (const auto& [key, name] : model.Languages) {
    const std::string_view code = key;
    auto choose = [&] {
      PostSignal<Signal::LanguageSelected>(context, std::string(code));
      // The next frame is drawn in the new language, before the controller has the signal.
      SetLang(WideFromUtf8(code));
      fields.LanguagePopup.CloseRequested = true;
      PostSignal<appcore::Events::System::RedrawUiEvent>(context);
    };
    // The row's caption font is the one the names were measured in.
    ui::RadioMenuRow({.name = code,
                      .caption = name,
                      .onClick = choose,
                      .selected = code == model.LanguageCode,
                      .keyText = code,
                      .width = width});
  }
  // The popup is as wide as the rows and the close button's room.
  if (!model.Languages.empty()) ImGui::Dummy(ImVec2(width + kCloseButtonRoom, 0));
  ImGui::EndGroup();
  item.RunSeparatorsAfter();
}

}  // namespace

ImVec2 LanguagePopupPosition(ImVec2 anchor, bool transparent) {
  ImVec2 at(anchor.x + kBackgroundOffset.x, anchor.y + kBackgroundOffset.y);
  if (transparent) {
    at.x -= kShadowMargin;
    at.y -= kShadowMargin;
  }
  return at;
}

void DrawLanguagePopup(const PageContext& context) {
  PageFields& fields = *context.Fields;
  PopupRequest& request = fields.LanguagePopup;
  const bool transparent = appcore::IsViewportTransparent(ImGui::GetMainViewport());
  PopupShadow shadow;
  if (context.Pictures != nullptr) {
    shadow = PopupShadowOf(context.Pictures->Shadow(kLanguagePopupShadow));
  }
  auto redraw = [&] { PostSignal<appcore::Events::System::RedrawUiEvent>(context); };
  auto opened = [&] {
    request.OpenRequested = false;
    request.CloseRequested = false;
    redraw();
  };
  auto close = [&] {
    request.CloseRequested = true;
    redraw();
  };
  // The popup's name at three more levels around the frame's own: the element paths UI tests
  // address.
  ui::NamedItem(kLanguagePopupName, [&] {
    ui::NamedItem(kLanguagePopupName, [&] {
      ui::NamedItem(kLanguagePopupName, [&] {
        DrawAnchoredPopup({.name = kLanguagePopupName,
                           .anchor = LanguagePopupPosition(request.Anchor, transparent),
                           .openRequest = request.OpenRequested,
                           .closeRequest = request.CloseRequested,
                           .keepOpenOnFocusLoss = false,
                           .padding = kContentPadding,
                           .gui = context.Gui,
                           .redraw = redraw,
                           .opened = opened,
                           .shadow = &shadow,
                           .close = close},
                          [&] { DrawLanguageRows(context); });
      });
    });
  });
}

}  // namespace quor::shared::setup::web::installer::pages
