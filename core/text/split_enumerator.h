// Walks the pieces of a text between separators, one view per step, without copying.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/enumerator.h"
#include "core/text/string_view.h"

namespace quor {

// Split flags.
inline constexpr std::uint64_t kSplitTrim = 1;          // trim white space off each piece
inline constexpr std::uint64_t kSplitSkipEmpty = 2;     // deliver no empty piece
inline constexpr std::uint64_t kSplitSeparatorSet = 4;  // separators are single characters

namespace detail {

template <class C>
class SplitEnumerator;

// The text and the separators must outlive the enumerator.
//   SplitEnumerator<wchar_t> e(L"a|b||c", L"|", 0);  // a, b, "", c
//   SplitEnumerator<wchar_t> s(L"a,b;c", L",;", kSplitSeparatorSet);  // a, b, c
template <>
class SplitEnumerator<wchar_t> : public IEnumerator<StringView> {
 public:
  SplitEnumerator(StringView text, StringView separators, std::uint64_t flags) noexcept
      : text_(text), separators_(separators), flags_(flags) {}

  // Throws quor::Exception before the first MoveNext; after the end, the last piece.
  const StringView& Current() const override;
  bool MoveNext() override;

 private:
  static constexpr std::size_t kNotStarted = static_cast<std::size_t>(-1);

  StringView text_;
  StringView separators_;
  std::uint64_t flags_;
  std::size_t position_ = kNotStarted;
  StringView current_;
};

}  // namespace detail

}  // namespace quor
