// Strict text-to-value conversion: FromString<T> turns a whole text into a T or throws
// DeStringifyError; CheckedCast<To> narrows a number or throws on overflow.
//
// The rule for one type is DeStringify<T>::FromString. Types of other libraries add their rule by
// specialising DeStringify<T> in their own header:
//   template <> struct DeStringify<MyType> { static MyType FromString(const StringView& text); };
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/text/exception.h"
#include "core/text/string_view.h"

namespace quor {

// The one error of every text-to-value conversion.
class DeStringifyError : public Exception {
 public:
  // Carries another exception's code and texts.
  DeStringifyError(int code, StringView details, StringView message);
  // A conversion's own failure: code -1, no user message.
  explicit DeStringifyError(std::wstring&& details);

  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Throws DeStringifyError "Строка "<text>" не может быть преобразована в <type_name>".
[[noreturn]] void ThrowDeStringifyError(StringView text, StringView type_name);
// The narrow form shows bytes of 0x80 and above as U+FFFD.
[[noreturn]] void ThrowDeStringifyError(BinaryStringView text, StringView type_name);

// The conversion rule of one type; specialised per type.
template <class T>
struct DeStringify;

// Only the first character decides: '0', 'F', 'f' false; '1', 'T', 't' true.
template <>
struct DeStringify<bool> {
  static bool FromString(const StringView& text);
};

// Optional sign and decimal digits, nothing else: FromString<long>(L"+12") == 12.
template <>
struct DeStringify<long> {
  static long FromString(const StringView& text);
  static long FromString(const BinaryStringView& text);
};

// As long; "-0" is 0 but any other negative text fails.
template <>
struct DeStringify<unsigned long> {
  static unsigned long FromString(const StringView& text);
  static unsigned long FromString(const BinaryStringView& text);
};

template <>
struct DeStringify<unsigned int> {
  static unsigned int FromString(const StringView& text);
  static unsigned int FromString(const BinaryStringView& text);
};

template <>
struct DeStringify<int> {
  static int FromString(const StringView& text);
};

template <>
struct DeStringify<short> {
  static short FromString(const StringView& text);
};

// Decimal with optional fraction and exponent: FromString<double>(L"-1.5e3") == -1500.0.
template <>
struct DeStringify<double> {
  static double FromString(const StringView& text);
};

// A pointer as the C library prints it with "%p", at most 18 characters.
template <>
struct DeStringify<void*> {
  static void* FromString(const StringView& text);
};

namespace detail {
// Rethrows a platform exception that is not yet a DeStringifyError as one, keeping its code,
// details and user message.
[[noreturn]] void RethrowAsDeStringifyError(const Exception& error);
}  // namespace detail

// The front door of every conversion: whatever the rule throws as a quor::Exception reaches the
// caller as DeStringifyError.
//   FromString<unsigned int>(StringView(L"42")) == 42u
template <class T>
T FromString(const StringView& text) {
  try {
    return DeStringify<T>::FromString(text);
  } catch (const DeStringifyError&) {
    throw;
  } catch (const Exception& error) {
    detail::RethrowAsDeStringifyError(error);
  }
}

template <class T>
T FromString(const std::wstring& text) {
  return FromString<T>(StringView(text));
}

template <class T>
T FromString(const wchar_t* text) {
  return FromString<T>(StringView(text));
}

// Narrow text, for the types whose rule reads bytes (long, unsigned long, unsigned int).
template <class T>
T FromString(const BinaryStringView& text) requires requires {
  DeStringify<T>::FromString(text);
}
{
  try {
    return DeStringify<T>::FromString(text);
  } catch (const DeStringifyError&) {
    throw;
  } catch (const Exception& error) {
    detail::RethrowAsDeStringifyError(error);
  }
}

namespace detail {

// The overflow error of CheckedCast, with the value in its text.
[[noreturn]] void ThrowCastOverflow(long long value);
[[noreturn]] void ThrowCastOverflow(unsigned long long value);
[[noreturn]] void ThrowCastOverflow(double value);

template <class T>
inline constexpr bool kCheckedNumber =
    std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

// Whether value fits To: integers exactly, floats truncated toward zero into an integer type,
// integers into a floating type only within the exactly representable span; NaN never fits.
template <class To, class From>
constexpr bool FitsIn(From value) {
  using ToLimits = std::numeric_limits<To>;
  using FromLimits = std::numeric_limits<From>;
  if constexpr (std::is_integral_v<From> && std::is_integral_v<To>) {
    return std::in_range<To>(value);
  } else if constexpr (std::is_integral_v<From>) {
    if constexpr (FromLimits::digits <= ToLimits::digits) {
      return true;
    } else {
      constexpr From kSpan = From(1) << ToLimits::digits;
      if constexpr (std::is_signed_v<From>) {
        return value >= -kSpan && value <= kSpan;
      } else {
        return value <= kSpan;
      }
    }
  } else if constexpr (std::is_integral_v<To>) {
    if (std::isnan(value)) return false;
    if (value < static_cast<From>(ToLimits::min())) return false;  // min is 0 or a power of two
    if constexpr (ToLimits::digits <= FromLimits::digits) {
      return value <= static_cast<From>(ToLimits::max());  // max is exact in From
    } else {
      return value < std::ldexp(From(1), ToLimits::digits);
    }
  } else {
    if (std::isnan(value)) return false;
    if constexpr (ToLimits::digits >= FromLimits::digits) {
      return true;
    } else {
      return value >= -static_cast<From>(ToLimits::max()) &&
             value <= static_cast<From>(ToLimits::max());
    }
  }
}

}  // namespace detail

// Converts a number to To, or throws quor::Exception "Выход за пределы допустимых значений! При
// конвертации значения <value>, произошло переполнение" when it does not fit.
//   CheckedCast<int>(42L) == 42;  CheckedCast<int>(1L << 40) throws
template <class To, class From>
To CheckedCast(From value) {
  static_assert(detail::kCheckedNumber<To> && detail::kCheckedNumber<From>,
                "CheckedCast converts between numbers only");
  if (!detail::FitsIn<To>(value)) {
    if constexpr (std::is_floating_point_v<From>) {
      detail::ThrowCastOverflow(static_cast<double>(value));
    } else if constexpr (std::is_signed_v<From>) {
      detail::ThrowCastOverflow(static_cast<long long>(value));
    } else {
      detail::ThrowCastOverflow(static_cast<unsigned long long>(value));
    }
  }
  return static_cast<To>(value);
}

}  // namespace quor
