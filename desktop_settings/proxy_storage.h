// The user's stored proxy choice: the data context's value of ProxySettingsStorage, mirrored into
// the settings section "OfflineWebInstaller" under the key "quor::shared::ProxySettingsStorage".
//   StorageSaver saver(data, bus, L"OfflineWebInstaller");    // saves on every sync of the value
//   StorageLoader loader(data, L"OfflineWebInstaller");
//   if (auto stored = loader.LoadValue(L"OfflineWebInstaller")) data.Set(*stored);  // no event
// The stored record never holds the password: it is kept in the desktop's secret store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "appcore/framework/data_context.h"
#include "core/values/hash_table.h"
#include "rpc/http/internet_proxy.h"

namespace quor::desktop::settings {
class ISecretStore;
}

namespace quor::shared {

struct UseSystemProxy {
  friend bool operator==(UseSystemProxy, UseSystemProxy) noexcept { return true; }
};
struct UseNoProxy {
  friend bool operator==(UseNoProxy, UseNoProxy) noexcept { return true; }
};

// The user's proxy choice by index: 0 the system proxy (the default), 1 no proxy, 2 the given
// proxy. A type of its own, so that the data context and the logs name it.
struct ProxySettingsStorage
    : std::variant<UseSystemProxy, UseNoProxy, communication::InternetProxy> {
  using variant::variant;
  ProxySettingsStorage() = default;
};

}  // namespace quor::shared

namespace quor::desktop::settings {

inline constexpr wchar_t kProxySettingsSection[] = L"OfflineWebInstaller";
inline constexpr wchar_t kProxySettingsKey[] = L"quor::shared::ProxySettingsStorage";

// The stored record: "option" (0 given proxy, 1 no proxy, 2 system proxy: opposite to the
// variant's indices), "type", "url", "login" and "password", all five always present.
struct TypeConverter {
  // Throws std::bad_variant_access for a valueless choice.
  static HashTable ConvertToTable(const shared::ProxySettingsStorage& value);
  // Never throws: a record that cannot be read is the system proxy, after an ERROR line.
  static shared::ProxySettingsStorage Convert(const HashTable& record);
};

// Writes the data context's choice to the settings file whenever it is synced, and once at
// construction when a value is already there. Connects before anybody else may handle the same
// event, so later handlers find the file written.
class StorageSaver {
 public:
  StorageSaver(appcore::DataContext& data, appcore::EventBus& bus, std::wstring section,
               std::shared_ptr<ISecretStore> secrets = nullptr);
  StorageSaver(const StorageSaver&) = delete;
  StorageSaver& operator=(const StorageSaver&) = delete;

  // Writes the value (its password into the secret store); once it is written, the password of
  // a given proxy it replaces is removed from the secret store. Failures are logged, never
  // thrown.
  void SaveValue(const std::wstring& section, const shared::ProxySettingsStorage& value) noexcept;

 private:
  void Watch();
  void OnSync() noexcept;

  appcore::DataContext& data_;
  appcore::DataContextSynchronizer synchronizer_;
  std::wstring section_;
  std::shared_ptr<ISecretStore> secrets_;
};

class StorageLoader {
 public:
  StorageLoader(appcore::DataContext& data, std::wstring section,
                std::shared_ptr<ISecretStore> secrets = nullptr);

  // The stored choice with its password from the secret store; nothing when none is stored or
  // it cannot be read. Never throws.
  std::optional<shared::ProxySettingsStorage> LoadValue(const std::wstring& section) noexcept;

 private:
  appcore::DataContext& data_;
  std::wstring section_;
  std::shared_ptr<ISecretStore> secrets_;
};

}  // namespace quor::desktop::settings
