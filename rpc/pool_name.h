// The name of the service pool this process belongs to: the first name of the parameter
// "Ядро.Сервер приложений.ИменаТекущегоПула", read once and kept for the process. Nothing in the
// installer sets the parameter, so there the name is empty.
#pragma once

#include <string>

namespace quor::rpc {

const std::wstring& GetCurrentPoolName();

}  // namespace quor::rpc
