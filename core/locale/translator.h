// The translator: turns source texts into the current or a given language through the loaded
// dictionaries, with regional fallback, plural forms and placeholder replacement.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text/string_view.h"
#include "core/text/translate.h"

namespace quor::lang {

// A handle to the loaded dictionaries. Load it before it is shared; afterwards every operation
// only reads, from any number of threads. No operation throws: a text without a translation, and
// any failure on the way, gives the source text back (the Try* forms give nothing).
//   Translator t;  t.LoadDictionaries();
//   t.Translate(L"Отмена", L"", L"en-US") == L"Cancel"       // dictionary "en" answers "en-US"
//   t.TranslatePlural(L"%1% файл", 5, L"", L"en") == L"%1% files"
class Translator : public ITranslator {
 public:
  Translator();
  ~Translator() override;

  // Current language (the application locale code, read anew by every call).
  std::wstring Translate(StringView text, StringView context) override;
  std::wstring Translate(StringView text);
  std::optional<std::wstring> TryTranslate(StringView text, StringView context);
  std::wstring TranslatePlural(StringView text, std::uint64_t n, StringView context);
  std::optional<std::wstring> TryTranslatePlural(StringView text, std::uint64_t n,
                                                 StringView context);
  std::wstring TranslatePlural(StringView text, StringView context, double x);

  // Given language.
  std::wstring Translate(StringView text, StringView context, StringView language);
  std::wstring TranslateTo(StringView text, StringView context, StringView language) override;
  std::wstring Translate(StringView text, StringView context, std::uint64_t n, StringView language);
  std::wstring TranslatePlural(StringView text, std::uint64_t n, StringView context,
                               StringView language);
  // Without placeholder replacement: the placeholder values themselves are built with these.
  std::wstring TranslateRaw(StringView text, StringView context, StringView language);
  std::wstring TranslateRaw(StringView text, StringView context, std::uint64_t n,
                            StringView language);

  // The dictionaries' codes, sorted, each once.
  std::vector<std::wstring> GetLanguages() const;
  // True when a dictionary's code and the language agree on their common length.
  //   with a dictionary "ru": HasLanguage(L"ru-RU") && HasLanguage(L"r")
  bool HasLanguage(StringView language) const;

  // Replaces the dictionaries with those of the registered loader; with no loader registered
  // the translator has none. A failing loader leaves the previous dictionaries in place.
  void LoadDictionaries();

  // The installed translator; throws quor::Exception when none is installed.
  static ITranslator& Instance();

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

// Makes, loads and installs a translator, once per process; later calls do nothing.
void InstallDefaultTranslator();

}  // namespace quor::lang
