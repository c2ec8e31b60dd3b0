// Stream operators of optional-value arrays.
#include "core/text/opt_array_io.h"

#include <istream>
#include <ostream>

#include "core/text/encoding.h"
#include "core/text/format_boost.h"

namespace quor {

namespace {

// Carries optional-value arrays between streams and their text form by way of wide text. Narrow
// streams hold that text as Windows-1251 bytes, while wide streams are read without conversion.
// The templates are local to this unit, so a further element type needs its own operators beside
// these. ReadAll stands apart and drains a byte stream into a string.
template <class T>
std::ostream& WriteNarrow(std::ostream& os, const OptArray<T>& items) {
  const std::wstring text = ToWString(items);
  return os << EncodeToString<Encoding::Windows1251>(text, ExceptionThrowPolicy{});
}

template <class T>
std::istream& ReadNarrow(std::istream& is, OptArray<T>& items) {
  std::string word;
  // Extraction stops at white space, so one call takes one word; when there is none, the array
  // stays as it was and the stream carries the failure.
  if (!(is >> word)) return is;
  const std::wstring text = DecodeToString<Encoding::Windows1251>(word, ExceptionThrowPolicy{});
  items = FromString<OptArray<T>>(text);
  return is;
}

template <class T>
std::wistream& ReadWide(std::wistream& is, OptArray<T>& items) {
  std::wstring word;
  if (!(is >> word)) return is;
  // The text is parsed before the assignment, so an exception from parsing leaves the old array in
  // place.
  items = FromString<OptArray<T>>(word);
  return is;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const OptArray<std::wstring>& items) {
  return WriteNarrow(os, items);
}
std::ostream& operator<<(std::ostream& os, const OptArray<long>& items) {
  return WriteNarrow(os, items);
}
std::ostream& operator<<(std::ostream& os, const OptArray<boost::uuids::uuid>& items) {
  return WriteNarrow(os, items);
}
std::ostream& operator<<(std::ostream& os, const OptArray<bool>& items) {
  return WriteNarrow(os, items);
}
std::ostream& operator<<(std::ostream& os, const OptArray<double>& items) {
  return WriteNarrow(os, items);
}

std::istream& operator>>(std::istream& is, OptArray<std::wstring>& items) {
  return ReadNarrow(is, items);
}
std::istream& operator>>(std::istream& is, OptArray<long>& items) { return ReadNarrow(is, items); }
std::istream& operator>>(std::istream& is, OptArray<boost::uuids::uuid>& items) {
  return ReadNarrow(is, items);
}
std::istream& operator>>(std::istream& is, OptArray<bool>& items) { return ReadNarrow(is, items); }
std::istream& operator>>(std::istream& is, OptArray<double>& items) {
  return ReadNarrow(is, items);
}

std::wistream& operator>>(std::wistream& is, OptArray<std::wstring>& items) {
  return ReadWide(is, items);
}
std::wistream& operator>>(std::wistream& is, OptArray<long>& items) { return ReadWide(is, items); }
std::wistream& operator>>(std::wistream& is, OptArray<boost::uuids::uuid>& items) {
  return ReadWide(is, items);
}
std::wistream& operator>>(std::wistream& is, OptArray<bool>& items) { return ReadWide(is, items); }
std::wistream& operator>>(std::wistream& is, OptArray<double>& items) {
  return ReadWide(is, items);
}

void ReadAll(std::istream& is, std::string& text) {
  constexpr std::size_t kChunk = 4096;
  text.clear();
  char buffer[kChunk];
  while (true) {
    is.read(buffer, kChunk);
    // A short last read sets the fail state though it delivered bytes, so the count decides: 5000
    // bytes come as 4096, 904, then 0.
    const std::streamsize got = is.gcount();
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // Meeting the end left the end and fail bits set; clearing them lets the caller use the stream
  // again.
  is.clear();
}

}  // namespace quor
