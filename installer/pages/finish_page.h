// The finish page (state 8): the work is done, or almost done when the configuration offers a
// restart, with the restart check box when offered, the finish picture, the learn-more link and
// "Начать работу", which ends the installer.
//   pages::DrawFinishPage(view.PageContext());   // every frame while the state is 8
#pragma once

#include <string>

#include "installer/pages/page_context.h"

namespace quor::shared::setup::web::installer::pages {

// The title: "Почти готово" while a restart is offered, else by the mode ("Установка завершена",
// "Обновление завершено"; empty for any other mode); translated.
std::string FinishTitle(const WindowModel& model);

void DrawFinishPage(const PageContext& context);

}  // namespace quor::shared::setup::web::installer::pages
