// Stream operators of decimals and arrays of optional decimals.
#include "core/values/decimal_io.h"

#include <istream>
#include <ostream>

#include "core/text/encoding.h"

namespace quor {

namespace {

// One white-space delimited word of a narrow stream, decoded as ASCII. Reading the word from the
// stream itself (not through a read-ahead filter) leaves whatever follows it in the stream.
bool ReadAsciiWord(std::istream& is, std::wstring& word) {
  std::string bytes;
  if (!(is >> bytes)) return false;
  word = DecodeToString<Encoding::Ascii>(bytes, ExceptionThrowPolicy{});
  return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Decimal& value) {
  std::string text;
  StlContainerAllocator<std::string> window(text, 0);
  value.ToString(window);
  window.Fit();
  return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::istream& operator>>(std::istream& is, Decimal& value) {
  std::wstring word;
  if (ReadAsciiWord(is, word)) value.FromString(word);
  return is;
}

std::wistream& operator>>(std::wistream& is, Decimal& value) {
  std::wstring word;
  if (is >> word) value.FromString(word);
  return is;
}

std::ostream& operator<<(std::ostream& os, const OptArray<Decimal>& items) {
  return os << EncodeToString<Encoding::Ascii>(ToWString(items), ExceptionThrowPolicy{});
}

std::istream& operator>>(std::istream& is, OptArray<Decimal>& items) {
  std::wstring word;
  if (ReadAsciiWord(is, word)) items = FromString<OptArray<Decimal>>(word);
  return is;
}

std::wistream& operator>>(std::wistream& is, OptArray<Decimal>& items) {
  std::wstring word;
  if (is >> word) items = FromString<OptArray<Decimal>>(word);
  return is;
}

}  // namespace quor
