// The id of the context a piece of work runs in, through a replaceable provider; by default the
// calling thread's kernel id.
#pragma once

#include <cstdint>
#include <utility>

#include "core/runtime/factory.h"

namespace quor {

// {group, id}: the default provider answers {0, gettid()}.
using ContextId = std::pair<std::uint64_t, std::uint64_t>;

class ICurrentContextIdProvider : public Factory::BaseFactoryObject<ICurrentContextIdProvider> {
 public:
  virtual void Reserved() {}
  virtual ContextId CurrentContextId() const = 0;
};

class CurrentThreadIdProvider : public ICurrentContextIdProvider {
 public:
  ContextId CurrentContextId() const override;
};

template <>
struct FactoryDefault<ICurrentContextIdProvider> {
  using type = CurrentThreadIdProvider;
};

}  // namespace quor
