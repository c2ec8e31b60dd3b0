// The placeholder parser behind every date and time format that is not a fixed layout.
#include "core/values/date_format_parser.h"

#include <array>

#include "core/text/format.h"
#include "core/text/trim.h"

namespace quor {

namespace {

// Matches a source text against a format from left to right and collects the values in a
// ParsedDateTimeFields. ParseByFormat trims the format and gives both texts to a FormatParser,
// whose Run takes one literal character or placeholder at a time and calls the matching helper.
// The helpers share pos_, the place reached in the source: each reads there, moves it on and
// stores its field, and a false result ends the whole parse. Finish then accepts a zone left at
// the end and refuses other leftover text. pos_ and the fields are never reset, so a parser object
// is good for one Run.
template <class... Args>
void ReportFormatted(const DateTimeParseErrorHandler& handler, const wchar_t* message,
                     const Args&... args) {
  // The handler is tested first, so without one no message text is built.
  if (handler) handler(Format(message, args...));
}

// Limits and messages of one numeric placeholder, read by Number. digits is the largest count of
// digits taken, and min and max are both allowed values. expected is reported at the end of the
// source, failed when no digit is found, and outOfRange receives the value as %1%.
struct NumericPlaceholder {
  std::size_t digits;
  std::int64_t min;
  std::int64_t max;
  const wchar_t* expected;
  const wchar_t* failed;
  const wchar_t* outOfRange;
};

constexpr NumericPlaceholder kYear{4,
                                   1400,
                                   9999,
                                   L"Year placeholder parser: expected year value",
                                   L"Year placeholder parser: failed to parse year value",
                                   L"Year placeholder parser: year value '%1%' is out of range"};
// Holds the two digits as written; Run adds the century after Number has stored them.
constexpr NumericPlaceholder kShortYear{2, 0, 99, kYear.expected, kYear.failed, kYear.outOfRange};
constexpr NumericPlaceholder kMonth{
    2,
    1,
    12,
    L"Month 'm' placeholder parser: expected month value",
    L"Month 'm' placeholder parser: failed to parse month value",
    L"Month 'm' placeholder parser: month value '%1%' is out of range"};
// The limit does not depend on the month: day 31 with month 2 passes here, as no step of this
// parser compares the fields with each other.
constexpr NumericPlaceholder kDay{
    2,
    1,
    31,
    L"Day of month placeholder parser: expected day of month value",
    L"Day of month placeholder parser: failed to parse day of month value",
    L"Day of month placeholder parser: day of month value '%1%' is out of range"};
constexpr NumericPlaceholder kHour{
    2,
    0,
    23,
    L"Time 'H' placeholder parser: expected hours value",
    L"Time 'H' placeholder parser: failed to parse hours value",
    L"Time 'H' placeholder parser: hours value '%1%' is out of range"};
constexpr NumericPlaceholder kMinute{
    2,
    0,
    59,
    L"Time 'M' placeholder parser: expected minutes value",
    L"Time 'M' placeholder parser: failed to parse minutes value",
    L"Time 'M' placeholder parser: minutes value '%1%' is out of range"};
// A leap second written as 60 is refused.
constexpr NumericPlaceholder kSecond{
    2,
    0,
    59,
    L"Time 'S' placeholder parser: expected seconds value",
    L"Time 'S' placeholder parser: failed to parse seconds value",
    L"Time 'S' placeholder parser: seconds value '%1%' is out of range"};

// Case matters: the writer's own spelling and all capitals.
constexpr std::array<const wchar_t*, 24> kMonthKeys = {
    L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun", L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec",
    L"JAN", L"FEB", L"MAR", L"APR", L"MAY", L"JUN", L"JUL", L"AUG", L"SEP", L"OCT", L"NOV", L"DEC"};
// Lower case only, because WeekdayName lowers the source letters before comparing. The position is
// the stored weekday number, so Sunday has to stay first.
constexpr std::array<const wchar_t*, 7> kWeekdayKeys = {L"sun", L"mon", L"tue", L"wed",
                                                        L"thu", L"fri", L"sat"};

// Changes only A to Z and leaves other characters as they are, whatever the locale.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

// Keeps a view of the source and a reference to the handler, so both have to outlive the object.
class FormatParser {
 public:
  FormatParser(StringView source, const DateTimeParseErrorHandler& handler)
      : source_(source), handler_(handler) {}

