// The process-wide proxy setting: changes under the exclusive lock, listeners told afterwards
// from a snapshot, so user code never runs under the lock.
#include "rpc/http/internet_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"

namespace quor::communication {
namespace {

// Keeps the process-wide choice between a direct connection, an explicit proxy and automatic
// configuration, and answers which proxy a given URL should use. A setter compares and stores
// under the exclusive lock, releases it, and only then tells the listeners; a call that changes
// nothing returns false and tells nobody. Lookups copy the state under a shared lock and examine
// the URL afterwards, so local targets bypass the proxy. The free functions forward to the single
// InternetProxySettings object.
constexpr wchar_t kListenerError[] = L"Ошибка при обработке установки интернет-прокси: ";
constexpr wchar_t kListenerUnknownError[] =
    L"Незвестная ошибка при обработке установки интернет-прокси";

using Listeners = std::vector<std::shared_ptr<IInternetProxyListener>>;

// Called inside a catch block: one error record for the listener's failure.
void LogListenerFailure() noexcept {
  try {
    // Rethrows the exception in flight so the handlers below can sort it by type. With no
    // exception being handled, this statement would end the process.
    throw;
  } catch (const Exception& error) {
    // Building the message can itself throw, for example on allocation, and this function is
    // noexcept; the inner handler gives up the record instead of ending the process.
    try {
      LogError(StringView(kListenerError + error.Details()));
    } catch (...) {
    }
  } catch (const std::exception& error) {
    try {
      LogError(StringView(kListenerError + FromUtf8(BinaryStringView(error.what()))));
    } catch (...) {
    }
  } catch (...) {
    LogError(StringView(kListenerUnknownError));
  }
}

template <class Call>
void CallEach(const Listeners& listeners, const Call& call) {
  for (const auto& listener : listeners) {
    // The try block sits inside the loop, so one failing listener does not keep the later ones
    // from being told.
    try {
      call(*listener);
    } catch (...) {
      LogListenerFailure();
    }
  }
}

// Only text is folded, so lower must already be in lower case. The length test comes first and
// keeps the index within both strings.
bool EqualsAsciiNoCase(std::wstring_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    if (c != static_cast<wchar_t>(lower[i])) return false;
  }
  return true;
}

// The address's bytes through inet_pton, which takes only the plain textual forms; anything but
// ASCII is no address.
bool ParseAddress(int family, std::wstring_view text, void* address) {
  std::string narrow;
  for (const wchar_t c : text) {
    // Zero is refused too: c_str() would end at an embedded zero, and the text before it could
    // pass as a complete address.
    if (c <= 0 || c > 127) return false;
    narrow += static_cast<char>(c);
  }
  // inet_pton returns 1 only for a valid address, so 0 for malformed text counts as failure. Short
  // forms such as "127.1" are not accepted.
  return inet_pton(family, narrow.c_str(), address) == 1;
}

bool IsIpv4Loopback(std::wstring_view host) {
  in_addr address{};
  return ParseAddress(AF_INET, host, &address) &&
         (reinterpret_cast<const unsigned char*>(&address.s_addr)[0] == 127);
}

bool IsIpv6Loopback(std::wstring_view host) {
  in6_addr address{};
  // Comparing the parsed bytes makes spelling irrelevant: "0:0:0:0:0:0:0:1" equals "::1".
  return ParseAddress(AF_INET6, host, &address) &&
         std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
}

}  // namespace

InternetProxySettings& InternetProxySettings::Instance() {
  static InternetProxySettings settings;
  return settings;
}

bool InternetProxySettings::SetProxy(const InternetProxy& proxy) {
  {
    // The block ends before the notification because NotifyProxyChanged takes the same lock, which
    // is not recursive; holding it here would deadlock.
    std::unique_lock lock(lock_);
    // Equal records that differ in kind still change the setting: the kind decides how the
    // proxy is spoken to.
    if (proxy_ && *proxy_ == proxy && proxy_->type == proxy.type) return false;
    mode_ = ProxyMode::Manual;
    proxy_ = proxy;
  }
  NotifyProxyChanged();
  return true;
}

bool InternetProxySettings::SetDirect() { return SwitchMode(ProxyMode::Direct); }

bool InternetProxySettings::EnableAutoConfig() { return SwitchMode(ProxyMode::AutoConfig); }

