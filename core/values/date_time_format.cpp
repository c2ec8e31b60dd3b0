// Text output of date-times: the placeholder formatter with the Russian name table, the fixed ISO
// text into a caller's buffer and the window writers.
//
// Placeholders: %Y %y %m %d %H %M %S, %f (ms) %F (us) %n (ns) %N (".fff"/".ffffff"/nothing),
// %T (a blank), %z %:z (zone texts), %a %b (English), %Af|s|m[l] weekdays, %Bf|s[G|L][l] months,
// %Q[r][f|s|m] quarters, %hh %hm (12-hour clock), %hy[r][f|s|m] half-years, %*H %*M %*S %*d %*m
// %*h %*y without leading zeros, %% a percent sign.
#include <algorithm>
#include <stdexcept>

#include "core/text/allocator.h"
#include "core/text/char_class.h"
#include "core/text/internal_error_core.h"
#include "core/values/date_names.h"
#include "core/values/date_time.h"
#include "core/values/detail/calendar.h"
#include "core/values/detail/date_text.h"

namespace quor {

namespace {

// Splits a date-time once into calendar and clock fields, then renders them either by a one-pass
// scan of a format or in a fixed layout. In the scan, Run hands what follows a percent sign to
// Placeholder, whose helpers return the position after the letters they consumed, so scanning
// resumes there while one buffer gathers the output. Special values have no fields, so they are
// answered with a fixed text before the split. The fixed-layout writers all build on ToIsoString,
// which fills memory owned by the caller and returns a view into it.
constexpr wchar_t kBufferTooSmall[] =
    L"The buffer provided is not sufficient to fit current DateTime value!";
constexpr std::size_t kTextBufferSize = 100;
// The room WriteTo reserves. The longest text with a four-digit year and six fraction digits takes
// 10 + 1 + 8 + 7 = 26 characters.
constexpr std::size_t kWriteReserve = 36;

// The zone texts, without and with a colon. Nothing fills them: every time is universal time.
const std::wstring& ZoneText() {
  // One shared string, built on first use; views made from the returned reference stay valid after
  // the call.
  static const std::wstring text;
  return text;
}
const std::wstring& ZoneTextWithColon() {
  static const std::wstring text;
  return text;
}

// Indexed by number minus one; quarters use the four entries, half-years the first two.
constexpr const wchar_t* kRomanNumbers[] = {L"I", L"II", L"III", L"IV"};

// The calendar fields of a finite value, converted once; `valid` is false outside 1400..9999,
// where the date placeholders write nothing and the year placeholders write 0.
struct Fields {
  // Each clock field is the total in its unit minus the larger units in it. For 3'723'500'000
  // microseconds: hour 1, minute 62 - 60 = 2, second 3723 - 62 * 60 = 3, subSecond 500'000.
  explicit Fields(DateTime value) {
    const std::int64_t tod = value.TimeOfDay().Microseconds();
    hour = tod / detail::kMicrosecondsPerHour;
    minute = tod / detail::kMicrosecondsPerMinute - hour * 60;
    second = tod / detail::kMicrosecondsPerSecond - (tod / detail::kMicrosecondsPerMinute) * 60;
    subSecond = tod % detail::kMicrosecondsPerSecond;
    try {
      ymd = value.DayNumber().ToYearMonthDay();
      weekday = detail::WeekdayOfCivil(ymd);
      // Set last, so a throw from the conversion above leaves it false.
      valid = true;
    } catch (const std::out_of_range&) {
      ymd = YearMonthDay{};
    }
  }

  YearMonthDay ymd;
  unsigned weekday = 0;
  bool valid = false;
  // Filled for valid and invalid dates alike, because the time of day needs no calendar.
  std::int64_t hour, minute, second, subSecond;
};

class Formatter {
 public:
  // Keeps references, so both arguments must outlive Run. The temporary Fields in DateTime::Format
  // does, since it lives to the end of the full expression that calls Run.
  Formatter(const Fields& fields, const DateNames& names) : f_(fields), names_(names) {}

  std::wstring Run(StringView format) {
    const wchar_t* p = format.data();
    const wchar_t* const end = p + format.size();
    while (p < end) {
      if (*p != L'%') {
        out_.Append(*p++);
        continue;
      }
      ++p;
      if (p == end) break;  // a trailing '%' writes nothing
      p = Placeholder(p, end);
    }
    return std::wstring(out_.data(), out_.size());
  }

