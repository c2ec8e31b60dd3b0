// Context variables kept in a thread's local-slot table, and the exchange of whole tables: a task
// handed to a worker thread runs with its own table, not with the worker's.
#pragma once

#include <typeinfo>
#include <utility>

#include "core/runtime/thread.h"

namespace quor {

// A value kept in a local slot. It learns when its table is installed on a thread for a task
// (OnEnter) and when it is taken off again (OnLeave).
class IContextVariable : public detail::LocalSlotObject {
 public:
  // The type of the stored data.
  virtual const std::type_info& Type() const noexcept = 0;
  virtual void OnEnter() = 0;
  virtual void OnLeave() = 0;
};

// A context variable that holds one T.
template <class T>
class TypedContextVariable : public IContextVariable {
 public:
  template <class... Args>
  explicit TypedContextVariable(Args&&... args) : data_(std::forward<Args>(args)...) {}
  const std::type_info& Type() const noexcept override { return typeid(T); }
  T& Data() noexcept { return data_; }

 private:
  T data_;
};

namespace ContextEnvironment {
// The plain variable: nothing to do on entering or leaving.
template <class T>
class DefaultTypedContextVariable : public TypedContextVariable<T> {
 public:
  using TypedContextVariable<T>::TypedContextVariable;
  void OnEnter() override {}
  void OnLeave() override {}
};
}  // namespace ContextEnvironment

namespace detail {

// A new table of empty slots, for a task to carry from thread to thread.
LocalSlots MakeLocalSlots();

// Installs a table as the calling thread's for the scope's lifetime and puts the thread's own
// back afterwards; objects the body stores in slots end up in the given table.
//   LocalSlots task = MakeLocalSlots();
//   { LocalSlotsScope scope(task);  Body(); }  // Body's slots stay with `task`
class LocalSlotsScope {
 public:
  explicit LocalSlotsScope(LocalSlots& table);
  // A scope over no table neither exchanges nor notifies.
  explicit LocalSlotsScope(LocalSlots* table);
  LocalSlotsScope(const LocalSlotsScope&) = delete;
  LocalSlotsScope& operator=(const LocalSlotsScope&) = delete;
  ~LocalSlotsScope();

 private:
  LocalSlots* table_;
};

}  // namespace detail
}  // namespace quor
