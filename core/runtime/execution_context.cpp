// The process-wide execution-context registry pointer and the storage look-up through it.
#include "core/runtime/execution_context.h"

#include <atomic>

namespace quor::ExecutionContext {
namespace {
// Holds the one registry pointer of the process and follows it to the current context and that
// context's storage. A missing link or an exception gives null.
std::atomic<IExecutionContextRegistry*>& Registry() {
  static std::atomic<IExecutionContextRegistry*> registry{nullptr};
  return registry;
}
}  // namespace

IExecutionContextStorage* CurrentStorage() noexcept {
  // Acquire pairs with the release half of SetRegistry's exchange, so a registry set up before its
  // installation is seen complete.
  IExecutionContextRegistry* registry = Registry().load(std::memory_order_acquire);
  if (!registry) return nullptr;
  try {
    IExecutionContext* context = registry->Current();
    return context ? context->Storage() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

IExecutionContextRegistry* SetRegistry(IExecutionContextRegistry* registry) noexcept {
  return Registry().exchange(registry, std::memory_order_acq_rel);
}

}  // namespace quor::ExecutionContext
