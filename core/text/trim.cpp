// Trimming white space from both ends of a text.
#include "core/text/trim.h"

#include <cctype>

#include "core/text/char_class.h"

namespace quor {

namespace {

// Trims by narrowing a view from both ends, with the character width choosing the white-space
// test; only the rvalue string overload changes the text itself.
bool IsSpaceOf(wchar_t c) { return IsSpace(c); }
// The cast matters: isspace is undefined for negative values other than EOF, which a signed char
// above 0x7F would give.
bool IsSpaceOf(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

template <class C>
BasicStringView<C> TrimView(BasicStringView<C> text) {
  const C* begin = text.data();
  const C* end = begin + text.size();
  while (begin != end && IsSpaceOf(*begin)) ++begin;
  while (end != begin && IsSpaceOf(end[-1])) --end;
  return BasicStringView<C>(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

StringView Trim(StringView text) { return TrimView(text); }
BinaryStringView Trim(BinaryStringView text) { return TrimView(text); }
StringView Trim(const wchar_t* text) { return TrimView(StringView(text)); }

std::wstring Trim(std::wstring&& text) {
  const StringView trimmed = TrimView(StringView(text));
  const auto offset = static_cast<std::size_t>(trimmed.data() - text.data());
  // The tail goes first, while offset still counts from the original start. For L" ab " offset is
  // 1 and size 2: erase(3) leaves L" ab", then the front goes.
  text.erase(offset + trimmed.size());
  text.erase(0, offset);
  return std::move(text);
}

}  // namespace quor
