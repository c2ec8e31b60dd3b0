// The process-wide proxy setting: modes, notifications, listener failures, local targets and
// concurrent use. The setting is global: every test leaves it as a direct connection without
// listeners.
#include "rpc/http/internet_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/config/tests/config_test_support.h"
#include "core/text/exception.h"
#include "rpc/client/call_params.h"

namespace quor::communication {
namespace {

using testing_support::LogCapture;

class CountingListener : public IInternetProxyListener {
 public:
  void OnAutoConfigEnabled() override { ++auto_config; }
  void OnInternetProxyChanged(const std::optional<InternetProxy>& proxy) override {
    std::lock_guard lock(mutex_);
    ++changed;
    last = proxy;
  }
  std::optional<InternetProxy> Last() {
    std::lock_guard lock(mutex_);
    return last;
  }

  std::atomic<int> auto_config{0};
  std::atomic<int> changed{0};

 private:
  std::mutex mutex_;
  std::optional<InternetProxy> last;
};

const InternetProxy kProxy{L"http://proxy.example:3128", L"user", L"s3cret-Pw", 0};
const InternetProxy kOtherProxy{L"socks5://other.example:1080", L"", L"", 5};

class ProxySettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts where a fresh process starts.
    ASSERT_EQ(InternetProxySettings::Instance().Mode(), ProxyMode::Direct);
    AddInternetProxyListener(listener_);
  }
  void TearDown() override {
    RemoveInternetProxyListener(listener_);
    SetDirectConnection();
  }

  std::shared_ptr<CountingListener> listener_ = std::make_shared<CountingListener>();
};

TEST_F(ProxySettingTest, AFreshSettingNamesNoProxy) {
  for (const wchar_t* url : {L"https://example.org/", L"http://10.0.0.1:8080/x", L"example"}) {
    EXPECT_FALSE(GetInternetProxy(url).has_value());
  }
  EXPECT_FALSE(SetDirectConnection());
  EXPECT_EQ(listener_->changed, 0);
}

TEST_F(ProxySettingTest, AnEqualProxyChangesNothingTheSecondTime) {
  EXPECT_TRUE(SetInternetProxy(kProxy));
  EXPECT_FALSE(SetInternetProxy(kProxy));
  EXPECT_EQ(listener_->changed, 1);
  EXPECT_EQ(listener_->Last(), kProxy);
  EXPECT_EQ(InternetProxySettings::Instance().Mode(), ProxyMode::Manual);
  const std::optional<InternetProxy> proxy = GetInternetProxy(L"https://example.org/");
  ASSERT_TRUE(proxy.has_value());
  EXPECT_EQ(*proxy, kProxy);
  EXPECT_EQ(proxy->type, 0);

  EXPECT_TRUE(SetInternetProxy(kOtherProxy));
  EXPECT_EQ(listener_->changed, 2);
  EXPECT_EQ(GetInternetProxy(L"https://example.org/"), kOtherProxy);
}

// Records equal but for their kind are equal, yet the setting takes the new kind: it decides
// whether the proxy is spoken to over HTTP or SOCKS5.
TEST_F(ProxySettingTest, AChangeOfKindAloneIsStoredAndNotified) {
  InternetProxy socks = kProxy;
  socks.type = 7;
  EXPECT_TRUE(SetInternetProxy(kProxy));
  EXPECT_TRUE(SetInternetProxy(socks));
  EXPECT_EQ(listener_->changed, 2);
  EXPECT_EQ(listener_->Last()->type, 7);
  EXPECT_EQ(GetInternetProxy(L"https://example.org/")->type, 7);
  EXPECT_FALSE(SetInternetProxy(socks));
  EXPECT_EQ(listener_->changed, 2);
}

TEST_F(ProxySettingTest, DirectConnectionDropsTheProxy) {
  EXPECT_FALSE(SetDirectConnection());
  EXPECT_EQ(listener_->changed, 0);
  ASSERT_TRUE(SetInternetProxy(kProxy));
  EXPECT_TRUE(SetDirectConnection());
  EXPECT_EQ(listener_->changed, 2);
  EXPECT_EQ(listener_->Last(), std::nullopt);
  EXPECT_FALSE(GetInternetProxy(L"https://example.org/").has_value());
  EXPECT_EQ(InternetProxySettings::Instance().Mode(), ProxyMode::Direct);
  // The proxy is gone, so setting it again is a change.
  EXPECT_TRUE(SetInternetProxy(kProxy));
}

