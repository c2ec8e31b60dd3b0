/*
 * Turns the options of an asynchronous call into request headers. The callback part runs first and
 * is skipped when there are no options; the session and database headers follow and do not depend
 * on the options. Method names and context travel as Base64 of UTF-8 text. A transport and a queue
 * address are looked up only when a callback or an errback is named, and a failure to settle the
 * transport ends the whole sequence, so the session and database headers are then not added.
 */
#include "blcore/brokers/async_call_headers.h"

#include <optional>
#include <utility>

#include "blcore/brokers/default_transport_protocol.h"
#include "blcore/services/remote_service_cache.h"
#include "blcore/services/remote_service_info.h"
#include "blcore/services/session_id.h"
#include "core/log/log.h"
#include "core/log/log_level.h"
#include "core/runtime/http_headers_pack.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "core/text/internal_error.h"
#include "core/values/base64.h"
#include "rpc/client/call_params.h"

namespace quor::blcore {
namespace {

constexpr wchar_t kNoCallbackProtocol[] =
    L"Невозможно назначить callback-функции на асинхронный вызов, т. к. для текущего сервиса не "
    L"определён протокол по умолчанию для асинхронных вызовов с гарантией";
constexpr wchar_t kOverrideUsed[] =
    L"Переопределенный в конфигурации траспортный протокол \"%1%\" установлен для колбэков";
constexpr wchar_t kAsyncSidHeader[] = L"X-AsyncSid";
constexpr std::int32_t kDatabaseIdContextKey = 41;

std::wstring Base64OfUtf8(StringView text) {
  const std::string utf8 = ToUtf8(text);
  return Base64::Encode(BinaryStringView(utf8.data(), utf8.size()), false);
}

// The first source with an answer wins and later ones are not asked. With L"HTTP" in the options
// and an override of L"AMQP" the result is L"HTTP"; with empty options it is L"AMQP", whatever the
// service's default is.
std::wstring ChooseProtocol(const Callbacks& callbacks, const RemoteServiceInfoPtr& info,
                            CallKind kind) {
  if (!callbacks.transportProtocol.empty()) return callbacks.transportProtocol;
  if (const std::optional<StringView> configured = GetDefaultTransportProtocolOverride()) {
    if (log::IsLevelEnabled(4)) log::Log(4, kOverrideUsed, *configured);
    return configured->str();
  }
  if (const std::optional<StringView> byService = GetDefaultProtocol(info, kind)) {
    return byService->str();
  }
  ThrowInternalError(-1, kNoCallbackProtocol);
}

void AddCallbackHeaders(rpc::CallParams& params, const Callbacks& callbacks) {
  // A pool is sent only together with its method; a pool given without one is silently dropped.
  if (callbacks.callback) {
    params.AddHeader(L"X-AsyncCallback", Base64OfUtf8(callbacks.callback));
    if (!callbacks.callbackPool.empty()) {
      params.AddHeader(L"X-AsyncCallbackPool", callbacks.callbackPool);
    }
  }
  if (callbacks.errback) {
    params.AddHeader(L"X-AsyncErrback", Base64OfUtf8(callbacks.errback));
    if (!callbacks.errbackPool.empty()) {
      params.AddHeader(L"X-AsyncErrbackPool", callbacks.errbackPool);
    }
  }
  if (!callbacks.context.empty()) params.AddHeader(L"X-AsyncContext", Base64OfUtf8(callbacks.context));
  // The context above goes out even without a method. Leaving here keeps a call that wants no
  // report from failing in ChooseProtocol for lack of a protocol.
  if (!callbacks.callback && !callbacks.errback) return;
  // The same description serves both the protocol and the queue address, so the two headers refer
  // to one service.
  const RemoteServiceInfoPtr info = RemoteServiceInfo::GetCurrent();
  const CallKind kind = params.CallKind();
  const std::wstring protocol = ChooseProtocol(callbacks, info, kind);
  params.AddHeader(L"X-AsyncTransport", protocol);
  params.AddHeader(L"X-AsyncQueue", GetServiceAddress(info, kind, protocol));
}

}  // namespace

Callbacks::Callbacks(const wchar_t* callback, const wchar_t* errback, std::wstring context,
                     std::wstring callbackPool, std::wstring errbackPool,
                     std::wstring transportProtocol)
    : callback(callback),
      errback(errback),
      context(std::move(context)),
      callbackPool(std::move(callbackPool)),
      errbackPool(std::move(errbackPool)),
      transportProtocol(std::move(transportProtocol)) {}

Callbacks::~Callbacks() = default;

void SetAsyncCallHeaders(rpc::CallParams& params, const Callbacks* callbacks) {
  if (callbacks) AddCallbackHeaders(params, *callbacks);
  // CallWithGuarantee copies the caller's headers before this runs, so a session id passed along
  // there wins over the current session's.
  if (!params.Headers().Find(kAsyncSidHeader)) {
    const auto clientId = static_cast<std::uint32_t>(Session::SessionIdFirstNumber());
    const auto userId = static_cast<std::uint32_t>(Session::SessionIdSecondNumber());
    // One non-zero id is enough: client 0 with user 7 still yields the header.
    if (clientId != 0 || userId != 0) {
      params.AddHeader(kAsyncSidHeader, MakeAsyncSessionId(clientId, userId));
    }
  }
  // Only a null context value skips the header; an empty string is still handed to AddHeader.
  if (const wchar_t* database = GetContextValue(kDatabaseIdContextKey)) {
    params.AddHeader(L"X-AsyncDBID", StringView(database));
  }
}

}  // namespace quor::blcore
