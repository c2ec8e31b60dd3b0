// The secret store over libsecret, on the session bus of the process.
#include "desktop_settings/secret_store.h"

#include <dlfcn.h>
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

// libsecret, with GIO and GObject under it, is loaded on the store's first use rather than with
// the program: most runs never keep a password, and the three cost every start a few
// milliseconds. GLib itself is loaded with the program anyway.
struct SecretApi {
  // decltype only names each function's type and never uses its address, so these members add no
  // link dependency on libsecret, GIO or GObject. Api fills them in.
  decltype(&g_bus_get_sync) bus_get_sync;
  decltype(&g_dbus_connection_set_exit_on_close) set_exit_on_close;
  decltype(&g_dbus_proxy_set_default_timeout) set_default_timeout;
  decltype(&g_object_unref) object_unref;
  decltype(&secret_service_get_type) service_get_type;
  decltype(&secret_service_open_sync) service_open_sync;
  decltype(&secret_collection_for_alias_sync) collection_for_alias_sync;
  decltype(&secret_collection_get_locked) collection_get_locked;
  decltype(&secret_value_new) value_new;
  decltype(&secret_value_unref) value_unref;
  decltype(&secret_value_get) value_get;
  decltype(&secret_service_store_sync) service_store_sync;
  decltype(&secret_service_search_sync) service_search_sync;
  decltype(&secret_service_clear_sync) service_clear_sync;
  decltype(&secret_item_get_secret) item_get_secret;
  decltype(&secret_item_get_locked) item_get_locked;
};

// F is deduced from the member passed in, so the cast takes that member's own type. The compiler
// cannot check that `name` fits it: a name paired with the wrong member would still resolve and
// then be called with the wrong signature.
template <class F>
bool Resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// The loaded API, or null with the reason in `why`. Loaded once; never unloaded.
const SecretApi* Api(std::wstring& why) {
  // These are function statics so that the lambda below can fill them without captures and the
  // returned pointer stays valid for the life of the process.
  static std::once_flag once;
  static SecretApi api{};
  static bool loaded = false;
  static std::wstring failure;
  // Threads that arrive during the first load wait here until it is done. A failed load also uses
  // up the flag, so it is not tried again and every later call reports the same reason.
  std::call_once(once, [] {
    // RTLD_LOCAL keeps the library's symbols out of the global lookup. That is enough here,
    // because dlsym on this handle also searches the library's dependencies, which is how the GIO
    // and GObject functions are found.
    void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      // dlerror may return null, and a std::string must not be built from that.
      const char* error = ::dlerror();
      failure = L"libsecret cannot be loaded: " + FromUtf8(error != nullptr ? error : "");
      return;
    }
    // The chain stops at the first name that is missing and leaves the members after it null.
    // `loaded` is then false, so a half-filled table is never handed out.
    loaded = Resolve(library, "g_bus_get_sync", api.bus_get_sync) &&
             Resolve(library, "g_dbus_connection_set_exit_on_close", api.set_exit_on_close) &&
             Resolve(library, "g_dbus_proxy_set_default_timeout", api.set_default_timeout) &&
             Resolve(library, "g_object_unref", api.object_unref) &&
             Resolve(library, "secret_service_get_type", api.service_get_type) &&
             Resolve(library, "secret_service_open_sync", api.service_open_sync) &&
             Resolve(library, "secret_collection_for_alias_sync", api.collection_for_alias_sync) &&
             Resolve(library, "secret_collection_get_locked", api.collection_get_locked) &&
             Resolve(library, "secret_value_new", api.value_new) &&
             Resolve(library, "secret_value_unref", api.value_unref) &&
             Resolve(library, "secret_value_get", api.value_get) &&
             Resolve(library, "secret_service_store_sync", api.service_store_sync) &&
             Resolve(library, "secret_service_search_sync", api.service_search_sync) &&
             Resolve(library, "secret_service_clear_sync", api.service_clear_sync) &&
             Resolve(library, "secret_item_get_secret", api.item_get_secret) &&
             Resolve(library, "secret_item_get_locked", api.item_get_locked);
    if (!loaded) failure = L"libsecret lacks a function the store calls";
  });
  // Reading these statics without a lock is sound: call_once makes the finished load visible to
  // each caller that returns from it.
  if (!loaded) {
    why = failure;
    return nullptr;
  }
  return &api;
}

// With SECRET_SCHEMA_NONE the schema's name takes part in matching, so items that merely share the
// url and login attributes are not found. Changing the name or an attribute would therefore leave
// passwords already stored unreachable. The entry with the null name ends the attribute list.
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