 private:
  // p points after '%'; returns the position after the consumed letters.
  const wchar_t* Placeholder(const wchar_t* p, const wchar_t* end) {
    // Reading the letter needs p < end, which Run has checked; the helpers below make that check
    // themselves before they look further.
    const wchar_t letter = *p++;
    switch (letter) {
      case L'%':
        out_.Append(L'%');
        break;
      case L'Y':
        out_.AppendNumber(f_.ymd.year, 4);
        break;
      case L'y':
        out_.AppendNumber(f_.ymd.year % 100, 2);
        break;
      case L'm':
        if (f_.valid) out_.AppendNumber(f_.ymd.month, 2);
        break;
      case L'd':
        if (f_.valid) out_.AppendNumber(f_.ymd.day, 2);
        break;
      case L'H':
        out_.AppendNumber(f_.hour, 2);
        break;
      case L'M':
        out_.AppendNumber(f_.minute, 2);
        break;
      case L'S':
        out_.AppendNumber(f_.second, 2);
        break;
      case L'f':
        out_.AppendNumber(f_.subSecond / 1000, 3);
        break;
      case L'F':
        out_.AppendNumber(f_.subSecond, 6);
        break;
      case L'n':
        // Microseconds scaled to nanoseconds, so the last three of the nine digits are zeros:
        // 1'500 gives 001500000.
        out_.AppendNumber(f_.subSecond * 1000, 9);
        break;
      case L'N':
        detail::AppendFraction(out_, f_.subSecond);
        break;
      case L'T':
        out_.Append(L' ');
        break;
      case L'z':
        out_.Append(StringView(ZoneText()));
        break;
      case L':':
        // Without a following 'z' the colon is consumed and nothing is written; the next character
        // is then ordinary text.
        if (p < end && *p == L'z') {
          out_.Append(StringView(ZoneTextWithColon()));
          ++p;
        }
        break;
      case L'a':
        if (f_.valid)
          out_.Append(DateNames::WeekdayAbbreviation(static_cast<std::uint8_t>(f_.weekday)));
        break;
      case L'b':
        if (f_.valid) out_.Append(DateNames::MonthAbbreviation(f_.ymd.month));
        break;
      case L'A':
        return WeekdayName(p, end);
      case L'B':
        return MonthName(p, end);
      case L'Q':
        return Quarter(p, end);
      case L'h':
        return HourOrHalfYear(p, end);
      case L'*':
        return Unpadded(p, end);
      default:
        break;  // not a placeholder: the letter is consumed and nothing written
    }
    return p;
  }

  // Picks the first table index of the requested name form and lets Name add the lower-case option
  // and write the entry.
  const wchar_t* WeekdayName(const wchar_t* p, const wchar_t* end) {
    if (p == end) return p;
    std::size_t group;
    switch (*p) {
      case L'f':
        group = DateNames::kWeekdays;
        break;
      case L's':
        group = DateNames::kWeekdaysThreeLetters;
        break;
      case L'm':
        group = DateNames::kWeekdaysTwoLetters;
        break;
      default:
        return p;  // "%A" writes nothing; the next character is ordinary text
    }
    ++p;
    // The 0 for an invalid date is a dummy index: Name returns before it touches the table.
    return Name(p, end, f_.valid ? group + f_.weekday : 0);
  }

  // Reads the letters in the order form, grammatical case, lower-case mark. In "%BflG" the 'l'
  // ends the placeholder, so the 'G' comes out as ordinary text.
  const wchar_t* MonthName(const wchar_t* p, const wchar_t* end) {
    if (p == end) return p;
    std::size_t group;
    if (*p == L'f') {
      group = DateNames::kMonthsNominative;
    } else if (*p == L's') {
      group = DateNames::kMonthsNominativeShort;
    } else {
      return p;
    }
    ++p;
    if (p < end && *p == L'G') {
      // The case constant is added to the group chosen above, so the table must keep the same
      // distance between cases for full and short names.
      group += DateNames::kMonthsGenitive;
      ++p;
    } else if (p < end && *p == L'L') {
      group += DateNames::kMonthsPrepositional;
      ++p;
    }
    // Months count from 1 and table entries from 0, hence the - 1: March is the group's third
    // entry, at group + 2.
    return Name(p, end, f_.valid ? group + f_.ymd.month - 1 : 0);
  }

