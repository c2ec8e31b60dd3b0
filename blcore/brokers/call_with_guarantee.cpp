// A call with guarantee: its parameters made up here, then the ordinary call path.
#include "blcore/brokers/call_with_guarantee.h"

#include <mutex>
#include <utility>

#include "blcore/brokers/async_call_headers.h"
#include "blcore/services/remote_service_cache.h"
#include "blcore/services/remote_service_info.h"
#include "core/runtime/http_headers_pack.h"
#include "core/text/internal_error.h"
#include "core/text/uuid.h"
#include "rpc/client/call_params.h"

namespace quor::rpc::amqp {
namespace {

constexpr wchar_t kNoDefaultProtocol[] =
    L"Невозможно выполнить вызов, т. к. для текущего сервиса не определён протокол по умолчанию "
    L"для асинхронных вызовов с гарантией";
constexpr wchar_t kCallPathHeader[] = L"X-CallPath";
constexpr wchar_t kRequestUuidHeader[] = L"X-RequestUUID";

std::optional<std::wstring> CurrentServiceDefaultProtocol(int callKind) {
  const std::optional<StringView> protocol =
      blcore::GetDefaultProtocol(blcore::RemoteServiceInfo::GetCurrent(), callKind);
  if (!protocol) return std::nullopt;
  return protocol->str();
}

// The current service's description and the asynchronous-call headers until a test replaces them.
struct Slots {
  // Guards both functions below; hold it for every access to them.
  std::mutex mutex;
  DefaultProtocolSource defaultProtocol = CurrentServiceDefaultProtocol;
  AsyncCallHeadersWriter asyncHeaders = blcore::SetAsyncCallHeaders;
};

Slots& CallSlots() {
  // Built on first use, so a setter called during static initialization already finds the default
  // functions in place.
  static Slots slots;
  return slots;
}

// Exchanges the content under the lock and returns the old one, which a test can later pass back
// to the setter to restore it.
template <class Slot>
Slot Swap(Slot Slots::*member, Slot value) {
  Slots& slots = CallSlots();
  std::lock_guard lock(slots.mutex);
  std::swap(slots.*member, value);
  return value;
}

// Returns a copy so that the function runs after the lock is released; one that calls a setter
// itself would otherwise deadlock on this mutex.
template <class Slot>
Slot Read(Slot Slots::*member) {
  Slots& slots = CallSlots();
  std::lock_guard lock(slots.mutex);
  return slots.*member;
}

}  // namespace

DefaultProtocolSource SetDefaultProtocolSource(DefaultProtocolSource source) {
  return Swap(&Slots::defaultProtocol, std::move(source));
}

AsyncCallHeadersWriter SetAsyncCallHeadersWriter(AsyncCallHeadersWriter writer) {
  return Swap(&Slots::asyncHeaders, std::move(writer));
}

std::wstring CallWithGuarantee(const std::wstring& url, BaseRemoteFuncCaller& caller,
                               const HttpHeadersPack& headers,
                               const blcore::Callbacks* asyncOptions) {
  CallParams params(0);
  params.SetUrl(url);
  params.SetCallKind(kGuaranteedCallKind);

  const DefaultProtocolSource defaultProtocol = Read(&Slots::defaultProtocol);
  std::optional<std::wstring> protocol;
  // An empty function in the slot counts as having no protocol and ends in the internal error
  // below, not in std::bad_function_call.
  if (defaultProtocol) protocol = defaultProtocol(kGuaranteedCallKind);
  if (!protocol) ThrowInternalError(StringView(kNoDefaultProtocol));
  params.SetTransportProtocol(std::move(*protocol));

  // The caller's headers must come first: the "X-AsyncSid" check in SetAsyncCallHeaders and
  // AddIfAbsent below both respect what is already there.
  params.Headers().CopyFrom(headers);
  params.AddHeader(kCallPathHeader, StringView(L""));
  // An empty writer leaves these headers out. Null options are passed on; the default writer then
  // adds just the session and database headers.
  if (const AsyncCallHeadersWriter asyncHeaders = Read(&Slots::asyncHeaders)) {
    asyncHeaders(params, asyncOptions);
  }
  params.Headers().AddIfAbsent(kRequestUuidHeader, ToWString(GenerateUuid()));
  // Read back from the headers, since the uuid generated above is dropped when the caller brought
  // an id. The text is copied before params is moved from below.
  std::wstring requestId = params.Headers().Get(kRequestUuidHeader).str();

  CallParams sent(std::move(params));
  caller.Call(sent);
  return requestId;
}

}  // namespace quor::rpc::amqp
