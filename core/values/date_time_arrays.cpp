// Stream operators of the date and time optional-value arrays.
#include "core/values/date_time_arrays.h"

#include <istream>
#include <ostream>

#include "core/text/encoding.h"

namespace quor {

namespace {

// Connects the optional-value arrays of dates and times to the standard streams. The wide text
// made by ToWString and read by FromString is the one text form; the narrow versions only convert
// it to or from ASCII. Four templates do the work, and the macro below wraps them in operators for
// each element type.
template <class T>
std::wostream& WriteWide(std::wostream& stream, const OptArray<T>& items) {
  return stream << ToWString(items);
}

template <class T>
std::ostream& WriteNarrow(std::ostream& stream, const OptArray<T>& items) {
  // The temporary wide string lives until the full expression ends, so the view stays valid while
  // it is encoded.
  return stream << EncodeToString<Encoding::Ascii>(StringView(ToWString(items)),
                                                   ExceptionThrowPolicy{});
}

template <class T>
std::wistream& ReadWide(std::wistream& stream, OptArray<T>& items) {
  std::wstring word;
  // The extraction stops at white space, so one word is the whole array. If it fails, items keeps
  // its old contents.
  if (stream >> word) items = FromString<OptArray<T>>(StringView(word));
  return stream;
}

template <class T>
std::istream& ReadNarrow(std::istream& stream, OptArray<T>& items) {
  std::string word;
  if (stream >> word) {
    // Held in a named variable because the view passed to FromString points into it.
    const std::wstring wide =
        DecodeToString<Encoding::Ascii>(BinaryStringView(word), ExceptionThrowPolicy{});
    items = FromString<OptArray<T>>(StringView(wide));
  }
  return stream;
}

}  // namespace

// Defines ordinary functions rather than templates, so the helpers above can stay private to this
// file.
#define QUOR_DATE_ARRAY_STREAMS(T)                                             \
  std::wostream& operator<<(std::wostream& stream, const OptArray<T>& items) { \
    return WriteWide(stream, items);                                           \
  }                                                                            \
  std::ostream& operator<<(std::ostream& stream, const OptArray<T>& items) {   \
    return WriteNarrow(stream, items);                                         \
  }                                                                            \
  std::wistream& operator>>(std::wistream& stream, OptArray<T>& items) {       \
    return ReadWide(stream, items);                                            \
  }                                                                            \
  std::istream& operator>>(std::istream& stream, OptArray<T>& items) {         \
    return ReadNarrow(stream, items);                                          \
  }

QUOR_DATE_ARRAY_STREAMS(Date)
QUOR_DATE_ARRAY_STREAMS(Time)
QUOR_DATE_ARRAY_STREAMS(DateTime)
QUOR_DATE_ARRAY_STREAMS(TimeInterval)

#undef QUOR_DATE_ARRAY_STREAMS

}  // namespace quor
