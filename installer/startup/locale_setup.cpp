// The installer's locale, language menu, interface language and region.
#include "installer/startup/locale_setup.h"

#include <dirent.h>
#include <locale.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <locale>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "core/locale/compiled_localization.h"
#include "core/locale/language_context.h"
#include "core/locale/translator.h"
#include "core/runtime/factory.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "installer/startup/installer_helpers.h"

namespace quor::shared::setup::web {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

constexpr char kSetLocaleScope[] = "web::SetLocale";
constexpr char kInitLocaleScope[] = "web::InitLocale";
constexpr char kSetLangScope[] = "web::SetLang";
constexpr char kEnvironmentLocaleScope[] = "web::ApplyEnvironmentLocale";

constexpr wchar_t kLanguageNameKey[] = L"lang_key";
constexpr wchar_t kLanguageNameContext[] = L"SelectLanguage";
constexpr wchar_t kOverrideLanguageKey[] = L"OVERRIDE_LANGUAGE";
constexpr wchar_t kFallbackLanguage[] = L"ru";
constexpr wchar_t kUndeterminedSystemLocale[] = L"en-US";

// The `lang` values the command line accepts, each with the language it sets.
struct LangAlias {
  const wchar_t* value;
  const wchar_t* language;
};
constexpr LangAlias kLangAliases[] = {
    {L"ru", L"ru"}, {L"ru-ru", L"ru"}, {L"RU", L"ru"},  //
    {L"en", L"en"}, {L"en-us", L"en"}, {L"EN", L"en"},  //
    {L"kk", L"kk"}, {L"kk-kz", L"kk"}, {L"KK", L"kk"},  //
    {L"tk", L"tk"}, {L"tk-tm", L"tk"}, {L"TK", L"tk"},  //
    {L"uz", L"uz"}, {L"uz-uz", L"uz"}, {L"UZ", L"uz"},
};

// Read by the window on the logic thread while the language menu may be changing it there.
struct LanguageState {
  std::mutex mutex;
  std::wstring current_language = L"ru";
  std::wstring app_region = L"RU";
  std::vector<std::wstring> available_languages;
};

LanguageState& State() {
  static LanguageState state;
  return state;
}

// The text before the first "-", or the whole text.
std::wstring FirstPart(const std::wstring& code) { return code.substr(0, code.find(L'-')); }

// Only ASCII-to-ASCII changes are taken: in a single-byte locale such as ISO-8859-1 the C
// library would also "lower" the lead bytes of UTF-8 sequences and break the text.
std::string LowerAsciiBytes(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) continue;
    const int lowered = std::tolower(byte);
    if (lowered >= 0 && lowered < 0x80) c = static_cast<char>(lowered);
  }
  return text;
}

void AppendAvailableLanguages() {
  auto* translator = dynamic_cast<lang::Translator*>(&lang::Translator::Instance());
  if (translator == nullptr) return;
  const std::set<std::wstring>& supported = SupportedUiLanguages();
  for (const std::wstring& code : translator->GetLanguages()) {
    const std::wstring language = FirstPart(code);
    if (language.empty() || supported.count(language) == 0) continue;
    // A dictionary without a name for its own language cannot be offered in the menu.
    if (lang::Translate(kLanguageNameKey, kLanguageNameContext, language) == kLanguageNameKey) {
      continue;
    }
    // Regional dictionaries ("ru-KZ") share their language's entry, and a later call adds only
    // what is new.
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    if (std::find(state.available_languages.begin(), state.available_languages.end(),
                  language) == state.available_languages.end()) {
      state.available_languages.push_back(language);
    }
  }
}

// The environment's locale that the machine lacks and the one used instead, and whether the
// WARNING about them was written.
struct MissingLocale {
  std::mutex mutex;
  std::string name;
  std::string used;
  bool warned = false;
};

MissingLocale& Missing() {
  static MissingLocale missing;
  return missing;
}

