/*
 * Resolves service descriptions through registered providers and keeps the results in one
 * process-wide cache. A lookup tries the cache under its mutex; on a miss it notes the cache
 * generation, runs the providers unlocked and stores the result only if no clearing came between.
 * Configuration parameters read during a successful resolution are handed to a reloader, whose
 * Reload clears the whole cache. Method maps are copied before a change when someone else holds
 * them, and equal method descriptions are shared between named entries.
 */
#include "blcore/services/remote_service_cache.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/config/config.h"
#include "core/config/configure_reloader.h"
#include "core/log/log.h"
#include "core/log/log_level.h"

namespace quor::blcore {
namespace {

constexpr wchar_t kCacheCleared[] = L"#### Parameters cache for services was cleared";
constexpr wchar_t kNoCurrentService[] = L"Не удалось найти информацию о текущем сервисе";

// A list read by copying its pointer under the lock, then walked unlocked.
template <class T>
class ProviderList {
 public:
  using Items = std::vector<std::shared_ptr<T>>;
  std::shared_ptr<const Items> Snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  // Publishes a new list instead of changing the shared one, so a snapshot taken earlier keeps its
  // contents. Registration order matters: the first information provider that fills a description
  // wins. Descriptions already cached are not resolved again because of a new provider.
  void Add(std::shared_ptr<T> item) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Items>(*items_);
    next->push_back(std::move(item));
    items_ = std::move(next);
  }
  // Compares pointers, so a provider added twice is removed by one call. Descriptions it has
  // filled stay cached until the next clearing.
  void Remove(const std::shared_ptr<T>& item) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Items>(*items_);
    next->erase(std::remove(next->begin(), next->end(), item), next->end());
    items_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Items> items_ = std::make_shared<Items>();
};

class RemoteServiceCacheReloader final : public ConfigureReloader {
 public:
  ~RemoteServiceCacheReloader() override { Stop(); }
  void Reload(const Names&) override { ClearRemoteServiceCache(); }
  // Names add up over all resolutions; the mutex keeps concurrent resolutions from adding theirs
  // at the same time.
  void Track(const Names& names) {
    if (names.empty()) return;
    std::lock_guard lock(mutex_);
    AddParameters(names);
  }

