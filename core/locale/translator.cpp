// Translator lookups: exact and related dictionaries, plural forms, placeholders, and the
// process-wide default translator.
#include "core/locale/translator.h"

#include <atomic>
#include <exception>
#include <set>
#include <utility>

#include "core/locale/dictionary.h"
#include "core/locale/dictionary_loader.h"
#include "core/locale/error_language_policy.h"
#include "core/locale/loc_aspects.h"
#include "core/locale/plural_form.h"
#include "core/locale/translation_key.h"
#include "core/runtime/locale_providers.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor::lang {

// Vector order matters to lookups: among dictionaries that fit a language equally well, the first
// one holding the key answers.
struct Translator::Impl {
  std::vector<Dictionary> dictionaries;
};

namespace {

// One log record per kind of failure for the whole process: a broken placeholder table or
// locale provider would otherwise log on every text the window draws.
void LogOnce(std::atomic<bool>& logged, const wchar_t* what) noexcept {
  // The exchange returns the earlier value, so of several threads failing together exactly one
  // goes on to log.
  if (logged.exchange(true)) return;
  // The function is noexcept and runs inside its callers' catch blocks, so an exception from
  // building or writing the message has to end here or the process would terminate.
  try {
    const std::wstring reason = DescribeCurrentException().value_or(L"unknown error");
    LogError(Format(L"%1%: %2%", StringView(what), reason));
  } catch (...) {
  }
}

// Separate flags, so a placeholder failure that has been logged does not hide a later lookup
// failure.
std::atomic<bool> g_placeholders_failed{false};
std::atomic<bool> g_translation_failed{false};

// True when the shorter code is a prefix of the longer, in either direction: "en" and "en-US" are
// related, "en-US" and "en-GB" are not. The comparison is by characters, so an empty code is
// related to everything.
bool Related(std::wstring_view code, std::wstring_view language) {
  return code.size() > language.size() ? code.substr(0, language.size()) == language
                                       : language.substr(0, code.size()) == code;
}

// An exact code wins over a related one wherever the two stand in the vector, so a related hit is
// only remembered until the loop ends.
std::optional<std::wstring> FindTranslation(const Translator::Impl& impl, const TranslationKey& key,
                                            StringView language, bool raw) {
  // An empty language would otherwise count as related to each dictionary and take its text from
  // an arbitrary one.
  if (language.empty() || impl.dictionaries.empty()) return std::nullopt;
  std::optional<StringView> found;
  std::optional<StringView> candidate;
  for (const Dictionary& dictionary : impl.dictionaries) {
    const std::wstring_view code = dictionary.Language().sv();
    if (code == language.sv()) {
      // A dictionary with the exact code but without the key does not end the search; a later one
      // with the same code may still have it.
      found = dictionary.Find(key);
      if (found) break;
    } else if (Related(code, language.sv())) {
      if (!candidate) candidate = dictionary.Find(key);
    }
  }
  // With only an "en-US" dictionary, a request for "en" finds nothing, while with only an "en"
  // dictionary a request for "en-US" takes the candidate.
  if (!found) {
    // A two-letter language asks for exactly its own dictionary.
    if (language.size() < 3 || !candidate) return std::nullopt;
    found = candidate;
  }
  if (!raw) {
    // Both an empty result and an exception lead to the return below, so the translation is kept
    // with its placeholders unreplaced.
    try {
      if (std::optional<std::wstring> replaced = loc_aspects::ReplacePlaceholders(*found, language))
        return replaced;
    } catch (...) {
      LogOnce(g_placeholders_failed, L"Подстановка значений в переводы отключена из-за ошибки");
    }
  }
  return found->str();
}

// Handles only Exception; anything else reaches the catch-all in Run, which still ends in no
// translation.
void TellPolicy(const TranslationKey& key, StringView language) {
  try {
    if (IErrorLanguagePolicy* policy = Factory::Find<IErrorLanguagePolicy>())
      policy->OnTranslationNotFound(key, language);
  } catch (const Exception&) {
  }
}

enum class Miss { kQuiet, kTellPolicy };

// The methods below fill this by position, so reordering or inserting a field means changing each
// of those initializers. The texts are views and need to stay alive for the whole call.
struct Request {
  StringView text;
  StringView context;
  std::optional<StringView> language;  // none: the current one
  bool plural = false;
  std::optional<std::uint64_t> n;
  // Takes precedence over n when both are set.
  std::optional<double> x;
  bool raw = false;
  Miss miss = Miss::kQuiet;
};

// The translation, or none when there is none; never throws.
std::optional<std::wstring> Run(const Translator::Impl& impl, const Request& r) {
  try {
    // Declared outside the branch because language views it until the lookup is over.
    std::wstring current;
    StringView language;
    if (r.language) {
      language = *r.language;
    } else {
      current = GetAppLocaleCode();
      language = current;
    }
    const TranslationKey key(r.text, r.context, r.plural ? 1 : 0);
    // For a plural key this is the text holding the forms, and its placeholders are already
    // replaced before one form is picked.
    std::optional<std::wstring> found = FindTranslation(impl, key, language, r.raw);
    if (!found) {
      // The policy hears only of a key that was not found, not of a plural form that could not be
      // chosen below.
      if (r.miss == Miss::kTellPolicy) TellPolicy(key, language);
      return std::nullopt;
    }
    if (!r.plural) return found;
    try {
      StringView form =
          r.x ? PluralForm(language, *found, *r.x) : PluralForm(language, *found, r.n.value_or(0));
      // A language without a plural rule has no form to offer: keep the source text.
      if (form.data() == nullptr) return std::nullopt;
      return form.str();
    } catch (const Exception&) {
      // A failure to pick the form counts as no translation and is not logged, unlike other
      // exceptions, which reach the outer handler.
      return std::nullopt;
    }
  } catch (...) {
    LogOnce(g_translation_failed, L"Ошибка перевода, возвращается исходный текст");
    return std::nullopt;
  }
}

// An empty translation is still a translation and is returned as such; only a missing one falls
// back to the source.
std::wstring OrSource(std::optional<std::wstring>&& result, StringView text) {
  return result ? std::move(*result) : text.str();
}

}  // namespace

