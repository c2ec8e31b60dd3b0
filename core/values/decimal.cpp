// Exact decimal numbers: precision changes with rounding, conversions and arithmetic.
#include "core/values/decimal.h"

#include <cmath>
#include <utility>

#include "core/text/format.h"
#include "core/text/internal_error_core.h"
#include "core/text/trim.h"
#include "core/text/writers.h"

namespace quor {

namespace {

// Keeps a decimal as a big integer scaled by a power of ten: value_ 12345 with precision 2 is
// 123.45. The set flag marks a fixed precision; without it the precision follows the digits.
// Conversions from double and from text build a temporary with a free precision and pass it to
// Store, which rounds it if the target's precision is fixed. Apply rescales the integer and its
// precision together, and comparison and multiplication use it to bring both operands to the
// larger precision first.
constexpr std::int64_t kMaxDoubleDigits = 308;

// Digit count of a double: 1 for [1, 10) and so on; negative (floor of log10) below 1.
int DigitCount(double y) {
  if (y >= 1 && y < 10) return 1;
  if (y >= 10 && y < 100) return 2;
  if (y >= 100 && y < 1000) return 3;
  if (y <= 999999999999997.0) {
    // Zero must not get here, since its logarithm is minus infinity and the cast would be
    // undefined; callers test for zero first. For 0.05 the logarithm is about -1.3, so the result
    // is -2; for 1000 it is 3, so the result is 4.
    const double l = std::log10(y);
    return l < 0 ? static_cast<int>(std::floor(l)) : static_cast<int>(std::trunc(l)) + 1;
  }
  // Just below 10^15 the logarithm rounds up to 15 and would give 16 digits for a 15-digit number,
  // so larger values are counted by repeated division.
  int count = 0;
  do {
    y /= 10;
    ++count;
  } while (std::trunc(y) != 0);
  return count;
}

int DigitCount(std::uint64_t t) {
  // Values below this limit convert to double exactly, so the double overload counts them
  // correctly.
  if (t < 999999999999998ull) return DigitCount(static_cast<double>(t));
  int count = 0;
  do {
    t /= 10;
    ++count;
  } while (t != 0);
  return count;
}

[[noreturn]] void ThrowNotADouble(const Decimal& d) {
  ThrowInternalError(Format(L"Decimal: Failed to convert value %1% to double", d.ToString()), -1);
}

}  // namespace

// A negative argument asks for a free precision, stored as 0 with the flag off.
Decimal::Decimal(int precision) : precision_{precision < 0 ? 0 : precision, precision >= 0} {}

// The fixed precision of 2 is in place before parsing, so the text is rounded to it: "1.005" is
// read as 1005 with precision 3 and stored as 101, that is 1.01.
Decimal::Decimal(StringView text) : precision_{2, true} { FromString(text); }

// Takes value as already scaled by the given precision; nothing is rounded here.
Decimal::Decimal(BigInteger value, DecimalPrecision precision)
    : value_(std::move(value)), precision_(precision) {}

Decimal::Decimal(Decimal&& other) noexcept
    : value_(std::move(other.value_)), precision_(other.precision_) {}

Decimal& Decimal::Swap(Decimal& other) noexcept {
  value_.Swap(other.value_);
  precision_ = other.precision_;
  return *this;
}

void Decimal::Apply(DecimalPrecision target, int mode) {
  const std::int64_t p = precision_.precision;
  const std::int64_t n = target.precision;
  if (n == p) {
    precision_.set = target.set;
    return;
  }
  if (!target.set && n < p) {  // clearing a fixed precision never drops digits
    precision_.set = false;
    return;
  }
  // Zero is the same integer at every precision, so only the precision changes. Otherwise widening
  // is exact and narrowing rounds by mode: 12345 going from precision 2 to 1 with halves away from
  // zero becomes 1235.
  if (!value_.IsZero()) {
    value_ = n > p ? BigInteger::MultiplyByPow10(value_, static_cast<std::uint64_t>(n - p))
                   : BigInteger::DivideByPow10(value_, static_cast<std::uint64_t>(p - n), mode);
  }
  precision_ = target;
}

void Decimal::SetPrecision(int precision, int mode) {
  if (precision > kMaxPrecision) {
    ThrowInternalError(Format(L"Maximal precision is %1% but try to set %2%",
                              static_cast<int>(kMaxPrecision), precision),
                       -1);
  }
  // The rescaling works on a copy, so an exception in it leaves this number as it was.
  Decimal result = *this;
  result.Apply({precision < 0 ? 0 : precision, precision >= 0}, mode);
  Swap(result);
}

// A fixed precision of the target wins over that of the converted number: a target fixed at 2
// takes 1.239 as 124. A target with a free precision takes over the number's own.
void Decimal::Store(Decimal&& converted) {
  if (precision_.set) converted.Apply(precision_, kRoundHalfAwayFromZero);
  Swap(converted);
}

Decimal Decimal::IntegerPart() const {
  return Decimal(BigInteger::DivideByPow10(value_, static_cast<std::uint64_t>(precision_.precision),
                                           kRoundTowardZero),
                 {0, false});
}

// Subtracts the truncated whole part at the same scale, so the sign is kept: -175 with precision 2
// less -100 leaves -75, that is -0.75. Together with IntegerPart it adds up to the original
// number.
Decimal Decimal::FractionalPart() const {
  const auto p = static_cast<std::uint64_t>(precision_.precision);
  const BigInteger whole =
      BigInteger::MultiplyByPow10(BigInteger::DivideByPow10(value_, p, kRoundTowardZero), p);
  return Decimal(value_ - whole, precision_);
}

std::int64_t Decimal::ToInt64() const {
  // The mode depends on the sign so that halves move toward positive infinity: 2.5 gives 3 and
  // -2.5 gives -2.
  const int mode = value_.Sign() >= 0 ? kRoundHalfAwayFromZero : kRoundHalfTowardZero;
  return BigInteger::DivideByPow10(value_, static_cast<std::uint64_t>(precision_.precision), mode)
      .ToInt64();
}

double Decimal::ToDouble() const {
  // Whole part and fraction are converted apart and then added, with a check after each step
  // because a large value can turn into infinity. For 123.45 the sum is 123 plus 45 divided by
  // 10^2.
  const double whole = IntegerPart().value_.ToDouble();
  if (!std::isfinite(whole)) ThrowNotADouble(*this);
  Decimal fraction = FractionalPart();
  // Limits the fraction so that its digits and the power of ten dividing them stay within the
  // range of a double.
  if (fraction.precision_.precision > kMaxDoubleDigits) {
    fraction.Apply({kMaxDoubleDigits, true}, kRoundHalfAwayFromZero);
    if (!fraction.IntegerPart().value_.IsZero()) {  // the rounding reached a whole unit
      // A fraction of more than 308 nines rounds to exactly one, so one unit is added in the
      // direction of the sign and no fraction remains.
      const double sum = whole + (value_.Sign() > 0 ? 1.0 : -1.0);
      if (!std::isfinite(sum)) ThrowNotADouble(*this);
      return sum;
    }
  }
  const double digits = fraction.value_.ToDouble();
  if (!std::isfinite(digits)) ThrowNotADouble(*this);
  const double result =
      whole + Pow10Util::Instance().DivideDouble(fraction.precision_.precision, digits);
  if (!std::isfinite(result)) ThrowNotADouble(*this);
  return result;
}

namespace {

// Writes the text form of value x 10^-precision into a window of either width.
template <class C>
BasicStringView<C> WriteDecimal(const BigInteger& value, std::int64_t precision,
                                Allocator<C>& out) {
  const std::string digits_text = value.ToNarrowString();
  if (digits_text.empty()) {
    ThrowInternalError(
        StringView(L"Decimal: Error while converting to string: Zero length string representation"),
        -1);
  }
  const bool negative = digits_text[0] == '-';
  const std::string_view digits = std::string_view(digits_text).substr(negative ? 1 : 0);
  const auto d = static_cast<std::int64_t>(digits.size());
  // With more digits than precision the text is the digits plus a point if there is a fraction:
  // 12345 with precision 2 takes 6 characters. Otherwise it is "0." followed by exactly precision
  // digits: 5 with precision 3 is "0.005", 5 characters. A minus sign adds one.
  const std::size_t length =
      (negative ? 1 : 0) + (precision < d ? digits.size() + (precision > 0 ? 1 : 0)
                                          : static_cast<std::size_t>(2 + precision));
  // Room for the whole text is requested once, before anything is written, and out.end moves only
  // after the last character, so an exception from put_digit leaves the end of the window
  // unchanged.
  C* p = out.Ensure(out.start + length) + out.start;
  if (negative) *p++ = C('-');
  auto put_digit = [&p](char c) {
    if (c < '0' || c > '9') {
      ThrowInternalError(
          Format(L"Decimal: Error while converting to string: Wrong char %1%", wchar_t(c)), -1);
    }
    *p++ = C(c);
  };
  if (precision < d) {
    // With precision 0 this index equals the digit count, which the loop never reaches, so no
    // point is written.
    const std::size_t point = digits.size() - static_cast<std::size_t>(precision);
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (i == point) *p++ = C('.');
      put_digit(digits[i]);
    }
  } else {
    *p++ = C('0');
    *p++ = C('.');
    for (std::int64_t i = 0; i < precision - d; ++i) *p++ = C('0');
    for (char c : digits) put_digit(c);
  }
  out.end = out.start + length;
  return out.View();
}

}  // namespace

