// The configured transport protocol that asynchronous callbacks use instead of the one the current
// service's description names ("Ядро.Асинхронные сообщения.ТранспортныйПротоколПоУмолчанию").
//   if (auto protocol = GetDefaultTransportProtocolOverride()) ...  // e.g. L"AMQP"
#pragma once

#include <optional>

#include "core/text/string_view.h"

namespace quor::blcore {

inline constexpr wchar_t kDefaultTransportProtocolParameter[] =
    L"Ядро.Асинхронные сообщения.ТранспортныйПротоколПоУмолчанию";

// The override, following every change of the parameter: nothing while it is absent or empty (the
// latter warned about); a name other than "AMQP", "Async Request Broker" or "HTTP" is warned about
// and used. The view stays valid for the life of the process.
std::optional<StringView> GetDefaultTransportProtocolOverride();

}  // namespace quor::blcore