  // Writes a table name (nothing for an invalid date), lower-casing its first character when an
  // 'l' follows.
  const wchar_t* Name(const wchar_t* p, const wchar_t* end, std::size_t index) {
    const bool lower = p < end && *p == L'l';
    // The mark is consumed before the validity check, so an invalid date does not leave a stray
    // 'l' in the text.
    if (lower) ++p;
    if (!f_.valid) return p;
    const std::wstring& name = names_[index];
    // An empty name must take this branch: below, its first character would be read and size() - 1
    // would wrap around.
    if (!lower || name.empty()) {
      out_.Append(StringView(name));
      return p;
    }
    // Works on a copy, so the shared name table keeps its capital letter.
    detail::TextBuffer<16> copy;
    copy.Append(StringView(name));
    out_.Append(ToLower(copy.data()[0]));
    out_.Append(StringView(copy.data() + 1, copy.size() - 1));
    return p;
  }

  // Consumes the optional letters first and checks the date afterwards, so the format is read the
  // same way for valid and invalid dates.
  const wchar_t* Quarter(const wchar_t* p, const wchar_t* end) {
    const bool roman = p < end && *p == L'r';
    if (roman) ++p;
    // 0 stands for "no word", so the quarter words must not sit at index 0 of the name table.
    std::size_t word = 0;
    if (p < end && (*p == L'f' || *p == L's' || *p == L'm')) {
      word = *p == L'f'   ? DateNames::kQuarterFull
             : *p == L's' ? DateNames::kQuarterShort
                          : DateNames::kQuarterMinimal;
      ++p;
    }
    if (!f_.valid) return p;
    // Integer division groups the months by three: May gives 4 / 3 + 1 = 2, December 11 / 3 + 1 =
    // 4.
    const int quarter = (f_.ymd.month - 1) / 3 + 1;
    if (roman) {
      out_.Append(kRomanNumbers[quarter - 1]);
    } else {
      out_.AppendNumber(quarter, 0);
    }
    if (word != 0) {
      out_.Append(L' ');
      out_.Append(StringView(names_[word]));
    }
    return p;
  }

  // Serves three placeholders that share the first letter. The two clock forms do not look at the
  // date's validity; the half-year form does, after consuming its letters.
  const wchar_t* HourOrHalfYear(const wchar_t* p, const wchar_t* end) {
    if (p == end) return p;
    if (*p == L'h') {
      out_.AppendNumber(TwelveHour(), 2);
      return p + 1;
    }
    if (*p == L'm') {
      out_.Append(StringView(names_[f_.hour < 12 ? DateNames::kAm : DateNames::kPm]));
      return p + 1;
    }
    // An unknown second letter is not consumed and comes out as ordinary text.
    if (*p != L'y') return p;
    ++p;
    const bool roman = p < end && *p == L'r';
    if (roman) ++p;
    wchar_t form = 0;
    if (p < end && (*p == L'f' || *p == L's' || *p == L'm')) form = *p++;
    if (!f_.valid) return p;
    const int half = f_.ymd.month <= 6 ? 1 : 2;
    // The two named forms win over the roman mark, which is then consumed without effect. The 'm'
    // form has no name of its own and falls through to the bare roman or decimal number.
    if (form == L'f') {
      out_.Append(StringView(names_[DateNames::kHalfYears + half - 1]));
    } else if (form == L's') {
      out_.Append(StringView(names_[DateNames::kHalfYearsShort + half - 1]));
    } else if (roman) {
      out_.Append(kRomanNumbers[half - 1]);
    } else {
      out_.AppendNumber(half, 0);
    }
    return p;
  }

  // The same fields as the padded placeholders, with a minimum width of 0: minute 5 gives "5"
  // rather than "05".
  const wchar_t* Unpadded(const wchar_t* p, const wchar_t* end) {
    if (p == end) return p;
    switch (*p) {
      case L'H':
        out_.AppendNumber(f_.hour, 0);
        break;
      case L'M':
        out_.AppendNumber(f_.minute, 0);
        break;
      case L'S':
        out_.AppendNumber(f_.second, 0);
        break;
      case L'd':
        if (f_.valid) out_.AppendNumber(f_.ymd.day, 0);
        break;
      case L'm':
        if (f_.valid) out_.AppendNumber(f_.ymd.month, 0);
        break;
      case L'h':
        out_.AppendNumber(TwelveHour(), 0);
        break;
      case L'y':
        out_.AppendNumber(f_.ymd.year % 100, 0);
        break;
      default:
        return p;  // "%*" writes nothing; the next character is ordinary text
    }
    return p + 1;
  }

