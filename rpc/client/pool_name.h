// The name of the service pool this process belongs to: the first name of the parameter
// "Ядро.Сервер приложений.ИменаТекущегоПула", read anew on every call so that it follows changes
// of the configuration. Nothing in the installer sets the parameter, so there the name is empty.
#pragma once

#include <string>

namespace quor::rpc {

std::wstring GetCurrentPoolName();

}  // namespace quor::rpc
