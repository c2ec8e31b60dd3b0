// Default-format conversions, formatter kinds and stream operators of the date and time values.
#include "core/values/date_time_text.h"

#include <istream>
#include <ostream>

#include "core/text/allocator.h"
#include "core/text/encoding.h"
#include "core/values/date_time_parse.h"

namespace quor {

namespace {

// Converts date and time values to and from text where the caller names no format, and holds the
// bodies of the constructors that parse text. FromString runs the parser inside Strict, so
// platform errors leave it as one type, while the constructors let the parser's own errors
// through. The stream readers first gather text, a line for DateTime and a word for the others,
// and then call FromString; the writers build the whole text before inserting it. Narrow streams
// share the wide code and convert at the edge.
constexpr wchar_t kTimeStreamFormat[] = L"%H:%M:%S%N";
// The line buffers of the date-time readers: the stream's getline stops one short of these.
constexpr std::size_t kWideLineBuffer = 144;
constexpr std::size_t kNarrowLineBuffer = 36;
constexpr std::size_t kIsoBuffer = 100;

// Runs a parser and hands every platform error on as a DeStringifyError.
template <class Parse>
auto Strict(Parse&& parse) -> decltype(parse()) {
  try {
    return parse();
  } catch (const DeStringifyError&) {
    // Has to stand before the general handler, so that an error already of the right type passes
    // on unchanged instead of being converted again.
    throw;
  } catch (const Exception& error) {
    detail::RethrowAsDeStringifyError(error);
  }
}

// Runs before FromString is entered, so an error raised while decoding does not pass through
// Strict.
std::wstring Widen(const std::string& bytes) {
  return DecodeToString<Encoding::Ascii>(BinaryStringView(bytes), ExceptionThrowPolicy{});
}

std::string Narrow(StringView text) {
  return EncodeToString<Encoding::Ascii>(text, ExceptionThrowPolicy{});
}

std::wstring TimeText(const Time& value) { return value.ToString(kTimeStreamFormat); }

std::wstring DateTimeText(const DateTime& value) {
  // The text is built on the stack; str() makes an owning copy before the buffer goes out of
  // scope.
  wchar_t buffer[kIsoBuffer];
  return value.ToIsoString(buffer, kIsoBuffer).str();
}

// Extraction skips leading blanks and stops at the next one. At the end of input the stream fails
// and value keeps its old content, as it also does when the parse throws, because the assignment
// comes last.
template <class T>
void ReadWord(std::wistream& stream, T& value) {
  std::wstring word;
  if (stream >> word) value = FromString<T>(StringView(word));
}

template <class T>
void ReadWord(std::istream& stream, T& value) {
  std::string word;
  // The widened temporary lives until the end of the full expression, so the view over it stays
  // valid for the whole parse.
  if (stream >> word) value = FromString<T>(StringView(Widen(word)));
}

}  // namespace

DateTime::DateTime(StringView text, StringView format)
    : DateTime(DefaultParsingAlgorithm<StringView, DateTime>::Parse(text, format)) {}

Date::Date(StringView text, StringView format)
    : Date(DefaultParsingAlgorithm<StringView, Date>::Parse(text, format)) {}

Time::Time(StringView text, StringView format)
    : Time(DefaultParsingAlgorithm<StringView, Time>::Parse(text, format)) {}

// Makes the same Parse call as DeStringify<TimeInterval>, so both accept the same texts and differ
// only in how errors are reported.
TimeInterval::TimeInterval(StringView text) : TimeInterval(Parse(text, false, kIsoSyntax)) {}

DateTime DeStringify<DateTime>::FromString(const StringView& text) {
  return Strict([&] { return DefaultParsingAlgorithm<StringView, DateTime>::Parse(text, {}); });
}

Date DeStringify<Date>::FromString(const StringView& text) {
  return Strict([&] { return DefaultParsingAlgorithm<StringView, Date>::Parse(text, {}); });
}

Time DeStringify<Time>::FromString(const StringView& text) {
  return Strict([&] { return DefaultParsingAlgorithm<StringView, Time>::Parse(text, {}); });
}

TimeInterval DeStringify<TimeInterval>::FromString(const StringView& text) {
  return Strict([&] { return TimeInterval::Parse(text, false, TimeInterval::kIsoSyntax); });
}

void ToString(const DateTime& value, Allocator<wchar_t>& out) { value.WriteTo(out); }
void ToString(const Date& value, Allocator<wchar_t>& out) { value.ToText(out); }
void ToString(const Time& value, Allocator<wchar_t>& out) { value.WriteTo(out); }
void ToString(const TimeInterval& value, Allocator<wchar_t>& out) { value.WriteTo(out); }

// Inserting one finished string makes a width set on the stream pad the value as a whole, not its
// first component.
std::wostream& operator<<(std::wostream& stream, const DateTime& value) {
  return stream << DateTimeText(value);
}
std::ostream& operator<<(std::ostream& stream, const DateTime& value) {
  return stream << Narrow(DateTimeText(value));
}

std::wistream& operator>>(std::wistream& stream, DateTime& value) {
  wchar_t line[kWideLineBuffer];
  // A line too long for the buffer sets failbit but has a positive gcount, so the part that fitted
  // is still parsed. Only a read that extracts nothing, as at the end of input, skips the parse
  // and leaves value alone.
  if (stream.getline(line, kWideLineBuffer) || stream.gcount() > 0) {
    value = FromString<DateTime>(StringView(line));
  }
  return stream;
}
std::istream& operator>>(std::istream& stream, DateTime& value) {
  // Holds 35 characters and the terminator, so a narrow line is cut much earlier than a wide one.
  char line[kNarrowLineBuffer];
  if (stream.getline(line, kNarrowLineBuffer) || stream.gcount() > 0) {
    value = FromString<DateTime>(StringView(Widen(line)));
  }
  return stream;
}

std::wostream& operator<<(std::wostream& stream, const Date& value) {
  return stream << value.ToString();
}
std::ostream& operator<<(std::ostream& stream, const Date& value) {
  return stream << Narrow(value.ToString());
}
std::wistream& operator>>(std::wistream& stream, Date& value) {
  ReadWord(stream, value);
  return stream;
}
std::istream& operator>>(std::istream& stream, Date& value) {
  ReadWord(stream, value);
  return stream;
}

std::wostream& operator<<(std::wostream& stream, const Time& value) {
  return stream << TimeText(value);
}
std::ostream& operator<<(std::ostream& stream, const Time& value) {
  return stream << Narrow(TimeText(value));
}
std::wistream& operator>>(std::wistream& stream, Time& value) {
  ReadWord(stream, value);
  return stream;
}
std::istream& operator>>(std::istream& stream, Time& value) {
  ReadWord(stream, value);
  return stream;
}

std::wostream& operator<<(std::wostream& stream, const TimeInterval& value) {
  return stream << value.ToString();
}
std::ostream& operator<<(std::ostream& stream, const TimeInterval& value) {
  return stream << Narrow(value.ToString());
}
std::wistream& operator>>(std::wistream& stream, TimeInterval& value) {
  ReadWord(stream, value);
  return stream;
}
std::istream& operator>>(std::istream& stream, TimeInterval& value) {
  ReadWord(stream, value);
  return stream;
}

}  // namespace quor
