// The current pool name, from the configured list of names.
#include "rpc/client/pool_name.h"

#include <mutex>

#include "core/config/cached_option.h"
#include "core/text/exception.h"

namespace quor::rpc {

namespace {

std::wstring FirstPoolName() {
  static Value<OptArray<std::wstring>> names(L"Ядро.Сервер приложений.ИменаТекущегоПула",
                                             OptArray<std::wstring>{});
  static std::mutex mutex;
  OptArray<std::wstring> current;
  {
    std::lock_guard lock(mutex);
    current = *names.Get();
  }
  if (current.empty() || !current.front()) return std::wstring();
  return *current.front();
}

}  // namespace

std::wstring GetCurrentPoolName() {
  try {
    return FirstPoolName();
  } catch (const Exception&) {
    // A parameter of another type names no pool.
    return std::wstring();
  }
}

}  // namespace quor::rpc
