// A byte amount shown in the largest unit of a power of 1024 that keeps it at or above 1.
//   Format(L"%1%", MemorySize::FromBytes(1536)) == L"1.5 Кб"
#pragma once

#include <cstdint>
#include <string>

#include "core/text/allocator.h"

namespace quor::appcore {

struct MemorySize {
  // 0 bytes, 1 KiB, 2 MiB, 3 GiB, 4 TiB, 5 PiB, 6 EiB.
  enum Unit : std::int32_t { kBytes = 0, kKilo, kMega, kGiga, kTera, kPeta, kExa };

  double value = 0;
  std::int32_t unit = kBytes;

  static MemorySize FromBytes(std::uint64_t count);
  // "б", "Кб", "Мб", "Гб", "Тб", "Пб", "Эб"; empty for any other unit.
  static std::wstring GetUnitName(std::int32_t unit);

  // The value in fixed notation, with one decimal when it has a fraction, a blank, the unit.
  void ToString(Allocator<wchar_t>& out) const;
  std::wstring Text() const;
};

// The formatter's argument kind.
void ToString(const MemorySize& size, Allocator<wchar_t>& out);

}  // namespace quor::appcore
