// Passwords kept in the desktop's secret service (the freedesktop Secret Service through
// libsecret), under the attributes "url" and "login". The service is asked with a short timeout
// and never asked to unlock anything: a locked or missing service simply keeps nothing, so no
// prompt can hold up the caller.
//   auto store = MakeDesktopSecretStore();
//   std::wstring why;
//   if (!store->Store(L"socks5://proxy:1080", L"user", L"secret", why)) { ... why ... }
//   store->Lookup(L"socks5://proxy:1080", L"user", why) == L"secret"
//   store->Remove(L"socks5://proxy:1080", L"user", why);
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quor::desktop::settings {

class ISecretStore {
 public:
  virtual ~ISecretStore() = default;
  // Keeps the password; false when it is not kept, with the reason in `error`.
  virtual bool Store(const std::wstring& url, const std::wstring& login,
                     const std::wstring& password, std::wstring& error) = 0;
  // The kept password; nothing when there is none or the service cannot give it (then `error`
  // says why; it stays empty when there is simply none).
  virtual std::optional<std::wstring> Lookup(const std::wstring& url, const std::wstring& login,
                                             std::wstring& error) = 0;
  // Forgets the password, if one is kept; false when the service cannot be asked, with the reason
  // in `error`.
  virtual bool Remove(const std::wstring& url, const std::wstring& login, std::wstring& error) = 0;
};

// The desktop's secret service on the session bus ($DBUS_SESSION_BUS_ADDRESS, else the bus in
// $XDG_RUNTIME_DIR; none without either). GLib keeps the process's bus connection from the first
// call on, so the address is read once.
std::shared_ptr<ISecretStore> MakeDesktopSecretStore();

// The store the proxy settings use: the desktop's unless a test installed another. Returns the
// previous one; an empty pointer restores the desktop's.
std::shared_ptr<ISecretStore> DefaultSecretStore();
std::shared_ptr<ISecretStore> SetDefaultSecretStore(std::shared_ptr<ISecretStore> store);

}  // namespace quor::desktop::settings
