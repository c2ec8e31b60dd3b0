// JSON string escapes and the small scanners the platform's own JSON readers walk wide text with.
// Positions are indexes into the text; kNoPosition (all bits set) means "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text/string_view.h"

namespace quor {

// The decoded content of a JSON string (the characters between its quotes).
// Unknown escapes keep their backslash; a lone trailing backslash is dropped. Broken \u escapes
// and surrogate pairs raise the internal error (logged, quor::Exception with code -1).
//   JsonUnescape(L"a\\tb\\u0041") == L"a\tbA"
std::wstring JsonUnescape(StringView text);

namespace detail {

// The two-character JSON escapes: the character after the backslash, the one it stands for, and
// whether the writers use it (they write '/' as it is and \a, \v as \u escapes).
struct ShortJsonEscapeForm {
  wchar_t escape;
  wchar_t plain;
  bool written;
};
inline constexpr ShortJsonEscapeForm kShortJsonEscapes[] = {
    {L'"', L'"', true},  {L'\\', L'\\', true}, {L'/', L'/', false}, {L'a', L'\a', false},
    {L'b', L'\b', true}, {L'f', L'\f', true},  {L'n', L'\n', true}, {L'r', L'\r', true},
    {L't', L'\t', true}, {L'v', L'\v', false}};

// The second character of the two-character JSON escape of c ('"', '\\', 'b', 't', 'n', 'f',
// 'r'), or 0 when c is written as \uXXXX or unescaped.
//   ShortJsonEscape(L'\n') == L'n';  ShortJsonEscape(L'\x01') == 0
constexpr wchar_t ShortJsonEscape(wchar_t c) noexcept {
  for (const ShortJsonEscapeForm& form : kShortJsonEscapes) {
    if (form.written && form.plain == c) return form.escape;
  }
  return 0;
}

// The character the two-character escape "\\c" stands for ('"', '\\', '/', and the controls of
// a, b, f, n, r, t, v), or 0 when c makes no such escape (\\u and unknown escapes).
//   ShortJsonUnescape(L'n') == L'\n';  ShortJsonUnescape(L'u') == 0
constexpr wchar_t ShortJsonUnescape(wchar_t c) noexcept {
  for (const ShortJsonEscapeForm& form : kShortJsonEscapes) {
    if (form.escape == c) return form.plain;
  }
  return 0;
}

inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// Reads the four hex digits after the 'u' at pos (pos is moved onto the last digit) and returns
// the UTF-16 code unit they give.
std::uint16_t ParseUnicodeEscape(const wchar_t* text, std::size_t length, std::size_t& pos);

// Writes the upper-case hex digits of a \u escape of the code point into out and returns their
// count: 4, or 8 (high and low surrogate) for code points beyond the Basic Multilingual Plane.
//   WriteUnicodeEscape(0x1F600, buf) == 8, buf holds "D83DDE00"
std::size_t WriteUnicodeEscape(std::uint32_t code_point, wchar_t (&out)[8]);

// Writes an escape through sink(const wchar_t*, size_t): prefix and the first four digits, and
// for eight digits the suffix, the prefix again and the last four; the suffix at the end.
//   JsonEscapeCallback(sink, 8, digits, L"\\u", L"") writes \uD83D\uDE00
template <class Sink>
void JsonEscapeCallback(Sink&& sink, std::size_t digit_count, const wchar_t* digits,
                        StringView prefix, StringView suffix) {
  sink(prefix.data(), prefix.size());
  sink(digits, 4);
  if (digit_count == 8) {
    if (!suffix.empty()) sink(suffix.data(), suffix.size());
    sink(prefix.data(), prefix.size());
    sink(digits + 4, 4);
  }
  if (!suffix.empty()) sink(suffix.data(), suffix.size());
}

// Position of the double quote closing the string whose opening quote is at open; a backslash
// skips the character after it. kNoPosition when the text ends first.
std::size_t FindClosingQuote(const wchar_t* text, std::size_t length, std::size_t open);
// The same, telling whether the string holds a backslash (when not, its content needs no
// unescaping).
std::size_t FindClosingQuote(const wchar_t* text, std::size_t length, std::size_t open,
                             bool& has_backslash);
// The same over UTF-8 bytes: a backslash skips one byte, which in valid UTF-8 is the first of the
// character it escapes, and no byte of a longer character is a quote or a backslash.
std::size_t FindClosingQuote(const char* text, std::size_t length, std::size_t open,
                             bool& has_backslash);

// Position of the first character at or after start that is not white space (quor::IsSpace);
// kNoPosition when there is none or start is at or past the end.
std::size_t SkipSpaces(const wchar_t* text, std::size_t length, std::size_t start);

// True for the characters a JSON number token may hold: digits and + - . E e.
bool IsNumberChar(wchar_t c);

// Position of the first character at or after start that cannot belong to a number; kNoPosition
// when the number runs to the end (or start is at or past the end). Checks only the characters.
std::size_t FindNumberEnd(const wchar_t* text, std::size_t length, std::size_t start);

}  // namespace detail
}  // namespace quor
