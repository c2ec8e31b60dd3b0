// The pages' texts.
#include "installer/pages/page_text.h"

#include "core/text/encoding.h"
#include "core/text/translate.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

std::string ToUtf8Replacing(std::wstring_view text) {
  return EncodeToString<Encoding::Utf8>(text, quor::detail::BaseReplacePolicy<char>('?'));
}

}  // namespace

std::string Translated(std::wstring_view text) {
  return ToUtf8Replacing(lang::Translate(StringView(text)));
}

std::string TranslatedFromUtf8(std::string_view text) {
  const std::wstring wide =
      DecodeToString<Encoding::Utf8>(text, quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
  return ToUtf8Replacing(lang::Translate(wide));
}

}  // namespace quor::shared::setup::web::installer::pages