TEST_F(ProxySettingTest, AutoConfigNamesNoProxyUntilOneIsSetAgain) {
  ASSERT_TRUE(SetInternetProxy(kProxy));
  EnableProxyAutoConfig();
  EXPECT_EQ(listener_->auto_config, 1);
  EXPECT_EQ(listener_->changed, 1);
  EXPECT_EQ(InternetProxySettings::Instance().Mode(), ProxyMode::AutoConfig);
  EXPECT_FALSE(GetInternetProxy(L"https://example.org/").has_value());
  EnableProxyAutoConfig();
  EXPECT_EQ(listener_->auto_config, 1);

  EXPECT_TRUE(SetInternetProxy(kProxy));
  EXPECT_EQ(GetInternetProxy(L"https://example.org/"), kProxy);
  EXPECT_EQ(listener_->changed, 2);

  EnableProxyAutoConfig();
  EXPECT_TRUE(SetDirectConnection());
  EXPECT_EQ(listener_->auto_config, 2);
  EXPECT_EQ(listener_->changed, 3);
}

TEST_F(ProxySettingTest, LocalTargetsGoDirect) {
  ASSERT_TRUE(SetInternetProxy(kProxy));
  EXPECT_FALSE(GetInternetProxy(L"http://localhost:8080/path").has_value());
  EXPECT_FALSE(GetInternetProxy(L"127.0.0.1:5000").has_value());
  EXPECT_FALSE(GetInternetProxy(L"http://LOCALHOST/").has_value());
  EXPECT_FALSE(GetInternetProxy(L"http://[::1]:8080/").has_value());
  EXPECT_EQ(GetInternetProxy(L"http://localhost.example.org/"), kProxy);
}

// Remote calls that ask for a proxy get none, whatever the process-wide setting holds: their
// record stays at its defaults.
TEST_F(ProxySettingTest, RemoteCallsThatAskForAProxyGetNone) {
  ASSERT_TRUE(SetInternetProxy(kProxy));
  ASSERT_EQ(GetInternetProxy(L"https://example.org/rpc"), kProxy);

  rpc::CallParams asking(1);
  asking.SetUrl(L"https://example.org/rpc");
  EXPECT_FALSE(GetRequestInternetProxy(asking).has_value());
  ASSERT_NE(asking.Proxy(), nullptr) << "asking makes the record";
  EXPECT_EQ(*asking.Proxy(), InternetProxy{});
  EXPECT_EQ(asking.Proxy()->type, 0);

  rpc::CallParams plain(0);
  plain.SetUrl(L"https://example.org/rpc");
  EXPECT_EQ(plain.Proxy(), nullptr) << "not asking makes none";
}

TEST(IsLocalHostUrlTest, Table) {
  const struct {
    const wchar_t* url;
    bool local;
  } cases[] = {
      {L"localhost", true},
      {L"http://localhost", true},
      {L"http://localhost:8080/path?q#f", true},
      {L"https://LocalHost/", true},
      {L"LOCALHOST:80", true},
      {L"127.0.0.1", true},
      {L"127.0.0.1:5000", true},
      {L"http://127.0.0.1/x", true},
      {L"http://127.255.10.2:80", true},
      {L"ws://127.1.2.3", true},
      {L"http://[::1]", true},
      {L"http://[::1]:8080/x", true},
      {L"[::1]", true},
      {L"http://[0:0:0:0:0:0:0:1]/", true},
      {L"http://user:pw@localhost:3128/", true},
      {L"http://localhost?x", true},
      {L"http://localhost#x", true},
      {L"", false},
      {L"http://", false},
      {L"http://localhost.example.org/", false},
      {L"http://mylocalhost/", false},
      {L"http://128.0.0.1/", false},
      {L"http://127.0.0.256/", false},
      {L"http://127.0.0/", false},
      {L"http://1.127.0.0.1/", false},
      {L"http://[::2]/", false},
      {L"http://[::1/", false},
      {L"http://[::1]x/", false},
      {L"http://example.org/localhost", false},
      {L"http://example.org/?u=http://localhost", false},
      {L"http://localhost@example.org/", false},
      {L"http://localhоst/", false},  // a Cyrillic "о"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLocalHostUrl(c.url), c.local) << "case " << &c - cases;
  }
}

TEST(InternetProxyTest, EqualityIgnoresTheKindOnly) {
  const InternetProxy base{L"http://p:1", L"login", L"pw", 0};
  InternetProxy other_kind = base;
  other_kind.type = 7;
  EXPECT_EQ(base, other_kind);
  const InternetProxy differing[] = {
      {L"http://p:2", L"login", L"pw", 0},
      {L"HTTP://p:1", L"login", L"pw", 0},
      {L"http://p:1", L"Login", L"pw", 0},
      {L"http://p:1", L"login", L"pw ", 0},
      {L"http://p:1", L"login", L"", 0},
  };
  for (const InternetProxy& proxy : differing) EXPECT_FALSE(base == proxy);
  EXPECT_EQ(InternetProxy{}, (InternetProxy{L"", L"", L"", 5}));
  EXPECT_EQ(InternetProxy{}.type, 0);
}

