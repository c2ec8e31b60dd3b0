// A dictionary of one language: translation keys to translated texts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/locale/translation_key.h"
#include "core/text/string_view.h"

namespace quor::lang {

// A translation: owned text, or a view of text that outlives the dictionary (compiled tables).
class TranslationValue {
 public:
  TranslationValue(std::wstring text) : value_(std::move(text)) {}     // NOLINT
  TranslationValue(StringView text) : value_(text) {}                  // NOLINT
  TranslationValue(const wchar_t* text) : value_(StringView(text)) {}  // NOLINT: static text

  StringView View() const noexcept {
    if (const auto* owned = std::get_if<std::wstring>(&value_)) return StringView(*owned);
    return std::get<StringView>(value_);
  }

 private:
  std::variant<std::wstring, StringView> value_;
};

// A handle; copies share the contents, which never change once made. A handle made without
// contents is an empty dictionary with an empty code.
//   Dictionary::Entries e;  e.emplace(TranslationKey(L"Да", L"", 0), L"Yes");
//   Dictionary d(std::move(e), L"en");  *d.Find(TranslationKey(L"Да", L"", 0)) == L"Yes"
class Dictionary {
 public:
  using Entries = std::unordered_map<TranslationKey, TranslationValue, TranslationKeyHash>;
  // Answers a key from data that outlives the dictionary (the compiled tables), or gives nothing.
  using Lookup = std::function<std::optional<StringView>(const TranslationKey&)>;

  Dictionary() = default;
  // Takes the entries (the caller's table is left empty) and copies the code.
  Dictionary(Entries&& entries, StringView language);
  // Asks the lookup for every key; nothing is built beforehand.
  Dictionary(Lookup lookup, StringView language);

  StringView Language() const noexcept;
  std::optional<StringView> Find(const TranslationKey& key) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quor::lang
