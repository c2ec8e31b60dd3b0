// The application's data context: at most one value per type, keyed by the type's identity, and
// the synchronizer that stores a value and tells the bus about it.
//   DataContext data;
//   DataContextSynchronizer sync(bus, data);
//   sync.Watch<Choice>([](const Choice& c) { ... });   // called now if a Choice lies there
//   sync.Sync(Choice{2});                              // stored, then every watcher called
//   const Choice* stored = data.Find<Choice>();
// Neither has a lock: both are used from the logic thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/type_identity.h"

namespace quor::appcore {

class DataContext {
 public:
  DataContext() = default;
  DataContext(const DataContext&) = delete;
  DataContext& operator=(const DataContext&) = delete;

  // The stored T, or null.
  template <class T>
  T* Find() noexcept {
    return static_cast<T*>(FindEntry(TypeId<T>()));
  }
  template <class T>
  const T* Find() const noexcept {
    return static_cast<const T*>(FindEntry(TypeId<T>()));
  }
  template <class T>
  bool Contains() const noexcept {
    return Find<T>() != nullptr;
  }

  // Makes the new value first (a throwing copy changes nothing), then destroys the old one.
  // References to the old value are invalid afterwards.
  template <class T>
  T& Set(T value) {
    using Value = std::remove_cv_t<T>;
    auto made = std::make_unique<Value>(std::move(value));
    Value& result = *made;
    Replace(TypeId<Value>(), Holder(made.release(), &Destroy<Value>));
    return result;
  }

  // The stored T; a default-constructed one is inserted when there is none.
  template <class T>
  T& FindOrInsert() {
    if (T* found = Find<T>()) return *found;
    return Set<T>(T{});
  }

  // Destroys the stored T, if any.
  template <class T>
  void Remove() noexcept {
    entries_.erase(TypeId<T>());
  }

  std::size_t Size() const noexcept { return entries_.size(); }

 private:
  using Holder = std::unique_ptr<void, void (*)(void*)>;

  template <class T>
  static void Destroy(void* value) noexcept {
    delete static_cast<T*>(value);
  }

  void* FindEntry(std::uint64_t id) const noexcept;
  void Replace(std::uint64_t id, Holder value);

  std::unordered_map<std::uint64_t, Holder> entries_;
};

// Keeps a data context and the event bus in step: a writer stores through Sync, and every
// watcher of the type hears of it before Sync returns.
class DataContextSynchronizer {
 public:
  // The event of a stored T; `value` points into the data context.
  template <class T>
  struct SyncEvent {
    const T* value = nullptr;
  };

  DataContextSynchronizer(EventBus& bus, DataContext& data) noexcept
      : data_(data), connections_(bus) {}
  DataContextSynchronizer(const DataContextSynchronizer&) = delete;
  DataContextSynchronizer& operator=(const DataContextSynchronizer&) = delete;

  // Stores a copy as the value of T (replacing the previous one), then emits SyncEvent<T>; the
  // watchers run in connection order before this returns. Handler exceptions stay in the bus.
  template <class T>
  T& Sync(T value) {
    T& stored = data_.Set<T>(std::move(value));
    Emit(connections_.Bus(), SyncEvent<T>{&stored});
    return stored;
  }

  // Connects the slot (called with const T&) to SyncEvent<T> for the synchronizer's lifetime;
  // when a T already lies in the data context the slot is called with it at once. An event
  // without a value gives the slot the data context's value, and nothing when there is none.
  template <class T, class F>
  ConnectionId Watch(F&& slot) {
    const ConnectionId connection =
        Subscribe<SyncEvent<T>>(connections_, [this, slot](const SyncEvent<T>& event) mutable {
          const T* value = event.value ? event.value : data_.Find<T>();
          if (value) slot(*value);
        });
    if (const T* present = data_.Find<T>()) {
      LogAlreadyPresent(TypeName<T>());
      slot(*present);
    }
    return connection;
  }

  void DisconnectAll() { connections_.DisconnectAll(); }
  // For owners that handle SyncEvent<T> themselves; their connections end with the synchronizer.
  ScopedConnections& Connections() noexcept { return connections_; }
  DataContext& Data() const noexcept { return data_; }
  EventBus& Bus() const noexcept { return connections_.Bus(); }

 private:
  static void LogAlreadyPresent(std::string_view type_name) noexcept;

  DataContext& data_;
  ScopedConnections connections_;
};

}  // namespace quor::appcore
