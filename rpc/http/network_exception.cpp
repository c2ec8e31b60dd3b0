/*
 * Builds the exceptions that report a failed remote exchange. Each specific error hands its
 * details and a translated user message up through NetworkException to RpcException, and the
 * gateway and availability errors also keep the method name and address they put into the details.
 * TypeHierarchy asks the direct base for its list and appends the class's own type, so the most
 * derived type comes last.
 */
#include "rpc/http/network_exception.h"

#include <utility>

#include "core/text/internal_error_core.h"
#include "core/text/translate.h"

namespace quor::rpc {

namespace {

constexpr int kNetworkErrorCode = 300;
// User message of both 502 and 503. It is translated each time an exception is built, while the
// details naming the method and address stay in Russian as written.
constexpr wchar_t kMaintenanceText[] = L"Извините, мы на техническом обслуживании.";

template <class Self>
std::vector<const std::type_info*> WithType(std::vector<const std::type_info*> list) {
  // typeid refers to an object that lives until the program ends, so the stored pointers stay
  // valid after the exception is gone.
  list.push_back(&typeid(Self));
  return list;
}

}  // namespace

NetworkException::NetworkException(std::wstring&& details, std::wstring&& message)
    : RpcException(kNetworkErrorCode, std::move(details), std::move(message)) {}

NetworkException::NetworkException(int code, std::wstring&& details, std::wstring&& message)
    : RpcException(code, std::move(details), std::move(message)) {}

std::vector<const std::type_info*> NetworkException::TypeHierarchy() const {
  // The qualified call skips virtual dispatch; an unqualified one would land in the most derived
  // override and recurse without end.
  return WithType<NetworkException>(RpcException::TypeHierarchy());
}

BadGatewayException::BadGatewayException(const std::wstring& method_name,
                                         const std::wstring& service_address)
    : NetworkException(502,
                       L"Сервис \"" + service_address + L"\" временно недоступен. Метод \"" +
                           method_name + L"\" не был вызван. Повторите попытку позже.",
                       lang::Translate(kMaintenanceText)),
      method_name_(method_name),
      service_address_(service_address) {}

std::vector<const std::type_info*> BadGatewayException::TypeHierarchy() const {
  // The list here ends with NetworkException, then BadGatewayException; calling a base further up
  // would drop the step between.
  return WithType<BadGatewayException>(NetworkException::TypeHierarchy());
}

// Neither text mentions target or exclusive_block, so a handler has to read them through the
// accessors.
ServiceUnavailableException::ServiceUnavailableException(const std::wstring& method_name,
                                                         const std::wstring& service_address,
                                                         std::wstring target,
                                                         int exclusive_block)
    : NetworkException(503,
                       L"Сервис \"" + service_address + L"\" недоступен. Метод \"" + method_name +
                           L"\" не был вызван. Повторите попытку позже.",
                       lang::Translate(kMaintenanceText)),
      exclusive_block_(exclusive_block),
      method_name_(method_name),
      service_address_(service_address),
      target_(std::move(target)) {}

std::vector<const std::type_info*> ServiceUnavailableException::TypeHierarchy() const {
  return WithType<ServiceUnavailableException>(NetworkException::TypeHierarchy());
}

TransportError::TransportError(std::wstring&& details)
    : NetworkException(std::move(details), lang::Translate(kInternalErrorMessage)) {}

std::vector<const std::type_info*> TransportError::TypeHierarchy() const {
  return WithType<TransportError>(NetworkException::TypeHierarchy());
}

TimeoutError::TimeoutError()
    : NetworkException(408, L"Request timeout",
                       lang::Translate(L"Failed to receive a response within the allotted time.")) {}

std::vector<const std::type_info*> TimeoutError::TypeHierarchy() const {
  return WithType<TimeoutError>(NetworkException::TypeHierarchy());
}

SslConnectError::SslConnectError(std::wstring&& details)
    : NetworkException(
          525, std::move(details),
          lang::Translate(L"Check your network settings or contact your system administrator.")) {}

std::vector<const std::type_info*> SslConnectError::TypeHierarchy() const {
  return WithType<SslConnectError>(NetworkException::TypeHierarchy());
}

void AttachAuxillaryLogData(Exception& error, std::wstring text) {
  error.AttachErrorInfo(AuxillaryLogData(std::move(text)));
}

}  // namespace quor::rpc
