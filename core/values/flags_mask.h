// quor::FlagsMask, the value of a "flags mask" record field: for chosen flag positions, which of
// the three states (unset, false, true) are admitted, plus a mode flag; with its text form.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>

#include "core/text/allocator.h"
#include "core/text/from_string.h"
#include "core/text/string_view.h"

namespace quor {

// Text form: [[indexes],[states],mode]. An entry admitting one state is its index with that
// state's word; one admitting two states is "-" and its index with the word of the state it does
// not admit.
//   FlagsMask m;  m.FromString(L"[[3,-5],[true,false],true]");
//   // index 3 admits only true, index 5 everything but false; m.Mode() == 1
class FlagsMask {
 public:
  // Admitted states, indexed by the tri-state value: 0 unset, 1 false, 2 true.
  using States = std::array<bool, 3>;
  using Entries = std::map<std::uint64_t, States>;

  FlagsMask() = default;
  FlagsMask(const FlagsMask&) = default;
  FlagsMask& operator=(const FlagsMask&) = default;

  int Mode() const noexcept { return mode_; }
  void SetMode(int mode) noexcept { mode_ = mode; }
  const Entries& GetEntries() const noexcept { return entries_; }
  Entries& GetEntries() noexcept { return entries_; }

  bool operator==(const FlagsMask& other) const;
  bool operator!=(const FlagsMask& other) const { return !(*this == other); }

  // Writes the text form at the window's start (end = start + written).
  void ToString(Allocator<wchar_t>& out) const;
  // Adds the entries of the text (indexes already present keep their states) and replaces the
  // mode. Malformed text throws the internal error "Ошибка чтения маски флагов из строки!",
  // a bad index "Ошибка значения индекса флага в строке!", a bad state word
  // "Ошибка значения маски флага в строке!"; entries read before the failure stay.
  void FromString(const wchar_t* text, std::size_t length);

 private:
  int mode_ = 1;
  Entries entries_;
};

// A new mask read from the text; its failures arrive as DeStringifyError.
template <>
struct DeStringify<FlagsMask> {
  static FlagsMask FromString(const StringView& text) {
    FlagsMask mask;
    mask.FromString(text.data(), text.size());
    return mask;
  }
};

// The text form in the file-system encoding.
std::ostream& operator<<(std::ostream& stream, const FlagsMask& mask);
// One white-space-delimited word parsed into the mask (the narrow word must be ASCII).
std::wistream& operator>>(std::wistream& stream, FlagsMask& mask);
std::istream& operator>>(std::istream& stream, FlagsMask& mask);

}  // namespace quor
