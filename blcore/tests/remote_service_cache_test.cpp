// The remote service cache with the real configuration store: the default current description,
// unknown names, URL names, clearing on a change of a parameter a provider read, a change during a
// fill, and method descriptions shared across services.
#include "blcore/services/remote_service_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "blcore/tests/support/record_capture.h"
#include "core/config/config.h"

namespace quor::blcore {
namespace {

// Compared with the whole record text, so a change of wording in the cache has to be repeated
// here.
constexpr wchar_t kCacheClearedText[] = L"#### Parameters cache for services was cleared";

// Answers for one service name, reading a parameter while it fills.
class CacheTestProvider final : public IServiceInformationProvider {
 public:
  CacheTestProvider(std::wstring name, std::wstring parameter)
      : name_(std::move(name)), parameter_(std::move(parameter)) {}

  // For a foreign name it returns false before touching the description or the counter, so `fills`
  // counts only real fills of the provider's own service.
  bool FillByName(StringView name, RemoteServiceInfoBuilder& info, int flags) override {
    EXPECT_EQ(flags, 0);
    if (name.sv() != name_) return false;
    ++fills;
    // This read during the fill is what ties the cached description to the parameter: a later
    // change of the parameter must empty the cache. The default address serves tests that never
    // set it.
    const std::wstring address = Config::Instance().GetStringOr(parameter_, L"https://default");
    info.Edit().serviceName = name_;
    info.SetAddress(kSyncCall, L"HTTP", address);
    // Runs after the address has been read and stored but before the fill returns, so a test can
    // make something happen in the middle of a fill.
    if (duringFill) duringFill();
    return true;
  }
  // Returning false leaves the current service to other providers or to the default description.
  bool FillCurrent(RemoteServiceInfoBuilder&) override {
    ++currentFills;
    return false;
  }
  bool IsKnownService(StringView name) override { return name.sv() == name_; }
  // Creates a new object on each call and ignores the service name, so two services get equal but
  // separate descriptions. The sharing test depends on that.
  void FillMethods(StringView name, RemoteMethodMap& methods) override {
    methods[L"Svc"][L"Method"] =
        std::make_shared<const RemoteMethodInfo>(RemoteMethodInfo{L"Method", L"{\"d\":[]}"});
    (void)name;
  }

  std::atomic<int> fills{0};
  std::atomic<int> currentFills{0};
  std::function<void()> duringFill;

 private:
  std::wstring name_;
  std::wstring parameter_;
};

// Registers a provider for the test's life and starts from an empty cache.
class ScopedCacheProvider {
 public:
  // The cache and the provider list are shared by the whole process, so entries left by an earlier
  // test are dropped before the provider is registered.
  explicit ScopedCacheProvider(std::shared_ptr<CacheTestProvider> provider)
      : provider_(std::move(provider)) {
    ClearRemoteServiceCache();
    AddServiceInformationProvider(provider_);
  }
  ~ScopedCacheProvider() {
    // The provider is removed before the cache is cleared. In the opposite order a lookup in
    // between could store one more description from a provider that is about to go.
    RemoveServiceInformationProvider(provider_);
    ClearRemoteServiceCache();
  }
  CacheTestProvider& operator*() const { return *provider_; }
  CacheTestProvider* operator->() const { return provider_.get(); }

