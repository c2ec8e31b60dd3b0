// The field reader behind GetResidentMemory, apart so its parsing can be checked on fixed text.
#pragma once

#include <cstdint>

#include "core/text/string_view.h"

namespace quor::detail {

// Field `field` (counted from 0, separated by single spaces) of a /proc/<pid>/statm text, as an
// unsigned decimal number times the page size; 0 when the field is missing, is the last one
// read (no space after it, so it may have been cut) or has no leading digits.
//   StatmFieldBytes("1000 640 300 1 0 200 0\n", 1, 4096) == 2621440
std::int64_t StatmFieldBytes(BinaryStringView bytes, int field, std::int64_t page_size) noexcept;

}  // namespace quor::detail
