// The method registry's entry cache: least recently used entries leave first once the total
// weight would pass the capacity. A lookup key refers to the caller's text, so a hit allocates
// nothing; the cache keeps an owned copy of every name it holds.
//   FuncListCache cache(2000);
//   cache.Put({L"Configuration.IsAnonymous", 1}, entry, 1);
//   cache.Get({name, 1});   // the entry, now the most recently used; null on a miss
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/text/string_view.h"

namespace quor {

struct FuncListEntry;

// A method name and parameter count. The name is a view: of the caller's text for lookups, of
// the cache's own copy inside the cache.
struct FuncListKey {
  StringView name;
  std::uint64_t count = 0;
};

// Names first, code unit by code unit as signed 32-bit values, a proper prefix before the longer
// name; then the count. Exact: names differing in letter case are different keys.
struct FuncListKeyLess {
  bool operator()(const FuncListKey& a, const FuncListKey& b) const noexcept;
};

class FuncListCache {
 public:
  using EntryPtr = std::shared_ptr<const FuncListEntry>;

  explicit FuncListCache(std::uint64_t capacity) noexcept : capacity_(capacity) {}
  FuncListCache(const FuncListCache&) = delete;
  FuncListCache& operator=(const FuncListCache&) = delete;

  // The key's entry, made the most recently used; null on a miss.
  EntryPtr Get(const FuncListKey& key);
  // Stores the entry under a copy of the key, evicting from the least recently used end until
  // the weight fits; a weight above the capacity stores nothing (and drops the key's item).
  void Put(const FuncListKey& key, EntryPtr entry, std::uint64_t weight);

  std::size_t Size() const;
  std::uint64_t TotalWeight() const;

 private:
  struct Item {
    std::wstring name;  // the index's key views it; list nodes never move
    std::uint64_t count;
    EntryPtr entry;
    std::uint64_t weight;
  };
  using Items = std::list<Item>;

  void Evict(Items::iterator item);

  const std::uint64_t capacity_;
  Items items_;  // most recently used first
  std::map<FuncListKey, Items::iterator, FuncListKeyLess> index_;
  std::uint64_t total_weight_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace quor
