// The failures of a remote call's exchange itself: the transport, the gateway, the service's
// availability, the time limit and the TLS connection. Each is a quor::rpc::RpcException with its
// own code and a translated user message.
//   throw BadGatewayException(L"Файл.Прочитать", L"https://host/service");  // code 502
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "core/runtime/rpc_exception.h"

namespace quor::rpc {

class NetworkException : public RpcException {
 public:
  // Code 300.
  NetworkException(std::wstring&& details, std::wstring&& message);
  NetworkException(int code, std::wstring&& details, std::wstring&& message);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Code 502: the gateway in front of the service answered instead of it.
class BadGatewayException : public NetworkException {
 public:
  BadGatewayException(const std::wstring& method_name, const std::wstring& service_address);
  std::vector<const std::type_info*> TypeHierarchy() const override;
  const std::wstring& MethodName() const noexcept { return method_name_; }
  const std::wstring& ServiceAddress() const noexcept { return service_address_; }

 private:
  std::wstring method_name_;
  std::wstring service_address_;
};

// Code 503; exclusive_block is 1 when the service is closed for an exclusive block of work.
class ServiceUnavailableException : public NetworkException {
 public:
  ServiceUnavailableException(const std::wstring& method_name,
                              const std::wstring& service_address, std::wstring target,
                              int exclusive_block);
  std::vector<const std::type_info*> TypeHierarchy() const override;
  int ExclusiveBlock() const noexcept { return exclusive_block_; }
  const std::wstring& MethodName() const noexcept { return method_name_; }
  const std::wstring& ServiceAddress() const noexcept { return service_address_; }
  const std::wstring& Target() const noexcept { return target_; }

 private:
  int exclusive_block_;
  std::wstring method_name_;
  std::wstring service_address_;
  std::wstring target_;
};

// Code 300, with the internal-error message.
class TransportError : public NetworkException {
 public:
  explicit TransportError(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Code 408, "Request timeout".
class TimeoutError : public NetworkException {
 public:
  TimeoutError();
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Code 525.
class SslConnectError : public NetworkException {
 public:
  explicit SslConnectError(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Attaches the text for the log; a text attached before stays.
void AttachAuxillaryLogData(Exception& error, std::wstring text);

}  // namespace quor::rpc
