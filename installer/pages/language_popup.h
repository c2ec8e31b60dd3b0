// The language popup: the top bar's language button asks for it, and it opens beside the button
// with one row per offered language, the current one marked. A click on a row posts
// LanguageSelected with the row's key, switches the process's language at once (the next frame
// is drawn in it) and closes the popup; so do the round close button, a click outside and the
// window losing the focus (without choosing). Drawn after the cancel popup, every frame.
//   pages::DrawLanguagePopup(context);
#pragma once

#include "installer/pages/page_context.h"

namespace quor::shared::setup::web::installer::pages {

void DrawLanguagePopup(const PageContext& context);

// The popup's top-left corner for the button's anchor: its background stands at
// anchor + (-140, -13); on a transparent window the shadow's margin lies around it.
ImVec2 LanguagePopupPosition(ImVec2 anchor, bool transparent);

}  // namespace quor::shared::setup::web::installer::pages
