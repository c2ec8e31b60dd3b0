// The registry's private record, shared by the registry's and the runner's source files.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "rpc/server/func_list.h"
#include "rpc/server/func_list_cache.h"

namespace quor {

struct FuncList::Impl {
  std::shared_mutex mutex;  // the registry lock: sources, trigger sources, global triggers
  FuncListCache cache{FuncList::kCacheCapacity};
  // Replaced, never changed, so a call may walk the map it took after the lock is let go.
  std::shared_ptr<const FuncListTriggers> global_triggers = std::make_shared<FuncListTriggers>();
  std::map<std::wstring, std::shared_ptr<IFuncListSource>> sources;
  std::map<std::wstring, std::shared_ptr<IFuncListTriggerSource>> trigger_sources;
};

}  // namespace quor
