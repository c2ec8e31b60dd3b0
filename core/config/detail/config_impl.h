// The inside of the configuration store: snapshots, the shared value cache, the locks and the
// subscription table. Included by the store's own .cpp files and by its tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/config/config.h"
#include "core/config/detail/snapshot_cell.h"
#include "core/config/parameter_value.h"
#include "core/config/password_filter.h"
#include "core/config/text_hash.h"

namespace quor {

class Config::Impl {
 public:
  struct LayerValue {
    ConfigLayer layer;
    std::shared_ptr<const ParameterValue> value;
  };
  // At most one element per layer, highest layer first: front() is the effective value.
  using LayerList = std::vector<LayerValue>;

  // An immutable snapshot of every parameter once published.
  struct Parameters {
    std::unordered_map<std::wstring, LayerList, TextHasher, std::equal_to<>> table;
    std::shared_ptr<const PasswordFilterList> password_filters;
    Impl* impl = nullptr;  // the owner of the shared value cache

    // The effective value, or null.
    const ParameterValue* Effective(StringView name) const;
    // Conversion of the effective value to T with the messages and warnings of a typed read;
    // T as for Config::TryGet, plus DateTime and AnyValue.
    template <class T>
    std::optional<T> TryGet(StringView name, bool strict) const;
  };

  struct SubscribeItem {
    ChangedNames tracked;
    ChangeHandler handler;
  };

  enum class Outcome { kUnchanged, kStored, kChanged };

  Impl();

  // The process-wide store's inside.
  static Impl& Instance() { return Config::Instance().GetImpl(); }

  std::shared_ptr<const Parameters> Snapshot() const { return current_.Load(); }

  // Set's core for a value of any kind and type: stores, publishes, logs and notifies.
  Outcome Store(std::wstring name, std::shared_ptr<const ParameterValue> value, ConfigLayer layer);
  // Takes a layer's value away again (the next layer's value, if any, shows through), with the
  // same publication and notification as Store. No layer value: unchanged.
  Outcome Remove(const std::wstring& name, ConfigLayer layer);
  void Notify(const ChangedNames& changed);

  template <class T>
  const ParameterValue* GetConvertedValue(StringView name);

  std::shared_ptr<const PasswordFilterList> GetPasswordFilters() const;

  // Adds the name to the live context registrations of the calling thread.
  static void RecordRead(StringView name);
  static Config::ContextRegistration::List& RegistrationList();

  std::uint64_t ChangeCounter() const noexcept {
    return change_counter_.load(std::memory_order_acquire);
  }

  void Subscribe(std::wstring key, ChangedNames tracked, ChangeHandler handler);
  void Unsubscribe(StringView key);

  // The number of converted values kept in the shared value cache.
  std::size_t CacheSize();

 private:
  // Under cache_mutex_: an entry of the cache with this text form, type and kind, or null.
  std::shared_ptr<const ParameterValue> FindCachedLocked(StringView text, CloudConfigType type,
                                                         std::size_t kind) const;
  void AddCachedLocked(std::shared_ptr<const ParameterValue> value);
  // Computes the copy's password filter list and publishes it.
  void Publish(std::shared_ptr<Parameters> copy);

  detail::SnapshotCell<Parameters> current_;
  std::atomic<std::uint64_t> change_counter_{0};

  mutable std::mutex cache_mutex_;
  std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<const ParameterValue>>> cache_;

  std::recursive_mutex writer_lock_;
  std::recursive_mutex subscription_lock_;
  std::map<std::wstring, std::shared_ptr<const SubscribeItem>, std::less<>> subscriptions_;
};

namespace detail {
// The cache hash of a text form and a type.
std::uint64_t ValueCacheHash(StringView text, CloudConfigType type) noexcept;
// The items of an array text ("[\"a\", null]"), or nothing when the text is no such array.
std::optional<OptArray<std::wstring>> ParseBracketedStringArray(StringView text);
}  // namespace detail

}  // namespace quor
