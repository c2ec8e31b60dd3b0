// The proxy controller of a windowed install: it turns the user's stored proxy choice into the
// proxy the process's HTTP traffic is to use, and publishes both in the run's data context.
//   ProxyController proxy(app, data, true);
//   synchronizer.Sync(ProxySettingsStorage(InternetProxy{L"socks5://10.0.0.1:1080", ...}));
//   // saved to the settings file, then a bridge started:
//   // data.Find<ProxySettings>()->url == L"http://127.0.0.1:<port>" with the bridge's login and token
// The choice to use the system settings is resolved through gsettings and HTTP_PROXY; a SOCKS5
// proxy is fronted by a local HTTP-to-SOCKS5 bridge, since HTTP clients speak only to HTTP
// proxies. Runs on the thread that constructs it, then on the thread that syncs the choice.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "appcore/framework/application.h"
#include "appcore/framework/controller.h"
#include "appcore/framework/data_context.h"
#include "desktop_settings/proxy_storage.h"
#include "rpc/http/internet_proxy.h"

namespace quor::shared {

class HttpToSocks5Proxy;

// The proxy in force by the user's choice: the given proxy, the system's, or none.
struct UserProxySettings : std::optional<communication::InternetProxy> {
  using optional::optional;
  UserProxySettings() = default;
  UserProxySettings(std::optional<communication::InternetProxy> proxy) : optional(std::move(proxy)) {}
  friend bool operator==(const UserProxySettings& a, const UserProxySettings& b) {
    return static_cast<const optional&>(a) == static_cast<const optional&>(b);
  }
};

// The proxy the process's HTTP traffic is to use: an HTTP proxy itself, the bridge in front of a
// SOCKS5 proxy (its URL, client login and token), or none. Its URL always carries a scheme.
struct ProxySettings : std::optional<communication::InternetProxy> {
  using optional::optional;
  ProxySettings() = default;
  ProxySettings(std::optional<communication::InternetProxy> proxy) : optional(std::move(proxy)) {}
  friend bool operator==(const ProxySettings& a, const ProxySettings& b) {
    return static_cast<const optional&>(a) == static_cast<const optional&>(b);
  }
};

class ProxyController final : public appcore::IController {
 public:
  struct Signal {
    // The effective proxy (ProxySettings) changed.
    struct ProxyChanged {};
  };

  // Loads the stored choice of "OfflineWebInstaller" into the data context (the system settings
  // when none is stored) and applies it. With realProxyApply the effective proxy is published
  // only; without it the process-wide proxy setting follows it too.
  ProxyController(const appcore::AppContext& app, appcore::DataContext& data,
                  bool realProxyApply);
  // Lets go of the bridge (it stops unless someone still uses it), then disconnects the saver
  // and the watches.
  ~ProxyController() override;
  ProxyController(const ProxyController&) = delete;
  ProxyController& operator=(const ProxyController&) = delete;

  // The run's own bridge when `effective` is the proxy it published for it (the bridge's URL and
  // token), for whoever uses that proxy: holding it keeps the bridge running, and tells its
  // answers from another proxy's. Nothing for any other proxy.
  std::shared_ptr<void> BridgeOf(const communication::InternetProxy& effective) const;

 private:
  void ApplyStorage(const ProxySettingsStorage& choice);
  void ApplyProxy(const communication::InternetProxy& proxy);
  // The proxy, or none with the bridge stopped.
  void Resolve(const std::optional<communication::InternetProxy>& proxy);
  void PublishNone();
  void OnProxySettings(const ProxySettings& proxy);
  void OnUserProxySettings(const UserProxySettings& proxy);

  appcore::EventBus& bus_;
  appcore::DataContextSynchronizer synchronizer_;
  std::unique_ptr<desktop::settings::StorageSaver> storageSaver_;
  std::optional<communication::InternetProxy> currentProxy_;
  std::shared_ptr<HttpToSocks5Proxy> bridge_;
  const bool realProxyApply_;
};

}  // namespace quor::shared
