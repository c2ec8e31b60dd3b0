// The installer's interface language and region: chosen from the command line, an inherited
// locale or the system locale, before the application starts.
//   SetLocale(options);     // CurrentLanguage() == L"ru" on a ru_RU.UTF-8 system
#pragma once

#include <set>
#include <string>
#include <vector>

#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

void SetLocale(const ProgramOptions& options);
void InitLocale(const std::wstring& lang, const std::wstring& userLocale);
void SetLang(const std::wstring& language);
// "ru-RU" for ru_RU.UTF-8; "en-US" when the locale names no region.
std::wstring GetSystemLocaleName();
std::string DefaultRegion();  // "KZ"

// The process-wide language state. Written on the main thread during start-up and by the
// window's language menu on the logic thread.
std::wstring CurrentLanguage();
std::wstring AppRegion();
std::vector<std::wstring> AvailableLanguages();
const std::set<std::wstring>& SupportedUiLanguages();

// UTF-8 to wide text; invalid input throws std::range_error "wstring_convert::from_bytes".
std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::wstring& text);

}  // namespace quor::shared::setup::web
