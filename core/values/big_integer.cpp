// Big integers on GMP and the process-wide powers of ten.
#include "core/values/big_integer.h"

#include <gmp.h>

#include <cmath>
#include <map>
#include <mutex>

#include "core/text/format.h"
#include "core/text/internal_error_core.h"
#include "core/text/number_prefix.h"
#include "core/text/trim.h"

namespace quor {

// The header cannot see gmp.h, so this check alone ties its 16-byte storage to GMP's real struct;
// a larger struct would make mpz_init write past the object.
static_assert(sizeof(__mpz_struct) <= 16 && alignof(__mpz_struct) <= 8,
              "the inline storage of BigInteger must hold an mpz_t");

namespace {

mpz_ptr Z(BigInteger& b) noexcept { return static_cast<mpz_ptr>(b.Raw()); }
mpz_srcptr Z(const BigInteger& b) noexcept { return static_cast<mpz_srcptr>(b.Raw()); }

// mpz_set_si, mpz_get_si and mpz_set_ui work in long; where long has 32 bits they would cut values
// short, so such a platform must not compile.
static_assert(sizeof(long) == sizeof(std::int64_t), "GMP's long must carry 64-bit integers");

void SetInt64(mpz_ptr z, std::int64_t v) { mpz_set_si(z, static_cast<long>(v)); }

// Covers 10^0 to 10^19, and 10^19 is the largest power of ten that fits an unsigned 64-bit number.
constexpr std::size_t kPowerTableSize = 20;
constexpr std::size_t kMaxCachedPowers = 51;
// 10^308 is the largest power of ten a finite double can hold.
constexpr std::int64_t kMaxDoubleExponent = 308;

}  // namespace

BigInteger::BigInteger() noexcept { mpz_init(Z(*this)); }
BigInteger::BigInteger(std::int64_t value) {
  mpz_init(Z(*this));
  SetInt64(Z(*this), value);
}
BigInteger::BigInteger(const BigInteger& other) { mpz_init_set(Z(*this), Z(other)); }
// The new object becomes a valid 0 first and then trades places, so the source is left as 0 and
// its destructor still has an initialised mpz_t to clear.
BigInteger::BigInteger(BigInteger&& other) noexcept {
  mpz_init(Z(*this));
  mpz_swap(Z(*this), Z(other));
}
BigInteger& BigInteger::operator=(const BigInteger& other) {
  if (this != &other) mpz_set(Z(*this), Z(other));
  return *this;
}
// Swapping hands the old value to the source, which frees it later; moving an object onto itself
// changes nothing.
BigInteger& BigInteger::operator=(BigInteger&& other) noexcept {
  mpz_swap(Z(*this), Z(other));
  return *this;
}
BigInteger::~BigInteger() { mpz_clear(Z(*this)); }
void BigInteger::Swap(BigInteger& other) noexcept { mpz_swap(Z(*this), Z(other)); }

// Lets a caller build numbers whose magnitude no positive int64 can hold: true with
// 9223372036854775808 gives the lowest int64.
BigInteger BigInteger::FromSignAndMagnitude(bool negative, std::uint64_t magnitude) {
  BigInteger result;
  mpz_set_ui(Z(result), static_cast<unsigned long>(magnitude));
  if (negative) mpz_neg(Z(result), Z(result));
  return result;
}

BigInteger BigInteger::FromDigits(bool negative, StringView digits) {
  const StringView trimmed = Trim(digits);
  BigInteger result;
  if (trimmed.empty() || (trimmed.size() == 1 && trimmed[0] == L'0')) return result;
  // Short runs fit a 64-bit number: read them without GMP's text parser.
  if (trimmed.size() <= (negative ? 17u : 18u)) {
    std::size_t consumed = 0;
    const std::int64_t v = detail::ParseInt64Prefix(trimmed, &consumed);
    // Eighteen decimal digits stay below 10^18, under the int64 limit of about 9.22 * 10^18, so
    // neither the value nor its negation overflows.
    SetInt64(Z(result), negative ? -v : v);
    return result;
  }
  std::string narrow;
  narrow.reserve(trimmed.size() + 1);
  if (negative) narrow.push_back('-');
  for (wchar_t c : trimmed) {
    // The test must precede the narrowing, which could turn another character into a digit: U+0131
    // cut to one byte is 0x31, the digit 1. It also stops inner white space, which mpz_set_str
    // would skip silently.
    if (c < L'0' || c > L'9') {
      ThrowInternalError(
          Format(L"BigInteger: Failed to parse from string \"%1%\": The string must contain only "
                 L"digits",
                 trimmed),
          -1);
    }
    narrow.push_back(static_cast<char>(c));
  }
  if (mpz_set_str(Z(result), narrow.c_str(), 10) != 0) {
    ThrowInternalError(Format(L"BigInteger: Failed to parse from string \"%1%\"", trimmed), -1);
  }
  return result;
}

BigInteger BigInteger::MultiplyByPow10(const BigInteger& x, std::uint64_t n) {
  if (n == 0 || x.IsZero()) return x;
  BigInteger result;
  // The shared pointer returned by Pow10 is a temporary that lives to the end of this statement,
  // so the power stays alive while GMP reads it.
  mpz_mul(Z(result), Z(x), Z(*Pow10Util::Instance().Pow10(static_cast<std::int64_t>(n))));
  return result;
}

// Takes the quotient GMP rounds in the wanted direction, or truncates and corrects it for the two
// half modes. For -7 / 2, exactly -3.5, up gives -3, down -4, toward zero -3, half away from zero
// -4 and half toward zero -3.
BigInteger BigInteger::Divide(const BigInteger& a, const BigInteger& d, int mode) {
  if (d.IsZero()) ThrowInternalError(StringView(L"BigInteger: Division by zero!"), -1);
  BigInteger q;
  switch (mode) {
    case kRoundUp:
      mpz_cdiv_q(Z(q), Z(a), Z(d));
      return q;
    case kRoundDown:
      mpz_fdiv_q(Z(q), Z(a), Z(d));
      return q;
    case kRoundHalfAwayFromZero:
    case kRoundHalfTowardZero: {
      BigInteger r;
      // Truncation leaves a remainder smaller than the divisor in magnitude. Comparing twice the
      // remainder with the divisor, signs ignored, then shows whether the lost part is below, at
      // or above one half: 25 / 10 gives q = 2, r = 5 and 10 against 10, a tie, which becomes 3 or
      // stays 2 by mode.
      mpz_tdiv_qr(Z(q), Z(r), Z(a), Z(d));
      BigInteger twice_r;
      mpz_mul_2exp(Z(twice_r), Z(r), 1);
      const int cmp = mpz_cmpabs(Z(twice_r), Z(d));
      const bool away = mode == kRoundHalfAwayFromZero ? cmp >= 0 : cmp > 0;
      if (away && !r.IsZero()) {
        // One unit away from zero, in the direction of the exact quotient's sign.
        const bool negative = (r.Sign() < 0) != (d.Sign() < 0);
        // The sign cannot be read from q, which may have been truncated to 0: -7 / 10 gives q = 0
        // and r = -7, and the step down makes it -1.
        if (negative) {
          mpz_sub_ui(Z(q), Z(q), 1);
        } else {
          mpz_add_ui(Z(q), Z(q), 1);
        }
      }
      return q;
    }
    default:
      mpz_tdiv_q(Z(q), Z(a), Z(d));
      return q;
  }
}

BigInteger BigInteger::DivideByPow10(const BigInteger& x, std::uint64_t n, int mode) {
  if (n == 0 || x.IsZero()) return x;
  return Divide(x, *Pow10Util::Instance().Pow10(static_cast<std::int64_t>(n)), mode);
}

// mpz_mod never returns a negative result, so this is the remainder that belongs to kRoundDown: -7
// with n = 1 gives 3, matching a quotient of -1. For n = 0 the modulus is 1 and the result 0.
BigInteger BigInteger::ModPow10(const BigInteger& x, std::uint64_t n) {
  BigInteger result;
  if (n == 0 || x.IsZero()) return result;
  mpz_mod(Z(result), Z(x), Z(*Pow10Util::Instance().Pow10(static_cast<std::int64_t>(n))));
  return result;
}

std::int64_t BigInteger::ToInt64() const {
  // mpz_get_si quietly returns only the low bits of a number that is too large, so the range test
  // has to come first.
  if (!mpz_fits_slong_p(Z(*this))) {
    ThrowInternalError(
        Format(L"BigInteger: The value \"%1%\" doesn't fit to Int64", ToNarrowString()), -1);
  }
  return mpz_get_si(Z(*this));
}

double BigInteger::ToDouble() const noexcept { return mpz_get_d(Z(*this)); }

BasicStringView<char> BigInteger::ToString(Allocator<char>& out) const {
  // GMP's size estimate may exceed the text by one; the window ends where the text ends.
  const std::size_t room = mpz_sizeinbase(Z(*this), 10) + 2;
  char* p = out.Ensure(out.start + room) + out.start;
  mpz_get_str(p, 10, Z(*this));
  out.end = out.start + std::char_traits<char>::length(p);
  return out.View();
}

StringView BigInteger::ToString(Allocator<wchar_t>& out) const {
  const std::string narrow = ToNarrowString();
  wchar_t* p = out.Ensure(out.start + narrow.size()) + out.start;
  // The text consists of ASCII digits and perhaps a minus sign, so a plain cast widens it
  // correctly.
  for (char c : narrow) *p++ = static_cast<wchar_t>(c);
  out.end = out.start + narrow.size();
  return out.View();
}

std::string BigInteger::ToNarrowString() const {
  std::string text;
  StlContainerAllocator<std::string> window(text, 0);
  ToString(window);
  window.Fit();
  return text;
}

std::wstring BigInteger::ToString() const {
  const std::string narrow = ToNarrowString();
  return std::wstring(narrow.begin(), narrow.end());
}

int BigInteger::Sign() const noexcept { return mpz_sgn(Z(*this)); }

BigInteger BigInteger::Abs() const {
  BigInteger result;
  mpz_abs(Z(result), Z(*this));
  return result;
}

BigInteger& BigInteger::operator+=(const BigInteger& other) {
  // GMP accepts the same variable as operand and result, so x += x works without a temporary.
  mpz_add(Z(*this), Z(*this), Z(other));
  return *this;
}
BigInteger& BigInteger::operator-=(const BigInteger& other) {
  mpz_sub(Z(*this), Z(*this), Z(other));
  return *this;
}
BigInteger& BigInteger::operator*=(const BigInteger& other) {
  mpz_mul(Z(*this), Z(*this), Z(other));
  return *this;
}
BigInteger BigInteger::operator-() const {
  BigInteger result;
  mpz_neg(Z(result), Z(*this));
  return result;
}

int BigInteger::Compare(const BigInteger& a, const BigInteger& b) noexcept {
  const int c = mpz_cmp(Z(a), Z(b));
  // mpz_cmp promises only the sign of its result, not its size, so the value is reduced to -1, 0
  // or 1 here.
  return (c > 0) - (c < 0);
}

// The two arrays are filled in the Pow10Util constructor and only read afterwards, so they need no
// lock. The mutex guards the map, which changes while the program runs.
struct Pow10Util::Cache {
  double doubles[kPowerTableSize];
  std::shared_ptr<const BigInteger> table[kPowerTableSize];
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<const BigInteger>> powers;
};

Pow10Util::Pow10Util() : cache_(std::make_unique<Cache>()) {
  std::uint64_t power = 1;
  for (std::size_t k = 0; k < kPowerTableSize; ++k) {
    cache_->doubles[k] = static_cast<double>(power);
    cache_->table[k] =
        std::make_shared<const BigInteger>(BigInteger::FromSignAndMagnitude(false, power));
    // After the last entry, 10^19, this product wraps around; the loop has ended by then and the
    // wrapped value is not used.
    power *= 10;
  }
}

Pow10Util::~Pow10Util() = default;

Pow10Util& Pow10Util::Instance() {
  // A local static is built on first use, and the language makes concurrent first calls wait until
  // the tables are complete.
  static Pow10Util instance;
  return instance;
}

std::shared_ptr<const BigInteger> Pow10Util::Pow10(std::int64_t n) {
  if (n < 0) {
    ThrowInternalError(Format(L"Pow10Util: Negative exponent %1% is not allowed!", n), -1);
  }
  if (static_cast<std::uint64_t>(n) < kPowerTableSize) return cache_->table[n];
  const auto exponent = static_cast<std::uint64_t>(n);
  std::lock_guard<std::mutex> lock(cache_->mutex);
  // A full map is emptied before any lookup, so the call that finds 51 entries computes its power
  // anew even if it was cached. This keeps the map bounded without tracking the age of entries.
  if (cache_->powers.size() >= kMaxCachedPowers) {
    cache_->powers.clear();
  } else if (auto it = cache_->powers.find(exponent); it != cache_->powers.end()) {
    return it->second;
  }
  auto power = std::make_shared<BigInteger>();
  // Computed while the lock is held, so two threads asking for the same new exponent do not both
  // do the work; the second finds the entry.
  mpz_ui_pow_ui(Z(*power), 10, static_cast<unsigned long>(exponent));
  std::shared_ptr<const BigInteger> shared = std::move(power);
  cache_->powers.emplace(exponent, shared);
  return shared;
}

double Pow10Util::DoublePower(std::int64_t n) {
  if (n < 0) {
    ThrowInternalError(Format(L"Pow10Util: Negative exponent %1% is not allowed!", n), -1);
  }
  if (n < static_cast<std::int64_t>(kPowerTableSize)) return cache_->doubles[n];
  if (n > kMaxDoubleExponent) {
    ThrowInternalError(Format(L"Pow10Util: Exponent value %1% is too big for Double!",
                              static_cast<std::uint64_t>(n)),
                       -1);
  }
  return std::pow(10.0, static_cast<double>(n));
}

double Pow10Util::MultiplyDouble(std::int64_t n, double x) {
  if (n == 0) return x;
  // Zero returns before the exponent is checked, so it never fails for a large n; a negative zero
  // comes back as plain 0.
  if (x == 0) return 0;
  return x * DoublePower(n);
}

double Pow10Util::DivideDouble(std::int64_t n, double x) {
  if (n == 0) return x;
  if (x == 0) return 0;
  // Dividing by 10^n avoids the rounding error already present in 10^-n: 3 / 10 gives 0.3, while 3
  // * 0.1 gives 0.30000000000000004.
  return x / DoublePower(n);
}

}  // namespace quor