// Owns the GError a call may set. GLib expects the pointer to be null when a call starts, so one
// holder may serve several calls only as long as each earlier one left no error.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  std::wstring Text() const {
    return error && error->message ? FromUtf8(error->message) : std::wstring(L"unknown error");
  }
};

// Drops one GObject reference at the end of the scope, through the loaded table since GObject is
// not linked. It must not be copied, or both copies would drop the same reference.
template <class T>
struct ObjectHolder {
  const SecretApi& api;
  T* object = nullptr;
  ~ObjectHolder() {
    if (object) api.object_unref(object);
  }
};

// Owns one reference to an attribute table. The hash table functions are called directly because
// GLib itself comes with the program.
struct AttributesHolder {
  GHashTable* table = nullptr;
  ~AttributesHolder() {
    if (table) g_hash_table_unref(table);
  }
};

// The session bus's address; empty when there is no session bus to reach.
std::string SessionBusAddress() {
  // A variable that is set but empty counts as unset, and the runtime directory is tried next.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    // The path counts only if a socket really exists there: with XDG_RUNTIME_DIR=/run/user/1000
    // the result is "unix:path=/run/user/1000/bus". OpenService merely tests the result for
    // emptiness and leaves the connecting to GLib.
    struct stat info {};
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return "unix:path=" + socket;
  }
  return std::string();
}

// A Secret Service proxy of its own; null with the reason in `why`. libsecret always speaks over
// GLib's shared session connection: it is made here first, so that losing the bus later fails
// the calls instead of ending the process.
SecretService* OpenService(const SecretApi& api, std::wstring& why) {
  // Without a bus address GLib would try to launch a bus: there is simply no service then.
  if (SessionBusAddress().empty()) {
    why = L"no session bus";
    return nullptr;
  }
  ErrorHolder error;
  // This holder gives back only the reference taken here. The service proxy keeps its own
  // reference to the connection after the return.
  ObjectHolder<GDBusConnection> connection{api};
  connection.object = api.bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
  if (!connection.object) {
    why = error.Text();
    return nullptr;
  }
  // This has to come before the service is opened, as libsecret then picks up this same shared
  // connection.
  api.set_exit_on_close(connection.object, FALSE);
  SecretService* service = api.service_open_sync(
      api.service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
  if (!service) {
    why = error.Text();
    return nullptr;
  }
  // A secret service is a D-Bus proxy: the cast GLib's macro would check.
  api.set_default_timeout(reinterpret_cast<GDBusProxy*>(service), kCallTimeoutMs);
  // The caller owns the returned reference; the store's methods put it straight into an
  // ObjectHolder.
  return service;
}

// The keys are literals, so the table gets no function to free them; the values are copies that
// g_free releases with the table. The key names must match those in ProxySchema. Store, Lookup and
// Remove all build their table here, so the same url and login address the same item.
GHashTable* Attributes(const std::wstring& url, const std::wstring& login) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(table, const_cast<char*>("url"), g_strdup(ToUtf8(url).c_str()));
  g_hash_table_insert(table, const_cast<char*>("login"), g_strdup(ToUtf8(login).c_str()));
  return table;
}

// Keeps no state between calls: each method opens its own service proxy and releases it on return.
// The service holder is declared before the others, so it is destroyed last.
class DesktopSecretStore final : public ISecretStore {
 public:
  // Refuses step by step, with the reason in `why`: no library, no service, no default collection,
  // a locked collection, and last a failed write.
  bool Store(const std::wstring& url, const std::wstring& login, const std::wstring& password,
             std::wstring& why) override {
    const SecretApi* api = Api(why);
    if (api == nullptr) return false;
    ObjectHolder<SecretService> service{*api};
    service.object = OpenService(*api, why);
    if (!service.object) return false;
    ErrorHolder error;
    // Storing into a locked collection would ask the user to unlock it: refuse instead.
    ObjectHolder<SecretCollection> collection{*api};
    collection.object = api->collection_for_alias_sync(
        service.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error);
    if (!collection.object) {
      // A null collection without an error means that the default alias points to no collection,
      // so there is no GError text to report.
      why = error.error ? error.Text() : std::wstring(L"no default collection");
      return false;
    }
    if (api->collection_get_locked(collection.object)) {
      why = L"the default collection is locked";
      return false;
    }
    AttributesHolder attributes{Attributes(url, login)};
    const std::string secret = ToUtf8(password);
    // The value holds its own copy of the bytes, with their length passed explicitly, so the
    // password needs no terminator.
    SecretValue* value =
        api->value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // The label is what the desktop's password manager displays; items are found by their
    // attributes, not by it.
    const std::string label = "Proxy password for " + ToUtf8(url);
    // An item in the collection with the same attributes is updated, so storing a new password for
    // the same url and login leaves one item, not two.
    const gboolean stored = api->service_store_sync(service.object, ProxySchema(),
                                                    attributes.table, SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value, nullptr, &error.error);
    // Released before the result is looked at, so the failure path does not leak it.
    api->value_unref(value);
    if (!stored) {
      why = error.Text();
      return false;
    }
    return true;
  }