StringView Decimal::ToString(Allocator<wchar_t>& out) const {
  return WriteDecimal(value_, precision_.precision, out);
}

BasicStringView<char> Decimal::ToString(Allocator<char>& out) const {
  return WriteDecimal(value_, precision_.precision, out);
}

std::wstring Decimal::ToString() const {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  ToString(window);
  window.Fit();
  return text;
}

void Decimal::FromDouble(double x) {
  if (!std::isfinite(x)) {
    ThrowInternalError(
        Format(L"Decimal: Failed to convert double value \"%1%\": It has non-numeric value!", x),
        -1);
  }
  // Zero is settled here because DigitCount below cannot take it.
  if (x == 0) {
    Store(Decimal(BigInteger(), {0, false}));
    return;
  }
  double y = std::fabs(x);
  int shift = 0;
  if (y < 1) {
    // The shift is negative and brings y up to one digit before the point: 0.025 has shift -2 and
    // becomes 2.5.
    shift = DigitCount(y);
    y = Pow10Util::Instance().MultiplyDouble(-shift, y);
  } else if (y > 1e15) {
    // Scales y down so that its whole part has at most 17 digits and fits the later cast to
    // uint64_t. For 1e20 the count is 21, so shift is 4 and y becomes 1e16.
    const int digits = DigitCount(y);
    shift = std::abs(digits - 17);
    y = Pow10Util::Instance().DivideDouble(shift, y);
  }
  double whole = 0;
  const double fraction = std::modf(y, &whole);
  std::int64_t scale = 0;  // fraction digits kept
  std::uint64_t fraction_digits = 0;
  if (fraction != 0) {
    // Whole part and fraction share 15 significant digits: 2.5 has one whole digit, so 14 fraction
    // digits are taken and give 50000000000000.
    scale = 15 - (whole == 0 ? 0 : DigitCount(whole));
    fraction_digits = static_cast<std::uint64_t>(
        std::floor(fraction * Pow10Util::Instance().MultiplyDouble(scale, 1.0) + 0.5));
    if (fraction_digits == 0) {
      // The fraction is too small for the digits kept, so the number counts as whole.
      scale = 0;
    } else if (DigitCount(fraction_digits) > scale) {  // rounded up to a whole unit
      // An example is 1.999999999999999: its 14 fraction digits round to 10^14, which has 15
      // digits, so the number becomes 2.
      whole += 1;
      scale = 0;
      fraction_digits = 0;
    } else {
      // Drops trailing zeros so that a free precision is no longer than needed: 50000000000000 at
      // scale 14 becomes 5 at scale 1. The loop ends because the digits are not zero here.
      while (fraction_digits % 10 == 0) {
        fraction_digits /= 10;
        --scale;
      }
    }
  }
  const bool negative = x < 0;
  // Both parts carry the sign, so adding them extends the magnitude: -2.5 is -20 plus -5, that is
  // -25 with precision 1.
  BigInteger value = BigInteger::MultiplyByPow10(
      BigInteger::FromSignAndMagnitude(negative, static_cast<std::uint64_t>(whole)),
      static_cast<std::uint64_t>(scale));
  value += BigInteger::FromSignAndMagnitude(negative, fraction_digits);
  std::int64_t precision = scale;
  if (shift < 0) {
    // Undoes the upward shift by lengthening the precision: 0.025 arrives as 25 with scale 1 and
    // shift -2, so the precision is 3.
    precision = scale - shift;
  } else if (shift > 0) {
    if (scale > shift) {
      precision = scale - shift;
    } else {
      // After a downward shift y still has at least 15 whole digits, so no fraction digits were
      // kept and zeros restore the size: 1e16 with shift 4 becomes 10^20.
      value = BigInteger::MultiplyByPow10(value, static_cast<std::uint64_t>(shift));
      precision = 0;
    }
  }
  Store(Decimal(std::move(value), {precision, false}));
}

