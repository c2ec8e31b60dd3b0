// A set of flags of one enumeration whose enumerators are single bits.
//   EnumFlags<Mode> flags(Mode::Verbose);  flags.Has(Mode::Verbose) == true
//   EnumFlags<Mode>::FromBits(3).Bits() == 3
#pragma once

#include <type_traits>

namespace quor {

template <class E>
class EnumFlags {
 public:
  using Bits_t = std::underlying_type_t<E>;

  constexpr EnumFlags() noexcept = default;
  constexpr EnumFlags(E flag) noexcept : bits_(static_cast<Bits_t>(flag)) {}  // NOLINT: a flag is a set
  static constexpr EnumFlags FromBits(Bits_t bits) noexcept {
    EnumFlags flags;
    flags.bits_ = bits;
    return flags;
  }

  constexpr bool Has(E flag) const noexcept {
    return (bits_ & static_cast<Bits_t>(flag)) == static_cast<Bits_t>(flag);
  }
  constexpr EnumFlags& Set(E flag, bool on = true) noexcept {
    bits_ = on ? (bits_ | static_cast<Bits_t>(flag)) : (bits_ & ~static_cast<Bits_t>(flag));
    return *this;
  }
  constexpr Bits_t Bits() const noexcept { return bits_; }

  friend constexpr EnumFlags operator|(EnumFlags a, EnumFlags b) noexcept {
    return FromBits(a.bits_ | b.bits_);
  }
  friend constexpr bool operator==(EnumFlags a, EnumFlags b) noexcept { return a.bits_ == b.bits_; }
  friend constexpr bool operator!=(EnumFlags a, EnumFlags b) noexcept { return a.bits_ != b.bits_; }

 private:
  Bits_t bits_ = 0;
};

}  // namespace quor
