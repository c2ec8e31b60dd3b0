// The secret store over libsecret, on the session bus of the process.
#include "desktop_settings/secret_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "core/text/encoding.h"

namespace quor::desktop::settings {

namespace {

// Milliseconds a call to the service may take before it counts as unreachable.
constexpr int kCallTimeoutMs = 5000;

const SecretSchema* ProxySchema() {
  static const SecretSchema schema = {"org.quor.WebInstaller.ProxyPassword",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"url", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"login", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  std::wstring Text() const {
    return error && error->message ? FromUtf8(error->message) : std::wstring(L"unknown error");
  }
};

template <class T>
struct ObjectHolder {
  T* object = nullptr;
  ~ObjectHolder() {
    if (object) g_object_unref(object);
  }
};

struct AttributesHolder {
  GHashTable* table = nullptr;
  ~AttributesHolder() {
    if (table) g_hash_table_unref(table);
  }
};

// The session bus's address; empty when there is no session bus to reach.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return "unix:path=" + socket;
  }
  return std::string();
}

// A Secret Service proxy of its own; null with the reason in `why`. libsecret always speaks over
// GLib's shared session connection: it is made here first, so that losing the bus later fails
// the calls instead of ending the process.
SecretService* OpenService(std::wstring& why) {
  // Without a bus address GLib would try to launch a bus: there is simply no service then.
  if (SessionBusAddress().empty()) {
    why = L"no session bus";
    return nullptr;
  }
  ErrorHolder error;
  ObjectHolder<GDBusConnection> connection;
  connection.object = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
  if (!connection.object) {
    why = error.Text();
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(connection.object, FALSE);
  SecretService* service = secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
  if (!service) {
    why = error.Text();
    return nullptr;
  }
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), kCallTimeoutMs);
  return service;
}

GHashTable* Attributes(const std::wstring& url, const std::wstring& login) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(table, const_cast<char*>("url"), g_strdup(ToUtf8(url).c_str()));
  g_hash_table_insert(table, const_cast<char*>("login"), g_strdup(ToUtf8(login).c_str()));
  return table;
}

class DesktopSecretStore final : public ISecretStore {
 public:
  bool Store(const std::wstring& url, const std::wstring& login, const std::wstring& password,
             std::wstring& why) override {
    ObjectHolder<SecretService> service;
    service.object = OpenService(why);
    if (!service.object) return false;
    ErrorHolder error;
    // Storing into a locked collection would ask the user to unlock it: refuse instead.
    ObjectHolder<SecretCollection> collection;
    collection.object = secret_collection_for_alias_sync(
        service.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error);
    if (!collection.object) {
      why = error.error ? error.Text() : std::wstring(L"no default collection");
      return false;
    }
    if (secret_collection_get_locked(collection.object)) {
      why = L"the default collection is locked";
      return false;
    }
    AttributesHolder attributes{Attributes(url, login)};
    const std::string secret = ToUtf8(password);
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = "Proxy password for " + ToUtf8(url);
    const gboolean stored = secret_service_store_sync(service.object, ProxySchema(),
                                                      attributes.table, SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value, nullptr, &error.error);
    secret_value_unref(value);
    if (!stored) {
      why = error.Text();
      return false;
    }
    return true;
  }

  std::optional<std::wstring> Lookup(const std::wstring& url, const std::wstring& login,
                                     std::wstring& why) override {
    ObjectHolder<SecretService> service;
    service.object = OpenService(why);
    if (!service.object) return std::nullopt;
    ErrorHolder error;
    AttributesHolder attributes{Attributes(url, login)};
    // Secrets of locked items stay unloaded: no unlock is ever requested.
    GList* items = secret_service_search_sync(service.object, ProxySchema(), attributes.table,
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &error.error);
    if (error.error) {
      why = error.Text();
      return std::nullopt;
    }
    std::optional<std::wstring> found;
    bool locked = false;
    for (GList* item = items; item && !found; item = item->next) {
      auto* secret_item = static_cast<SecretItem*>(item->data);
      SecretValue* value = secret_item_get_secret(secret_item);
      if (!value) {
        locked = locked || secret_item_get_locked(secret_item);
        continue;
      }
      gsize size = 0;
      const gchar* bytes = secret_value_get(value, &size);
      found = FromUtf8(std::string(bytes, size));
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    if (!found && locked) why = L"the password is in a locked collection";
    return found;
  }

  bool Remove(const std::wstring& url, const std::wstring& login, std::wstring& why) override {
    ObjectHolder<SecretService> service;
    service.object = OpenService(why);
    if (!service.object) return false;
    ErrorHolder error;
    AttributesHolder attributes{Attributes(url, login)};
    // False without an error when nothing matched: then nothing is kept either.
    secret_service_clear_sync(service.object, ProxySchema(), attributes.table, nullptr,
                              &error.error);
    if (error.error) {
      why = error.Text();
      return false;
    }
    return true;
  }
};

std::mutex& StoreLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<ISecretStore>& InstalledStore() {
  static std::shared_ptr<ISecretStore> store;
  return store;
}

}  // namespace

std::shared_ptr<ISecretStore> MakeDesktopSecretStore() {
  return std::make_shared<DesktopSecretStore>();
}

std::shared_ptr<ISecretStore> DefaultSecretStore() {
  std::lock_guard lock(StoreLock());
  std::shared_ptr<ISecretStore>& store = InstalledStore();
  if (!store) store = MakeDesktopSecretStore();
  return store;
}

std::shared_ptr<ISecretStore> SetDefaultSecretStore(std::shared_ptr<ISecretStore> store) {
  std::lock_guard lock(StoreLock());
  return std::exchange(InstalledStore(), std::move(store));
}

}  // namespace quor::desktop::settings
