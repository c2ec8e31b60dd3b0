// The window's text conversions, shared by the pages and the window controller: UTF-8 and wide
// text with "?" for what cannot be converted, and the shown form of a catalogue text (translated,
// then formatted). Every text a page shows is its Russian source passed through the translator
// and made UTF-8 anew in every frame.
//   FormatTranslated("Недостаточно места на диске (%1%)", {"/"})   // in the current language
//   const std::string label = pages::Translated(L"Установить");
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::shared::setup::web::installer {

// Invalid UTF-8 becomes "?".
std::wstring WideFromUtf8(std::string_view text);
// A character UTF-8 cannot carry becomes "?".
std::string Utf8FromWide(std::wstring_view text);

// The text translated into the current language (unchanged without a translator).
std::string TranslatedUtf8(std::string_view text);

// The translated text, formatted with one to three arguments as "%1%" to "%3%". With no argument
// or more than three its placeholders stay as they are.
std::string FormatTranslated(std::string_view text, const std::vector<std::string>& arguments);

}  // namespace quor::shared::setup::web::installer

namespace quor::shared::setup::web::installer::pages {

// The wide source text, translated (unchanged without a translator), as UTF-8.
std::string Translated(std::wstring_view text);
// The same for a UTF-8 source (invalid sequences become "?").
std::string TranslatedFromUtf8(std::string_view text);

}  // namespace quor::shared::setup::web::installer::pages
