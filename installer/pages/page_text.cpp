// The window's text conversions, shared by the pages and the window controller.
#include "installer/pages/page_text.h"

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/translate.h"

namespace quor::shared::setup::web::installer {

// Converts between UTF-8 and wide text around a translator and formatter that are given wide
// strings. TranslatedUtf8 widens its source, translates it and converts back; FormatTranslated
// widens that result again together with its arguments. Translated starts from wide text, so it
// skips the first conversion.
std::wstring WideFromUtf8(std::string_view text) {
  return DecodeToString<Encoding::Utf8>(text, quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
}

std::string Utf8FromWide(std::wstring_view text) {
  return EncodeToString<Encoding::Utf8>(text, quor::detail::BaseReplacePolicy<char>('?'));
}

std::string TranslatedUtf8(std::string_view text) {
  return Utf8FromWide(lang::Translate(WideFromUtf8(text)));
}

std::string FormatTranslated(std::string_view text, const std::vector<std::string>& arguments) {
  // Declared outside the try, so the default case and the handler can both return it.
  const std::string translated = TranslatedUtf8(text);
  // The index is not checked: each case below reads only positions under its own count.
  const auto argument = [&](std::size_t i) { return std::string_view(arguments[i]); };
  // A configured text may hold a lone "%": shown as written rather than not at all.
  try {
    // Format takes its arguments separately, while their number is known only at run time, so each
    // count has its own call.
    switch (arguments.size()) {
      case 1:
        return Utf8FromWide(Format(WideFromUtf8(translated), WideFromUtf8(argument(0))));
      case 2:
        return Utf8FromWide(
            Format(WideFromUtf8(translated), WideFromUtf8(argument(0)), WideFromUtf8(argument(1))));
      case 3:
        return Utf8FromWide(Format(WideFromUtf8(translated), WideFromUtf8(argument(0)),
                                   WideFromUtf8(argument(1)), WideFromUtf8(argument(2))));
      default:
        return translated;
    }
  } catch (const Exception&) {
    return translated;
  }
}

namespace pages {

std::string Translated(std::wstring_view text) {
  return Utf8FromWide(lang::Translate(StringView(text)));
}

std::string TranslatedFromUtf8(std::string_view text) { return TranslatedUtf8(text); }

}  // namespace pages

}  // namespace quor::shared::setup::web::installer
