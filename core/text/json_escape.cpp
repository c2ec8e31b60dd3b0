// JSON string unescaping and the scanners behind the value, array and object readers.
#include "core/text/json_escape.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "core/text/char_class.h"
#include "core/text/internal_error_core.h"

namespace quor {
namespace {

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

[[noreturn]] void Fail(const wchar_t* details) { ThrowInternalError(StringView(details), -1); }

// Printable ASCII is never white space in any locale the platform runs under; testing it first
// keeps the locale look-up off the common path of compact JSON.
inline bool IsJsonSpace(wchar_t c) {
  if (c > L' ' && c < 0x7F) return false;
  return IsSpace(c);
}

inline bool IsJsonDigit(wchar_t c) {
  if (c < 0x80) return c >= L'0' && c <= L'9';
  return IsDigit(c);
}

using WideBlock = std::int32_t __attribute__((vector_size(16)));
using ByteBlock = std::int8_t __attribute__((vector_size(16)));

// The first quote or backslash at or after `from`, or `length`. Blocks of 16 bytes are tested
// with vector compares, the lane type following the character's width; the position in a block
// comes from the lowest lane set.
template <class C>
std::size_t FirstQuoteOrBackslash(const C* text, std::size_t from, std::size_t length) {
  using Lane = std::conditional_t<sizeof(C) == 4, std::int32_t, std::int8_t>;
  using Block = std::conditional_t<sizeof(C) == 4, WideBlock, ByteBlock>;
  constexpr std::size_t kLanes = 16 / sizeof(C);
  std::size_t i = from;
  for (; length - i >= kLanes; i += kLanes) {
    Block block;
    std::memcpy(&block, text + i, sizeof block);
    // Lane-typed constants: clang cannot compare a vector with a character scalar.
    const Block hit = (block == Lane{'"'}) | (block == Lane{'\\'});
    std::uint64_t lanes[2];
    std::memcpy(lanes, &hit, sizeof lanes);
    if ((lanes[0] | lanes[1]) != 0) {
      const int bit = lanes[0] != 0 ? __builtin_ctzll(lanes[0]) : 64 + __builtin_ctzll(lanes[1]);
      return i + static_cast<std::size_t>(bit) / (8 * sizeof(C));
    }
  }
  for (; i < length; ++i) {
    if (text[i] == C('"') || text[i] == C('\\')) return i;
  }
  return length;
}

// One pass from the opening quote: each backslash takes the character after it along, so an
// escaped quote never ends the string.
template <class C>
std::size_t FindClosingQuoteIn(const C* text, std::size_t length, std::size_t open,
                               bool& has_backslash) {
  has_backslash = false;
  std::size_t i = open + 1;
  for (;;) {
    i = FirstQuoteOrBackslash(text, i, length);
    if (i >= length) return detail::kNoPosition;
    if (text[i] == C('"')) return i;
    has_backslash = true;
    if (length - i <= 2) return detail::kNoPosition;
    i += 2;
  }
}

}  // namespace

std::wstring JsonUnescape(StringView text) {
  const wchar_t* s = text.data();
  const std::size_t n = text.size();
  // No escape gives more characters than it takes, so the text's length is room enough: the
  // characters are written in place and the string cut to their count at the end.
  std::wstring out(n, L'\0');
  wchar_t* o = out.data();
  std::size_t w = 0;
  std::size_t i = 0;
  while (i < n) {
    if (s[i] != L'\\') {
      o[w++] = s[i++];
      continue;
    }
    if (i + 1 >= n) break;  // a lone trailing backslash is dropped
    const wchar_t c = s[i + 1];
    if (const wchar_t plain = detail::ShortJsonUnescape(c)) {
      o[w++] = plain;
      i += 2;
      continue;
    }
    switch (c) {
      case L'u': {
        std::size_t pos = i + 1;
        const std::uint32_t unit = detail::ParseUnicodeEscape(s, n, pos);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          Fail(
              L"Invalid Surrogate pair, it must be second part ( as it in the range U+DC00 through "
              L"U+DFFF )");
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (pos + 2 >= n || s[pos + 1] != L'\\' || s[pos + 2] != L'u') {
            Fail(L"Invalid Surrogate pair, fail with \\u code point");
          }
          pos += 2;
          const std::uint32_t low = detail::ParseUnicodeEscape(s, n, pos);
          if (low < 0xDC00 || low > 0xDFFF) {
            Fail(
                L"Invalid second part of Surrogate pair, must be in the range U+DC00 through "
                L"U+DFFF");
          }
          o[w++] = static_cast<wchar_t>((unit - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000);
        } else {
          o[w++] = static_cast<wchar_t>(unit);
        }
        i = pos + 1;
        continue;
      }
      default:
        o[w++] = L'\\';
        o[w++] = c;
        break;
    }
    i += 2;
  }
  out.resize(w);
  return out;
}

namespace detail {

std::uint16_t ParseUnicodeEscape(const wchar_t* text, std::size_t length, std::size_t& pos) {
  if (pos + 4 >= length) Fail(L"Incorrect Unicode code point, invalid len");
  std::uint32_t value = 0;
  for (std::size_t k = 1; k <= 4; ++k) {
    const int digit = HexValue(text[pos + k]);
    if (digit < 0) {
      std::wstring details = L"Incorrect Unicode code point, invalid symbol: ";
      details.push_back(text[pos + k]);
      ThrowInternalError(StringView(details), -1);
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  pos += 4;
  return static_cast<std::uint16_t>(value);
}

std::size_t WriteUnicodeEscape(std::uint32_t code_point, wchar_t (&out)[8]) {
  auto put4 = [&out](std::uint32_t unit, std::size_t at) {
    out[at] = kHexDigits[(unit >> 12) & 0xF];
    out[at + 1] = kHexDigits[(unit >> 8) & 0xF];
    out[at + 2] = kHexDigits[(unit >> 4) & 0xF];
    out[at + 3] = kHexDigits[unit & 0xF];
  };
  if (code_point < 0x10000 || code_point > 0x10FFFF) {
    put4(code_point & 0xFFFF, 0);
    return 4;
  }
  put4(0xD800 + ((code_point - 0x10000) >> 10), 0);
  put4(0xDC00 + (code_point & 0x3FF), 4);
  return 8;
}

std::size_t FindClosingQuote(const wchar_t* text, std::size_t length, std::size_t open) {
  bool has_backslash;
  return FindClosingQuote(text, length, open, has_backslash);
}

std::size_t FindClosingQuote(const wchar_t* text, std::size_t length, std::size_t open,
                             bool& has_backslash) {
  return FindClosingQuoteIn(text, length, open, has_backslash);
}

std::size_t FindClosingQuote(const char* text, std::size_t length, std::size_t open,
                             bool& has_backslash) {
  return FindClosingQuoteIn(text, length, open, has_backslash);
}

std::size_t SkipSpaces(const wchar_t* text, std::size_t length, std::size_t start) {
  for (std::size_t i = start; i < length; ++i) {
    if (!IsJsonSpace(text[i])) return i;
  }
  return kNoPosition;
}

bool IsNumberChar(wchar_t c) {
  switch (c) {
    case L'+':
    case L'-':
    case L'.':
    case L'E':
    case L'e':
      return true;
    default:
      return IsJsonDigit(c);
  }
}

std::size_t FindNumberEnd(const wchar_t* text, std::size_t length, std::size_t start) {
  for (std::size_t i = start; i < length; ++i) {
    if (!IsNumberChar(text[i])) return i;
  }
  return kNoPosition;
}

}  // namespace detail
}  // namespace quor