bool InternetProxySettings::SwitchMode(ProxyMode mode) {
  {
    std::unique_lock lock(lock_);
    if (mode_ == mode) return false;
    mode_ = mode;
    // Keeps the rule that a proxy is stored only in Manual mode, which GetProxy relies on.
    proxy_.reset();
  }
  if (mode == ProxyMode::AutoConfig) {
    NotifyAutoConfigEnabled();
  } else {
    NotifyProxyChanged();
  }
  return true;
}

std::optional<InternetProxy> InternetProxySettings::GetProxy(StringView url) const {
  ProxyMode mode;
  std::optional<InternetProxy> proxy;
  {
    std::shared_lock lock(lock_);
    mode = mode_;
    proxy = proxy_;
  }
  // Direct needs no test of its own, since that mode leaves proxy_ empty.
  if (mode == ProxyMode::AutoConfig || !proxy || IsLocalHostUrl(url)) return std::nullopt;
  return proxy;
}

ProxyMode InternetProxySettings::Mode() const {
  std::shared_lock lock(lock_);
  return mode_;
}

void InternetProxySettings::AddListener(std::shared_ptr<IInternetProxyListener> listener) {
  // CallEach dereferences each entry unchecked, so a null must not get in.
  if (!listener) return;
  std::unique_lock lock(lock_);
  // Duplicates are not filtered: a listener added twice is called twice per change and must be
  // removed twice.
  listeners_.push_back(std::move(listener));
}

// Matches by pointer identity. A notification already working on its snapshot may still call the
// listener after this returns; the snapshot's shared reference keeps it alive.
bool InternetProxySettings::RemoveListener(
    const std::shared_ptr<IInternetProxyListener>& listener) {
  std::unique_lock lock(lock_);
  const auto found = std::find(listeners_.begin(), listeners_.end(), listener);
  if (found == listeners_.end()) return false;
  listeners_.erase(found);
  return true;
}

void InternetProxySettings::NotifyProxyChanged() const {
  Listeners listeners;
  std::optional<InternetProxy> proxy;
  {
    std::shared_lock lock(lock_);
    listeners = listeners_;
    // Reads the setting afresh, so if another thread changes it between the store and this point,
    // listeners receive the newer value.
    proxy = proxy_;
  }
  CallEach(listeners, [&](IInternetProxyListener& l) { l.OnInternetProxyChanged(proxy); });
}

void InternetProxySettings::NotifyAutoConfigEnabled() const {
  Listeners listeners;
  {
    std::shared_lock lock(lock_);
    listeners = listeners_;
  }
  CallEach(listeners, [](IInternetProxyListener& l) { l.OnAutoConfigEnabled(); });
}

bool SetInternetProxy(const InternetProxy& proxy) {
  return InternetProxySettings::Instance().SetProxy(proxy);
}

bool SetDirectConnection() { return InternetProxySettings::Instance().SetDirect(); }

void EnableProxyAutoConfig() { InternetProxySettings::Instance().EnableAutoConfig(); }

std::optional<InternetProxy> GetInternetProxy(StringView url) {
  return InternetProxySettings::Instance().GetProxy(url);
}

void AddInternetProxyListener(std::shared_ptr<IInternetProxyListener> listener) {
  InternetProxySettings::Instance().AddListener(std::move(listener));
}

bool RemoveInternetProxyListener(const std::shared_ptr<IInternetProxyListener>& listener) {
  return InternetProxySettings::Instance().RemoveListener(listener);
}

std::optional<InternetProxy> GetRequestInternetProxy(const rpc::CallParams&) {
  return std::nullopt;
}

bool IsLocalHostUrl(StringView url) {
  std::wstring_view host = url.sv();
  const std::size_t separator = host.find(L"://");
  if (separator != std::wstring_view::npos) host.remove_prefix(separator + 3);
  host = host.substr(0, host.find_first_of(L"/?#"));
  const std::size_t at = host.rfind(L'@');
  if (at != std::wstring_view::npos) host.remove_prefix(at + 1);

  // A bracketed IPv6 host contains colons, so it is handled before the port is cut at the first
  // colon. For "[::1]:80" the bracket closes at index 4 and substr(1, 3) gives "::1".
  if (!host.empty() && host.front() == L'[') {
    const std::size_t close = host.find(L']');
    if (close == std::wstring_view::npos) return false;
    if (close + 1 < host.size() && host[close + 1] != L':') return false;
    return IsIpv6Loopback(host.substr(1, close - 1));
  }
  host = host.substr(0, host.find(L':'));
  return EqualsAsciiNoCase(host, "localhost") || IsIpv4Loopback(host);
}

}  // namespace quor::communication
