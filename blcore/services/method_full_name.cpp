// Full method names.
#include "blcore/services/method_full_name.h"

namespace quor {

namespace {
constexpr wchar_t kBaseObjectName[] = L"БазовыйОбъект";
}  // namespace

std::wstring MethodFullName(const std::wstring& object, const std::wstring& method) {
  // Only the object's name has a default; an empty method still gets its dot, so ("A", "") gives
  // "A.".
  std::wstring name = object.empty() ? std::wstring(kBaseObjectName) : object;
  name += L'.';
  name += method;
  return name;
}

}  // namespace quor
