// The table of interface languages, made on first use.
#include "core/locale/languages.h"

#include <string_view>
#include <unordered_map>

namespace quor::lang {
namespace {

// The flag's two letters as regional indicator symbols.
std::wstring Flag(const char (&region)[3]) {
  std::wstring flag;
  // Needs capital letters A to Z: for "RU", 'R' is 17 past 'A' and 'U' 20, giving U+1F1F7 and
  // U+1F1FA.
  for (int i = 0; i < 2; ++i) flag += static_cast<wchar_t>(0x1F1E6 + (region[i] - 'A'));
  return flag;
}

struct Row {
  const wchar_t* code;
  const wchar_t* name;
  // Two letters and the terminator, the exact array size that Flag accepts.
  char region[3];
};

// "he" and "fa" show the flags of the countries where they are official (IL, IR).
constexpr Row kRows[] = {
    {L"be", L"Беларуская", "BY"}, {L"bg", L"Български", "BG"},   {L"kk", L"Қазақша", "KZ"},
    {L"ru", L"Русский", "RU"},    {L"tg", L"Tоҷикӣ", "TJ"},      {L"uk", L"Українська", "UA"},
    {L"az", L"Azərbaycan", "AZ"}, {L"cs", L"Čeština", "CZ"},     {L"da", L"Dansk", "DK"},
    {L"de", L"Deutsch", "DE"},    {L"en", L"English", "US"},     {L"es", L"Español", "ES"},
    {L"fr", L"Français", "FR"},   {L"it", L"Italiano", "IT"},    {L"hu", L"Magyar", "HU"},
    {L"uz", L"Oʻzbek", "UZ"},     {L"pt", L"Português", "PT"},   {L"ro", L"Română", "RO"},
    {L"sk", L"Slovenčina", "SK"}, {L"sl", L"Slovenščina", "SI"}, {L"sr", L"Srpski", "RS"},
    {L"fi", L"Suomi", "FI"},      {L"sv", L"Svenska", "SE"},     {L"tr", L"Türkçe", "TR"},
    {L"tk", L"Türkmen", "TM"},    {L"el", L"Ελληνικά", "GR"},    {L"ka", L"Georgian", "GE"},
    {L"hy", L"Armenian", "AM"},   {L"he", L"עִברִי", "IL"},        {L"ar", L"العربية", "EG"},
    {L"fa", L"فارسی", "IR"},      {L"hi", L"Hindi", "IN"},       {L"ko", L"한국어", "KR"},
    {L"zh", L"漢語", "CN"},       {L"ja", L"日本語", "JP"},
};

using LanguageTable = std::unordered_map<std::wstring_view, LanguageInfo>;

// Built by the first call, with concurrent callers waiting for it, and constant afterwards, so
// reading needs no lock.
const LanguageTable& Languages() {
  static const LanguageTable table = [] {
    LanguageTable made;
    for (const Row& row : kRows) {
      // The key views the literal in kRows, not the text inside the value, so it stays valible for
      // the whole run. A repeated code would be dropped without notice, the earlier row staying.
      made.emplace(row.code, LanguageInfo{row.code, row.name, Flag(row.region), true});
    }
    return made;
  }();
  return table;
}

}  // namespace

// The codes come in the hash table's order, which is unspecified and not that of kRows; a caller
// that shows them in a list must sort them itself.
std::vector<std::wstring> SupportedLanguageCodes() {
  std::vector<std::wstring> codes;
  for (const auto& [code, info] : Languages()) {
    if (info.supported) codes.push_back(info.code);
  }
  return codes;
}

}  // namespace quor::lang
