// The numbered name list's only writer.
#include "core/text/numbered_names.h"

namespace quor {

// Adds a pair in one pass, which notes the first larger number as the insertion point but walks
// on, since a later entry may already hold the name.
void FindEntry(NumberedNames& names, int number, StringView name) {
  auto insert_at = names.end();
  bool found_point = false;
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (it->first == number) return;
    if (!found_point && it->first > number) {
      insert_at = it;
      found_point = true;
    }
    if (StringView(it->second) == name) return;
  }
  names.emplace(insert_at, number, name.str());
}

}  // namespace quor
