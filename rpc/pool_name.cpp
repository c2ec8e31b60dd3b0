// The current pool name, from the configured list of names.
#include "rpc/pool_name.h"

#include "core/config/config.h"

namespace quor::rpc {

const std::wstring& GetCurrentPoolName() {
  static const std::wstring name = []() -> std::wstring {
    try {
      const OptArray<std::wstring> names = Config::Instance().GetStringArrayOr(
          L"Ядро.Сервер приложений.ИменаТекущегоПула", OptArray<std::wstring>{});
      if (names.empty() || !names.front()) return std::wstring();
      return *names.front();
    } catch (...) {
      // A parameter of another type names no pool.
      return std::wstring();
    }
  }();
  return name;
}

}  // namespace quor::rpc
