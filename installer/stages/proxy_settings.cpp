// The proxy of the update client: an HTTP proxy is handed to the client; a SOCKS5 proxy (and any
// proxy the client cannot speak to) goes through the registered HTTP-to-SOCKS5 bridge, and
// without one every request fails: never a direct connection instead.
#include <mutex>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "installer/stages/download_manager.h"
#include "installer/stages/log_text.h"
#include "rpc/http/internet_proxy.h"
#include "rpc/http/url.h"

namespace quor::shared::setup::web {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::LogFormatted;

constexpr const char* kProxySettingsScope = "DownloadManager::SetProxySettings";
constexpr wchar_t kNeedsBridge[] = L"SOCKS5 proxy needs the HTTP-to-SOCKS5 bridge";

std::mutex& BridgeMutex() {
  static std::mutex mutex;
  return mutex;
}

Socks5BridgeFactory& Bridge() {
  static Socks5BridgeFactory factory;
  return factory;
}

// "host:port" means an HTTP proxy.
std::wstring WithScheme(const std::wstring& url) {
  return url.find(L"://") == std::wstring::npos ? L"http://" + url : url;
}

// Host and port of an http URL; false for anything else.
bool HttpEndpoint(const std::wstring& url, std::string& host, std::int32_t& port) {
  const std::optional<communication::UrlParts> parts = communication::ParseUrl(url, true);
  if (!parts || parts->scheme != L"http" || parts->host.empty()) return false;
  host = ToUtf8(StringView(communication::HostAddress(parts->host)));
  port = parts->port ? static_cast<std::int32_t>(*parts->port) : 0;
  return true;
}

}  // namespace

Socks5BridgeFactory SetSocks5BridgeFactory(Socks5BridgeFactory factory) {
  std::lock_guard lock(BridgeMutex());
  Socks5BridgeFactory previous = std::move(Bridge());
  Bridge() = std::move(factory);
  return previous;
}

void DownloadManager::SetProxySettings(const communication::InternetProxy& proxy,
                                       std::shared_ptr<void> bridge) {
  ProxySettings next;
  next.use_auth = !proxy.login.empty();
  next.login = ToUtf8(StringView(proxy.login));
  next.pass = ToUtf8(StringView(proxy.password));
  if (!proxy.url.empty()) {
    next.type = 1;
    const std::wstring url = WithScheme(proxy.url);
    const bool socks = proxy.type == 5 || proxy.type == 7;
    if (!socks && HttpEndpoint(url, next.address, next.port)) {
      next.bridge = std::move(bridge);
    } else {
      // SOCKS5, an unknown scheme or an unreadable address: only a bridge can carry it.
      Socks5BridgeFactory factory;
      {
        std::lock_guard lock(BridgeMutex());
        factory = Bridge();
      }
      const std::optional<BridgeEndpoint> made = factory ? factory(proxy) : std::nullopt;
      if (made && HttpEndpoint(made->url, next.address, next.port)) {
        next.use_auth = !made->login.empty();
        next.login = ToUtf8(StringView(made->login));
        next.pass = ToUtf8(StringView(made->password));
        next.bridge = made->keeper;
      } else {
        next.address.clear();
        next.port = 0;
        next.refusal = kNeedsBridge;
      }
    }
  }
  // A record of what is in force, not a failure: a proxy that cannot be used fails each request.
  LogFormatted(GenericLogLevel::kInfo, kProxySettingsScope,
               L"ProxySettings: type: %1%, address: '%2%', port: %3%, use_auth: %4%, login: '%5%', "
               L"pass: '%6%'",
               next.type, DecodeLossy(next.address), next.port, next.use_auth ? L"true" : L"false",
               DecodeLossy(next.login), next.pass.empty() ? L"" : L"HIDDEN");
  ProxySettings previous;
  {
    std::lock_guard lock(settingsMutex_);
    previous = std::exchange(settings_, std::move(next));
  }
  // A bridge no request uses any more stops here, outside the lock.
}

}  // namespace quor::shared::setup::web