  // Maps 0..23 to 12, 1..11, 12, 1..11: midnight and noon both give 12, and 13 gives 1.
  std::int64_t TwelveHour() const {
    if (f_.hour == 0) return 12;
    return f_.hour > 12 ? f_.hour - 12 : f_.hour;
  }

  const Fields& f_;
  const DateNames& names_;
  detail::TextBuffer<256> out_;
};

// Expects a special value: whatever is not an infinity gets the not-a-date-time text, so callers
// test IsSpecial first.
const wchar_t* SpecialText(DateTime value) {
  if (value.IsNegInfinity()) return detail::kNegInfinityText;
  if (value.IsPosInfinity()) return detail::kPosInfinityText;
  return detail::kNotADateTimeText;
}

}  // namespace

std::wstring DateTime::Format(DateTime value, StringView format, const DateNames& names) {
  // Tested before the empty format, so a special value gives its text even when the format is
  // empty, while a finite one gives an empty string.
  if (value.IsSpecial()) return SpecialText(value);
  if (format.empty()) return {};
  return Formatter(Fields(value), names).Run(format);
}

std::wstring DateTime::ToString(const std::wstring& format) const {
  return Format(*this, format, DateNames::Default());
}

// The returned view points into the caller's buffer and is valid only as long as that buffer; its
// length, not a terminator, marks the end.
StringView DateTime::ToIsoString(wchar_t* buffer, std::size_t capacity) const {
  if (IsSpecial()) {
    const StringView text(SpecialText(*this));
    // Checked before the copy, so a buffer that is too small is left untouched.
    if (capacity < text.size()) ThrowInternalError(kBufferTooSmall, -1);
    std::copy(text.begin(), text.end(), buffer);
    return {buffer, text.size()};
  }
  // Only the clock fields of f are used here; its date is blank outside the calendar's years.
  const Fields f(*this);
  // Exact for every day number, so a date outside the calendar's years still gets a text.
  const YearMonthDay ymd = detail::CivilFromDayNumber(DayNumber().DayNumber());
  // The text is composed locally and then written to the caller's memory in one piece, where the
  // window applies the capacity.
  detail::TextBuffer<32> text;
  text.AppendNumber(ymd.year, 4);
  text.Append(L'-');
  text.AppendNumber(ymd.month, 2);
  text.Append(L'-');
  text.AppendNumber(ymd.day, 2);
  text.Append(L' ');
  text.AppendNumber(f.hour, 2);
  text.Append(L':');
  text.AppendNumber(f.minute, 2);
  text.Append(L':');
  text.AppendNumber(f.second, 2);
  detail::AppendFraction(text, f.subSecond);
  StaticAllocator<wchar_t> window(buffer, capacity);
  window.Write(text.data(), text.size());
  return {buffer, window.end};
}

StringView DateTime::ToIsoStringZoned(wchar_t* buffer, std::size_t capacity) const {
  const StringView iso = ToIsoString(buffer, capacity);
  StaticAllocator<wchar_t> window(buffer, capacity);
  // The new window knows nothing of the text already in the buffer, so its end is moved there for
  // the zone text to follow it.
  window.end = iso.size();
  window.Append(ZoneText().data(), ZoneText().size());
  return {buffer, window.end};
}

std::wstring DateTime::ToText() const {
  wchar_t buffer[kTextBufferSize];
  // Returns a string of its own, because the view refers to the local array.
  return ToIsoString(buffer, kTextBufferSize).str();
}

std::wstring DateTime::ToTextZoned() const {
  wchar_t buffer[kTextBufferSize];
  return ToIsoStringZoned(buffer, kTextBufferSize).str();
}

// Replaces the content from out.start on rather than appending at out.end.
void DateTime::WriteTo(Allocator<wchar_t>& out) const {
  // The target is computed from the pointer Ensure returns, so it refers to the storage as it is
  // after the request for room.
  wchar_t* target = out.Ensure(out.start + kWriteReserve) + out.start;
  const StringView text = ToIsoString(target, kWriteReserve);
  out.end = out.start + text.size();
}

}  // namespace quor
