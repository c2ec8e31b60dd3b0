// The Russian name table of the date formatter and the English abbreviations.
#include "core/values/date_names.h"

namespace quor {

namespace {

// Supplies the words for written dates. This table is copied once into the DateNames object that
// Default returns, while the English abbreviations are read straight from their own arrays. The
// order here must match the group constants of DateNames: the two-letter Wednesday is at 86 + 3 =
// 89. A missing entry would shift the later groups and leave a null pointer at the end.
constexpr const wchar_t* kRussianNames[DateNames::kCount] = {
    // Months, nominative.
    L"Январь", L"Февраль", L"Март", L"Апрель", L"Май", L"Июнь", L"Июль", L"Август", L"Сентябрь",
    L"Октябрь", L"Ноябрь", L"Декабрь", L"Янв", L"Фев", L"Мар", L"Апр", L"Май", L"Июн", L"Июл",
    L"Авг", L"Сен", L"Окт", L"Ноя", L"Дек",
    // Months, genitive.
    L"Января", L"Февраля", L"Марта", L"Апреля", L"Мая", L"Июня", L"Июля", L"Августа", L"Сентября",
    L"Октября", L"Ноября", L"Декабря", L"Янв", L"Фев", L"Мар", L"Апр", L"Мая", L"Июн", L"Июл",
    L"Авг", L"Сен", L"Окт", L"Ноя", L"Дек",
    // Months, prepositional.
    L"Январе", L"Феврале", L"Марте", L"Апреле", L"Мае", L"Июне", L"Июле", L"Августе", L"Сентябре",
    L"Октябре", L"Ноябре", L"Декабре", L"Янв", L"Фев", L"Мар", L"Апр", L"Мае", L"Июн", L"Июл",
    L"Авг", L"Сен", L"Окт", L"Ноя", L"Дек",
    // Weekdays, Sunday first: full, three letters, two letters.
    L"Воскресенье", L"Понедельник", L"Вторник", L"Среда", L"Четверг", L"Пятница", L"Суббота",
    L"Вск", L"Пнд", L"Втр", L"Срд", L"Чтв", L"Птн", L"Сбт", L"Вс", L"Пн", L"Вт", L"Ср", L"Чт",
    L"Пт", L"Сб",
    // Half-years, quarter words, morning and afternoon.
    L"I полугодие", L"II полугодие", L"I пл", L"II пл", L"квартал", L"квр", L"кв", L"am", L"pm"};

// Each entry must be three characters long, because the accessor builds its view with that fixed
// length.
constexpr const wchar_t* kWeekdayAbbreviations[] = {L"Sun", L"Mon", L"Tue", L"Wed",
                                                    L"Thu", L"Fri", L"Sat"};
constexpr const wchar_t* kMonthAbbreviations[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                                  L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
constexpr wchar_t kUnknown[] = L"Unknown";

// Copies the literals into strings owned by the object, so a copy of the table can be changed
// without touching this one.
DateNames MakeDefaultNames() {
  DateNames names;
  for (std::size_t i = 0; i < DateNames::kCount; ++i) names[i] = kRussianNames[i];
  return names;
}

}  // namespace

// The static local is built once, even when several threads call first, and the reference stays
// valid until the program's static objects are destroyed.
const DateNames& DateNames::Default() {
  static const DateNames names = MakeDefaultNames();
  return names;
}

// The argument is unsigned, so the upper bound alone is enough.
StringView DateNames::WeekdayAbbreviation(std::uint8_t dayOfWeek) noexcept {
  return dayOfWeek < 7 ? StringView(kWeekdayAbbreviations[dayOfWeek], 3) : StringView(kUnknown);
}

// Months count from 1 and the array from 0: 12 reads index 11.
StringView DateNames::MonthAbbreviation(std::int32_t month) noexcept {
  return month >= 1 && month <= 12 ? StringView(kMonthAbbreviations[month - 1], 3)
                                   : StringView(kUnknown);
}

}  // namespace quor
