// Prefix scanners for signed, unsigned and floating-point numbers in wide and narrow text.
#include "core/text/number_prefix.h"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/text/char_class.h"
#include "core/text/locale.h"

namespace quor::detail {

namespace {

bool IsSpaceOf(wchar_t c) { return IsSpace(c); }
bool IsSpaceOf(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Only '0' to '9' can be digits here, which keeps the digit value (c - '0') meaningful.
template <class C>
bool IsDecimalDigit(const std::ctype_base::mask* classes, C c) {
  return c >= C('0') && c <= C('9') &&
         (classes[static_cast<unsigned char>(c)] & std::ctype_base::digit) != 0;
}

template <class C>
std::size_t SkipSpace(const C* p, std::size_t size) {
  std::size_t i = 0;
  while (i < size && IsSpaceOf(p[i])) ++i;
  return i;
}

template <class C>
std::int64_t ScanInt64(const C* p, std::size_t size, std::size_t* consumed) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::size_t i = SkipSpace(p, size);
  bool negative = false;
  if (i < size && (p[i] == C('+') || p[i] == C('-'))) {
    negative = p[i] == C('-');
    ++i;
  }
  const std::size_t digits_start = i;
  const std::ctype_base::mask* classes = WideAsciiClasses();
  std::int64_t value = 0;
  // A negative number is accumulated downwards so that the smallest value is reachable.
  for (; i < size && IsDecimalDigit(classes, p[i]); ++i) {
    const int d = static_cast<int>(p[i] - C('0'));
    if (negative) {
      if (value < kMin / 10 || (value == kMin / 10 && d > -(kMin % 10))) break;
      value = value * 10 - d;
    } else {
      if (value > kMax / 10 || (value == kMax / 10 && d > kMax % 10)) break;
      value = value * 10 + d;
    }
  }
  if (i == digits_start) {
    if (consumed) *consumed = 0;
    return 0;
  }
  if (consumed) *consumed = i;
  return value;
}

template <class C>
std::uint64_t ScanUInt64(const C* p, std::size_t size, std::size_t* consumed) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::size_t i = SkipSpace(p, size);
  bool negative = false;
  if (i < size && (p[i] == C('+') || p[i] == C('-'))) {
    negative = p[i] == C('-');
    ++i;
  }
  const std::ctype_base::mask* classes = WideAsciiClasses();
  bool read_any = false;
  while (i < size && p[i] == C('0')) {
    ++i;
    read_any = true;
  }
  const auto fail = [consumed]() -> std::uint64_t {
    if (consumed) *consumed = 0;
    return 0;
  };
  if (negative && i < size && IsDecimalDigit(classes, p[i])) return fail();
  std::uint64_t value = 0;
  for (; i < size && IsDecimalDigit(classes, p[i]); ++i) {
    const auto d = static_cast<std::uint64_t>(p[i] - C('0'));
    if (value > kMax / 10 || (value == kMax / 10 && d > kMax % 10)) break;
    value = value * 10 + d;
    read_any = true;
  }
  if (!read_any) return fail();
  if (consumed) *consumed = i;
  return value;
}

// "C" numeric conventions for strtod, whatever the process's C library locale says.
locale_t CNumericLocale() {
  static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::int64_t ParseInt64Prefix(StringView text, std::size_t* consumed) {
  return ScanInt64(text.data(), text.size(), consumed);
}
std::int64_t ParseInt64Prefix(BinaryStringView text, std::size_t* consumed) {
  return ScanInt64(text.data(), text.size(), consumed);
}
std::uint64_t ParseUInt64Prefix(StringView text, std::size_t* consumed) {
  return ScanUInt64(text.data(), text.size(), consumed);
}
std::uint64_t ParseUInt64Prefix(BinaryStringView text, std::size_t* consumed) {
  return ScanUInt64(text.data(), text.size(), consumed);
}

std::pair<std::int64_t, bool> TryParseInt64(StringView text) {
  std::size_t consumed = 0;
  const std::int64_t value = ScanInt64(text.data(), text.size(), &consumed);
  return {value, consumed != 0 && consumed == text.size()};
}

double DecimalValue(StringView text) {
  const wchar_t* const p = text.data();
  const std::size_t size = text.size();
  char small[64];
  std::string large;
  char* ascii = small;
  if (size >= sizeof(small)) {
    large.resize(size);
    ascii = large.data();
  }
  for (std::size_t k = 0; k < size; ++k) ascii[k] = static_cast<char>(p[k]);
  // from_chars takes no leading '+'; the sign is applied afterwards so that -0 stays negative.
  const bool negative = ascii[0] == '-';
  const std::size_t skip = (ascii[0] == '-' || ascii[0] == '+') ? 1 : 0;
  double value = 0;
  const auto result = std::from_chars(ascii + skip, ascii + size, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow and underflow: strtod gives the infinity or the (sub)normal rounding.
    ascii[size] = '\0';
    value = strtod_l(ascii + skip, nullptr, CNumericLocale());
  }
  return negative ? -value : value;
}

double ParseDoublePrefix(StringView text, std::size_t* consumed) {
  enum class Part { kNone, kInteger, kFraction, kExponent };
  enum class Last { kStart, kSign, kDigit, kPoint, kExponentMarker };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

  const wchar_t* p = text.data();
  const std::size_t size = text.size();
  const auto fail = [consumed]() {
    if (consumed) *consumed = 0;
    return 0.0;
  };

  const std::size_t start = SkipSpace(p, size);
  Part part = Part::kNone;
  Last last = Last::kStart;
  // Only a whole number's digits are counted: a number with a fraction or an exponent is read at
  // any length, its value correctly rounded, while a plain integer beyond 64 bits is refused (a
  // counter silently rounded would be worse).
  std::int64_t integer = 0;
  bool integer_digit = false, integer_wide = false, fraction_digit = false;
  bool exponent_digit = false, seen_point = false, seen_exponent = false;

  std::size_t i = start;
  for (; i < size; ++i) {
    const wchar_t c = p[i];
    if (c == L'+' || c == L'-') {
      if (last != Last::kStart && last != Last::kExponentMarker) return fail();
      last = Last::kSign;
    } else if (c == L'.') {
      if (seen_point || seen_exponent ||
          (last != Last::kStart && last != Last::kSign && last != Last::kDigit))
        return fail();
      seen_point = true;
      part = Part::kFraction;
      last = Last::kPoint;
    } else if (c >= L'0' && c <= L'9') {
      const int d = c - L'0';
      if (part == Part::kNone) part = Part::kInteger;
      if (part == Part::kInteger) {
        integer_wide = integer_wide || integer > (kMax - d) / 10;
        if (!integer_wide) integer = integer * 10 + d;
        integer_digit = true;
      } else if (part == Part::kFraction) {
        fraction_digit = true;
      } else {
        exponent_digit = true;
      }
      last = Last::kDigit;
    } else if (c == L'e' || c == L'E') {
      if (seen_exponent || last != Last::kDigit) return fail();
      seen_exponent = true;
      part = Part::kExponent;
      last = Last::kExponentMarker;
    } else {
      break;
    }
  }

  if (i == start || (!integer_digit && !fraction_digit)) return fail();
  if (integer_wide && !seen_point && !seen_exponent) return fail();
  if (seen_exponent && (!exponent_digit || last != Last::kDigit)) return fail();

  // The scan above decides what is a number; the value itself is the correctly rounded one, so
  // that a text reads back as exactly the double that printed it.
  const double value = DecimalValue(StringView(p + start, i - start));
  if (consumed) *consumed = i;
  return value;
}

}  // namespace quor::detail
