// The error page (page state 7): what failed in its title, the controller's header line and error
// text, "Попробовать снова", which posts RetryInstallClicked, and the spaceman picture in the bottom
// right corner. It reads the model and never writes it.
//   pages::DrawErrorPage(view.PageContext());      // every frame while the model is in state 7
#pragma once

#include "installer/pages/page_context.h"

namespace quor::shared::setup::web::installer::pages {

// The picture's side, in pixels.
inline constexpr float kSpacemanSize = 190;
// The height of the error text's region; longer texts are clipped.
inline constexpr float kErrorTextHeight = 200;

void DrawErrorPage(const PageContext& context);

}  // namespace quor::shared::setup::web::installer::pages