// Starting with an empty Impl keeps the pointer non-null, so the methods dereference it unchecked
// and a translator not yet loaded returns source texts.
Translator::Translator() : impl_(std::make_shared<Impl>()) {}
Translator::~Translator() = default;

std::wstring Translator::Translate(StringView text, StringView context) {
  return OrSource(Run(*impl_, {text, context, {}, false, {}, {}, false, Miss::kTellPolicy}), text);
}

std::wstring Translator::Translate(StringView text) {
  return OrSource(Run(*impl_, {text, {}, {}, false, {}, {}, false, Miss::kQuiet}), text);
}

// Lets the caller tell a missing translation from one that equals its source text.
std::optional<std::wstring> Translator::TryTranslate(StringView text, StringView context) {
  return Run(*impl_, {text, context, {}, false, {}, {}, false, Miss::kQuiet});
}

std::wstring Translator::TranslatePlural(StringView text, std::uint64_t n, StringView context) {
  return OrSource(Run(*impl_, {text, context, {}, true, n, {}, false, Miss::kTellPolicy}), text);
}

std::optional<std::wstring> Translator::TryTranslatePlural(StringView text, std::uint64_t n,
                                                           StringView context) {
  return Run(*impl_, {text, context, {}, true, n, {}, false, Miss::kQuiet});
}

std::wstring Translator::TranslatePlural(StringView text, StringView context, double x) {
  return OrSource(Run(*impl_, {text, context, {}, true, {}, x, false, Miss::kTellPolicy}), text);
}

std::wstring Translator::Translate(StringView text, StringView context, StringView language) {
  return OrSource(Run(*impl_, {text, context, language, false, {}, {}, false, Miss::kQuiet}), text);
}

std::wstring Translator::TranslateTo(StringView text, StringView context, StringView language) {
  return Translate(text, context, language);
}

// Differs from the TranslatePlural overload with a language only in that a miss is not reported to
// the policy.
std::wstring Translator::Translate(StringView text, StringView context, std::uint64_t n,
                                   StringView language) {
  return OrSource(Run(*impl_, {text, context, language, true, n, {}, false, Miss::kQuiet}), text);
}

std::wstring Translator::TranslatePlural(StringView text, std::uint64_t n, StringView context,
                                         StringView language) {
  return OrSource(Run(*impl_, {text, context, language, true, n, {}, false, Miss::kTellPolicy}),
                  text);
}

std::wstring Translator::TranslateRaw(StringView text, StringView context, StringView language) {
  return OrSource(Run(*impl_, {text, context, language, false, {}, {}, true, Miss::kQuiet}), text);
}

std::wstring Translator::TranslateRaw(StringView text, StringView context, std::uint64_t n,
                                      StringView language) {
  return OrSource(Run(*impl_, {text, context, language, true, n, {}, true, Miss::kQuiet}), text);
}

std::vector<std::wstring> Translator::GetLanguages() const {
  std::set<std::wstring> codes;
  for (const Dictionary& dictionary : impl_->dictionaries)
    codes.insert(dictionary.Language().str());
  return {codes.begin(), codes.end()};
}

// True does not promise a translation: with only an "en-US" dictionary it holds for "en", yet
// lookups in "en" find nothing.
bool Translator::HasLanguage(StringView language) const {
  for (const Dictionary& dictionary : impl_->dictionaries) {
    if (Related(dictionary.Language().sv(), language.sv())) return true;
  }
  return false;
}

void Translator::LoadDictionaries() {
  // Filled aside and assigned last, so an exception from the loader leaves impl_ untouched.
  auto impl = std::make_shared<Impl>();
  if (LanguageDictionaryLoader* loader = Factory::Find<LanguageDictionaryLoader>()) {
    impl->dictionaries = loader->Load();
  }
  impl_ = std::move(impl);
}

ITranslator& Translator::Instance() { return TranslatorInstance(); }

Factory::FactoryItem** LanguageDictionaryLoaderList() {
  return Factory::GetList<LanguageDictionaryLoader>();
}

void InstallDefaultTranslator() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  auto translator = std::make_unique<Translator>();
  // Loading comes before installing because lookups read impl_ without a lock, so it must not be
  // replaced once other threads can reach the translator.
  translator->LoadDictionaries();
  std::unique_ptr<ITranslator> installed = std::move(translator);
  SetTranslator(std::move(installed));
}

}  // namespace quor::lang
