// The cancel-confirmation popup: while the model's CancelPopupOpen is set, the modal "Close popup"
// asks whether the run is to be abandoned ("Прервать установку Kavro Wexor?"), centred in the
// window. "Да" ("CloseButton") posts CancelInstallDecision<true>, "Нет" ("MainButton")
// CancelInstallDecision<false>; the controller answers them. Drawn after the page, every frame.
//   pages::DrawCancelPopup(context);
#pragma once

#include <string>

#include "installer/pages/page_context.h"

namespace quor::shared::setup::web::installer::pages {

void DrawCancelPopup(const PageContext& context);

// The popup's title for the configured mode: the translated action, the product-line name, then
// the application's name unless it is hidden, and a question mark.
std::string CancelPopupTitle(const WindowModel& model);

}  // namespace quor::shared::setup::web::installer::pages