 private:
  std::mutex mutex_;
};

// Hashes the description, not the pointer, so that methodSet finds an equal one held elsewhere. A
// null pointer must not get into the set.
struct MethodHash {
  std::size_t operator()(const std::shared_ptr<const RemoteMethodInfo>& method) const noexcept {
    return HashOf(*method);
  }
};
struct MethodEqual {
  bool operator()(const std::shared_ptr<const RemoteMethodInfo>& a,
                  const std::shared_ptr<const RemoteMethodInfo>& b) const noexcept {
    return *a == *b;
  }
};

struct CacheEntry {
  std::optional<std::wstring> name;
  std::optional<int> version;
  RemoteServiceInfoBuilder info;
  std::shared_ptr<RemoteMethodMap> methods = std::make_shared<RemoteMethodMap>();
  std::uint64_t generation = 0;
  bool isCurrent = false;
};

// The mutex guards every member. An absent version is a key of its own in byName, beside the
// numbered ones. The strong pointers in methodSet keep shared descriptions alive until the cache
// is cleared.
struct RsiCache {
  std::unordered_map<std::wstring, std::unordered_map<std::optional<int>, std::shared_ptr<CacheEntry>>>
      byName;
  std::unordered_map<std::wstring, std::shared_ptr<CacheEntry>> byAddress;
  std::unordered_set<std::shared_ptr<const RemoteMethodInfo>, MethodHash, MethodEqual> methodSet;
  std::shared_ptr<CacheEntry> current;
  std::uint64_t generation = 1;
  std::mutex mutex;
};

struct ModuleState {
  ProviderList<IServiceInformationProvider> informationProviders;
  ProviderList<IServiceAddressProvider> addressProviders;
  RemoteServiceCacheReloader reloader;
  RsiCache cache;
};

ModuleState& State() {
  static ModuleState* state = new ModuleState;  // never destroyed: callers may run at exit
  return *state;
}

// A count of one means that only the cache entry holds the map. This relies on new references to a
// stored map being taken under the cache mutex.
void MakePrivate(std::shared_ptr<RemoteMethodMap>& methods) {
  if (methods.use_count() != 1) methods = std::make_shared<RemoteMethodMap>(*methods);
}

// The target keeps what it has and gains what it lacks.
void MergeMethods(std::shared_ptr<RemoteMethodMap>& target, std::shared_ptr<RemoteMethodMap> source) {
  MakePrivate(target);
  for (auto& [service, methods] : *source) {
    auto& into = (*target)[service];
    for (auto& [method, info] : methods) into.emplace(method, info);
  }
}

// Equal descriptions are held once: the set's member replaces a private copy (cache mutex held).
void InternMethods(RsiCache& cache, CacheEntry& entry) {
  MakePrivate(entry.methods);
  for (auto& [service, methods] : *entry.methods) {
    for (auto& [method, info] : methods) {
      // A higher count means the description is already in the set or held by another map, so it
      // is left alone.
      if (info.use_count() != 1) continue;
      const auto [member, added] = cache.methodSet.insert(info);
      if (!added) info = *member;
    }
  }
}

CacheEntry MakeEntry(std::optional<std::wstring> name, std::optional<int> version) {
  CacheEntry entry;
  entry.name = std::move(name);
  entry.version = version;
  std::lock_guard lock(State().cache.mutex);
  // Noted before the providers run: if it is 1 here and a clearing makes it 2 meanwhile, Store
  // drops the entry and the caller still gets its uncached result.
  entry.generation = State().cache.generation;
  return entry;
}

// Stores the entry unless the cache was cleared while it was made; the caller's entry then shows
// the merged result.
void Store(CacheEntry& entry) {
  RsiCache& cache = State().cache;
  std::lock_guard lock(cache.mutex);
  if (entry.generation != cache.generation) return;
  std::shared_ptr<CacheEntry> stored;
  // The caller's entry gives its methods up, so the stored map alone holds fresh descriptions and
  // interning can replace them.
  if (!entry.name) {
    stored = std::make_shared<CacheEntry>(std::move(entry));
    cache.current = stored;
  } else {
    auto& versions = cache.byName[*entry.name];
    auto found = versions.find(entry.version);
    if (found == versions.end()) {
      stored = std::make_shared<CacheEntry>(std::move(entry));
      versions.emplace(stored->version, stored);
    } else {
      stored = found->second;
      // The newer description replaces the older one whole, while the methods of both are merged.
      stored->info = entry.info;
      MergeMethods(stored->methods, std::move(entry.methods));
    }
    InternMethods(cache, *stored);
  }
  // Unversioned entries with the same synchronous HTTP address pass on their methods. If A is
  // stored first and B second, B gains the methods it lacks from A, A stays unchanged, and the
  // slot then points to B for the next one.
  if (!stored->version) {
    const auto& addresses = stored->info.Share()->addresses;
    const auto address = addresses.find(std::pair<CallKind, std::wstring_view>(kSyncCall, L"HTTP"));
    if (address != addresses.end()) {
      auto [slot, added] = cache.byAddress.emplace(address->second, stored);
      if (!added) {
        if (slot->second != stored) {
          MergeMethods(stored->methods, slot->second->methods);
          InternMethods(cache, *stored);
        }
        slot->second = stored;
      }
    }
  }
  entry = *stored;
}

// Collects the parameters read while the providers fill a description.
class ParameterTracking {
 public:
  // Names count from here on. If Commit is not reached, as when no provider fills the name,
  // nothing is tracked.
  ParameterTracking() : registration_(Config::Instance().MakeContextRegistration()) {}
  void Commit() { State().reloader.Track(registration_->ReadNames()); }

 private:
  std::unique_ptr<Config::ContextRegistration> registration_;
};

bool ResolveByName(StringView name, CacheEntry& entry) {
  ParameterTracking tracking;
  const auto addressProviders = State().addressProviders.Snapshot();
  const std::wstring_view text = name;
  // A URL serves as its own address for both call kinds and skips the information providers, but
  // address providers may still amend it. The prefix match is case-sensitive.
  if (text.starts_with(L"http://") || text.starts_with(L"https://")) {
    entry.info.SetAddress(kSyncCall, L"HTTP", name.str());
    entry.info.SetAddress(kAsyncCall, L"HTTP", name.str());
    // No authentication policy source is installed in this system: the policy stays null.
    entry.info.SetAuthPolicy(nullptr);
    entry.info.SetDefaultProtocol(kSyncCall, L"HTTP");
    entry.info.SetDefaultProtocol(kAsyncCall, L"HTTP");
  } else {
    bool filled = false;
    for (const auto& provider : *State().informationProviders.Snapshot()) {
      if (provider->FillByName(name, entry.info, 0)) {
        provider->FillMethods(name, *entry.methods);
        filled = true;
        break;
      }
    }
    // A failure is not cached, so the next lookup of this name asks the providers again.
    if (!filled) return false;
  }
  for (const auto& provider : *addressProviders) provider->AmendByName(name, entry.info);
  // Comes before the caller's Store: a tracked change from here on clears the cache and raises the
  // generation, so Store refuses the outdated entry.
  tracking.Commit();
  return true;
}

}  // namespace

