// The translator slot and the translation entry points.
#include "core/text/translate.h"

#include <utility>

#include "core/text/exception.h"

namespace quor::lang {

namespace {

constexpr wchar_t kNoTranslator[] =
    L"Модуль интернационализации для перевода не установлен, функции перевода отключены.";

std::unique_ptr<ITranslator>& Slot() noexcept {
  static std::unique_ptr<ITranslator> slot;
  return slot;
}

}  // namespace

void SetTranslator(std::unique_ptr<ITranslator>&& translator) {
  // Move out first so the argument is empty even if the old translator's destructor throws.
  std::unique_ptr<ITranslator> incoming = std::move(translator);
  Slot().swap(incoming);  // `incoming` now holds the previous translator and destroys it
}

bool HasTranslator() noexcept { return Slot() != nullptr; }

ITranslator& TranslatorInstance() {
  ITranslator* translator = Slot().get();
  if (translator == nullptr) throw Exception(std::wstring(kNoTranslator));
  return *translator;
}

std::wstring Translate(const std::wstring& text) { return Translate(StringView(text)); }

std::wstring Translate(const wchar_t* text) { return Translate(StringView(text)); }

std::wstring Translate(StringView text) { return Translate(text, StringView()); }

std::wstring Translate(StringView text, StringView context) {
  ITranslator* translator = Slot().get();
  if (translator == nullptr) return text.str();
  return translator->Translate(text, context);
}

std::wstring Translate(StringView text, StringView context, StringView language) {
  ITranslator* translator = Slot().get();
  if (translator == nullptr) return text.str();
  return translator->TranslateTo(text, context, language);
}

}  // namespace quor::lang
