// The transliteration tables and the letter-by-letter rewrite.
#include "core/text/transliterate.h"

#include <algorithm>
#include <iterator>

namespace quor {

namespace {

// Rows in the order of the Russian alphabet, Ё seventh.
constexpr const wchar_t* kCapitals[33] = {
    L"A",  L"B",  L"V",  L"G",  L"D",    L"E", L"E", L"ZH", L"Z", L"I",  L"Y",
    L"K",  L"L",  L"M",  L"N",  L"O",    L"P", L"R", L"S",  L"T", L"U",  L"F",
    L"KH", L"TS", L"CH", L"SH", L"SHCH", L"",  L"Y", L"",   L"E", L"YU", L"YA"};
constexpr const wchar_t* kSmall[33] = {L"a", L"b", L"v", L"g", L"d",  L"e",  L"e",  L"zh", L"z",
                                       L"i", L"y", L"k", L"l", L"m",  L"n",  L"o",  L"p",  L"r",
                                       L"s", L"t", L"u", L"f", L"kh", L"ts", L"ch", L"sh", L"shch",
                                       L"",  L"y", L"",  L"e", L"yu", L"ya"};

constexpr int kRowYo = 6, kRowI = 9, kRowU = 20, kRowG = 3, kRowK = 11, kRowN = 14, kRowKh = 22,
              kRowO = 15;

// Further letters, sorted by code point, with the row whose text they take.
struct ExtraLetter {
  wchar_t letter;
  int row;
  bool capital;
};
constexpr ExtraLetter kExtra[20] = {
    {L'\u0401', kRowYo, true},  {L'\u0406', kRowI, true},  {L'\u040E', kRowU, true},
    {L'\u0451', kRowYo, false}, {L'\u0456', kRowI, false}, {L'\u045E', kRowU, false},
    {L'\u0492', kRowG, true},   {L'\u0493', kRowG, false}, {L'\u049A', kRowK, true},
    {L'\u049B', kRowK, false},  {L'\u04A2', kRowN, true},  {L'\u04A3', kRowN, false},
    {L'\u04B0', kRowU, true},   {L'\u04B1', kRowU, false}, {L'\u04B2', kRowKh, true},
    {L'\u04B3', kRowKh, false}, {L'\u04BA', kRowKh, true}, {L'\u04BB', kRowKh, false},
    {L'\u04E8', kRowO, true},   {L'\u04E9', kRowO, false}};

// Row of a letter of the basic ranges: А..Е are rows 0..5, Ж..Я rows 7..32 (Ё sits between).
int BasicRow(wchar_t c, wchar_t first) {
  const int index = static_cast<int>(c - first);
  return index < 6 ? index : index + 1;
}

const wchar_t* Replacement(wchar_t c, wchar_t* single) {
  const auto* extra =
      std::lower_bound(std::begin(kExtra), std::end(kExtra), c,
                       [](const ExtraLetter& e, wchar_t v) { return e.letter < v; });
  if (extra != std::end(kExtra) && extra->letter == c)
    return extra->capital ? kCapitals[extra->row] : kSmall[extra->row];
  if (c >= L'\u0430' && c <= L'\u044F') return kSmall[BasicRow(c, L'\u0430')];
  if (c >= L'\u0410' && c <= L'\u042F') return kCapitals[BasicRow(c, L'\u0410')];
  if (c == L'\'' || c == L'"') return L"_";
  single[0] = c;
  return single;
}

}  // namespace

void Transliterate(StringView text, Allocator<wchar_t>& out) {
  if (text.empty()) {
    out.end = out.start;
    return;
  }
  AllocatorHold hold(&out);
  // Room for twice the input first; a text of long groups is written again into twice as much.
  for (std::size_t room = text.size() * 2;; room *= 2) {
    wchar_t* data = out.Ensure(out.start + room) + out.start;
    std::size_t written = 0;
    bool fits = true;
    for (wchar_t c : text) {
      wchar_t single[2] = {0, 0};
      const wchar_t* latin = Replacement(c, single);
      // A character copied unchanged may be NUL, so its length is not counted.
      const std::size_t length = latin == single ? 1 : std::char_traits<wchar_t>::length(latin);
      if (written + length > room) {
        fits = false;
        break;
      }
      std::copy(latin, latin + length, data + written);
      written += length;
    }
    if (fits) {
      out.end = out.start + written;
      return;
    }
  }
}

std::wstring Transliterate(StringView text) {
  std::wstring result;
  StlContainerAllocator<std::wstring> out(result, 0);
  Transliterate(text, out);
  result.resize(out.end);
  return result;
}

}  // namespace quor
