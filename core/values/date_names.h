// Names written by the date formatter: the Russian month, weekday, quarter and half-year words in
// one table, and the English three-letter weekday and month names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text/string_view.h"

namespace quor {

class DateNames {
 public:
  static constexpr std::size_t kCount = 102;
  // First index of each group; a month is found at group + month - 1, a weekday at
  // group + day of the week (0 Sunday).
  static constexpr std::size_t kMonthsNominative = 0;
  static constexpr std::size_t kMonthsNominativeShort = 12;
  static constexpr std::size_t kMonthsGenitive = 24;
  static constexpr std::size_t kMonthsGenitiveShort = 36;
  static constexpr std::size_t kMonthsPrepositional = 48;
  static constexpr std::size_t kMonthsPrepositionalShort = 60;
  static constexpr std::size_t kWeekdays = 72;
  static constexpr std::size_t kWeekdaysThreeLetters = 79;
  static constexpr std::size_t kWeekdaysTwoLetters = 86;
  static constexpr std::size_t kHalfYears = 93;
  static constexpr std::size_t kHalfYearsShort = 95;
  static constexpr std::size_t kQuarterFull = 97;
  static constexpr std::size_t kQuarterShort = 98;
  static constexpr std::size_t kQuarterMinimal = 99;
  static constexpr std::size_t kAm = 100;
  static constexpr std::size_t kPm = 101;

  DateNames() = default;

  // The process-wide Russian table, built on first use.
  //   DateNames::Default()[DateNames::kMonthsGenitive + 2] == L"Марта"
  static const DateNames& Default();

  //   WeekdayAbbreviation(1) == L"Mon";  WeekdayAbbreviation(7) == L"Unknown"
  static StringView WeekdayAbbreviation(std::uint8_t dayOfWeek) noexcept;
  //   MonthAbbreviation(12) == L"Dec";  MonthAbbreviation(0) == L"Unknown"
  static StringView MonthAbbreviation(std::int32_t month) noexcept;

  const std::wstring& operator[](std::size_t index) const { return names_.at(index); }
  std::wstring& operator[](std::size_t index) { return names_.at(index); }
  std::size_t size() const noexcept { return names_.size(); }

 private:
  std::array<std::wstring, kCount> names_;
};

}  // namespace quor
