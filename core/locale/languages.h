// The interface languages the platform knows and the codes of those it supports.
#pragma once

#include <string>
#include <vector>

namespace quor::lang {

// One interface language.
struct LanguageInfo {
  std::wstring code;        // two small letters, "kk"
  std::wstring nativeName;  // "Қазақша"
  std::wstring flag;        // two regional indicator symbols
  bool supported = false;
};

// The codes of every supported language (two small letters each, in no fixed order).
//   SupportedLanguageCodes().size() == 35
std::vector<std::wstring> SupportedLanguageCodes();

}  // namespace quor::lang