// The first locale name the environment gives a category (LC_ALL, then the category's own
// variable, then LANG) that the C library cannot load; empty when every one loads.
std::string MissingEnvironmentLocale() {
  struct Category {
    int mask;
    const char* variable;
  };
  constexpr Category kCategories[] = {
      {LC_CTYPE_MASK, "LC_CTYPE"},
      {LC_NUMERIC_MASK, "LC_NUMERIC"},
      {LC_TIME_MASK, "LC_TIME"},
      {LC_COLLATE_MASK, "LC_COLLATE"},
      {LC_MONETARY_MASK, "LC_MONETARY"},
      {LC_MESSAGES_MASK, "LC_MESSAGES"},
      {LC_PAPER_MASK, "LC_PAPER"},
      {LC_NAME_MASK, "LC_NAME"},
      {LC_ADDRESS_MASK, "LC_ADDRESS"},
      {LC_TELEPHONE_MASK, "LC_TELEPHONE"},
      {LC_MEASUREMENT_MASK, "LC_MEASUREMENT"},
      {LC_IDENTIFICATION_MASK, "LC_IDENTIFICATION"},
  };
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
  };
  for (const Category& category : kCategories) {
    std::string name = variable("LC_ALL");
    if (name.empty()) name = variable(category.variable);
    if (name.empty()) name = variable("LANG");
    if (name.empty()) continue;
    const locale_t loaded = ::newlocale(category.mask, name.c_str(), locale_t{});
    if (loaded == locale_t{}) return name;
    ::freelocale(loaded);
  }
  return std::string();
}

