// The internet proxy record and the process-wide proxy setting of the communication layer: a
// direct connection, an explicit proxy, or automatic configuration (where this layer names no
// proxy), with listeners told of every change.
//   SetInternetProxy({L"http://proxy:3128", L"user", L"secret", 0});
//   GetInternetProxy(L"https://example.org/")  // the proxy
//   GetInternetProxy(L"http://localhost:8080/") // nothing: local targets go direct
//   SetDirectConnection();
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/text/string_view.h"

namespace quor::rpc {
class CallParams;
}  // namespace quor::rpc

namespace quor::communication {

// Proxy kinds in `type`: 0 HTTP, 5 SOCKS5, 7 SOCKS5 resolving host names itself.
struct InternetProxy {
  std::wstring url;  // scheme, "://", host, ":", port
  std::wstring login;  // empty when the proxy needs no authentication
  std::wstring password;
  int type = 0;

  // The kind is not compared: records with the same address and credentials are equal.
  friend bool operator==(const InternetProxy& a, const InternetProxy& b) {
    return a.url == b.url && a.login == b.login && a.password == b.password;
  }
};

enum class ProxyMode : int {
  Direct = 0,      // no proxy
  Manual = 1,      // the explicit proxy
  AutoConfig = 2,  // automatic configuration: this layer names no proxy
};

// Told of changes of the setting, on the thread that made the change, with no lock held (a
// listener may read or change the setting again). A throw is logged and goes no further.
class IInternetProxyListener {
 public:
  virtual ~IInternetProxyListener() = default;
  virtual void OnAutoConfigEnabled() = 0;
  // The explicit proxy after the change; nothing for a direct connection.
  virtual void OnInternetProxyChanged(const std::optional<InternetProxy>& proxy) = 0;
};

// The one setting of the process, made on first use. Any thread may call any operation.
class InternetProxySettings {
 public:
  static InternetProxySettings& Instance();

  // Stores the proxy and switches to Manual. False, changing nothing, when an identical proxy
  // (kind included) is already stored.
  bool SetProxy(const InternetProxy& proxy);
  // Switch to Direct or AutoConfig, dropping the explicit proxy. False when already there.
  bool SetDirect();
  bool EnableAutoConfig();
  // The proxy for the target URL: nothing unless Manual, nothing for a local host.
  std::optional<InternetProxy> GetProxy(StringView url) const;
  ProxyMode Mode() const;

  // Listeners are held by shared reference and called in the order they were added.
  void AddListener(std::shared_ptr<IInternetProxyListener> listener);
  // False when the listener was not registered.
  bool RemoveListener(const std::shared_ptr<IInternetProxyListener>& listener);

 private:
  InternetProxySettings() = default;
  bool SwitchMode(ProxyMode mode);
  void NotifyProxyChanged() const;
  void NotifyAutoConfigEnabled() const;

  mutable std::shared_mutex lock_;
  ProxyMode mode_ = ProxyMode::Direct;
  std::optional<InternetProxy> proxy_;  // present only in Manual
  std::vector<std::shared_ptr<IInternetProxyListener>> listeners_;
};

// The operations on InternetProxySettings::Instance().
bool SetInternetProxy(const InternetProxy& proxy);
bool SetDirectConnection();
void EnableProxyAutoConfig();
std::optional<InternetProxy> GetInternetProxy(StringView url);
void AddInternetProxyListener(std::shared_ptr<IInternetProxyListener> listener);
bool RemoveInternetProxyListener(const std::shared_ptr<IInternetProxyListener>& listener);

// The proxy of a remote call that asks for one (CallParams made with proxy lookup on). No host
// of this system chooses proxies for remote calls, so the answer is always nothing and such a
// call keeps a default proxy record, whatever the process-wide setting says.
std::optional<InternetProxy> GetRequestInternetProxy(const rpc::CallParams& params);

// Whether the URL (or a bare "host[:port]") names this machine: "localhost" in any case, an
// IPv4 address of 127.0.0.0/8, or "[::1]", with or without user information and port.
bool IsLocalHostUrl(StringView url);

}  // namespace quor::communication
