// The zero cloud switch: one process-wide boolean parameter that says the application runs
// without its cloud services, asked where an error of those services may be let pass.
#pragma once

namespace quor {

// The current value of "Ядро.Сервер приложений.РежимНулевогоОблака" in the process
// configuration; false while no layer sets it. The parameter is bound on first use.
//   Config::Instance().Set(L"Ядро.Сервер приложений.РежимНулевогоОблака", L"true",
//                          ConfigLayer::Runtime);
//   IsZeroCloudMode() == true
bool IsZeroCloudMode();

}  // namespace quor
