// Optional-value arrays read through an object reader. An array gives one element per item (null
// items absent); a single value, scalar or null, gives one element, so a caller may pass one value
// where a list is expected. The target's old content is dropped first.
//   OptArray<std::wstring> names;  ReadOptStringArray(reader, names);   // ["a",null] -> a, absent
#pragma once

#include <cstdint>
#include <string>

#include "core/runtime/object_reader.h"
#include "core/text/opt_array.h"

namespace quor {

// An element of the wrong kind raises the reader's conversion error; the elements before it stay,
// and the failing one stays present and empty.
void ReadOptStringArray(IObjectReader& reader, OptArray<std::wstring>& target);
void ReadOptInt64Array(IObjectReader& reader, OptArray<std::int64_t>& target);

}  // namespace quor
