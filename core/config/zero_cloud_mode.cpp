// The zero cloud switch over a cached option of the process configuration.
#include "core/config/zero_cloud_mode.h"

#include "core/config/cached_option.h"

namespace quor {
namespace {

constexpr wchar_t kZeroCloudModeName[] = L"Ядро.Сервер приложений.РежимНулевогоОблака";

}  // namespace

bool IsZeroCloudMode() {
  static const Value<bool> mode(kZeroCloudModeName, false);
  return *mode;
}

}  // namespace quor