// A listener's failure is logged, never reaches the caller and never stops the others.
TEST_F(ProxySettingTest, AThrowingListenerIsLoggedAndTheOthersAreStillTold) {
  struct Throwing : IInternetProxyListener {
    explicit Throwing(int what) : what(what) {}
    void OnAutoConfigEnabled() override { Throw(); }
    void OnInternetProxyChanged(const std::optional<InternetProxy>&) override { Throw(); }
    void Throw() {
      if (what == 0) throw Exception(std::wstring(L"сломался слушатель"));
      if (what == 1) throw std::runtime_error("bad \xFF byte");
      throw 42;
    }
    int what;
  };
  // The counting listener is first; put throwing ones before a second counting one.
  std::vector<std::shared_ptr<IInternetProxyListener>> throwing;
  for (int what = 0; what < 3; ++what) {
    throwing.push_back(std::make_shared<Throwing>(what));
    AddInternetProxyListener(throwing.back());
  }
  auto last = std::make_shared<CountingListener>();
  AddInternetProxyListener(last);

  LogCapture log;
  EXPECT_TRUE(SetInternetProxy(kProxy));
  EnableProxyAutoConfig();
  const std::vector<std::wstring> errors = log.TextsOfType(kErrorRecordType);
  for (const auto& listener : throwing) RemoveInternetProxyListener(listener);
  RemoveInternetProxyListener(last);

  EXPECT_EQ(last->changed, 1);
  EXPECT_EQ(last->auto_config, 1);
  const std::wstring once[] = {
      L"Ошибка при обработке установки интернет-прокси: сломался слушатель",
      L"Ошибка при обработке установки интернет-прокси: bad \uFFFD byte",
      L"Незвестная ошибка при обработке установки интернет-прокси",
  };
  std::vector<std::wstring> expected;
  for (int round = 0; round < 2; ++round) expected.insert(expected.end(), once, once + 3);
  EXPECT_EQ(errors, expected);
  EXPECT_EQ(log.AllText().find(kProxy.password), std::wstring::npos);
}

// Listeners run with no lock held: they may read and even change the setting.
TEST_F(ProxySettingTest, AListenerMayUseTheSettingAgain) {
  struct Rereading : IInternetProxyListener {
    void OnAutoConfigEnabled() override { SetDirectConnection(); }
    void OnInternetProxyChanged(const std::optional<InternetProxy>&) override {
      seen.push_back(GetInternetProxy(L"https://example.org/"));
    }
    std::vector<std::optional<InternetProxy>> seen;
  };
  auto rereading = std::make_shared<Rereading>();
  AddInternetProxyListener(rereading);
  EXPECT_TRUE(SetInternetProxy(kProxy));
  EnableProxyAutoConfig();  // the listener switches straight on to a direct connection
  RemoveInternetProxyListener(rereading);
  EXPECT_EQ(InternetProxySettings::Instance().Mode(), ProxyMode::Direct);
  ASSERT_EQ(rereading->seen.size(), 2u);
  EXPECT_EQ(rereading->seen[0], kProxy);
  EXPECT_EQ(rereading->seen[1], std::nullopt);
}

TEST_F(ProxySettingTest, ARemovedListenerIsNoLongerTold) {
  EXPECT_TRUE(RemoveInternetProxyListener(listener_));
  EXPECT_FALSE(RemoveInternetProxyListener(listener_));
  EXPECT_TRUE(SetInternetProxy(kProxy));
  EXPECT_EQ(listener_->changed, 0);
  AddInternetProxyListener(nullptr);  // ignored
  EXPECT_TRUE(SetDirectConnection());
}

// Every change that reports success is notified exactly once, and readers only ever see a proxy
// that was set.
TEST_F(ProxySettingTest, ConcurrentWritersAndReaders) {
  constexpr int kWriters = 4, kReaders = 4, kRounds = 300;
  std::atomic<int> changes{0}, auto_changes{0};
  std::atomic<bool> stop{false}, foreign{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        switch ((i + w) % 4) {
          case 0: changes += SetInternetProxy(kProxy); break;
          case 1: changes += SetInternetProxy(kOtherProxy); break;
          case 2: changes += SetDirectConnection(); break;
          default:
            if (InternetProxySettings::Instance().EnableAutoConfig()) ++auto_changes;
        }
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        const std::optional<InternetProxy> proxy = GetInternetProxy(L"https://example.org/");
        if (proxy && !(*proxy == kProxy) && !(*proxy == kOtherProxy)) foreign = true;
        if (GetInternetProxy(L"http://localhost/")) foreign = true;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  for (int r = 0; r < kReaders; ++r) threads[kWriters + r].join();

  EXPECT_FALSE(foreign);
  EXPECT_EQ(listener_->changed, changes);
  EXPECT_EQ(listener_->auto_config, auto_changes);
}

}  // namespace
}  // namespace quor::communication
