// The installer's interface language and region: chosen from the command line, an inherited
// locale or the system locale, before the application starts.
//   ApplyEnvironmentLocale();  // first thing in the process, while it has one thread
//   ...
//   SetLocale(options);        // CurrentLanguage() == L"ru" on a ru_RU.UTF-8 system
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/runtime/locale_providers.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

// Sets the C library's locale for every category from the environment (C.UTF-8, then C, when
// the environment names a locale the system does not know). setlocale is not safe while other
// threads run, so the process calls this before it starts any (the log's writer included).
void ApplyEnvironmentLocale();
// Installs the translator, builds the language menu and chooses the language; AppRegion() is "KZ"
// once it returns. The C library's locale is ApplyEnvironmentLocale's, set long before.
void SetLocale(const ProgramOptions& options);
void InitLocale(const std::wstring& lang, const std::wstring& userLocale);
// Lower-cases the code and makes it the current language; also the window's language menu.
void SetLang(const std::wstring& language);
// "ru-RU" for ru_RU.UTF-8; "en-US" when the locale names no region or cannot be made.
std::wstring GetSystemLocaleName();
std::string DefaultRegion();  // "KZ"

// The process-wide language state. Written on the main thread during start-up and by the
// window's language menu on the logic thread.
std::wstring CurrentLanguage();
std::wstring AppRegion();
std::vector<std::wstring> AvailableLanguages();
const std::set<std::wstring>& SupportedUiLanguages();

// These two hide quor::FromUtf8 and quor::ToUtf8 (which replace what they cannot convert) from
// every call in this namespace that sees them; the library's other files therefore call those by
// their full names, so that compiling files together never changes which of them a call reaches.
// UTF-8 to wide text; invalid input throws std::range_error "wstring_convert::from_bytes".
std::wstring FromUtf8(const std::string& text);
// Wide text to UTF-8; a surrogate or a value above U+10FFFF throws std::range_error
// "wstring_convert::to_bytes".
std::string ToUtf8(const std::wstring& text);

// The installer's country: AppRegion(). (The name is the platform's own, misspelling included.)
class EmptryCountryProvider : public IAppCountryProvider {
 public:
  std::wstring GetCountry() const override;
};

}  // namespace quor::shared::setup::web
