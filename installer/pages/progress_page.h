// The progress page (page states 0, 4, 5 and 6): above, the workplace check's content in state 0
// or the advertising slides otherwise; below, the 560 × 31 progress block with the status line,
// the size line of the download, the low-speed glyph and the bar; on demand the low-speed cloud.
//   pages::DrawProgressPage(context);        // every frame while the model is in one of them
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "installer/pages/page_context.h"

namespace quor::shared::setup::web::installer::pages {

// "Идет проверка рабочего места" (0), "Скачиваем" (4), "Устанавливаем" (5), "Проверка лога
// установки" (6), untranslated; "" for any other state.
std::string_view ProgressTitle(PageState state) noexcept;
// "<title>...  <percent>%"; a negative percentage (no progress reported yet) prints none.
std::string ProgressStatusLine(std::string_view title, std::int32_t percent);
// "<done> из <total> МБ" in whole MiB (cut, not rounded), translated; empty unless the state is
// the download and the total is at least 1 MiB.
std::string ProgressSizeLine(PageState state, std::uint64_t done_bytes, std::uint64_t total_bytes);

// The heading as drawn in a column of the width, in the heading's font (call inside a frame):
// whole when it fits one line or two, else its first line and, on the second, the whole words
// that fit followed by "…"; a first word wider than the column makes one line, cut within that
// word right before "…".
//   HeadingInTwoLines("Всё под рукой", 450) == "Всё под рукой"
//   HeadingInTwoLines(title_of_three_lines, 450) == "<first line>\n<words>…"
std::string HeadingInTwoLines(std::string_view heading, float width);

// The workplace check's heading, explanation and picture in "ContentChildEnv" at (0, 70).
void DrawCheckEnvironmentContent(const PageContext& context);
// The current slide in "ContentChild" at (0, 70): the page dots, the title (two lines at most),
// the description (all its lines) and under them the picture, smaller where the room left above
// the progress block is less than its side. Nothing without slides. The picture is made once per
// slide record into the model's slide; one that is missing or cannot be decoded leaves an empty 190
// × 190 space, is logged once and not asked for again.
void DrawSlides(const PageContext& context);

void DrawProgressPage(const PageContext& context);

}  // namespace quor::shared::setup::web::installer::pages
