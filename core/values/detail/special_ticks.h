// Arithmetic on signed 64-bit time counts that reserve three numbers for +infinity, -infinity and
// not-a-datetime; shared by every date, time and interval type.
#pragma once

#include <cstdint>
#include <limits>

namespace quor::detail {

inline constexpr std::int64_t kPosInfTicks = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kNegInfTicks = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kNotADateTimeTicks = kPosInfTicks - 1;

inline constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
inline constexpr std::int64_t kMicrosecondsPerMinute = 60 * kMicrosecondsPerSecond;
inline constexpr std::int64_t kMicrosecondsPerHour = 60 * kMicrosecondsPerMinute;
inline constexpr std::int64_t kMicrosecondsPerDay = 24 * kMicrosecondsPerHour;

// The three reserved numbers are adjacent modulo 2^64 (MAX-1, MAX, MIN), so one unsigned
// comparison tells them apart from every finite count.
constexpr bool IsSpecialTicks(std::int64_t v) noexcept {
  return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(kNotADateTimeTicks) <= 2;
}

// Finite operands wrap like the machine does: a finite sum that lands on a reserved number is
// that special value, as callers of this arithmetic have always seen it.
constexpr std::int64_t WrappingAdd(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t WrappingSub(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
constexpr std::int64_t WrappingMul(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

constexpr std::int64_t AddTicks(std::int64_t a, std::int64_t b) noexcept {
  if (a == kNotADateTimeTicks || b == kNotADateTimeTicks) return kNotADateTimeTicks;
  const bool aInf = a == kPosInfTicks || a == kNegInfTicks;
  const bool bInf = b == kPosInfTicks || b == kNegInfTicks;
  if (aInf && bInf) return a == b ? a : kNotADateTimeTicks;
  if (aInf) return a;
  if (bInf) return b;
  return WrappingAdd(a, b);
}

constexpr std::int64_t SubTicks(std::int64_t a, std::int64_t b) noexcept {
  if (a == kNotADateTimeTicks || b == kNotADateTimeTicks) return kNotADateTimeTicks;
  if (a == kPosInfTicks || a == kNegInfTicks) return a == b ? kNotADateTimeTicks : a;
  if (b == kPosInfTicks) return kNegInfTicks;
  if (b == kNegInfTicks) return kPosInfTicks;
  return WrappingSub(a, b);
}

// Not-a-datetime is unordered; the infinities sit at the ends of the signed range already.
constexpr bool LessTicks(std::int64_t a, std::int64_t b) noexcept {
  return a != kNotADateTimeTicks && b != kNotADateTimeTicks && a < b;
}

// Shared surface of the one-word microsecond types (Time, TimeInterval, TimeDelta).
template <class Derived>
class MicrosecondCount {
 public:
  constexpr MicrosecondCount() noexcept = default;
  constexpr explicit MicrosecondCount(std::int64_t microseconds) noexcept : us_(microseconds) {}

  constexpr std::int64_t Microseconds() const noexcept { return us_; }
  constexpr bool IsSpecial() const noexcept { return IsSpecialTicks(us_); }
  constexpr bool IsNotADateTime() const noexcept { return us_ == kNotADateTimeTicks; }
  constexpr bool IsPosInfinity() const noexcept { return us_ == kPosInfTicks; }
  constexpr bool IsNegInfinity() const noexcept { return us_ == kNegInfTicks; }

  static constexpr Derived PosInfinity() noexcept { return Derived(kPosInfTicks); }
  static constexpr Derived NegInfinity() noexcept { return Derived(kNegInfTicks); }
  static constexpr Derived NotADateTime() noexcept { return Derived(kNotADateTimeTicks); }

  friend constexpr Derived operator+(Derived a, Derived b) noexcept {
    return Derived(AddTicks(a.us_, b.us_));
  }
  friend constexpr Derived operator-(Derived a, Derived b) noexcept {
    return Derived(SubTicks(a.us_, b.us_));
  }
  Derived& operator+=(Derived other) noexcept {
    us_ = AddTicks(us_, other.us_);
    return static_cast<Derived&>(*this);
  }
  Derived& operator-=(Derived other) noexcept {
    us_ = SubTicks(us_, other.us_);
    return static_cast<Derived&>(*this);
  }

  friend constexpr bool operator==(Derived a, Derived b) noexcept { return a.us_ == b.us_; }
  friend constexpr bool operator!=(Derived a, Derived b) noexcept { return a.us_ != b.us_; }
  friend constexpr bool operator<(Derived a, Derived b) noexcept { return LessTicks(a.us_, b.us_); }
  friend constexpr bool operator>(Derived a, Derived b) noexcept { return LessTicks(b.us_, a.us_); }
  friend constexpr bool operator<=(Derived a, Derived b) noexcept {
    return a.us_ == b.us_ || LessTicks(a.us_, b.us_);
  }
  friend constexpr bool operator>=(Derived a, Derived b) noexcept {
    return a.us_ == b.us_ || LessTicks(b.us_, a.us_);
  }

 protected:
  std::int64_t us_ = 0;
};

}  // namespace quor::detail
