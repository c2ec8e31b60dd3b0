// Tri-state flag sets: 32 flags packed two bits each into one 64-bit word, with a fixed
// 32-character text form ('?' unset, '-' false, '+' true) and a bracketed list form.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/text/allocator.h"
#include "core/text/string_view.h"
#include "core/text/tribool.h"

namespace quor {

// Flag k lives in bits 2k and 2k+1: 0 unset, 1 false, 2 true; 3 is invalid.
struct TriFlags {
  std::uint64_t bits = 0;
  friend bool operator==(TriFlags, TriFlags) = default;
};

// The flag indices (0 to 31) of a flag dictionary, in the dictionary's order; the order, not
// the index, decides the order of items in the list form.
using FlagIndexList = ArrayView<const std::uint8_t>;

// One element per flag: empty for unset, else the flag's value.
using OptionalBoolList = std::vector<std::optional<bool>>;

struct Flags {
  static constexpr std::size_t kCount = 32;

  // The 32-character form; an invalid flag value raises the internal error.
  //   flag 0 true, flag 31 false: "+" + 30 * "?" + "-"
  static void ToString(TriFlags flags, Allocator<wchar_t>& out);
  // Reads the 32-character form (characters after the 32nd are ignored); every failure is a
  // DeStringifyError.
  static TriFlags FromString(StringView text);

  // "[true,null,false]": one item per dictionary entry, in dictionary order.
  static std::wstring ToListString(TriFlags flags, FlagIndexList dictionary);
  // Clears the word, then sets the flags the list names; failures raise the internal error
  // (an item that is no tri-state text raises DeStringifyError).
  static void FromListString(TriFlags& flags, const std::wstring& text, FlagIndexList dictionary);

  static OptionalBoolList FromBits(std::uint64_t bits);
  static std::uint64_t ToBits(const OptionalBoolList& list);

  // True for 2, false for 1, indeterminate for 0 and 3.
  static Tribool Get(TriFlags flags, unsigned k);
};

// The 32-character form, as ASCII bytes.
std::ostream& operator<<(std::ostream& out, const TriFlags& flags);
// Reads one white-space-delimited word and parses the 32-character form.
std::wistream& operator>>(std::wistream& in, TriFlags& flags);
// As above; a byte of 0x80 or more raises the encoding error.
std::istream& operator>>(std::istream& in, TriFlags& flags);

}  // namespace quor
