// Remote service descriptions: for each call kind and transport protocol the address to send to,
// and for each call kind the protocol to use when the caller names none. Descriptions are shared
// read-only; a builder copies one before it changes it, so readers never see a change.
//   RemoteServiceInfoBuilder builder = NewRemoteServiceInfo();
//   SetAddress(builder, kSyncCall, L"HTTP", L"https://h/x");
//   RemoteServiceInfo info = builder;
//   GetServiceAddress(info, kSyncCall, L"HTTP") == L"https://h/x"
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/exception.h"
#include "core/text/string_view.h"

namespace quor::blcore {

using CallKind = int;
inline constexpr CallKind kSyncCall = 0;
inline constexpr CallKind kAsyncCall = 1;
inline constexpr CallKind kGuaranteedAsyncCall = 2;

using ServiceType = std::uint8_t;

// Authentication policy of a service's direct address; only carried here.
class RemoteServiceAuthPolicy {
 public:
  virtual ~RemoteServiceAuthPolicy();
};

// Orders (call kind, protocol) keys by kind, then by the protocol's code points; looks up by view
// without making a text.
struct CallAddressKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    if (a.first != b.first) return a.first < b.first;
    return std::wstring_view(a.second) < std::wstring_view(b.second);
  }
};

struct RemoteServiceInfoData {
  std::wstring systemName;
  std::wstring serviceName;
  std::optional<std::wstring> extraText;
  std::uint64_t extraValue = 0;
  std::shared_ptr<RemoteServiceAuthPolicy> authPolicy;
  ServiceType type = 0;
  std::wstring endpointText;
  std::map<CallKind, std::wstring> defaultProtocols;
  std::map<std::pair<CallKind, std::wstring>, std::wstring, CallAddressKeyLess> addresses;
  std::optional<std::wstring> extraText2;
};

using RemoteServiceInfoPtr = std::shared_ptr<const RemoteServiceInfoData>;

// A description being filled; every change copies a shared description first.
class RemoteServiceInfoBuilder {
 public:
  RemoteServiceInfoBuilder();
  explicit RemoteServiceInfoBuilder(std::shared_ptr<RemoteServiceInfoData> data);

  void SetAddress(CallKind kind, StringView protocol, std::wstring address);
  void SetDefaultProtocol(CallKind kind, StringView protocol);
  void SetAuthPolicy(std::shared_ptr<RemoteServiceAuthPolicy> policy);
  // The fields that providers fill; copy-on-write as the rest.
  RemoteServiceInfoData& Edit();

  // Shares the description with readers; the next change copies it.
  RemoteServiceInfoPtr Share() const { return data_; }

 private:
  std::shared_ptr<RemoteServiceInfoData> data_;
};

// The protocol for the call kind when the caller names none; valid while `info` is held.
std::optional<StringView> GetDefaultProtocol(const RemoteServiceInfoPtr& info, CallKind kind);
// The address for the call kind over the protocol (compared exactly); logs and throws the
// internal error that names the service and the likely causes when there is none.
const std::wstring& GetServiceAddress(const RemoteServiceInfoPtr& info, CallKind kind,
                                      StringView protocol);

// "синхронного вызова" and the others; " вызова неизвестного типа N" for an unknown kind.
std::wstring CallKindText(CallKind kind);
// "standart", "multitenancy", "multiversion", else "unknown".
StringView ServiceTypeText(ServiceType type);

// Raised when a service or its description cannot be found.
class UnknownEndpointException : public Exception {
 public:
  UnknownEndpointException(int code, std::wstring&& details, std::wstring&& message);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Logs `text` as an error, then throws UnknownEndpointException with the translated internal-error
// message.
[[noreturn]] void ThrowUnknownEndpoint(int code, StringView text);

}  // namespace quor::blcore
