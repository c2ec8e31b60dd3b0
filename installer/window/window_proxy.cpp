// The proxy menu's fields and the proxy they describe.
#include "installer/window/window_proxy.h"

#include <string>
#include <variant>

#include "appcore/framework/generic_log.h"
#include "desktop_settings/proxy_storage.h"
#include "installer/pages/window_model.h"
#include "installer/window/window_text.h"
#include "offline_shared/src/proxy-settings-lib/proxy_endpoint.h"
#include "offline_shared/src/proxy-settings-lib/proxy_record.h"
#include "rpc/http/url.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace logging = appcore::generic::logging;
using proxy_settings::IsProxyHost;
using proxy_settings::IsProxyPort;

// Values of InternetProxy::type. The model's ProxyType counts differently: its 1 becomes 5 here,
// and LoadProxyFields turns every type but 0 back into 1.
constexpr int kHttpProxy = 0;
constexpr int kSocks5Proxy = 5;

}  // namespace

std::optional<communication::InternetProxy> ProxyFromFields(const WindowModel& model) {
  // A field left empty gives no proxy silently; only text that fails the checks below is logged.
  if (model.ProxyServer.empty() || model.ProxyPort.empty()) return std::nullopt;
  if (!IsProxyHost(model.ProxyServer) || !IsProxyPort(model.ProxyPort)) {
    logging::Log(logging::GenericLogLevel::kWarning,
                 L"The proxy server or port is not valid: no proxy is made",
                 "WindowController::BuildProxy");
    return std::nullopt;
  }
  const bool socks5 = model.ProxyType != 0;
  communication::InternetProxy proxy;
  // Server and port enter the URL unescaped, so the checks above must come first. Login and
  // password stay in fields of their own, where a ":" or "@" in them cannot change the address.
  proxy.url = std::wstring(socks5 ? L"socks5" : L"http") + L"://" +
              WideFromUtf8(model.ProxyServer) + L":" + WideFromUtf8(model.ProxyPort);
  proxy.login = WideFromUtf8(model.ProxyLogin);
  proxy.password = WideFromUtf8(model.ProxyPassword);
  proxy.type = socks5 ? kSocks5Proxy : kHttpProxy;
  return proxy;
}

void LoadProxyFields(WindowModel& model, const ProxySettingsStorage& stored) {
  // For the system's proxy or none, only the option changes; server, port, type and credentials
  // keep what the model held.
  if (std::holds_alternative<UseSystemProxy>(stored)) {
    model.ProxyOption = 2;
  } else if (std::holds_alternative<UseNoProxy>(stored)) {
    model.ProxyOption = 1;
  } else if (const auto* proxy = std::get_if<communication::InternetProxy>(&stored)) {
    model.ProxyOption = 0;
    model.ProxyType = proxy->type != kHttpProxy ? 1 : 0;
    model.ProxyInputsDisabled = false;
    // The type was taken from the record, so the URL's scheme does not affect it. A URL without a
    // port leaves the model's port unchanged.
    if (const auto parts = communication::ParseUrl(proxy->url, true)) {
      model.ProxyServer = Utf8FromWide(parts->host);
      if (parts->port) model.ProxyPort = std::to_string(*parts->port);
    } else if (const std::wstring host = proxy_settings::HostFromUrl(proxy->url);
               host.starts_with(L'[') && IsProxyHost(Utf8FromWide(host))) {
      // A URL the parser refuses (its port, say) whose host in brackets the proxy library reads.
      model.ProxyServer = Utf8FromWide(host);
      // The scheme is removed before the port is looked for; when none is found, the model's port
      // stays.
      const std::wstring port =
          proxy_settings::PortFromUrl(proxy_settings::StripScheme(proxy->url));
      if (!port.empty()) model.ProxyPort = Utf8FromWide(port);
    } else {
      logging::LogFormatted(logging::GenericLogLevel::kError, "WindowController::LoadProxySettings",
                            L"Unable to parse url %1%", proxy->url);
    }
    // Credentials are filled in even when the address could not be read, since they do not come
    // from the URL.
    model.ProxyLogin = Utf8FromWide(proxy->login);
    model.ProxyPassword = Utf8FromWide(proxy->password);
  }
  // Runs for every kind of stored choice, so after loading the previous option equals the current
  // one.
  model.PreviousProxyOption = model.ProxyOption;
}

}  // namespace quor::shared::setup::web::installer
