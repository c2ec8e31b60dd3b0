// Remote calls with guarantee: a method call sent as an asynchronous message (call kind 2) that a
// broker delivers later, identified by the request id the caller gets back.
//   std::wstring id = CallWithGuarantee(exchange, caller, headers, &callbacks);
//   // the request carried "X-RequestUUID: <id>"
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quor {
class HttpHeadersPack;
}

namespace quor::blcore {
class Callbacks;
}

namespace quor::rpc {
class BaseRemoteFuncCaller;
class CallParams;
}  // namespace quor::rpc

namespace quor::rpc::amqp {

// The call kind of asynchronous calls with guarantee.
inline constexpr int kGuaranteedCallKind = 2;

// The current service's default protocol name for a call kind, or nothing when it has none. The
// slot starts with the current service's description (blcore/remote_service_cache.h).
using DefaultProtocolSource = std::function<std::optional<std::wstring>(int callKind)>;
// Adds the asynchronous-call headers that the options ask for to the call. The slot starts with
// blcore::SetAsyncCallHeaders (blcore/async_call_headers.h).
using AsyncCallHeadersWriter =
    std::function<void(CallParams& params, const blcore::Callbacks* asyncOptions)>;

// Each returns the slot's previous content.
DefaultProtocolSource SetDefaultProtocolSource(DefaultProtocolSource source);
AsyncCallHeadersWriter SetAsyncCallHeadersWriter(AsyncCallHeadersWriter writer);

// Sends the call to `url` (the exchange) with a copy of the headers, an empty "X-CallPath", the
// asynchronous-call headers and "X-RequestUUID" (the caller's own when the headers carry one, else
// a new time-ordered uuid); returns that id. Without a default protocol for call kind 2 it throws
// the internal error "Невозможно выполнить вызов, т. к. для текущего сервиса не определён протокол
// по умолчанию для асинхронных вызовов с гарантией". Failures of the call path pass on.
std::wstring CallWithGuarantee(const std::wstring& url, BaseRemoteFuncCaller& caller,
                               const HttpHeadersPack& headers,
                               const blcore::Callbacks* asyncOptions);

}  // namespace quor::rpc::amqp
