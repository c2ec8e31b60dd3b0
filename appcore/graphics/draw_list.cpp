// Frame callbacks.
#include "appcore/graphics/draw_list.h"

#include <algorithm>

namespace quor::appcore {

namespace {
// Adds and removes frame callbacks in a list kept sorted by id, so both find their place by binary
// search. A handler remembers the ids it was given, and its destructor erases just those.
auto LowerBound(std::vector<DrawCallback>& callbacks, std::uint64_t id) {
  return std::lower_bound(
      callbacks.begin(), callbacks.end(), id,
      [](const DrawCallback& entry, std::uint64_t value) { return entry.id < value; });
}
}  // namespace

DrawListHandler::~DrawListHandler() {
  for (const std::uint64_t id : ids_) {
    const auto found = LowerBound(list_.callbacks, id);
    // The search gives the first id not below the wanted one, so equality is checked before
    // erasing.
    if (found != list_.callbacks.end() && found->id == id) list_.callbacks.erase(found);
  }
}

std::uint64_t DrawListHandler::Add(UniqueFunction<void()> callback) {
  const std::uint64_t id = list_.next_id++;
  const auto place = LowerBound(list_.callbacks, id);
  if (place == list_.callbacks.end() || place->id != id) {
    list_.callbacks.insert(place, DrawCallback{id, 0, std::move(callback)});
  }
  ids_.push_back(id);
  return id;
}

}  // namespace quor::appcore
