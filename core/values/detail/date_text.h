// Small text building blocks of the date and time writers: an inline buffer with zero-filled
// number fields and the special-value texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/stack_string.h"
#include "core/text/string_view.h"

namespace quor::detail {

inline constexpr wchar_t kNotADateTimeText[] = L"not-a-datetime";
inline constexpr wchar_t kPosInfinityText[] = L"infinity";
inline constexpr wchar_t kNegInfinityText[] = L"-infinity";

// Text kept inside the object up to N characters and on the heap beyond.
template <std::size_t N>
class TextBuffer {
 public:
  void Append(wchar_t c) { text_.push_back(c); }
  void Append(const wchar_t* text) { text_.append(text); }
  void Append(StringView text) { text_.append(text.data(), text.size()); }

  // '-' for a negative value, then the digits right-aligned to minWidth with '0'.
  //   AppendNumber(7, 2) -> "07";  AppendNumber(-7, 2) -> "-07";  AppendNumber(123, 2) -> "123"
  void AppendNumber(std::int64_t value, int minWidth) {
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    wchar_t digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Append(L'-');
    for (int i = count; i < minWidth; ++i) Append(L'0');
    while (count > 0) Append(digits[--count]);
  }

  const wchar_t* data() const noexcept { return text_.data(); }
  std::size_t size() const noexcept { return text_.size(); }
  StringView View() const noexcept { return {text_.data(), text_.size()}; }
  void Clear() noexcept { text_.clear(); }

 private:
  BasicStackString<wchar_t, N> text_;
};

// The fraction rule of the time texts: nothing for 0, else '.' and milliseconds in 3 digits
// when the part is a whole number of them, microseconds in 6 digits otherwise.
template <class Buffer>
void AppendFraction(Buffer& text, std::int64_t subSecondMicroseconds) {
  if (subSecondMicroseconds == 0) return;
  text.Append(L'.');
  if (subSecondMicroseconds % 1000 == 0) {
    text.AppendNumber(subSecondMicroseconds / 1000, 3);
  } else {
    text.AppendNumber(subSecondMicroseconds, 6);
  }
}

}  // namespace quor::detail
