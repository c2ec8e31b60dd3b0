// A small list of numbered names kept in ascending number order, numbers and names each unique.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/text/string_view.h"

namespace quor {

using NumberedNames = std::vector<std::pair<int, std::wstring>>;

// Adds (number, name) in number order unless the number or the name is already there.
//   {(1, a), (3, c)} + (2, b) -> {(1, a), (2, b), (3, c)};  + (4, a) or (3, x) changes nothing
void FindEntry(NumberedNames& names, int number, StringView name);

}  // namespace quor
