// The dependency table: the long-lived objects of a run, one per type, destroyed in reverse
// order of registration when the owner tears the table down.
//   DependencyTable table;
//   table.Register<AppController>(context);
//   AppController& app = table.Resolve<AppController>();
//   table.Teardown();   // AppController destroyed
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "appcore/framework/type_identity.h"
#include "appcore/framework/unique_function.h"

namespace quor::appcore {

class DependencyTable {
 public:
  DependencyTable() = default;
  DependencyTable(const DependencyTable&) = delete;
  DependencyTable& operator=(const DependencyTable&) = delete;
  // Tears the table down if its owner has not.
  ~DependencyTable() { Teardown(); }

  // Makes a T from the arguments (before the table is touched, so a throwing constructor
  // changes nothing), replaces any earlier T, and adds a teardown step that removes it.
  template <class T, class... Args>
  T& Register(Args&&... args) {
    return RegisterUnder<T>(TypeId<T>(), std::forward<Args>(args)...);
  }
  // The same under T's alternative identity, which Resolve tries when the first holds nothing.
  template <class T, class... Args>
  T& RegisterAlternative(Args&&... args) {
    return RegisterUnder<T>(AlternativeTypeId<T>(), std::forward<Args>(args)...);
  }

  // The registered T; throws ApiMisuse "DI could not find dependency <type name>" when none.
  template <class T>
  T& Resolve() {
    if (void* object = Find(TypeId<T>())) return *static_cast<T*>(object);
    if (void* object = Find(AlternativeTypeId<T>())) return *static_cast<T*>(object);
    ThrowNotFound(TypeName<T>());
  }

  // The registered T, or null: for callers that share one object through the table and make
  // it on first use.
  template <class T>
  T* TryResolve() noexcept {
    if (void* object = Find(TypeId<T>())) return static_cast<T*>(object);
    return static_cast<T*>(Find(AlternativeTypeId<T>()));
  }

  // Destroys the entry of the identity, if any.
  void Remove(std::uint64_t id);
  // Runs the teardown steps, last added first, then destroys what is left.
  void Teardown() noexcept;

  void AddTeardown(UniqueFunction<void()> step) { teardown_.push_back(std::move(step)); }

 private:
  struct Entry {
    void* object = nullptr;
    void (*release)(void*) = nullptr;
  };

  template <class T, class... Args>
  T& RegisterUnder(std::uint64_t id, Args&&... args) {
    std::unique_ptr<T> object = std::make_unique<T>(std::forward<Args>(args)...);
    // Everything that can fail happens before the table changes.
    teardown_.reserve(teardown_.size() + 1);
    Entry& entry = entries_[id];
    T& result = *object;
    Entry old =
        std::exchange(entry, Entry{object.release(), [](void* p) { delete static_cast<T*>(p); }});
    teardown_.push_back([this, id] { Remove(id); });
    Release(old);
    return result;
  }

  static void Release(Entry& entry) noexcept;
  void* Find(std::uint64_t id) const noexcept;
  [[noreturn]] static void ThrowNotFound(std::string_view type_name);

  std::unordered_map<std::uint64_t, Entry> entries_;
  std::vector<UniqueFunction<void()>> teardown_;
};

}  // namespace quor::appcore
