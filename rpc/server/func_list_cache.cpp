// The entry cache: a recency list and an ordered index into it.
#include "rpc/server/func_list_cache.h"

#include <algorithm>
#include <utility>

namespace quor {

bool FuncListKeyLess::operator()(const FuncListKey& a, const FuncListKey& b) const noexcept {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<std::int32_t>(a.name.data()[i]);
    const auto y = static_cast<std::int32_t>(b.name.data()[i]);
    if (x != y) return x < y;
  }
  // Length is compared before the count: {Ab, 5} sorts before {Abc, 1}, and counts matter only
  // between equal names.
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.count < b.count;
}

FuncListCache::EntryPtr FuncListCache::Get(const FuncListKey& key) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // Splicing relinks the node in place, so the iterator stored in the index stays valid.
  items_.splice(items_.begin(), items_, found->second);
  return found->second->entry;
}

void FuncListCache::Evict(Items::iterator item) {
  total_weight_ -= item->weight;
  // The index goes first: its key views the name inside the item, which must still exist while the
  // map compares keys.
  index_.erase(FuncListKey{StringView(item->name), item->count});
  items_.erase(item);
}

void FuncListCache::Put(const FuncListKey& key, EntryPtr entry, std::uint64_t weight) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  // Oversized weights are settled before the eviction loop, so capacity_ - weight cannot wrap
  // there. With capacity 2000 and 2000 entries of weight 1, adding another compares 2000 with 1999
  // and evicts one.
  if (found == index_.end() && weight > capacity_) return;
  if (found != index_.end()) {
    items_.splice(items_.begin(), items_, found->second);
    if (weight > capacity_) {
      Evict(found->second);
      return;
    }
  }
  // The key's own item is at the front, so eviction from the back reaches it last.
  while (total_weight_ > capacity_ - weight) Evict(std::prev(items_.end()));
  // Searched again, because the eviction may have removed the key's own item and made the earlier
  // iterator invalid.
  const auto present = index_.find(key);
  if (present == index_.end()) {
    items_.push_front(Item{std::wstring(key.name.data(), key.name.size()), key.count,
                           std::move(entry), weight});
    try {
      index_.emplace(FuncListKey{StringView(items_.front().name), key.count}, items_.begin());
    } catch (...) {
      // Keeps the list and the index in step; the total has not counted this item yet.
      items_.pop_front();
      throw;
    }
  } else {
    Item& item = *present->second;
    item.entry = std::move(entry);
    total_weight_ -= item.weight;
    item.weight = weight;
  }
  total_weight_ += weight;
}

std::size_t FuncListCache::Size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::uint64_t FuncListCache::TotalWeight() const {
  std::lock_guard lock(mutex_);
  return total_weight_;
}

}  // namespace quor
