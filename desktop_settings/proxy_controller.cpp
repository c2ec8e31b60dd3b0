// The proxy controller: the stored choice, its resolution and the bridge in front of SOCKS5.
#include "desktop_settings/proxy_controller.h"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "desktop_settings/http_to_socks5_proxy.h"
#include "offline_shared/src/proxy-settings-lib/process_proxy.h"
#include "offline_shared/src/proxy-settings-lib/system_proxy.h"

namespace quor::shared {

namespace {

namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;
using communication::InternetProxy;

constexpr wchar_t kApplicationName[] = L"OfflineWebInstaller";
constexpr char kWatcherScope[] = "(anonymous class)::operator()";

bool HasScheme(const std::wstring& url) { return url.find(L"://") != std::wstring::npos; }

// socks5h leaves host names to the proxy; the bridge accepts both schemes.
bool IsSocks(int type) {
  return type == proxy_settings::SOCKS5 || type == proxy_settings::SOCKS5_HOSTNAME;
}

}  // namespace

ProxyController::ProxyController(const appcore::AppContext& app, appcore::DataContext& data,
                                 bool realProxyApply)
    : bus_(app.event_bus),
      synchronizer_(bus_, data),
      // Connected before the watches below: a synced choice is saved before it is applied.
      storageSaver_(std::make_unique<desktop::settings::StorageSaver>(data, bus_,
                                                                      kApplicationName)),
      realProxyApply_(realProxyApply) {
  logging::Log(GenericLogLevel::kInfo, L"Constructor ProxyController",
               "ProxyController::ProxyController");
  synchronizer_.Watch<ProxySettings>([this](const ProxySettings& p) { OnProxySettings(p); });
  synchronizer_.Watch<UserProxySettings>(
      [this](const UserProxySettings& p) { OnUserProxySettings(p); });
  synchronizer_.Watch<ProxySettingsStorage>(
      [this](const ProxySettingsStorage& choice) { ApplyStorage(choice); });

  // Put into the data context without an event, so the saver does not write it back.
  desktop::settings::StorageLoader loader(data, kApplicationName);
  if (std::optional<ProxySettingsStorage> stored = loader.LoadValue(kApplicationName)) {
    data.Set<ProxySettingsStorage>(std::move(*stored));
  }
  if (!data.Contains<ProxySettingsStorage>()) data.Set<ProxySettingsStorage>({});
  const ProxySettingsStorage choice = *data.Find<ProxySettingsStorage>();
  ApplyStorage(choice);
}

ProxyController::~ProxyController() {
  logging::Log(GenericLogLevel::kInfo, L"Destructor ProxyController",
               "ProxyController::~ProxyController");
  // The members go in reverse order: the bridge (stopped unless the downloads still hold it),
  // the current proxy, the saver (its watch disconnected), then the synchronizer's watches.
}

std::shared_ptr<void> ProxyController::BridgeOf(const InternetProxy& effective) const {
  if (!bridge_ || effective.url != FromUtf8(bridge_->GetHttpServerUrl()) ||
      effective.password != FromUtf8(bridge_->ClientToken())) {
    return nullptr;
  }
  return bridge_;
}

void ProxyController::OnProxySettings(const ProxySettings& proxy) {
  if (proxy.has_value() == currentProxy_.has_value() && (!proxy || *proxy == *currentProxy_)) {
    logging::Log(GenericLogLevel::kDebug, L"skipping proxy update", kWatcherScope);
    return;
  }
  if (!realProxyApply_) {
    if (proxy) {
      proxy_settings::SetProcessProxy(*proxy);
    } else {
      proxy_settings::ClearProcessProxy();
    }
  }
  currentProxy_ = proxy;
  appcore::Emit(bus_, Signal::ProxyChanged{});
}

void ProxyController::OnUserProxySettings(const UserProxySettings& proxy) {
  if (!realProxyApply_) {
    logging::Log(GenericLogLevel::kDebug, L"skipping real proxy apply", kWatcherScope);
    return;
  }
  Resolve(proxy);
}

void ProxyController::ApplyStorage(const ProxySettingsStorage& choice) {
  std::optional<InternetProxy> user;
  switch (choice.index()) {
    case 1:
      PublishNone();
      synchronizer_.Sync(UserProxySettings());
      return;
    case 2:
      user = std::get<2>(choice);
      break;
    default:
      try {
        user = proxy_settings::GetSystemProxy();
      } catch (const std::exception& e) {
        // No system proxy then: a failed detection must not stop the run's start.
        logging::LogFormatted(GenericLogLevel::kError, "ProxyController::ApplyStorage",
                              L"System proxy detection failed: %1%", e);
        user.reset();
      }
      break;
  }
  synchronizer_.Sync(UserProxySettings(user));
  // With real apply the UserProxySettings watcher has resolved it already; once is enough.
  if (!realProxyApply_) Resolve(user);
}

void ProxyController::Resolve(const std::optional<InternetProxy>& proxy) {
  if (proxy) {
    ApplyProxy(*proxy);
  } else {
    PublishNone();
  }
}

void ProxyController::PublishNone() {
  // No bridge outlives the proxy it stood for.
  bridge_.reset();
  synchronizer_.Sync(ProxySettings());
}

void ProxyController::ApplyProxy(const InternetProxy& proxy) {
  if (!IsSocks(proxy.type)) {
    bridge_.reset();
    InternetProxy effective = proxy;
    // A system proxy comes as host:port, which means an HTTP proxy.
    if (!HasScheme(effective.url)) effective.url = L"http://" + effective.url;
    synchronizer_.Sync(ProxySettings(std::move(effective)));
    return;
  }
  std::wstring url = proxy.url;
  if (!HasScheme(url)) {
    url = (proxy.type == proxy_settings::SOCKS5_HOSTNAME ? L"socks5h://" : L"socks5://") + url;
  }
  std::shared_ptr<HttpToSocks5Proxy> bridge;
  if (!proxy.login.empty() && !proxy.password.empty()) {
    bridge = std::make_shared<HttpToSocks5Proxy>(url, ToUtf8(proxy.login), ToUtf8(proxy.password));
  } else {
    bridge = std::make_shared<HttpToSocks5Proxy>(url);
  }
  std::swap(bridge_, bridge);
  bridge.reset();  // the replaced bridge stops only once the new one listens

  InternetProxy effective;
  effective.url = FromUtf8(bridge_->GetHttpServerUrl());
  effective.login = FromUtf8(HttpToSocks5Proxy::ClientLogin());
  effective.password = FromUtf8(bridge_->ClientToken());
  effective.type = proxy_settings::HTTP;
  synchronizer_.Sync(ProxySettings(std::move(effective)));
}

}  // namespace quor::shared
