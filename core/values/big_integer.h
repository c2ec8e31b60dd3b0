// Arbitrary-precision signed integers (on GMP) with the power-of-ten scaling that exact decimals
// need, and the process-wide source of powers of ten.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/text/allocator.h"
#include "core/text/string_view.h"

namespace quor {

// Rounding modes of the divisions by powers of ten.
enum RoundingMode : int {
  kRoundUp = 0,          // toward plus infinity
  kRoundDown = 1,        // toward minus infinity
  kRoundTowardZero = 2,  // truncate (also every unknown mode)
  kRoundHalfAwayFromZero = 3,
  kRoundHalfTowardZero = 4,
};

// An integer of any size; a new one is 0. The GMP state lives inside the object, but gmp.h
// stays out of this header.
//   BigInteger::DivideByPow10(BigInteger(25), 1, kRoundHalfAwayFromZero) == BigInteger(3)
class BigInteger {
 public:
  BigInteger() noexcept;
  explicit BigInteger(std::int64_t value);
  BigInteger(const BigInteger& other);
  BigInteger(BigInteger&& other) noexcept;
  BigInteger& operator=(const BigInteger& other);
  BigInteger& operator=(BigInteger&& other) noexcept;
  ~BigInteger();
  void Swap(BigInteger& other) noexcept;

  // The magnitude, negated when negative is set (the magnitude may exceed the signed range).
  static BigInteger FromSignAndMagnitude(bool negative, std::uint64_t magnitude);
  // Decimal digits (after trimming white space), negated when negative is set.
  static BigInteger FromDigits(bool negative, StringView digits);

  static BigInteger MultiplyByPow10(const BigInteger& x, std::uint64_t n);
  static BigInteger DivideByPow10(const BigInteger& x, std::uint64_t n, int mode);
  // x modulo 10^n, from 0 to 10^n - 1.
  static BigInteger ModPow10(const BigInteger& x, std::uint64_t n);
  // a / b rounded by mode; a zero divisor is an internal error.
  static BigInteger Divide(const BigInteger& a, const BigInteger& b, int mode);

  // The value; outside the signed 64-bit range it is an internal error.
  std::int64_t ToInt64() const;
  // GMP's conversion: truncates toward zero when the value is not representable.
  double ToDouble() const noexcept;
  // Decimal text ("-" for negative numbers, "0" for zero) at the window's start.
  BasicStringView<char> ToString(Allocator<char>& out) const;
  StringView ToString(Allocator<wchar_t>& out) const;
  std::wstring ToString() const;
  std::string ToNarrowString() const;

  int Sign() const noexcept;
  bool IsZero() const noexcept { return Sign() == 0; }
  BigInteger Abs() const;

  BigInteger& operator+=(const BigInteger& other);
  BigInteger& operator-=(const BigInteger& other);
  BigInteger& operator*=(const BigInteger& other);
  friend BigInteger operator+(BigInteger a, const BigInteger& b) { return a += b; }
  friend BigInteger operator-(BigInteger a, const BigInteger& b) { return a -= b; }
  friend BigInteger operator*(BigInteger a, const BigInteger& b) { return a *= b; }
  BigInteger operator-() const;

  // -1, 0 or 1.
  static int Compare(const BigInteger& a, const BigInteger& b) noexcept;
  friend bool operator==(const BigInteger& a, const BigInteger& b) noexcept {
    return Compare(a, b) == 0;
  }
  friend bool operator<(const BigInteger& a, const BigInteger& b) noexcept {
    return Compare(a, b) < 0;
  }

  // The GMP integer (an mpz_t) for code that includes gmp.h.
  void* Raw() noexcept { return &storage_; }
  const void* Raw() const noexcept { return &storage_; }

 private:
  struct alignas(8) Storage {
    unsigned char bytes[16];
  } storage_;
};

// Powers of ten: 10^0..10^19 from fixed tables, larger ones computed once and cached (up to 51).
// Powers are handed out as shared references, so a cache reset by another thread never
// invalidates a power still in use.
class Pow10Util {
 public:
  static Pow10Util& Instance();

  // 10^n; a negative n is an internal error.
  std::shared_ptr<const BigInteger> Pow10(std::int64_t n);
  // x * 10^n and x / 10^n in doubles; n above 308 is an internal error (unless x or n is 0).
  double MultiplyDouble(std::int64_t n, double x);
  double DivideDouble(std::int64_t n, double x);

  Pow10Util(const Pow10Util&) = delete;
  Pow10Util& operator=(const Pow10Util&) = delete;
  ~Pow10Util();

 private:
  Pow10Util();
  double DoublePower(std::int64_t n);

  struct Cache;
  std::unique_ptr<Cache> cache_;
};

}  // namespace quor
