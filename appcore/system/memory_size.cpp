// MemorySize.
#include "appcore/system/memory_size.h"

#include <array>
#include <cmath>

#include "core/text/format.h"
#include "core/text/writers.h"

namespace quor::appcore {

namespace {

// Scales a byte count to a unit and writes it as text. FromBytes picks a unit index, which then
// selects both the divisor in this table and the name in GetUnitName, so the two tables and the
// Unit enum must keep the same order. Text formats the object through the free ToString, which
// hands over to the member.
constexpr std::array<double, 7> kMultipliers = {1.0,
                                                1024.0,
                                                1048576.0,
                                                1073741824.0,
                                                1099511627776.0,
                                                1125899906842624.0,
                                                1152921504606846976.0};

}  // namespace

MemorySize MemorySize::FromBytes(std::uint64_t count) {
  double quotient = static_cast<double>(count);
  std::int32_t unit = kBytes;
  // The bound on the unit keeps the index inside kMultipliers: the largest count stops at kExa
  // with a quotient of 16.
  while (quotient >= 1024.0 && unit < kExa) {
    quotient /= 1024.0;
    ++unit;
  }
  return MemorySize{static_cast<double>(count) / kMultipliers[unit], unit};
}

std::wstring MemorySize::GetUnitName(std::int32_t unit) {
  static constexpr const wchar_t* kNames[] = {L"б", L"Кб", L"Мб", L"Гб", L"Тб", L"Пб", L"Эб"};
  if (unit < 0 || unit > kExa) return std::wstring();
  return kNames[unit];
}

void MemorySize::ToString(Allocator<wchar_t>& out) const {
  double whole = 0;
  // Tested before rounding: 1024 bytes print as "1 Кб", but 1025 bytes as "1.0 Кб".
  const bool fraction = std::modf(value, &whole) != 0;
  const FloatFormat fixed{value, 0, fraction ? 1 : 0};
  quor::ToString(Format(L"%1% %2%", fixed, GetUnitName(unit)), out);
}

std::wstring MemorySize::Text() const { return Format(L"%1%", *this); }

void ToString(const MemorySize& size, Allocator<wchar_t>& out) { size.ToString(out); }

}  // namespace quor::appcore