void Decimal::FromInt64(std::int64_t integer_part, std::uint64_t fraction) {
  const bool negative = integer_part < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude does not
  // fit the signed type.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(integer_part)
                                           : static_cast<std::uint64_t>(integer_part);
  if (magnitude == 0 && fraction == 0) {
    Decimal zero(BigInteger(), {precision_.set ? precision_.precision : 0, precision_.set});
    Swap(zero);
    return;
  }
  const int k = fraction == 0 ? 0 : DigitCount(fraction);
  const BigInteger whole = BigInteger::FromSignAndMagnitude(negative, magnitude);
  const BigInteger frac = BigInteger::FromSignAndMagnitude(negative, fraction);
  // With a free precision the digits of fraction simply follow the point: 12 and 345 give 12 *
  // 1000 + 345 with precision 3, that is 12.345. The sign comes from the integer part alone, so -3
  // and 25 give -3.25.
  if (!precision_.set) {
    Decimal result(BigInteger::MultiplyByPow10(whole, static_cast<std::uint64_t>(k)) + frac,
                   {k, false});
    Swap(result);
    return;
  }
  const std::int64_t p = precision_.precision;
  BigInteger value = BigInteger::MultiplyByPow10(whole, static_cast<std::uint64_t>(p));
  if (fraction != 0 && p != 0) {
    value += k <= p ? frac
                    : BigInteger::DivideByPow10(frac, static_cast<std::uint64_t>(k - p),
                                                kRoundHalfAwayFromZero);
  }
  Decimal result(std::move(value), precision_);
  Swap(result);
}

