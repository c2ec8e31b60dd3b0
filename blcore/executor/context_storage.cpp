/*
 * Keeps callables in a map that belongs to the current execution context, one entry per key.
 * Storing, taking and removing reach it through Functions(), so an entry can be taken only from
 * the context that stored it. Taking moves the callable out and leaves running it to the caller.
 */
#include "blcore/executor/context_storage.h"

#include <map>
#include <memory>
#include <utility>

#include "core/runtime/execution_context.h"

namespace quor::blcore {
namespace {

constexpr ExecutionContextKey kContextFunctionsKey{{0x6c, 0x1f, 0xa2, 0x90, 0x3d, 0x47, 0x4e, 0x0b,
                                                    0x9a, 0x55, 0xc1, 0x28, 0x7e, 0xe4, 0x13, 0xd6}};

using ContextFunctions = std::map<std::wstring, std::unique_ptr<std::function<void()>>>;

ContextFunctions& Functions() { return PerExecutionContext<ContextFunctions, kContextFunctionsKey>(); }

}  // namespace

void StoreContextFunction(const std::wstring& key, std::function<void()> function) {
  ContextFunctions& functions = Functions();
  // emplace leaves an existing entry alone, so without this erase the new function would be
  // dropped.
  functions.erase(key);
  functions.emplace(key, std::make_unique<std::function<void()>>(std::move(function)));
}

void RemoveContextFunction(const std::wstring& key) { Functions().erase(key); }

std::function<void()> TakeContextFunction(const std::wstring& key) {
  ContextFunctions& functions = Functions();
  const auto found = functions.find(key);
  if (found == functions.end()) return {};
  // Moved out first, because erase destroys the stored object.
  std::function<void()> function = std::move(*found->second);
  functions.erase(found);
  return function;
}

bool HasContextFunction(const std::wstring& key) { return Functions().count(key) != 0; }

}  // namespace quor::blcore
