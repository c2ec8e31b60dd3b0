// The stored proxy choice: the record's conversion, the saver and the loader.
#include "desktop_settings/proxy_storage.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "desktop_settings/secret_store.h"
#include "desktop_settings/section_storage.h"

namespace quor::desktop::settings {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::LogFormatted;
using shared::ProxySettingsStorage;

// Keeps the user's proxy choice in a settings section and its password in a secret store. On
// saving, the choice becomes a flat record with an empty password, while the password goes to the
// store keyed by the proxy's url and login. Loading reads the record back and looks the password
// up under the same pair, so the url and login must be written exactly as they were stored under.
// The saver runs on each sync event of the data context; the loader runs only when called.
// Failures to read or write are logged and do not reach the caller as exceptions.
constexpr std::size_t kGivenProxy = 2;
constexpr wchar_t kHidden[] = L"HIDDEN";
constexpr std::string_view kTypeName = appcore::TypeName<ProxySettingsStorage>();
// Pins the spelling of the name that TypeText puts into the log lines: renaming or moving the type
// stops the build here.
static_assert(kTypeName == "quor::shared::ProxySettingsStorage");

std::wstring TypeText() { return FromUtf8(kTypeName); }

// The record as a log line may show it: a password only as "HIDDEN".
std::wstring LogText(HashTable record, bool has_password) {
  const AnyValue* password = record.TryGet(L"password");
  // Two sources need masking. A record being saved has its password already blanked, so only
  // has_password tells that there was one; a loaded record may still carry the text itself.
  if (has_password ||
      (password && password->Type() == AnyValue::ValueType::Text && !password->GetText().empty())) {
    record.Set(L"password", AnyValue(kHidden));
  }
  return record.ToString();
}

// A null argument selects the default store. The result is still checked for null before each use,
// so saving and loading also work with no store.
std::shared_ptr<ISecretStore> OrDefault(std::shared_ptr<ISecretStore> secrets) {
  return secrets ? std::move(secrets) : DefaultSecretStore();
}

// The url and login of the given proxy the section holds now; nothing for another choice or a
// record that cannot be read.
std::optional<std::pair<std::wstring, std::wstring>> StoredProxyKeys(const std::wstring& section) {
  // An unreadable old record counts as no previous proxy, so it does not stop the new choice from
  // being saved over it.
  try {
    const AnyValue stored = GetMutedSectionStorage(section).GetValue(kProxySettingsKey);
    if (stored.Type() != AnyValue::ValueType::Object) return std::nullopt;
    const HashTable& record = stored.GetObject();
    // Option 0 is the given proxy; the other choices have no password to clean up.
    if (record.At(L"option").GetInt() != 0) return std::nullopt;
    return std::pair(record.At(L"url").GetText(), record.At(L"login").GetText());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// The option codes run opposite to the variant's indexes: index 0 (system settings) is written as
// 2, index 1 (no proxy) as 1 and index 2 (given proxy) as 0. Convert relies on the same mapping,
// so change both together.
HashTable TypeConverter::ConvertToTable(const ProxySettingsStorage& value) {
  // Thrown before SaveValue has touched the store or the section, so the stored choice stays as it
  // was.
  if (value.valueless_by_exception()) throw std::bad_variant_access();
  // Stays default-constructed unless a proxy was given, so the record has the same five keys for
  // every choice.
  communication::InternetProxy proxy;
  std::int64_t option = 2;
  switch (value.index()) {
    case 0:
      option = 2;
      break;
    case 1:
      option = 1;
      break;
    default:
      option = 0;
      proxy = std::get<kGivenProxy>(value);
      break;
  }
  HashTable record;
  record.Set(L"option", AnyValue(static_cast<long long>(option)));
  record.Set(L"type", AnyValue(proxy.type));
  record.Set(L"url", AnyValue(proxy.url));
  record.Set(L"login", AnyValue(proxy.login));
  // The password lives in the secret store; the key stays for readers of the record.
  record.Set(L"password", AnyValue(std::wstring()));
  return record;
}

// Reads the option code back: 0 gives index 2, 1 gives index 1, and 2 or any unknown code gives
// the system settings. A record that fails to read also ends as the system settings, so LoadValue
// returns it as a choice and not as nothing stored.
ProxySettingsStorage TypeConverter::Convert(const HashTable& record) {
  try {
    const std::int64_t option = record.At(L"option").GetInt();
    if (option == 0) {
      communication::InternetProxy proxy;
      proxy.type = static_cast<std::int32_t>(record.At(L"type").GetInt());
      proxy.url = record.At(L"url").GetText();
      proxy.login = record.At(L"login").GetText();
      proxy.password = record.At(L"password").GetText();
      return ProxySettingsStorage(std::in_place_index<kGivenProxy>, std::move(proxy));
    }
    if (option == 1) return ProxySettingsStorage(std::in_place_index<1>);
    return ProxySettingsStorage(std::in_place_index<0>);
  } catch (const std::exception& error) {
    LogFormatted(GenericLogLevel::kError, "TypeConverter::Convert",
                 L"Failed to read ProxySettingsStorage, error %1%", FromUtf8(error.what()));
    return ProxySettingsStorage(std::in_place_index<0>);
  }
}

StorageSaver::StorageSaver(appcore::DataContext& data, appcore::EventBus& bus, std::wstring section,
                           std::shared_ptr<ISecretStore> secrets)
    : data_(data),
      synchronizer_(bus, data),
      section_(std::move(section)),
      secrets_(OrDefault(std::move(secrets))) {
  Watch();
}

// Subscribes first, then saves a value that is already in the context, since no later event would
// announce it.
void StorageSaver::Watch() {
  using Event = appcore::DataContextSynchronizer::SyncEvent<ProxySettingsStorage>;
  // The payload is not used: the saver always writes what the data context holds.
  appcore::Subscribe<Event>(synchronizer_.Connections(), [this](const Event&) { OnSync(); });
  if (data_.Contains<ProxySettingsStorage>()) {
    LogFormatted(GenericLogLevel::kDebug, "DataContextSynchronizer::Watch",
                 L"ALREADY LIES HERE %1%", TypeText());
    OnSync();
  }
}

void StorageSaver::OnSync() noexcept {
  try {
    // Inserts a default choice when the context holds none, so there is always a value to write.
    const ProxySettingsStorage& value = data_.FindOrInsert<ProxySettingsStorage>();
    SaveValue(section_, value);
  } catch (const std::exception& error) {
    LogFormatted(GenericLogLevel::kError, "StorageSaver::SaveValue", L"failed to save storage: %1%",
                 FromUtf8(error.what()));
  }
}

// The order matters: store or remove the password, read the previous keys, write the record, then
// drop the previous password. A store that refuses is only logged, and the record is saved all the
// same.
void StorageSaver::SaveValue(const std::wstring& section,
                             const ProxySettingsStorage& value) noexcept {
  try {
    const HashTable record = TypeConverter::ConvertToTable(value);
    bool has_password = false;
    if (value.index() == kGivenProxy) {
      const communication::InternetProxy& proxy = std::get<kGivenProxy>(value);
      has_password = !proxy.password.empty();
      std::wstring why;
      if (has_password && secrets_ &&
          !secrets_->Store(proxy.url, proxy.login, proxy.password, why)) {
        LogFormatted(GenericLogLevel::kWarning, "StorageSaver::SaveValue",
                     L"the proxy password is not kept: no unlocked secret service (%1%)", why);
      }
      // A password the user cleared must not come back from the service at the next start.
      if (!has_password && secrets_ && !secrets_->Remove(proxy.url, proxy.login, why)) {
        LogFormatted(GenericLogLevel::kInfo, "StorageSaver::SaveValue",
                     L"the cleared proxy password is not removed: no secret service (%1%)", why);
      }
    }
    LogFormatted(GenericLogLevel::kInfo, "StorageSaver::SaveValue",
                 L"Save setting storage type:%1% value:%2%", TypeText(),
                 LogText(record, has_password));
    // Read before SetValue, which overwrites the record these keys come from.
    const std::optional<std::pair<std::wstring, std::wstring>> previous = StoredProxyKeys(section);
    GetMutedSectionStorage(section).SetValue(kProxySettingsKey, AnyValue(record));
    // The proxy chosen before is no longer stored: neither is its password. Only once the new
    // choice is in the file, so that a failed save keeps the old choice whole.
    const bool same_proxy = value.index() == kGivenProxy && previous &&
                            previous->first == std::get<kGivenProxy>(value).url &&
                            previous->second == std::get<kGivenProxy>(value).login;
    std::wstring why;
    // Skipped for the same url and login, because the removal would delete the password stored a
    // few steps above. Going from login "a" to login "b" on one url removes the entry of "a";
    // changing only the password or the type removes nothing.
    if (previous && !same_proxy && secrets_ &&
        !secrets_->Remove(previous->first, previous->second, why)) {
      LogFormatted(GenericLogLevel::kInfo, "StorageSaver::SaveValue",
                   L"the password of the proxy no longer chosen is not removed: no secret service "
                   L"(%1%)",
                   why);
    }
  } catch (const std::exception& error) {
    LogFormatted(GenericLogLevel::kError, "StorageSaver::SaveValue", L"failed to save storage: %1%",
                 FromUtf8(error.what()));
  } catch (...) {
    LogFormatted(GenericLogLevel::kError, "StorageSaver::SaveValue", L"failed to save storage: %1%",
                 std::wstring(L"unknown error"));
  }
}

StorageLoader::StorageLoader(appcore::DataContext& data, std::wstring section,
                             std::shared_ptr<ISecretStore> secrets)
    : data_(data), section_(std::move(section)), secrets_(OrDefault(std::move(secrets))) {}

// Returns nothing when the section has no record or reading it throws; the caller then falls back
// to its own default.
std::optional<ProxySettingsStorage> StorageLoader::LoadValue(const std::wstring& section) noexcept {
  try {
    const AnyValue stored = GetMutedSectionStorage(section).GetValue(kProxySettingsKey);
    if (stored.Type() == AnyValue::ValueType::Null) return std::nullopt;
    const HashTable& record = stored.GetObject();
    ProxySettingsStorage value = TypeConverter::Convert(record);
    // Logged from the record before the lookup, so a password fetched from the store is not part
    // of this line.
    LogFormatted(GenericLogLevel::kInfo, "StorageLoader::LoadValue",
                 L"Load setting storage type:%1% value:%2%", TypeText(), LogText(record, false));
    if (value.index() == kGivenProxy && secrets_) {
      communication::InternetProxy& proxy = std::get<kGivenProxy>(value);
      // A record written in clear by an older version keeps its password until the next save.
      if (proxy.password.empty()) {
        std::wstring why;
        // A lookup that finds nothing and gives no reason passes silently. In either case the
        // proxy is still returned, with an empty password.
        if (std::optional<std::wstring> password = secrets_->Lookup(proxy.url, proxy.login, why)) {
          proxy.password = std::move(*password);
        } else if (!why.empty()) {
          LogFormatted(GenericLogLevel::kWarning, "StorageLoader::LoadValue",
                       L"the proxy password is not available: no unlocked secret service (%1%)",
                       why);
        }
      }
    }
    return value;
  } catch (const std::exception& error) {
    LogFormatted(GenericLogLevel::kError, "StorageLoader::LoadValue",
                 L"failed to load storage: %1%", FromUtf8(error.what()));
  } catch (...) {
    LogFormatted(GenericLogLevel::kError, "StorageLoader::LoadValue",
                 L"failed to load storage: %1%", std::wstring(L"unknown error"));
  }
  return std::nullopt;
}

}  // namespace quor::desktop::settings