void Decimal::FromString(StringView text) {
  if (text.empty()) {
    ThrowInternalError(StringView(L"Decimal: Failed to initialize from empty string"), -1);
  }
  auto refuse = [&text]() {
    ThrowInternalError(Format(L"Decimal: Failed to parse from string \"%1%\"", text), -1);
  };
  auto is_digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  // [-+]?\d*  [.,]?  \d*  ([eE][-+]?\d+)?  as a whole.
  const StringView t = Trim(text);
  std::size_t i = 0;
  const std::size_t n = t.size();
  bool negative = false;
  if (i < n && (t[i] == L'-' || t[i] == L'+')) negative = t[i++] == L'-';
  const std::size_t int_begin = i;
  while (i < n && is_digit(t[i])) ++i;
  StringView int_digits = t.substr(int_begin, i - int_begin);
  // Point and comma are both accepted as the separator, and digits may be absent on one side of
  // it, as in ".5" or "5.".
  if (i < n && (t[i] == L'.' || t[i] == L',')) ++i;
  const std::size_t frac_begin = i;
  while (i < n && is_digit(t[i])) ++i;
  StringView frac_digits = t.substr(frac_begin, i - frac_begin);
  bool exponent_negative = false;
  StringView exponent_digits;
  if (i < n && (t[i] == L'e' || t[i] == L'E')) {
    ++i;
    if (i < n && (t[i] == L'-' || t[i] == L'+')) exponent_negative = t[i++] == L'-';
    const std::size_t exp_begin = i;
    while (i < n && is_digit(t[i])) ++i;
    exponent_digits = t.substr(exp_begin, i - exp_begin);
    // An exponent mark needs digits, so "1e" is refused instead of being read as 1.
    if (exponent_digits.empty()) refuse();
  }
  if (i != n) refuse();
  // The pattern allows both digit runs to be empty, so a lone sign, a lone point or "e5" has to be
  // refused separately.
  if (int_digits.empty() && frac_digits.empty()) refuse();

  while (!int_digits.empty() && int_digits[0] == L'0') int_digits = int_digits.substr(1);
  // Trailing zeros would only lengthen a free precision: "1.50" gets precision 1.
  while (!frac_digits.empty() && frac_digits.back() == L'0') {
    frac_digits = frac_digits.substr(0, frac_digits.size() - 1);
  }
  while (!exponent_digits.empty() && exponent_digits[0] == L'0') {
    exponent_digits = exponent_digits.substr(1);
  }
  // Leading zeros are already gone, so "1e00005" passes while an exponent beyond 9999 is refused.
  // This bounds the power of ten built below and keeps the sum in the next loop small.
  if (exponent_digits.size() > 4) refuse();
  std::int64_t exponent = 0;
  for (wchar_t c : exponent_digits) exponent = exponent * 10 + (c - L'0');
  if (exponent_negative) exponent = -exponent;

  const auto d = static_cast<std::int64_t>(frac_digits.size());
  // Joins both digit runs into one integer: "12.34" gives 12 * 100 + 34 = 1234 with precision 2.
  // For "0.5" the whole run is empty by now, as its zero was stripped.
  BigInteger value = BigInteger::MultiplyByPow10(BigInteger::FromDigits(negative, int_digits),
                                                 static_cast<std::uint64_t>(d));
  if (!frac_digits.empty()) value += BigInteger::FromDigits(negative, frac_digits);
  std::int64_t precision = d;
  if (exponent < 0) {
    // A negative exponent only moves the point: "1.5e-3" is 15 with precision 1 + 3 = 4, that is
    // 0.0015.
    precision = d - exponent;
  } else if (exponent > 0) {
    // A positive exponent first uses up the fraction digits and then adds zeros: "1.5e3" becomes
    // 15 * 10^2 with precision 0, while "1.25e1" stays 125 and gets precision 1.
    if (d < exponent) {
      value = BigInteger::MultiplyByPow10(value, static_cast<std::uint64_t>(exponent - d));
      precision = 0;
    } else {
      precision = d - exponent;
    }
  }
  Store(Decimal(std::move(value), {precision, false}));
}

