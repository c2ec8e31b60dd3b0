// Process-wide access to the translator: the slot that owns it and the Translate entry points,
// which hand the text back unchanged while no translator is installed.
#pragma once

#include <memory>
#include <string>

#include "core/text/string_view.h"

namespace quor::lang {

// What the platform needs of a translator. The localisation layer's concrete translator
// implements it (and adds its own operations after these two).
class ITranslator {
 public:
  // The text translated into the application's current language.
  virtual std::wstring Translate(StringView text, StringView context) = 0;
  // The text translated into the given language.
  virtual std::wstring TranslateTo(StringView text, StringView context, StringView language) = 0;
  virtual ~ITranslator() = default;
};

// Installs the translator; the previous one is destroyed and the argument is left empty.
// Meant for start-up, before translations run on other threads (the slot has no lock).
void SetTranslator(std::unique_ptr<ITranslator>&& translator);

// True while a translator is installed.
bool HasTranslator() noexcept;

// The installed translator; throws quor::Exception when there is none.
// The localisation layer's concrete class quor::lang::Translator is built on top of this layer,
// so its static Translator::Instance() cannot live here: it forwards to this function, which is
// the one place that reads the slot.
ITranslator& TranslatorInstance();

// The text in the current language, or an unchanged copy while no translator is installed.
//   Translate(L"Отмена") == L"Отмена"   // no translator
std::wstring Translate(const std::wstring& text);
std::wstring Translate(StringView text);
std::wstring Translate(const wchar_t* text);  // keeps a literal argument unambiguous
std::wstring Translate(StringView text, StringView context);
// The text in the given language, or an unchanged copy while no translator is installed.
std::wstring Translate(StringView text, StringView context, StringView language);

}  // namespace quor::lang

namespace quor {
// The translator interface is also known by its shorter name.
using lang::ITranslator;
}  // namespace quor