  // i is the place in the format and moves by 1 for a literal, 2 for a placeholder and 3 for %:z,
  // while pos_ moves by what was really read. With "%d.%m" and "4.3", %d takes one digit, the
  // point matches as a literal and %m takes the 3.
  std::optional<ParsedDateTimeFields> Run(StringView format, std::size_t* consumed) {
    std::size_t i = 0;
    while (i < format.size()) {
      const wchar_t c = format.data()[i];
      if (c != L'%') {
        if (!Literal(c, i)) return std::nullopt;
        ++i;
        continue;
      }
      // Must come before the letter is read, since i + 1 would lie past the format.
      if (i + 1 == format.size()) {
        // Passed as it is: the text holds a lone percent sign.
        detail::Report(handler_, L"Format ended unexpectedly at char '%'");
        return std::nullopt;
      }
      const wchar_t letter = format.data()[i + 1];
      // The colon form is valid only as %:z and reads the same zone as %z; after another letter,
      // or at the end of the format, the colon itself is reported as unknown.
      if (letter == L':') {
        if (i + 2 < format.size() && format.data()[i + 2] == L'z') {
          if (!Zone()) return std::nullopt;
          i += 3;
          continue;
        }
        ReportFormatted(handler_, L"Unknown format placeholder value '%%%1%'", letter);
        return std::nullopt;
      }
      bool ok = true;
      switch (letter) {
        case L'%':
          // i + 1 is the second percent sign, so a mismatch names that position.
          ok = Literal(L'%', i + 1);
          break;
        case L'Y':
          ok = Number(kYear, fields_.year);
          break;
        case L'y':
          ok = Number(kShortYear, fields_.year);
          // Two-digit years run from 1950 to 2049: 49 becomes 2049 and 50 becomes 1950. The field
          // is sure to hold a value only when ok is true.
          if (ok) *fields_.year += *fields_.year < 50 ? 2000 : 1900;
          break;
        case L'm':
          ok = Number(kMonth, fields_.month);
          break;
        case L'd':
          ok = Number(kDay, fields_.day);
          break;
        case L'H':
          ok = Number(kHour, fields_.hour);
          break;
        case L'M':
          ok = Number(kMinute, fields_.minute);
          break;
        case L'S':
          ok = Number(kSecond, fields_.second);
          break;
        case L'b':
          ok = MonthName();
          break;
        case L'a':
          ok = WeekdayName();
          break;
        case L'T':
          // Ends the parse with success and skips the rest of the format: "2024-01-02" read by
          // "%Y-%m-%d%T%H:%M" leaves hour and minute empty. It also guards Separator, which reads
          // a character without checking for the end.
          if (pos_ == source_.size()) return Finish(consumed);  // the time part is left out
          ok = Separator();
          break;
        case L'f':
          ok = Fraction(FractionalSteps::Milliseconds);
          break;
        case L'F':
          ok = Fraction(FractionalSteps::Microseconds);
          break;
        case L'n':
          ok = Fraction(FractionalSteps::Nanoseconds);
          break;
        case L'N':
          ok = Fraction(FractionalSteps::Flexible);
          break;
        case L'z':
          ok = Zone();
          break;
        default:
          ReportFormatted(handler_, L"Unknown format placeholder value '%%%1%'", letter);
          return std::nullopt;
      }
      if (!ok) return std::nullopt;
      i += 2;
    }
    return Finish(consumed);
  }

 private:
  bool AtEnd() const { return pos_ >= source_.size(); }
  // Needs AtEnd to be false; the index is not checked here.
  wchar_t Current() const { return source_.data()[pos_]; }
  StringView Rest() const { return source_.substr(pos_); }

  // Compares exactly, with no folding of case and no skipping of spaces. formatIndex serves only
  // the messages.
  bool Literal(wchar_t c, std::size_t formatIndex) {
    if (AtEnd()) {
      ReportFormatted(handler_, L"Source ended unexpectedly at format char '%1%' (position %2%)", c,
                      formatIndex);
      return false;
    }
    if (Current() != c) {
      ReportFormatted(handler_,
                      L"Format/source mismatch at format char '%1%' (position %2%) and source "
                      L"char '%3%' (position %4%)",
                      c, formatIndex, Current(), pos_);
      return false;
    }
    ++pos_;
    return true;
  }

  // Takes at most p.digits digits and leaves the rest for the next step: %H on "1320" reads 13 and
  // stops before "20". The field is written only after the range check, and a repeated placeholder
  // replaces the earlier value.
  bool Number(const NumericPlaceholder& p, std::optional<std::int32_t>& field) {
    if (AtEnd()) {
      detail::Report(handler_, p.expected);
      return false;
    }
    std::int64_t value = 0;
    const std::size_t n = detail::ParseDigits(source_, pos_, p.digits, value);
    if (n == 0) {
      detail::Report(handler_, p.failed);
      return false;
    }
    pos_ += n;
    // The check on the 64-bit value also makes the narrowing below lossless.
    if (value < p.min || value > p.max) {
      ReportFormatted(handler_, p.outOfRange, value);
      return false;
    }
    field = static_cast<std::int32_t>(value);
    return true;
  }

