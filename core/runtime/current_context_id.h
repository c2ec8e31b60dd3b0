// The id of the context a piece of work runs in, through a replaceable provider; by default the
// calling thread's kernel id.
//   const ContextId started = GetCurrentContextId();  ...  GetCurrentContextId() == started
#pragma once

#include <cstdint>
#include <utility>

#include "core/runtime/factory.h"

namespace quor {

// {group, id}: the default provider answers {0, gettid()}. Equal ids are the same context.
using ContextId = std::pair<std::uint64_t, std::uint64_t>;

class ICurrentContextIdProvider : public Factory::BaseFactoryObject<ICurrentContextIdProvider> {
 public:
  virtual void Reserved() {}
  virtual ContextId GetId() const = 0;
};

class CurrentThreadIdProvider : public ICurrentContextIdProvider {
 public:
  ContextId GetId() const override;
};

template <>
struct FactoryDefault<ICurrentContextIdProvider> {
  using type = CurrentThreadIdProvider;
};

// The id of the calling thread's context from the provider in force. Any thread may call it.
ContextId GetCurrentContextId();

}  // namespace quor
