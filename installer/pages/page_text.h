// The pages' texts: every shown text is its Russian source passed through the translator and
// made UTF-8 anew in every frame, with "?" for what cannot be converted.
//   const std::string label = pages::Translated(L"Установить");
#pragma once

#include <string>
#include <string_view>

namespace quor::shared::setup::web::installer::pages {

// The wide source text, translated (unchanged without a translator), as UTF-8.
std::string Translated(std::wstring_view text);
// The same for a UTF-8 source (invalid sequences become "?").
std::string TranslatedFromUtf8(std::string_view text);

}  // namespace quor::shared::setup::web::installer::pages