  std::optional<std::wstring> Lookup(const std::wstring& url, const std::wstring& login,
                                     std::wstring& why) override {
    const SecretApi* api = Api(why);
    if (api == nullptr) return std::nullopt;
    ObjectHolder<SecretService> service{*api};
    service.object = OpenService(*api, why);
    if (!service.object) return std::nullopt;
    ErrorHolder error;
    AttributesHolder attributes{Attributes(url, login)};
    // Secrets of locked items stay unloaded: no unlock is ever requested.
    GList* items = api->service_search_sync(service.object, ProxySchema(), attributes.table,
                                            SECRET_SEARCH_LOAD_SECRETS, nullptr, &error.error);
    // An empty list is a null pointer and so is a failed search; only the error tells them apart.
    if (error.error) {
      why = error.Text();
      return std::nullopt;
    }
    std::optional<std::wstring> found;
    bool locked = false;
    // Stops at the first item that yields a secret. An item without one is skipped, but it is
    // remembered if it is locked.
    for (GList* item = items; item && !found; item = item->next) {
      auto* secret_item = static_cast<SecretItem*>(item->data);
      SecretValue* value = api->item_get_secret(secret_item);
      if (!value) {
        locked = locked || api->item_get_locked(secret_item);
        continue;
      }
      gsize size = 0;
      const gchar* bytes = api->value_get(value, &size);
      // The bytes belong to `value`, so they are copied and decoded before the unref below. The
      // size bounds the copy, not a terminator.
      found = FromUtf8(std::string(bytes, size));
      api->value_unref(value);
    }
    // Frees the list and drops the reference to each item, including those the loop did not reach.
    g_list_free_full(items, api->object_unref);
    // `why` is set only when a locked item was the obstacle. With no match at all it stays as the
    // caller passed it, which is how a caller can tell "none" from "cannot be read".
    if (!found && locked) why = L"the password is in a locked collection";
    return found;
  }

  // Succeeds as well when nothing was kept, so removing the same password twice returns true both
  // times.
  bool Remove(const std::wstring& url, const std::wstring& login, std::wstring& why) override {
    const SecretApi* api = Api(why);
    if (api == nullptr) return false;
    ObjectHolder<SecretService> service{*api};
    service.object = OpenService(*api, why);
    if (!service.object) return false;
    ErrorHolder error;
    AttributesHolder attributes{Attributes(url, login)};
    // False without an error when nothing matched: then nothing is kept either.
    api->service_clear_sync(service.object, ProxySchema(), attributes.table, nullptr,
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

// Read or replace the pointer only while holding StoreLock. It is null until the first use and
// again after an empty pointer is installed.
std::shared_ptr<ISecretStore>& InstalledStore() {
  static std::shared_ptr<ISecretStore> store;
  return store;
}

}  // namespace

// Touches neither the library nor the bus; both wait for the first Store, Lookup or Remove.
std::shared_ptr<ISecretStore> MakeDesktopSecretStore() {
  return std::make_shared<DesktopSecretStore>();
}

// Makes the desktop's store when none is installed. The caller gets a shared pointer of its own,
// so a store in use outlives its replacement.
std::shared_ptr<ISecretStore> DefaultSecretStore() {
  std::lock_guard lock(StoreLock());
  std::shared_ptr<ISecretStore>& store = InstalledStore();
  if (!store) store = MakeDesktopSecretStore();
  return store;
}

// Returns null if no store had been made or installed yet. Passing the result back later still
// restores the earlier state, since null makes DefaultSecretStore create the desktop's store
// again.
std::shared_ptr<ISecretStore> SetDefaultSecretStore(std::shared_ptr<ISecretStore> store) {
  std::lock_guard lock(StoreLock());
  return std::exchange(InstalledStore(), std::move(store));
}

}  // namespace quor::desktop::settings
