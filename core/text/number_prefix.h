// Prefix scanners for numbers: read as much of a number as stands at the start of a text and
// report how many characters that took. They never throw; a consumed count of 0 means no number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/text/string_view.h"

namespace quor::detail {

// Leading white space, one optional sign, decimal digits; stops before a digit that would leave
// the signed 64-bit range.
//   size_t n;  ParseInt64Prefix(L"  -42x", &n) == -42, n == 5
std::int64_t ParseInt64Prefix(StringView text, std::size_t* consumed);
std::int64_t ParseInt64Prefix(BinaryStringView text, std::size_t* consumed);

// As above for the unsigned range; a '-' is allowed only before zeros ("-0" is 0).
std::uint64_t ParseUInt64Prefix(StringView text, std::size_t* consumed);
std::uint64_t ParseUInt64Prefix(BinaryStringView text, std::size_t* consumed);

// The signed scan; the flag is true only when the whole non-empty text was consumed (leading
// white space allowed, trailing text not).
//   TryParseInt64(L" 42") == {42, true};  TryParseInt64(L"42 ").second == false
std::pair<std::int64_t, bool> TryParseInt64(StringView text);

// A decimal floating-point number with optional fraction and exponent after leading white space;
// a malformed number ("1e", "1.2.3", "e5") is rejected as a whole: value 0, consumed 0. Its
// digits may be any number, except that an integer without fraction or exponent must fit 64 bits.
//   ParseDoublePrefix(L"1e5x", &n) == 100000.0, n == 3
//   ParseDoublePrefix(L"10000000000000000000.0", &n) == 1e19;  "10000000000000000000" is refused
double ParseDoublePrefix(StringView text, std::size_t* consumed);

// The correctly rounded double of a whole non-empty decimal number whose form is already checked
// (ASCII sign, digits, point, exponent), in time linear in its length; a value beyond double's
// range is an infinity and one below it a zero, both with the number's sign.
//   DecimalValue(L"-0.1e1") == -1.0;  DecimalValue(L"1e400") == HUGE_VAL
double DecimalValue(StringView text);

}  // namespace quor::detail
