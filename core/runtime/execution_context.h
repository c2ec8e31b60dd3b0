// Access to the storage of the current execution context, and the rule for values kept per
// execution context: in the context's storage when there is one, per thread otherwise.
#pragma once

#include <new>

namespace quor {

// A 16-byte key; each kind of value has one fixed key, passed by address.
struct ExecutionContextKey {
  unsigned char bytes[16];
};

class IExecutionContextStorage {
 public:
  virtual void Reserved() {}
  virtual ~IExecutionContextStorage() = default;
  // The value stored under the key, or null.
  virtual void* Get(const ExecutionContextKey& key) = 0;
  // Stores a value; the storage owns it from now on and frees it with cleanup(value).
  virtual void Set(const ExecutionContextKey& key, void* value, void (*cleanup)(void*)) = 0;
};

class IExecutionContext {
 public:
  virtual void Reserved() {}
  virtual ~IExecutionContext() = default;
  virtual IExecutionContextStorage* Storage() = 0;
};

class IExecutionContextRegistry {
 public:
  virtual void Reserved() {}
  virtual ~IExecutionContextRegistry() = default;
  virtual IExecutionContext* Current() = 0;
};

namespace ExecutionContext {

// The storage of the current execution context, or null when there is no registry, no current
// context or no storage. Nothing is cached: every call asks again. Never throws.
IExecutionContextStorage* CurrentStorage() noexcept;

// Installs the process-wide registry (null: none) and returns the previous one. Nothing in the
// platform installs one; a host that runs tasks in execution contexts does.
IExecutionContextRegistry* SetRegistry(IExecutionContextRegistry* registry) noexcept;

}  // namespace ExecutionContext

// The value of kind T under `Key`: in the current execution context's storage (made there as
// T() on first use), or the calling thread's own instance when there is no storage.
//   int& depth = PerExecutionContext<int, kCallDepthKey>();
template <class T, const ExecutionContextKey& Key>
T& PerExecutionContext() {
  if (IExecutionContextStorage* storage = ExecutionContext::CurrentStorage()) {
    void* value = storage->Get(Key);
    if (!value) {
      T* made = new T();
      storage->Set(Key, made, [](void* p) { delete static_cast<T*>(p); });
      value = made;
    }
    return *static_cast<T*>(value);
  }
  thread_local T own{};
  return own;
}

}  // namespace quor