// The threads of this process, as /proc/self/task lists them; 0 when it cannot be read.
std::size_t ThreadCount() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// Boost.Filesystem converts wide paths through a locale it builds from the environment on first
// use, and throws for every conversion when the environment names a missing locale. Its first
// use (this imbue) is made to see the fallback instead; the environment is put back at once, so
// child processes inherit what the user set. The environment is not safe to change while another
// thread may read it: with more than one thread the environment is left alone, and Boost keeps
// the environment's locale.
void UseFilesystemLocale(const char* name) {
  if (ThreadCount() != 1) return;
  const char* inherited = std::getenv("LC_ALL");
  const std::string saved = inherited != nullptr ? inherited : "";
  ::setenv("LC_ALL", name, 1);
  try {
    boost::filesystem::path::imbue(std::locale(name));
  } catch (const std::exception&) {
    // The fallback itself cannot be made: wide paths stay unconvertible, as they were.
  }
  if (inherited != nullptr) {
    ::setenv("LC_ALL", saved.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

// Keeps the missing locale's name for the WARNING; the first one recorded stays.
void RecordMissingLocale(const char* used) {
  MissingLocale& missing = Missing();
  std::lock_guard lock(missing.mutex);
  if (!missing.name.empty()) return;
  missing.name = MissingEnvironmentLocale();
  if (missing.name.empty()) missing.name = "?";
  missing.used = used;
}

// One WARNING for the run, however many places meet the missing locale. Written once the log is
// set up: the process chooses its locale before it has a log.
void WarnMissingLocale() {
  MissingLocale& missing = Missing();
  std::lock_guard lock(missing.mutex);
  if (missing.name.empty() || missing.warned) return;
  missing.warned = true;
  LogFormatted(GenericLogLevel::kWarning, kEnvironmentLocaleScope,
               L"The locale %1% named by the environment is not available on this system; %2% "
               L"is used instead",
               Helper::ShownOutsideText(missing.name), FromUtf8(missing.used));
}

}  // namespace

// A name the system does not know leaves the process in the C locale, so take a UTF-8 one
// instead, and plain C as the last resort.
void ApplyEnvironmentLocale() {
  if (std::setlocale(LC_ALL, "") != nullptr) return;
  const char* used = std::setlocale(LC_ALL, "C.UTF-8") != nullptr ? "C.UTF-8" : "C";
  std::setlocale(LC_ALL, used);
  RecordMissingLocale(used);
  UseFilesystemLocale(used);
}

std::wstring EmptryCountryProvider::GetCountry() const { return AppRegion(); }

std::string DefaultRegion() { return "KZ"; }

std::wstring CurrentLanguage() {
  LanguageState& state = State();
  std::lock_guard lock(state.mutex);
  return state.current_language;
}

std::wstring AppRegion() {
  LanguageState& state = State();
  std::lock_guard lock(state.mutex);
  return state.app_region;
}

std::vector<std::wstring> AvailableLanguages() {
  LanguageState& state = State();
  std::lock_guard lock(state.mutex);
  return state.available_languages;
}

const std::set<std::wstring>& SupportedUiLanguages() {
  static const std::set<std::wstring> languages = {L"en", L"kk", L"ru", L"tk", L"uz"};
  return languages;
}

std::wstring FromUtf8(const std::string& text) {
  try {
    return DecodeToString<Encoding::Utf8>(text, ExceptionThrowPolicy{});
  } catch (const EncodeException&) {
    throw std::range_error("wstring_convert::from_bytes");
  }
}

std::string ToUtf8(const std::wstring& text) {
  try {
    return EncodeToString<Encoding::Utf8>(text, ExceptionThrowPolicy{});
  } catch (const EncodeException&) {
    throw std::range_error("wstring_convert::to_bytes");
  }
}

std::wstring GetSystemLocaleName() {
  std::string locale_name;
  try {
    locale_name = std::locale("").name();
  } catch (const std::runtime_error&) {
    // LANG or LC_* names a locale this system does not have: no region can be told.
    RecordMissingLocale("en-US");
    WarnMissingLocale();
    return kUndeterminedSystemLocale;
  }
  std::wstring name;
  name.reserve(locale_name.size());
  for (const char c : locale_name) name.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));

  const std::size_t dot = name.find(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  const std::size_t underscore = name.find(L'_');
  if (underscore == std::wstring::npos || underscore + 1 == name.size() ||
      name.find(L'_', underscore + 1) != std::wstring::npos) {
    return kUndeterminedSystemLocale;
  }
  return name.substr(0, underscore) + L"-" + name.substr(underscore + 1);
}

void SetLang(const std::wstring& language) {
  const std::wstring lowered = FromUtf8(LowerAsciiBytes(ToUtf8(language)));
  // One change at a time, so the current language and the stored context language agree.
  static std::mutex change_mutex;
  std::lock_guard change(change_mutex);
  {
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    state.current_language = lowered;
  }
  LogFormatted(GenericLogLevel::kDebug, kSetLangScope, L"settings lang: %1%", lowered);
  SetContextValue(kOverrideLanguageKey, language.c_str());
  SetLanguageContext(lowered);
}

void InitLocale(const std::wstring& lang, const std::wstring& userLocale) {
  quor::lang::RegisterCompiledLocalization();
  // Before any other thread starts: the window's menu changes the language while others translate.
  quor::lang::UseSharedLanguageContext();

  auto loaded = std::make_unique<quor::lang::Translator>();
  loaded->LoadDictionaries();
  quor::lang::SetTranslator(std::unique_ptr<quor::lang::ITranslator>(std::move(loaded)));

  static Factory::TemplateItem<IAppCountryProvider, EmptryCountryProvider> country_provider;

  AppendAvailableLanguages();

  const std::wstring system = GetSystemLocaleName();
  Log(GenericLogLevel::kDebug, L"System locale: " + system, kInitLocaleScope);

  const std::wstring& locale = userLocale.empty() ? system : userLocale;
  SetLang(locale.empty() ? std::wstring(kFallbackLanguage) : FirstPart(locale));

  if (!lang.empty()) {
    for (const LangAlias& alias : kLangAliases) {
      if (lang == alias.value) {
        SetLang(alias.language);
        break;
      }
    }
  }

  Log(GenericLogLevel::kDebug, L"Current language: " + CurrentLanguage(), kInitLocaleScope);
}

void SetLocale(const ProgramOptions& options) {
  WarnMissingLocale();
  if (options.original_user_locale.value) {
    Log(GenericLogLevel::kDebug,
        L"Previous original_user_locale: " + *options.original_user_locale.value, kSetLocaleScope);
  }
  if (options.lang.value) {
    Log(GenericLogLevel::kDebug, L"Set lang: " + *options.lang.value, kSetLocaleScope);
  }
  const std::string region = DefaultRegion();
  Log(GenericLogLevel::kDebug, L"Region: " + FromUtf8(region), kSetLocaleScope);

  InitLocale(options.lang.value.value_or(std::wstring()),
             options.original_user_locale.value.value_or(std::wstring()));

  const std::wstring app_region = FromUtf8(region);
  LanguageState& state = State();
  std::lock_guard lock(state.mutex);
  state.app_region = app_region;
}

}  // namespace quor::shared::setup::web
