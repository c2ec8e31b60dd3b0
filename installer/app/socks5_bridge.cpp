#include "installer/app/socks5_bridge.h"

#include <cwctype>
#include <memory>
#include <string>

#include "core/text/encoding.h"
#include "desktop_settings/http_to_socks5_proxy.h"
#include "rpc/http/internet_proxy.h"

namespace web {

namespace setup = quor::shared::setup::web;

std::optional<setup::BridgeEndpoint> MakeSocks5Bridge(
    const quor::communication::InternetProxy& proxy) {
  std::wstring url = proxy.url;
  const std::size_t scheme = url.find(L"://");
  const bool socksType = proxy.type == 5 || proxy.type == 7;
  if (scheme == std::wstring::npos) {
    if (!socksType) return std::nullopt;
    url = L"socks5://" + url;
  } else {
    std::wstring name = url.substr(0, scheme);
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    if (name != L"socks5" && name != L"socks5h") return std::nullopt;
  }
  std::shared_ptr<quor::shared::HttpToSocks5Proxy> bridge =
      proxy.login.empty()
          ? std::make_shared<quor::shared::HttpToSocks5Proxy>(url)
          : std::make_shared<quor::shared::HttpToSocks5Proxy>(
                url, quor::ToUtf8(quor::StringView(proxy.login)),
                quor::ToUtf8(quor::StringView(proxy.password)));
  setup::BridgeEndpoint endpoint;
  endpoint.url = quor::FromUtf8(quor::BinaryStringView(bridge->GetHttpServerUrl()));
  endpoint.login = quor::FromUtf8(
      quor::BinaryStringView(quor::shared::HttpToSocks5Proxy::ClientLogin()));
  endpoint.password = quor::FromUtf8(quor::BinaryStringView(bridge->ClientToken()));
  endpoint.keeper = std::move(bridge);
  return endpoint;
}

void RegisterSocks5Bridge() { setup::SetSocks5BridgeFactory(&MakeSocks5Bridge); }

}  // namespace web
