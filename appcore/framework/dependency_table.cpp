// The dependency table: registration, look-up under both identities, reverse teardown.
#include "appcore/framework/dependency_table.h"

#include "appcore/framework/api_misuse.h"
#include "core/text/format.h"

namespace quor::appcore {

// Keeps type-erased objects, each with the function that deletes it. Teardown runs its steps
// backwards; a registration's step calls Remove, which destroys the entry through Release.
void DependencyTable::Release(Entry& entry) noexcept {
  if (entry.object && entry.release) entry.release(std::exchange(entry.object, nullptr));
}

void* DependencyTable::Find(std::uint64_t id) const noexcept {
  const auto found = entries_.find(id);
  if (found == entries_.end() || !found->second.release) return nullptr;
  return found->second.object;
}

void DependencyTable::Remove(std::uint64_t id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  // The entry leaves the map before its object dies, so a destructor that looks itself up finds
  // nothing.
  Entry entry = found->second;
  entries_.erase(found);
  Release(entry);
}

void DependencyTable::Teardown() noexcept {
  std::vector<UniqueFunction<void()>> steps;
  steps.swap(teardown_);
  // Registering A, B, then A again leaves three steps: the last removes the newer A, the next B,
  // and the first finds nothing.
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    try {
      (*step)();
    } catch (...) {
    }
  }
  steps.clear();
  std::unordered_map<std::uint64_t, Entry> entries;
  entries.swap(entries_);
  for (auto& [id, entry] : entries) Release(entry);
}

void DependencyTable::ThrowNotFound(std::string_view type_name) {
  std::string text;
  FormatAppend(text, "DI could not find dependency %1%", type_name);
  ApiMisuse(text).Throw();
}

}  // namespace quor::appcore
