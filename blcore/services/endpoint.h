// Business-logic endpoints and objects: an endpoint stands for one service and shares the
// implementation that carries its calls, made by the local or the remote endpoint factory; an
// object is a named business-logic object on an endpoint.
//   EndPoint service(L"Updater", true, L"");
//   Object proxy(L"HTTPProxy", service);
//   proxy.Impl()->Invoke(proxy.Name(), L"SetGlobalProxy", nullptr, nullptr, params, &result);
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quor {
class IContext;
namespace detail {
class IParam;
}
namespace rpc {
class SidAuthData;
}
}  // namespace quor

namespace quor::blcore {

using ParamList = std::vector<quor::detail::IParam*>;

// Carries calls to one service; made by an endpoint factory.
class AbstractEndPoint {
 public:
  virtual ~AbstractEndPoint();

  // The call itself: the full method name, the context, the session context, the arguments in
  // order and the wrapper that receives the result.
  virtual void InvokeMethod(const std::wstring& fullName, IContext* context,
                            std::shared_ptr<IContext> sessionContext, const ParamList& params,
                            quor::detail::IParam& result) = 0;
  virtual void SetCallOption(int first, int second) = 0;

  // Addresses "<object>.<method>" ("БазовыйОбъект" for an empty object name) with the given
  // contexts, or the current ones when none are given.
  void Invoke(const std::wstring& object, const std::wstring& method, IContext* context,
              const std::shared_ptr<IContext>* sessionContext, const ParamList& params,
              quor::detail::IParam& result);

  // The service description's endpoint text for endpoints of named remote services.
  std::wstring endpointText;
};

class IEndPointFactory {
 public:
  virtual ~IEndPointFactory() = default;
  // A new implementation that the endpoint owns from then on.
  virtual AbstractEndPoint* Create(const std::wstring& service, bool flag,
                                   const std::shared_ptr<const rpc::SidAuthData>& auth) = 0;
};

// The two registry slots; the product fills neither. Each returns the slot's previous content.
std::shared_ptr<IEndPointFactory> SetLocalEndPointFactory(
    std::shared_ptr<IEndPointFactory> factory);
std::shared_ptr<IEndPointFactory> SetRemoteEndPointFactory(
    std::shared_ptr<IEndPointFactory> factory);

class EndPoint {
 public:
  // A non-empty session id becomes the call's authentication data.
  EndPoint(const std::wstring& service, bool flag, const std::wstring& sessionId);
  // The local factory serves an empty service name, and a name that a description provider
  // claims when there is no authentication data; the remote factory serves the rest. An empty
  // slot throws the internal error "Не зарегистрирована фабрика конечных точек для сервиса ...".
  EndPoint(const std::wstring& service, std::shared_ptr<const rpc::SidAuthData> auth, bool flag);
  virtual ~EndPoint();
  EndPoint(const EndPoint&) = default;
  EndPoint& operator=(const EndPoint&) = default;

  void SetCallOption(int first, int second);
  const std::shared_ptr<AbstractEndPoint>& Impl() const noexcept { return impl_; }

 private:
  std::shared_ptr<AbstractEndPoint> impl_;
};

class Object {
 public:
  Object(std::wstring name, const EndPoint& endpoint);
  // On a temporary endpoint of the service without a session.
  Object(std::wstring name, const std::wstring& service, bool flag);
  virtual ~Object();
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;

  const std::wstring& Name() const noexcept { return name_; }
  const std::shared_ptr<AbstractEndPoint>& Impl() const noexcept { return impl_; }

 private:
  std::wstring name_;
  std::shared_ptr<AbstractEndPoint> impl_;
};

}  // namespace quor::blcore
