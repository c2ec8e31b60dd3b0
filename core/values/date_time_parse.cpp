// The front end of date and time parsing: special words, the choice of reader, assembly of the
// value from parsed fields and defaults, zone moves, and the throwing wrappers.
#include "core/values/date_time_parse.h"

#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"
#include "core/text/trim.h"
#include "core/values/date_format_parser.h"
#include "core/values/date_time_make.h"
#include "core/values/date_time_warning.h"

namespace quor {

namespace {

// Parses text into one of three value types along a common path. Preamble trims the input and
// settles empty sources and special words; then a default layout goes to a fixed reader, and other
// formats go through ParseByFormat, whose fields are completed from the defaults and assembled
// into a value. The throwing front end runs the same path with a handler that throws at the first
// reported problem, so the two kinds of entry points share their parsing rules.
constexpr wchar_t kMissingDefaults[] =
    L"Для не указанных формате даты полей, отсутвуют значения по умолчанию";
constexpr wchar_t kUnknownError[] = L"Unknown error";
constexpr wchar_t kExcessChars[] = L"Source string contais excess chars at the end";

// These texts are matched literally against the trimmed format to choose the fixed readers, and
// three of them also stand in for an empty format in error messages.
constexpr wchar_t kDateTimeFormat[] = L"%Y-%m-%d%T%H:%M:%S%N";
constexpr wchar_t kDateTimeZonedFormat[] = L"%Y-%m-%d%T%H:%M:%S%N%z";
constexpr wchar_t kDateFormat[] = L"%Y-%m-%d";
constexpr wchar_t kTimeFormat[] = L"%H:%M:%S%N";
constexpr wchar_t kTimeZonedFormat[] = L"%H:%M:%S%N%z";

enum class Special { None, PosInfinity, NegInfinity, NotADateTime };

// Folds the case of the text but not of the word, so the word must be given in lower case. Lengths
// must agree too: "Infinity" matches "infinity", while "infinit" and "infinity1" do not.
bool EqualsIgnoringAsciiCase(StringView text, const wchar_t* word) {
  std::size_t i = 0;
  for (; word[i]; ++i) {
    if (i == text.size()) return false;
    wchar_t c = text.data()[i];
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    if (c != word[i]) return false;
  }
  return i == text.size();
}

Special SpecialWord(StringView text) {
  if (EqualsIgnoringAsciiCase(text, L"infinity")) return Special::PosInfinity;
  if (EqualsIgnoringAsciiCase(text, L"-infinity")) return Special::NegInfinity;
  if (EqualsIgnoringAsciiCase(text, L"not-a-datetime")) return Special::NotADateTime;
  return Special::None;
}

// A parsed field wins over its default. With neither, this throws instead of calling the handler,
// so the exception also leaves the TryParse functions.
int RequireDateField(const std::optional<std::int32_t>& parsed,
                     const std::optional<std::int32_t>& fallback) {
  if (parsed) return *parsed;
  if (fallback) return *fallback;
  ThrowInternalError(kMissingDefaults, -1);
}

struct DateParts {
  int year;
  int month;
  int day;
};

// Ranges are not checked here; that is left to the function that builds the value.
DateParts AssembleDate(const ParsedDateTimeFields& fields, const DateTimeDefaults& defaults) {
  DateParts parts{};
  parts.year = RequireDateField(fields.year, defaults.year);
  parts.month = RequireDateField(fields.month, defaults.month);
  parts.day = RequireDateField(fields.day, defaults.day);
  return parts;
}

struct TimeParts {
  int hour;
  int minute;
  int second;
  // Microseconds, as MakeTimeOfDay expects.
  std::int64_t fraction;
};

TimeParts AssembleTime(const ParsedDateTimeFields& fields, const DateTimeDefaults& defaults) {
  // The default is given in nanoseconds and is cut to whole microseconds: 1'500 becomes 1.
  return {fields.hour.value_or(defaults.hour), fields.minute.value_or(defaults.minute),
          fields.second.value_or(defaults.second),
          fields.fraction.value_or(defaults.nanosecond / 1000)};
}

template <class T>
T SpecialValue(Special special) {
  switch (special) {
    case Special::PosInfinity:
      return T::PosInfinity();
    case Special::NegInfinity:
      return T::NegInfinity();
    default:
      break;
  }
  // Date names its undefined value differently from the other types; the compile-time branch keeps
  // the call a type lacks from being compiled.
  if constexpr (std::is_same_v<T, Date>) {
    return Date::NotADate();
  } else {
    return T::NotADateTime();
  }
}

// Steps shared by the three operations: trimming, the empty source and the special words.
// Returns true when the operation is decided (result set or left empty).
template <class T>
bool Preamble(StringView& source, StringView& format, std::size_t* consumed,
              std::optional<T>& result) {
  // Both views are references to the caller's variables, so the readers that follow see the
  // trimmed text and count consumed characters from its start.
  source = Trim(source);
  format = Trim(format);
  // Decided with no value and no report. In the throwing Parse this ends as the "Unknown error"
  // message.
  if (source.empty()) return true;
  const Special special = SpecialWord(source);
  if (special == Special::None) return false;
  result = SpecialValue<T>(special);
  if (consumed) *consumed = source.size();
  return true;
}

template <class T>
struct TypeTexts;
template <>
struct TypeTexts<DateTime> {
  // The type's name and usual layout for error messages. The primary template has no definition,
  // so using another type fails to compile.
  static constexpr const wchar_t* kName = L"DateTime";
  static constexpr const wchar_t* kDefaultFormat = kDateTimeFormat;
};
template <>
struct TypeTexts<Date> {
  static constexpr const wchar_t* kName = L"Date";
  static constexpr const wchar_t* kDefaultFormat = kDateFormat;
};
template <>
struct TypeTexts<Time> {
  static constexpr const wchar_t* kName = L"Time";
  static constexpr const wchar_t* kDefaultFormat = kTimeFormat;
};

// The unnamed pointer is a tag: its type lets the Parse template pick the right overload, and its
// value is not read.
std::optional<DateTime> TryParse(DateTime*, StringView source, StringView format,
                                 const DateTimeDefaults& defaults, std::size_t* consumed,
                                 const DateTimeParseErrorHandler& handler) {
  return TryParseDateTime(source, format, defaults, consumed, handler);
}
std::optional<Date> TryParse(Date*, StringView source, StringView format,
                             const DateTimeDefaults& defaults, std::size_t* consumed,
                             const DateTimeParseErrorHandler& handler) {
  return TryParseDate(source, format, defaults, consumed, handler);
}
std::optional<Time> TryParse(Time*, StringView source, StringView format,
                             const DateTimeDefaults& defaults, std::size_t* consumed,
                             const DateTimeParseErrorHandler& handler) {
  return TryParseTime(source, format, defaults, consumed, handler);
}

}  // namespace

std::optional<DateTime> TryParseDateTime(StringView source, StringView format,
                                         const DateTimeDefaults& defaults, std::size_t* consumed,
                                         const DateTimeParseErrorHandler& handler) {
  std::optional<DateTime> result;
  if (Preamble(source, format, consumed, result)) return result;
  // A format that spells out a standard layout is read like an empty one. The fixed readers do not
  // use the default field values.
  if (format.empty() || format == kDateTimeFormat || format == kDateTimeZonedFormat) {
    return ParseFixedDateTime(source, consumed, handler);
  }
  const auto fields = ParseByFormat(source, format, consumed, handler);
  if (!fields) return std::nullopt;
  const DateParts date = AssembleDate(*fields, defaults);
  const TimeParts time = AssembleTime(*fields, defaults);
  // Range errors throw from here; they do not go through the handler.
  DateTime value = MakeDateTime(date.year, date.month, date.day, time.hour, time.minute,
                                time.second, time.fraction);
  if (fields->zoneOffset) {
    const TimeDelta zone(*fields->zoneOffset);
    const TimeDelta local = DateTime::LocalOffset();
    // Moves the clock from the text's zone to the local one. With a local offset of zero, 12:00 at
    // +03:00 is shifted by 0 - 3 hours to 09:00, and the date follows if midnight is crossed.
    if (zone != local) value += DateTimeDelta(0, (local - zone).Microseconds());
  }
  return value;
}

std::optional<Date> TryParseDate(StringView source, StringView format,
                                 const DateTimeDefaults& defaults, std::size_t* consumed,
                                 const DateTimeParseErrorHandler& handler) {
  std::optional<Date> result;
  if (Preamble(source, format, consumed, result)) return result;
  if (format.empty() || format == kDateFormat) {
    // strictDate has an effect on this branch alone; placeholder formats do not look at it.
    return ParseFixedDate(source, consumed, handler, defaults.strictDate);
  }
  const auto fields = ParseByFormat(source, format, consumed, handler);
  if (!fields) return std::nullopt;
  const DateParts date = AssembleDate(*fields, defaults);
  // Months outside 1..12 are passed on as -1, so CheckedCreate receives a single value for them.
  return Date::CheckedCreate(date.year, date.month >= 1 && date.month <= 12 ? date.month : -1,
                             date.day);
}

std::optional<Time> TryParseTime(StringView source, StringView format,
                                 const DateTimeDefaults& defaults, std::size_t* consumed,
                                 const DateTimeParseErrorHandler& handler) {
  std::optional<Time> result;
  if (Preamble(source, format, consumed, result)) return result;
  if (format.empty() || format == kTimeFormat || format == kTimeZonedFormat) {
    // The false says that no date precedes the time, so the reader itself takes a trailing zone
    // and applies it.
    return ParseFixedTime(source, false, consumed, handler);
  }
  const auto fields = ParseByFormat(source, format, consumed, handler);
  if (!fields) return std::nullopt;
  const TimeParts time = AssembleTime(*fields, defaults);
  return MakeTimeOfDay(time.hour, time.minute, time.second, time.fraction);
}

template <class T>
void ReportParseError(StringView source, StringView format, StringView message, bool warningOnly) {
  // The message part disappears together with its colon when no message is given. An empty format
  // is shown as the type's usual layout, so the reader of the log sees what was expected.
  std::wstring text =
      Format(L"%1% \"%2%\" from the source \"%3%\" by the format \"%4%\"%5%%6%",
             warningOnly ? L"Parsing" : L"Failed to parse", TypeTexts<T>::kName, source,
             format.empty() ? StringView(TypeTexts<T>::kDefaultFormat) : format,
             message.empty() ? L"" : L": ", message);
  if (warningOnly) {
    LogWarning(text);
    return;
  }
  const std::wstring user = lang::Translate(kInternalErrorMessage);
  LogWarning(text);
  // The composed text carries the details, while the translated general message is the one meant
  // for the user.
  throw DateTimeWarning(-1, text, user);
}

template <class T>
T DefaultParsingAlgorithm<StringView, T>::Parse(StringView source, StringView format,
                                                const DateTimeDefaults& defaults) {
  // Captures the views by value, but not their characters; that is enough because the handler is
  // used during this call only. Since it throws, a report that the readers treat as harmless, such
  // as excess characters under strictDate, also ends the parse here.
  const DateTimeParseErrorHandler handler = [source, format](const std::wstring& message) {
    ReportParseError<T>(source, format, message, false);
  };
  std::size_t consumed = 0;
  const std::optional<T> value =
      TryParse(static_cast<T*>(nullptr), source, format, defaults, &consumed, handler);
  // Reached when parsing gave no value without reporting a reason, as for a blank source.
  if (!value) {
    ReportParseError<T>(source, format, kUnknownError, false);
    return T();  // not reached: the report throws
  }
  // For example, "2021-03-04abc" as a Date with default settings consumes 10 of 13 characters: a
  // warning is logged and the date is still returned.
  if (consumed < source.size()) ReportParseError<T>(source, format, kExcessChars, true);
  return *value;
}

// The member definitions live in this file, so the types promised as extern in the header must be
// instantiated here; a further type needs a line in both places.
template struct DefaultParsingAlgorithm<StringView, DateTime>;
template struct DefaultParsingAlgorithm<StringView, Date>;
template struct DefaultParsingAlgorithm<StringView, Time>;
template void ReportParseError<DateTime>(StringView, StringView, StringView, bool);
template void ReportParseError<Date>(StringView, StringView, StringView, bool);
template void ReportParseError<Time>(StringView, StringView, StringView, bool);

}  // namespace quor
