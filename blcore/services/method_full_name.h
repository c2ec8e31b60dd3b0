// The full name of a business-logic method: its object's name, a dot and the method's name.
#pragma once

#include <string>

namespace quor {

// An empty object name stands for "БазовыйОбъект".
//   MethodFullName(L"Заказы", L"Провести") == L"Заказы.Провести"
//   MethodFullName(L"", L"Run") == L"БазовыйОбъект.Run"
std::wstring MethodFullName(const std::wstring& object, const std::wstring& method);

}  // namespace quor