// Descriptions that compare equal must agree in name and recordFormat, or they could hash apart
// and never be shared.
std::size_t HashOf(const RemoteMethodInfo& method) noexcept {
  std::size_t seed = std::hash<std::wstring>{}(method.name);
  seed ^= std::hash<std::wstring>{}(method.recordFormat) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
  return seed;
}

void AddServiceInformationProvider(std::shared_ptr<IServiceInformationProvider> provider) {
  State().informationProviders.Add(std::move(provider));
}
void RemoveServiceInformationProvider(const std::shared_ptr<IServiceInformationProvider>& provider) {
  State().informationProviders.Remove(provider);
}
void AddServiceAddressProvider(std::shared_ptr<IServiceAddressProvider> provider) {
  State().addressProviders.Add(std::move(provider));
}
void RemoveServiceAddressProvider(const std::shared_ptr<IServiceAddressProvider>& provider) {
  State().addressProviders.Remove(provider);
}

std::optional<RemoteServiceInfoPtr> RemoteServiceInfo::TryGetCurrent() {
  RsiCache& cache = State().cache;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.current) return cache.current->info.Share();
  }
  CacheEntry entry = MakeEntry(std::nullopt, std::nullopt);
  entry.isCurrent = true;
  {
    ParameterTracking tracking;
    bool filled = false;
    for (const auto& provider : *State().informationProviders.Snapshot()) {
      if (provider->FillCurrent(entry.info)) {
        filled = true;
        break;
      }
    }
    // Discards anything that providers returning false have written. The blank description is
    // still amended and cached, so a missing provider does not make this lookup fail.
    if (!filled) entry.info = RemoteServiceInfoBuilder();
    for (const auto& provider : *State().addressProviders.Snapshot()) {
      provider->AmendCurrent(entry.info);
    }
    tracking.Commit();
  }
  Store(entry);
  return entry.info.Share();
}

RemoteServiceInfoPtr RemoteServiceInfo::GetCurrent() {
  std::optional<RemoteServiceInfoPtr> current = TryGetCurrent();
  if (!current) ThrowUnknownEndpoint(-1, kNoCurrentService);
  return *current;
}

std::optional<RemoteServiceInfoPtr> RemoteServiceInfo::TryGet(StringView name,
                                                              std::optional<int> version) {
  RsiCache& cache = State().cache;
  {
    std::lock_guard lock(cache.mutex);
    const auto found = cache.byName.find(name.str());
    if (found != cache.byName.end() && !found->second.empty()) {
      // Without a version, whichever cached version comes first in the unordered map answers: if
      // only version 3 is cached, its description is returned.
      if (!version) return found->second.begin()->second->info.Share();
      const auto exact = found->second.find(version);
      if (exact != found->second.end()) return exact->second->info.Share();
    }
  }
  // The mutex is free while providers run, so they may look up services themselves. Two threads
  // may resolve the same name at once; the second Store then merges into the first one's entry.
  CacheEntry entry = MakeEntry(name.str(), version);
  if (!ResolveByName(name, entry)) return std::nullopt;
  Store(entry);
  return entry.info.Share();
}

// Asks the providers each time and ignores the cache, so a cached name counts as unknown once no
// provider claims it.
bool RemoteServiceInfo::IsKnownService(StringView name) {
  for (const auto& provider : *State().informationProviders.Snapshot()) {
    if (provider->IsKnownService(name)) return true;
  }
  return false;
}

// Never resolves: a name not yet cached gives null. The returned map does not change under its
// holder, since MakePrivate copies a shared map before the next merge.
std::shared_ptr<const RemoteMethodMap> RemoteServiceInfo::CachedMethods(StringView name) {
  RsiCache& cache = State().cache;
  std::lock_guard lock(cache.mutex);
  const auto found = cache.byName.find(name.str());
  if (found == cache.byName.end() || found->second.empty()) return nullptr;
  return found->second.begin()->second->methods;
}

void ClearRemoteServiceCache() {
  RsiCache& cache = State().cache;
  {
    std::lock_guard lock(cache.mutex);
    cache.byName.clear();
    cache.byAddress.clear();
    cache.current.reset();
    cache.methodSet.clear();
    // Makes Store reject entries begun before this point. Descriptions and maps that callers
    // already hold stay valid through their shared pointers.
    ++cache.generation;
  }
  if (log::IsLevelEnabled(1)) log::Log(1, kCacheCleared);
}

}  // namespace quor::blcore
