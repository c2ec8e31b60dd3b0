// The platform's tri-state boolean and its text forms "true", "false" and "null".
#pragma once

#include <cstdint>

#include "core/text/allocator.h"
#include "core/text/from_string.h"
#include "core/text/string_view.h"

namespace quor {

// Held as a 32-bit integer: 0 false, 1 true, 2 indeterminate.
enum class Tribool : std::int32_t { kFalse = 0, kTrue = 1, kIndeterminate = 2 };

// Writes "true" for true, "null" for indeterminate and "false" for every other value.
void ToString(Tribool value, Allocator<wchar_t>& out);

// Only the first character counts: '0', 'F', 'f' false; '1', 'T', 't' true; 'N', 'n'
// indeterminate. FromString<Tribool>(L"null") == Tribool::kIndeterminate.
template <>
struct DeStringify<Tribool> {
  static Tribool FromString(const StringView& text);
};

}  // namespace quor
