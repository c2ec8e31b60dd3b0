// Exact decimal numbers: unscaled digits (a big integer) and a precision, the count of digits
// after the decimal point.
#pragma once

#include <cstdint>
#include <string>

#include "core/text/allocator.h"
#include "core/text/from_string.h"
#include "core/text/string_view.h"
#include "core/values/big_integer.h"

namespace quor {

// value x 10^-precision.
//   Decimal d(L"1.235");  d.ToString() == L"1.24"   (the text constructor keeps 2 digits)
class Decimal {
 public:
  // A set precision is fixed: values stored later are rounded to it. An unset one is the
  // natural precision of the last value stored.
  struct DecimalPrecision {
    std::int64_t precision = 0;
    bool set = false;
  };

  static constexpr std::int64_t kMaxPrecision = 1024;

  // Zero with precision max(p, 0), set when p >= 0.
  explicit Decimal(int precision = -1);
  // Zero with precision 2 set, then FromString(text).
  explicit Decimal(StringView text);
  Decimal(const Decimal&) = default;
  Decimal& operator=(const Decimal&) = default;
  // Takes the value; the source keeps its precision and becomes 0.
  Decimal(Decimal&& other) noexcept;
  // Exchanges the values and takes the source's precision.
  Decimal& operator=(Decimal&& other) noexcept { return Swap(other); }
  Decimal& Swap(Decimal& other) noexcept;

  // The precision when set, otherwise -1.
  std::int64_t GetPrecision() const noexcept { return precision_.set ? precision_.precision : -1; }
  const DecimalPrecision& Precision() const noexcept { return precision_; }
  const BigInteger& Value() const noexcept { return value_; }
  // p above 1024 is an internal error; p < 0 clears the set flag without dropping digits.
  void SetPrecision(int precision, int mode = kRoundHalfAwayFromZero);

  // Truncated toward zero, precision 0 not set.
  Decimal IntegerPart() const;
  // The rest, with this precision and the sign of the value.
  Decimal FractionalPart() const;
  // Rounded to nearest, ties toward plus infinity; outside int64 is an internal error.
  std::int64_t ToInt64() const;
  double ToDouble() const;

  // The text form: "-", the integer digits, and "." with exactly precision fraction digits.
  StringView ToString(Allocator<wchar_t>& out) const;
  BasicStringView<char> ToString(Allocator<char>& out) const;
  std::wstring ToString() const;

  // Conversions in: a set precision of the target is kept (the result rounded to it).
  void FromDouble(double x);
  void FromFloat(float x) { FromDouble(static_cast<double>(x)); }
  // integer_part and the fraction digits of fraction: (12, 34) is 12.34 (or 12.034 at a set
  // precision of 3).
  void FromInt64(std::int64_t integer_part, std::uint64_t fraction);
  void FromString(StringView text);

  friend bool operator==(const Decimal& a, const Decimal& b);
  friend bool operator<(const Decimal& a, const Decimal& b);
  friend bool operator!=(const Decimal& a, const Decimal& b) { return !(a == b); }

  // The product; policy picks the result's precision: 0 a's when set, else the larger;
  // 1 a's; 2 b's; 3 the larger.
  static Decimal Multiply(const Decimal& a, const Decimal& b, int policy);
  static Decimal Multiply(const Decimal& a, const Decimal& b, int policy, int mode);

 private:
  Decimal(BigInteger value, DecimalPrecision precision);
  void Apply(DecimalPrecision target, int mode);
  // Stores a converted value: rounded to this decimal's set precision, if any.
  void Store(Decimal&& converted);

  BigInteger value_;
  DecimalPrecision precision_;
};

// The decimal's text form, for writers that work with windows.
StringView ToString(const Decimal& value, Allocator<wchar_t>& out);
BasicStringView<char> ToString(const Decimal& value, Allocator<char>& out);
// Text to decimal for strict conversions and array elements: precision 2, as the text
// constructor makes it.
template <>
struct DeStringify<Decimal> {
  static Decimal FromString(const StringView& text) { return Decimal(text); }
};

// A precision prints as its number alone.
StringView ToString(const Decimal::DecimalPrecision& precision, Allocator<wchar_t>& out);

}  // namespace quor