bool operator==(const Decimal& a, const Decimal& b) {
  if (a.precision_.precision == b.precision_.precision) return a.value_ == b.value_;
  Decimal x = a;
  Decimal y = b;
  // The operand with the smaller precision is scaled up, which is exact, so the rounding mode has
  // no effect: 1.5 as 15 becomes 150 and equals 1.50.
  if (x.precision_.precision < y.precision_.precision) {
    x.Apply(y.precision_, kRoundHalfAwayFromZero);
  } else {
    y.Apply(x.precision_, kRoundHalfAwayFromZero);
  }
  return x.value_ == y.value_;
}

bool operator<(const Decimal& a, const Decimal& b) {
  if (a.precision_.precision == b.precision_.precision) return a.value_ < b.value_;
  Decimal x = a;
  Decimal y = b;
  // Scales up as operator== does, so both agree on numbers of different precision.
  if (x.precision_.precision < y.precision_.precision) {
    x.Apply(y.precision_, kRoundHalfAwayFromZero);
  } else {
    y.Apply(x.precision_, kRoundHalfAwayFromZero);
  }
  return x.value_ < y.value_;
}

Decimal Decimal::Multiply(const Decimal& a, const Decimal& b, int policy) {
  return Multiply(a, b, policy, kRoundHalfAwayFromZero);
}

Decimal Decimal::Multiply(const Decimal& a, const Decimal& b, int policy, int mode) {
  // The product of two integers with precision p has precision 2p, so one division by 10^p brings
  // it back: 1.5 times 2.5 is 375, and halves away from zero make it 38, that is 3.8.
  auto product_of = [](const BigInteger& x, const BigInteger& y, DecimalPrecision precision) {
    return Decimal(BigInteger::DivideByPow10(x * y, static_cast<std::uint64_t>(precision.precision),
                                             kRoundHalfAwayFromZero),
                   precision);
  };
  // With equal precisions the product is final here, and neither policy nor mode has an effect.
  if (a.precision_.precision == b.precision_.precision) {
    return product_of(a.value_, b.value_, a.precision_);
  }
  const bool a_larger = a.precision_.precision > b.precision_.precision;
  const DecimalPrecision larger = a_larger ? a.precision_ : b.precision_;
  Decimal x = a;
  Decimal y = b;
  (a_larger ? y : x).Apply(larger, kRoundHalfAwayFromZero);
  Decimal product = product_of(x.value_, y.value_, larger);
  DecimalPrecision chosen;
  // Chooses the precision of the result: 0 takes that of a if it is fixed and otherwise the larger
  // one, 2 takes that of b, 3 the larger one, and other values that of a.
  switch (policy) {
    case 0:
      chosen = a.precision_.set ? a.precision_ : larger;
      break;
    case 2:
      chosen = b.precision_;
      break;
    case 3:
      chosen = larger;
      break;
    default:
      chosen = a.precision_;
      break;
  }
  // This is a second rounding, now by mode: 1.5 times 2.25 is first 3.38 at precision 2, and a
  // fixed precision of 1 with halves away from zero makes it 3.4. A free target with fewer digits
  // drops nothing.
  if (chosen.precision != product.precision_.precision) product.Apply(chosen, mode);
  return product;
}

StringView ToString(const Decimal& value, Allocator<wchar_t>& out) { return value.ToString(out); }
BasicStringView<char> ToString(const Decimal& value, Allocator<char>& out) {
  return value.ToString(out);
}

// Writes the digit count alone; whether the precision is fixed does not show in the text.
StringView ToString(const Decimal::DecimalPrecision& precision, Allocator<wchar_t>& out) {
  ToString(static_cast<long long>(precision.precision), out);
  return out.View();
}

}  // namespace quor
