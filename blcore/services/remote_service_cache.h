// Remote service descriptions made by the registered providers (or directly from an http(s) URL
// name) and cached per service. Every parameter the providers read while making a description is
// tracked; a change of any of them empties the cache.
//   auto info = RemoteServiceInfo::TryGet(L"https://h:1/x");  // addresses for kinds 0 and 1
//   RemoteServiceInfoPtr current = RemoteServiceInfo::GetCurrent();
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "blcore/services/remote_service_info.h"
#include "core/text/string_view.h"

namespace quor::blcore {

// A method description of a remote service; made by providers only. Equal descriptions are held
// once across all cached services.
struct RemoteMethodInfo {
  std::wstring name;
  std::wstring recordFormat;
  bool operator==(const RemoteMethodInfo&) const = default;
};
std::size_t HashOf(const RemoteMethodInfo& method) noexcept;

// Service name to method name to description.
using RemoteMethodMap =
    std::map<std::wstring, std::map<std::wstring, std::shared_ptr<const RemoteMethodInfo>,
                                    std::less<>>,
             std::less<>>;

class IServiceInformationProvider {
 public:
  virtual ~IServiceInformationProvider() = default;
  // True when it has filled `info` for the service; `flags` is always 0 here.
  virtual bool FillByName(StringView name, RemoteServiceInfoBuilder& info, int flags) = 0;
  virtual bool FillCurrent(RemoteServiceInfoBuilder& info) = 0;
  virtual bool IsKnownService(StringView name) = 0;
  // Method descriptions of the service just filled; nothing by default.
  virtual void FillMethods(StringView name, RemoteMethodMap& methods) {
    (void)name;
    (void)methods;
  }
};

class IServiceAddressProvider {
 public:
  virtual ~IServiceAddressProvider() = default;
  virtual void AmendByName(const StringView& name, RemoteServiceInfoBuilder& info) = 0;
  virtual void AmendCurrent(RemoteServiceInfoBuilder& info) = 0;
};

// The only ways in: the product registers no provider. Each list keeps its order.
void AddServiceInformationProvider(std::shared_ptr<IServiceInformationProvider> provider);
void RemoveServiceInformationProvider(const std::shared_ptr<IServiceInformationProvider>& provider);
void AddServiceAddressProvider(std::shared_ptr<IServiceAddressProvider> provider);
void RemoveServiceAddressProvider(const std::shared_ptr<IServiceAddressProvider>& provider);

class RemoteServiceInfo {
 public:
  // The current service's description, made once (the default one when no provider knows it).
  static std::optional<RemoteServiceInfoPtr> TryGetCurrent();
  // As TryGetCurrent; throws UnknownEndpointException "Не удалось найти информацию о текущем
  // сервисе" when there is none.
  static RemoteServiceInfoPtr GetCurrent();
  // The named service's description; nothing, and nothing remembered, when no provider knows the
  // name and it begins with neither "http://" nor "https://".
  static std::optional<RemoteServiceInfoPtr> TryGet(StringView name,
                                                    std::optional<int> version = std::nullopt);
  static bool IsKnownService(StringView name);
  // The cached method descriptions of a named service (shared across services when equal).
  static std::shared_ptr<const RemoteMethodMap> CachedMethods(StringView name);
};

// Empties the cache and logs "#### Parameters cache for services was cleared" at level 1.
void ClearRemoteServiceCache();

}  // namespace quor::blcore
