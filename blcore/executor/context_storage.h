// Deferred functions kept by the current execution context (the calling thread's own map when
// there is no execution context) under text keys, until they are taken, removed or the context
// ends.
//   StoreContextFunction(key, [] { ... });
//   if (auto run = TakeContextFunction(key)) run();
#pragma once

#include <functional>
#include <string>

namespace quor::blcore {

// Replaces an entry stored under the same key.
void StoreContextFunction(const std::wstring& key, std::function<void()> function);
void RemoveContextFunction(const std::wstring& key);
// The function stored under the key, removed from the storage; empty when there is none.
std::function<void()> TakeContextFunction(const std::wstring& key);
bool HasContextFunction(const std::wstring& key);

}  // namespace quor::blcore
