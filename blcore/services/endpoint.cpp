/*
 * Picks the local or the remote factory for a service and lets it make the implementation that an
 * endpoint and its objects share. The choice rests on the service name, the authentication data
 * and the description providers. Both factories sit in one mutex-guarded pair of slots, and the
 * slot an endpoint needs must be filled before that endpoint is made. Calls go through
 * AbstractEndPoint::Invoke, which fills in missing contexts and hands over to the factory's
 * implementation.
 */
#include "blcore/services/endpoint.h"

#include <mutex>
#include <utility>

#include "blcore/services/method_full_name.h"
#include "blcore/services/remote_service_cache.h"
#include "core/runtime/session.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "rpc/client/auth_data.h"
#include "rpc/server/call_param.h"

namespace quor::blcore {
namespace {

constexpr wchar_t kNoFactory[] =
    L"Не зарегистрирована фабрика конечных точек для сервиса \"%1%\"";

struct FactorySlots {
  std::mutex mutex;
  std::shared_ptr<IEndPointFactory> local;
  std::shared_ptr<IEndPointFactory> remote;
};

FactorySlots& Factories() {
  static FactorySlots slots;
  return slots;
}

// A null factory empties the slot. The previous one goes back to the caller, so its release
// happens after the unlock.
std::shared_ptr<IEndPointFactory> Swap(std::shared_ptr<IEndPointFactory> FactorySlots::*slot,
                                       std::shared_ptr<IEndPointFactory> factory) {
  FactorySlots& slots = Factories();
  std::lock_guard lock(slots.mutex);
  std::swap(slots.*slot, factory);
  return factory;
}

std::shared_ptr<AbstractEndPoint> Create(std::shared_ptr<IEndPointFactory> FactorySlots::*slot,
                                         const std::wstring& service, bool flag,
                                         const std::shared_ptr<const rpc::SidAuthData>& auth) {
  std::shared_ptr<IEndPointFactory> factory;
  {
    FactorySlots& slots = Factories();
    std::lock_guard lock(slots.mutex);
    // The copy keeps the factory alive through a concurrent Swap, and its Create runs unlocked, so
    // it may use the slots itself.
    factory = slots.*slot;
  }
  // Calling through an empty slot would crash; the host application is expected to fill it.
  if (!factory) ThrowInternalError(-1, Format(StringView(kNoFactory), service));
  return std::shared_ptr<AbstractEndPoint>(factory->Create(service, flag, auth));
}

std::shared_ptr<const rpc::SidAuthData> AuthFor(const std::wstring& sessionId) {
  if (sessionId.empty()) return nullptr;
  return std::make_shared<const rpc::SidAuthData>(sessionId);
}

}  // namespace

AbstractEndPoint::~AbstractEndPoint() = default;

// A null sessionContext means the current one, while a pointer to an empty shared_ptr is passed on
// as empty.
void AbstractEndPoint::Invoke(const std::wstring& object, const std::wstring& method,
                              IContext* context, const std::shared_ptr<IContext>* sessionContext,
                              const ParamList& params, quor::detail::IParam& result) {
  InvokeMethod(MethodFullName(object, method), context ? context : &CurrentContext(),
               sessionContext ? *sessionContext : Session::CurrentContextPtr(), params, result);
}

std::shared_ptr<IEndPointFactory> SetLocalEndPointFactory(std::shared_ptr<IEndPointFactory> factory) {
  return Swap(&FactorySlots::local, std::move(factory));
}

std::shared_ptr<IEndPointFactory> SetRemoteEndPointFactory(std::shared_ptr<IEndPointFactory> factory) {
  return Swap(&FactorySlots::remote, std::move(factory));
}

EndPoint::EndPoint(const std::wstring& service, bool flag, const std::wstring& sessionId)
    : EndPoint(service, AuthFor(sessionId), flag) {}

EndPoint::EndPoint(const std::wstring& service, std::shared_ptr<const rpc::SidAuthData> auth,
                   bool flag) {
  // Authentication data sends even a known service to the remote factory. The early return skips
  // the description lookup for local endpoints.
  if (service.empty() || (!auth && RemoteServiceInfo::IsKnownService(service))) {
    impl_ = Create(&FactorySlots::local, service, flag, auth);
    return;
  }
  impl_ = Create(&FactorySlots::remote, service, flag, auth);
  // Looked up after Create, so an empty slot throws before the description is resolved. An
  // unresolved service keeps an empty text.
  const std::optional<RemoteServiceInfoPtr> info = RemoteServiceInfo::TryGet(service);
  impl_->endpointText = info ? (*info)->endpointText : std::wstring();
}

EndPoint::~EndPoint() = default;

void EndPoint::SetCallOption(int first, int second) { impl_->SetCallOption(first, second); }

// Holds the implementation, not the endpoint: the object may outlive the endpoint, and call
// options set on either's implementation reach both.
Object::Object(std::wstring name, const EndPoint& endpoint)
    : name_(std::move(name)), impl_(endpoint.Impl()) {}

Object::Object(std::wstring name, const std::wstring& service, bool flag)
    : Object(std::move(name), EndPoint(service, flag, std::wstring())) {}

Object::~Object() = default;

}  // namespace quor::blcore
