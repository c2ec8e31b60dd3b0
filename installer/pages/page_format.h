// The pages' narrow positional formatting: a translated UTF-8 template with "%1%" to "%3%" filled
// in and appended to a string, which reserves the template's length and a little more first. A
// template the formatter refuses (a translation with a lone "%") is appended as written rather
// than failing every frame.
//   std::string sentence;
//   pages::StrFormatUShort(sentence, pages::Translated(L"… более %1% дней …"), days);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quor::shared::setup::web::installer::pages {

void StrFormat2(std::string& out, std::string_view format, std::string_view first,
                std::string_view second);
void StrFormat3(std::string& out, std::string_view format, std::string_view first,
                std::string_view second, std::string_view third);
// The value in decimal; the template's length plus 5 is reserved first.
void StrFormatUShort(std::string& out, std::string_view format, std::uint16_t value);

}  // namespace quor::shared::setup::web::installer::pages
