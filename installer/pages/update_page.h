// The update page (states 9, 10 and 11): a title naming the kind of update, then either what the
// new versions change with a "Подробнее" link to the full changelog, or, without a changelog, a
// fixed sentence and a picture; at the bottom the available version with the installed one in a
// tooltip, and "Отложить" (state 9 only) and "Обновить".
//   pages::DrawNewVersionPage(view.PageContext());   // every frame in states 9 to 11
#pragma once

#include <string>

#include "installer/pages/page_context.h"

namespace quor::shared::setup::web::installer::pages {

// "Доступно обновление", "Важное обновление", "Необходимо обновление" by the state, translated;
// empty for any other state.
std::string UpdateTitle(PageState state);
// The sentence of the page without a changelog: the product-line and application names in
// states 9 and 10, the days without an update in state 11; empty in any other state.
std::string UpdateFallbackSentence(const WindowModel& model);

// The element name of the text block, whose measured size the page fields keep.
inline constexpr std::string_view kNewVersionTextName = "NewVersionTextChild";

void DrawNewVersionPage(const PageContext& context);
// The body of "NewVersionTextChild".
void DrawNewVersionText(const PageContext& context, const std::string& title);
// The picture of the page without a changelog, centred in its region.
void DrawNotificationLogo(const PageContext& context);
// The body of "NewVersionFooter": the versions block and the button row.
void DrawUpdateFooter(const PageContext& context);
void DrawUpdateVersions(const std::string& available, const std::string& installed);
void DrawUpdateButtons(const PageContext& context, const std::string& postpone,
                       const std::string& update);

}  // namespace quor::shared::setup::web::installer::pages
