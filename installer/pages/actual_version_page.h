// The actual-version page (state 1: the current version is installed; "Переустановить" or
// "Завершить") and the OS-support page (state 2: the system may not be supported; "Продолжить
// установку" or "Завершить"), one layout with their own names, message and signals. Their title
// and text are the message catalogue's entries (20 and 18), which the window hands over
// untranslated every frame; the pages translate them.
//   pages::DrawActualVersionPage(view.PageContext(), {message.Title, message.Info});
#pragma once

#include <string>

#include "installer/pages/page_context.h"

namespace quor::shared::setup::web::installer::pages {

// A catalogue entry's two texts, UTF-8, in the catalogue's language.
struct NoticeMessage {
  std::string Title;
  std::string Text;
};

inline constexpr std::string_view kActualVersionBlockName = "ActualVersionTextChild";
inline constexpr std::string_view kOSSupportBlockName = "OSUnsupportTextChild";

void DrawActualVersionPage(const PageContext& context, const NoticeMessage& message);
void DrawOSSupportMaybePage(const PageContext& context, const NoticeMessage& message);

}  // namespace quor::shared::setup::web::installer::pages
