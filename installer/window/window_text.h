// The window's text conversions live beside the pages, which show the same texts; the product's
// name as the window shows it after the brand word.
//   ShownProductName(app)  // "Desktop" for the internal name "KavroDesktop" under the brand
//   "Kavro"
#pragma once

#include <string>

#include "installer/pages/page_text.h"
#include "installer/startup/app_settings.h"

namespace quor::shared::setup::web::installer {

// The application's internal name without a leading brand word (ProductWord(), in any letter case,
// followed by a space, a capital or nothing), its first letter a capital; empty when the name is
// to be hidden. It is shown after the brand, so the brand never shows twice: "KavroDesktop",
// "Kavro Desktop" and "kavro desktop" all give "Desktop", "wexor" gives "Wexor".
std::string ShownProductName(const AppSettings& app);

}  // namespace quor::shared::setup::web::installer
