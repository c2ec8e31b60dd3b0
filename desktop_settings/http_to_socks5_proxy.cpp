// The bridge's body lands with its tests; until then it listens nowhere.
#include "desktop_settings/http_to_socks5_proxy.h"

namespace quor::shared {

class HttpToSocks5Proxy::Impl {
 public:
  std::string token;
};

HttpToSocks5Proxy::HttpToSocks5Proxy(const std::wstring&, std::optional<std::string>,
                                     std::optional<std::string>)
    : impl_(std::make_unique<Impl>()) {}

HttpToSocks5Proxy::~HttpToSocks5Proxy() = default;

std::string HttpToSocks5Proxy::GetHttpServerUrl() const { return "http://127.0.0.1:0"; }

const std::string& HttpToSocks5Proxy::ClientLogin() {
  static const std::string login = "bridge";
  return login;
}

const std::string& HttpToSocks5Proxy::ClientToken() const { return impl_->token; }

}  // namespace quor::shared