  bool MonthName() {
    // The subtraction is unsigned and relies on pos_ never passing the end of the source.
    if (source_.size() - pos_ < 3) {
      detail::Report(handler_, L"Month 'b' placeholder parser: source is too short");
      return false;
    }
    const StringView name = source_.substr(pos_, 3);
    pos_ += 3;
    for (std::size_t i = 0; i < kMonthKeys.size(); ++i) {
      if (name == StringView(kMonthKeys[i], 3)) {
        // The table holds the twelve months twice, so the remainder joins both spellings: "MAR" is
        // at index 14, and 14 % 12 + 1 gives 3.
        fields_.month = static_cast<std::int32_t>(i % 12 + 1);
        return true;
      }
    }
    ReportFormatted(handler_, L"Month 'b' placeholder parser: month value '%1%'is out of range",
                    name);
    return false;
  }

  // Accepts any mix of upper and lower case. The weekday is only stored, not compared with the
  // date that was read.
  bool WeekdayName() {
    if (source_.size() - pos_ < 3) {
      detail::Report(handler_, L"Day of week placeholder parser: source is too short");
      return false;
    }
    const StringView name = source_.substr(pos_, 3);
    pos_ += 3;
    for (std::size_t i = 0; i < kWeekdayKeys.size(); ++i) {
      const wchar_t* key = kWeekdayKeys[i];
      if (AsciiLower(name.data()[0]) == key[0] && AsciiLower(name.data()[1]) == key[1] &&
          AsciiLower(name.data()[2]) == key[2]) {
        fields_.weekday = static_cast<std::uint8_t>(i);
        return true;
      }
    }
    ReportFormatted(handler_, L"Day of week placeholder parser:  unknown day of week '%1%'", name);
    return false;
  }

  // Takes exactly one character, a space or a capital T. The caller must have checked that the
  // source has not ended.
  bool Separator() {
    const wchar_t c = Current();
    ++pos_;
    if (c != L' ' && c != L'T') {
      ReportFormatted(handler_,
                      L"Separator placeholder parser: invalid separator value '%1%', expected ' ' "
                      L"or 'T'",
                      c);
      return false;
    }
    return true;
  }

  // Reads the digits after a decimal point. The flexible kind turns a missing fraction into 0,
  // while the fixed kinds report it as an error.
  bool Fraction(FractionalSteps::Kind kind) {
    const bool flexible = kind == FractionalSteps::Flexible;
    if (AtEnd()) {
      if (flexible) {
        fields_.fraction = 0;
        return true;
      }
      detail::Report(handler_,
                     L"Fractional second placeholder parser: expected fractional seconds value");
      return false;
    }
    // Looks back in the source, so that "%S.%f" and "%S%f" both work: in the first the literal has
    // already consumed the point, in the second it is still ahead and is skipped below.
    if (pos_ > 0 && source_.data()[pos_ - 1] == L'.') {
      // The point was a literal of the format.
    } else if (Current() == L'.') {
      ++pos_;
    } else if (flexible) {
      // pos_ stays where it is, so the character found here, perhaps the start of a zone, is left
      // to the next step.
      fields_.fraction = 0;
      return true;
    } else {
      detail::Report(handler_,
                     L"Fractional second placeholder parser: expected '.' before fractional "
                     L"seconds part");
      return false;
    }
    std::size_t n = 0;
    const auto value = ParseFractionalSeconds(Rest(), kind, &n, handler_);
    if (!value) return false;
    // n counts from the start of Rest(), not of the source, and is therefore added.
    pos_ += n;
    fields_.fraction = *value;
    return true;
  }

  // Stores the offset in microseconds beside the other fields and does not shift them by it.
  bool Zone() {
    if (AtEnd()) {
      detail::Report(handler_, L"Timezone placeholder parser: expected timezone value");
      return false;
    }
    std::size_t n = 0;
    const auto zone = ParseTimeZone(Rest(), &n, handler_);
    if (!zone) return false;
    pos_ += n;
    fields_.zoneOffset = zone->Microseconds();
    return true;
  }

  // Text left after the format must be one complete zone. A zone found here replaces one already
  // read by %z. On success the source has been used up, so consumed receives its full length.
  std::optional<ParsedDateTimeFields> Finish(std::size_t* consumed) {
    if (!AtEnd()) {
      if (!Zone()) return std::nullopt;
      if (!AtEnd()) {
        ReportFormatted(handler_, L"Source contails excess chars '%1%'", Rest());
        return std::nullopt;
      }
    }
    if (consumed) *consumed = pos_;
    return fields_;
  }

  StringView source_;
  const DateTimeParseErrorHandler& handler_;
  // Index of the next unread character of the source.
  std::size_t pos_ = 0;
  ParsedDateTimeFields fields_;
};

}  // namespace

std::optional<ParsedDateTimeFields> ParseByFormat(StringView source, StringView format,
                                                  std::size_t* consumed,
                                                  const DateTimeParseErrorHandler& handler) {
  const StringView trimmedFormat = Trim(format);
  // An empty source or format gives no value without a call to the handler. Only the format is
  // trimmed here, so spaces around the source count as characters.
  if (source.empty() || trimmedFormat.empty()) return std::nullopt;
  return FormatParser(source, handler).Run(trimmedFormat, consumed);
}

}  // namespace quor