 private:
  std::shared_ptr<CacheTestProvider> provider_;
};

TEST(RemoteServiceCacheTest, WithoutProvidersTheCurrentServiceHasTheDefaultDescription) {
  ClearRemoteServiceCache();
  const auto first = RemoteServiceInfo::TryGetCurrent();
  ASSERT_TRUE(first);
  EXPECT_TRUE((*first)->addresses.empty());
  EXPECT_TRUE((*first)->serviceName.empty());
  for (CallKind kind : {0, 1, 2}) EXPECT_FALSE(GetDefaultProtocol(*first, kind));
  EXPECT_EQ(RemoteServiceInfo::GetCurrent(), *first);  // cached: the same object
  EXPECT_FALSE(RemoteServiceInfo::IsKnownService(L"Updater"));
  // The second round checks that an unknown name stays unknown when it has already been asked for
  // once.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(RemoteServiceInfo::TryGet(L"Updater"));
}

TEST(RemoteServiceCacheTest, UrlNamesAreTheirOwnAddressesOverHttp) {
  ClearRemoteServiceCache();
  // No provider is registered, so the description is made from the name alone. It covers
  // synchronous and plain asynchronous calls but not guaranteed ones, which therefore have no
  // default protocol.
  const auto info = RemoteServiceInfo::TryGet(L"https://h:1/x");
  ASSERT_TRUE(info);
  EXPECT_EQ(GetServiceAddress(*info, kSyncCall, L"HTTP"), L"https://h:1/x");
  EXPECT_EQ(GetServiceAddress(*info, kAsyncCall, L"HTTP"), L"https://h:1/x");
  EXPECT_EQ((*info)->addresses.size(), 2u);
  EXPECT_EQ(GetDefaultProtocol(*info, kSyncCall), std::optional<StringView>(L"HTTP"));
  EXPECT_EQ(GetDefaultProtocol(*info, kAsyncCall), std::optional<StringView>(L"HTTP"));
  EXPECT_FALSE(GetDefaultProtocol(*info, kGuaranteedAsyncCall));
  EXPECT_EQ((*info)->authPolicy, nullptr);
  // Compares pointers, so this requires the same cached object and not merely an equal one.
  EXPECT_EQ(RemoteServiceInfo::TryGet(L"https://h:1/x"), info);

  ASSERT_TRUE(RemoteServiceInfo::TryGet(L"http://plain"));
  // The scheme is matched with its letter case. These two are treated as ordinary service names,
  // and nobody knows them.
  EXPECT_FALSE(RemoteServiceInfo::TryGet(L"HTTPS://h:1/x"));
  EXPECT_FALSE(RemoteServiceInfo::TryGet(L"Http://h"));
}

TEST(RemoteServiceCacheTest, AChangeOfAParameterAProviderReadEmptiesTheCache) {
  const std::wstring parameter = L"Тест.Сервисы.АдресКэш";
  Config::Instance().Set(parameter, L"https://first", ConfigLayer::Runtime);
  ScopedCacheProvider provider(std::make_shared<CacheTestProvider>(L"Cached", parameter));

  const auto first = RemoteServiceInfo::TryGet(L"Cached");
  ASSERT_TRUE(first);
  EXPECT_EQ(GetServiceAddress(*first, kSyncCall, L"HTTP"), L"https://first");
  EXPECT_EQ(RemoteServiceInfo::TryGet(L"Cached"), first);
  // The second lookup was answered from the cache, so the provider was asked once.
  EXPECT_EQ(provider->fills, 1);
  EXPECT_TRUE(RemoteServiceInfo::IsKnownService(L"Cached"));

  // Created after the provider is registered, because registering it clears the cache too and that
  // record must not be counted.
  testing::RecordCapture capture(4);
  Config::Instance().Set(parameter, L"https://second", ConfigLayer::Runtime);
  // Checked right after the change with no waiting, so the clearing has to be finished by the time
  // Set returns.
  EXPECT_EQ(capture.WithText(kCacheClearedText).size(), 1u);
  const auto second = RemoteServiceInfo::TryGet(L"Cached");
  ASSERT_TRUE(second);
  EXPECT_EQ(provider->fills, 2);
  EXPECT_EQ(GetServiceAddress(*second, kSyncCall, L"HTTP"), L"https://second");
  // The reader of the earlier description still sees it.
  EXPECT_EQ(GetServiceAddress(*first, kSyncCall, L"HTTP"), L"https://first");
}

TEST(RemoteServiceCacheTest, ADescriptionMadeAcrossAChangeIsReturnedButNotKept) {
  const std::wstring parameter = L"Тест.Сервисы.АдресВоВремя";
  Config::Instance().Set(parameter, L"https://during", ConfigLayer::Runtime);
  ScopedCacheProvider provider(std::make_shared<CacheTestProvider>(L"Racing", parameter));
  // The clearing runs on the filling thread itself, from inside FillByName. The cache therefore
  // must not hold a non-recursive lock that clearing needs while it calls a provider.
  provider->duringFill = [] { ClearRemoteServiceCache(); };

  const auto first = RemoteServiceInfo::TryGet(L"Racing");
  ASSERT_TRUE(first);
  EXPECT_EQ(GetServiceAddress(*first, kSyncCall, L"HTTP"), L"https://during");
  // Without this every further fill would be overtaken by a clearing as well, and no description
  // would ever be kept.
  provider->duringFill = nullptr;
  ASSERT_TRUE(RemoteServiceInfo::TryGet(L"Racing"));
  // The count of 2 shows that the first description was not stored. The lookup after it leaves the
  // count at 2, so the second one was.
  EXPECT_EQ(provider->fills, 2);
  ASSERT_TRUE(RemoteServiceInfo::TryGet(L"Racing"));
  EXPECT_EQ(provider->fills, 2);
}

TEST(RemoteServiceCacheTest, ClearingAnEmptyCacheStillLogs) {
  ClearRemoteServiceCache();
  // Starts after the first clearing, so the single record expected below belongs to the clearing
  // of a cache that is already empty.
  testing::RecordCapture capture(4);
  ClearRemoteServiceCache();
  const auto records = capture.WithText(kCacheClearedText);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 1);
}

TEST(RemoteServiceCacheTest, EqualMethodDescriptionsAreSharedAcrossServices) {
  ScopedCacheProvider one(std::make_shared<CacheTestProvider>(L"One", L"Тест.Сервисы.Один"));
  const auto two = std::make_shared<CacheTestProvider>(L"Two", L"Тест.Сервисы.Два");
  AddServiceInformationProvider(two);
  ASSERT_TRUE(RemoteServiceInfo::TryGet(L"One"));
  ASSERT_TRUE(RemoteServiceInfo::TryGet(L"Two"));
  // Asked only after both lookups have succeeded, since it returns what the cache already holds.
  // The maps stay usable after the provider is removed because the results are kept here.
  const auto methodsOne = RemoteServiceInfo::CachedMethods(L"One");
  const auto methodsTwo = RemoteServiceInfo::CachedMethods(L"Two");
  RemoveServiceInformationProvider(two);
  ASSERT_TRUE(methodsOne && methodsTwo);
  const auto& a = methodsOne->at(L"Svc").at(L"Method");
  const auto& b = methodsTwo->at(L"Svc").at(L"Method");
  // Pointer equality: the providers made two objects, so the cache must have replaced one with the
  // other.
  EXPECT_EQ(a, b);
  // The hash depends on the contents alone, so a description built on the spot gives the same
  // value. Sharing by content needs this.
  EXPECT_EQ(HashOf(*a), HashOf(RemoteMethodInfo{L"Method", L"{\"d\":[]}"}));
}

}  // namespace
}  // namespace quor::blcore
