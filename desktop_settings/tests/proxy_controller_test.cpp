// The proxy controller with a real event bus, data context and settings file: the stored choice
// at start, system proxy detection, the bridge in front of SOCKS5 proxies (danted and microsocks
// started by the test, curl fetching from nginx through the published proxy) and its end, the
// effective proxy published once per change, and the mode without real apply.
#include "desktop_settings/proxy_controller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "appcore/framework/coroutine.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/config/config.h"
#include "core/text/encoding.h"
#include "desktop_settings/http_to_socks5_proxy.h"
#include "desktop_settings/proxy_storage.h"
#include "desktop_settings/section_storage.h"
#include "offline_shared/src/proxy-settings-lib/system_proxy.h"
#include "offline_shared/src/proxy-settings-lib/tests/proxy_test_support.h"
#include "rpc/http/internet_proxy.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::shared {
namespace {

using communication::InternetProxy;
using proxy_settings::testing::DesktopSettingsSandbox;

using setup::web::testing::ConnectError;
using setup::web::testing::PortOf;

// One settings folder for the whole test process: the section storage is loaded once per
// process and keeps the path it was loaded from.
const std::string& SettingsFolder() {
  static const std::string folder = proxy_settings::testing::MakeTemporaryFolder().string();
  return folder;
}

class ProxyControllerTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных",
                           std::wstring(SettingsFolder().begin(), SettingsFolder().end()),
                           ConfigLayer::Runtime);
    // Nothing stored from an earlier test of this process.
    desktop::settings::GetMutedSectionStorage(desktop::settings::kProxySettingsSection)
        .SetValue(desktop::settings::kProxySettingsKey, AnyValue());
    communication::SetDirectConnection();
    appcore::Subscribe<ProxyController::Signal::ProxyChanged>(
        listener_, [this](const ProxyController::Signal::ProxyChanged&) { ++changes_; });
    Log().Clear();
  }
  void TearDown() override {
    listener_.DisconnectAll();
    proxy_settings::SetCommandSettings({});
    communication::SetDirectConnection();
    LogCaptureTest::TearDown();
  }

  appcore::AppContext App() { return appcore::AppContext{bus_, holder_, coroutines_, queue_}; }
  std::unique_ptr<ProxyController> Make(bool realProxyApply = true) {
    return std::make_unique<ProxyController>(App(), data_, realProxyApply);
  }
  std::optional<InternetProxy> Effective() const {
    const ProxySettings* found = data_.Find<ProxySettings>();
    return found ? std::optional<InternetProxy>(*found) : std::nullopt;
  }
  std::optional<InternetProxy> User() const {
    const UserProxySettings* found = data_.Find<UserProxySettings>();
    return found ? std::optional<InternetProxy>(*found) : std::nullopt;
  }
  // As the window writes the user's choice.
  void Choose(ProxySettingsStorage choice) { synchronizer_.Sync(std::move(choice)); }

  // The stored choice as a fresh run would load it.
  std::optional<ProxySettingsStorage> Stored() {
    appcore::DataContext fresh;
    desktop::settings::StorageLoader loader(fresh, desktop::settings::kProxySettingsSection);
    return loader.LoadValue(desktop::settings::kProxySettingsSection);
  }

  DesktopSettingsSandbox sandbox_;
  appcore::EventBus bus_;
  appcore::task_queue::TaskQueueSystem queue_;
  appcore::task_queue::TaskQueueSystem* holder_ = &queue_;
  appcore::CoroutineStack coroutines_;
  appcore::DataContext data_;
  appcore::DataContextSynchronizer synchronizer_{bus_, data_};
  appcore::ScopedConnections listener_{bus_};
  int changes_ = 0;
};

TEST_F(ProxyControllerTest, WithoutAStoredChoiceTheSystemProxyIsDetectedOnce) {
  struct Case {
    const char* answers;  // of the stand-in gsettings
    const char* httpProxy;
    std::optional<InternetProxy> user;
    std::optional<InternetProxy> effective;
  };
  const Case cases[] = {
      {"mode) echo \"'manual'\" ;;\nhost) echo \"'10.0.0.5'\" ;;\nport) echo 3128 ;;", nullptr,
       InternetProxy{L"10.0.0.5:3128", L"", L"", 0},
       InternetProxy{L"http://10.0.0.5:3128", L"", L"", 0}},
      {"mode) echo \"'none'\" ;;", "http://u:p@10.0.0.7:8080/",
       InternetProxy{L"10.0.0.7:8080", L"u", L"p", 0},
       InternetProxy{L"http://10.0.0.7:8080", L"u", L"p", 0}},
      {"mode) echo \"'none'\" ;;", nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    DesktopSettingsSandbox sandbox;
    const std::filesystem::path calls = sandbox.Root() / "calls.txt";
    sandbox.InstallStandIn(proxy_settings::testing::CountingStandIn(calls.string(), c.answers));
    if (c.httpProxy) sandbox.Environment().Set("HTTP_PROXY", c.httpProxy);
    data_.Remove<UserProxySettings>();
    data_.Remove<ProxySettings>();
    data_.Remove<ProxySettingsStorage>();
    changes_ = 0;

    std::unique_ptr<ProxyController> controller = Make();
    const std::vector<std::string> lines = proxy_settings::testing::CallLines(calls);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "get org.gnome.system.proxy mode"), 1);
    ASSERT_TRUE(data_.Contains<ProxySettingsStorage>());
    EXPECT_EQ(data_.Find<ProxySettingsStorage>()->index(), 0u);
    ASSERT_TRUE(data_.Contains<UserProxySettings>());
    ASSERT_TRUE(data_.Contains<ProxySettings>());
    EXPECT_EQ(User(), c.user);
    EXPECT_EQ(Effective(), c.effective);
    if (c.effective) {
      EXPECT_EQ(Effective()->type, 0);
    }
    EXPECT_EQ(changes_, c.effective ? 1 : 0);
    // Loading writes nothing back.
    EXPECT_FALSE(Stored());
  }
}

TEST_F(ProxyControllerTest, ASocksProxyGetsABridgeThatEndsWithIt) {
  std::unique_ptr<ProxyController> controller = Make();
  changes_ = 0;
  // Nothing listens at the SOCKS5 end: the bridge listens all the same.
  Choose(ProxySettingsStorage(InternetProxy{L"127.0.0.1:9", L"", L"", 5}));
  ASSERT_TRUE(Effective());
  const std::wstring bridgeUrl = Effective()->url;
  EXPECT_EQ(bridgeUrl.rfind(L"http://127.0.0.1:", 0), 0u);
  const std::string login = HttpToSocks5Proxy::ClientLogin();
  EXPECT_EQ(Effective()->login, std::wstring(login.begin(), login.end()));
  EXPECT_EQ(Effective()->password.size(), 32u);
  EXPECT_EQ(Effective()->type, 0);
  EXPECT_EQ(User(), (InternetProxy{L"127.0.0.1:9", L"", L"", 5}));
  EXPECT_EQ(ConnectError(PortOf(bridgeUrl)), 0);
  EXPECT_EQ(changes_, 1);
  ASSERT_FALSE(Effective()->password.empty());
  EXPECT_EQ(Log().Count(Effective()->password), 0u);

  // SOCKS5 to HTTP: the old bridge stops listening.
  Choose(ProxySettingsStorage(InternetProxy{L"http://10.0.0.5:3128", L"", L"", 0}));
  EXPECT_EQ(Effective(), (InternetProxy{L"http://10.0.0.5:3128", L"", L"", 0}));
  EXPECT_EQ(ConnectError(PortOf(bridgeUrl)), ECONNREFUSED);
  EXPECT_EQ(changes_, 2);

  // Back to SOCKS5, then no proxy: the bridge goes and both values are none.
  Choose(ProxySettingsStorage(InternetProxy{L"socks5://127.0.0.1:9", L"", L"", 5}));
  const int second = PortOf(Effective()->url);
  EXPECT_EQ(ConnectError(second), 0);
  Choose(ProxySettingsStorage(UseNoProxy{}));
  EXPECT_FALSE(Effective());
  EXPECT_FALSE(User());
  EXPECT_TRUE(data_.Contains<ProxySettings>());
  EXPECT_EQ(ConnectError(second), ECONNREFUSED);
  EXPECT_EQ(changes_, 4);

  // The system settings with nothing detected end the bridge as well.
  Choose(ProxySettingsStorage(InternetProxy{L"127.0.0.1:9", L"", L"", 7}));
  const int third = PortOf(Effective()->url);
  EXPECT_EQ(ConnectError(third), 0);
  Choose(ProxySettingsStorage(UseSystemProxy{}));
  EXPECT_FALSE(Effective());
  EXPECT_FALSE(User());
  EXPECT_EQ(ConnectError(third), ECONNREFUSED);

  // The controller's end stops a running bridge too.
  Choose(ProxySettingsStorage(InternetProxy{L"127.0.0.1:9", L"", L"", 5}));
  const int fourth = PortOf(Effective()->url);
  EXPECT_EQ(ConnectError(fourth), 0);
  controller.reset();
  EXPECT_EQ(ConnectError(fourth), ECONNREFUSED);
}

TEST_F(ProxyControllerTest, TheEffectiveProxyChangesOncePerChange) {
  std::unique_ptr<ProxyController> controller = Make();
  changes_ = 0;
  Log().Clear();
  const InternetProxy http{L"http://10.0.0.5:3128", L"ann", L"Pa55-w0rd", 0};
  Choose(ProxySettingsStorage(http));
  Choose(ProxySettingsStorage(http));
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(Log().Count(L"skipping proxy update"), 1u);
  EXPECT_EQ(Effective(), http);

  // Proxies that differ only in type are the same proxy.
  synchronizer_.Sync(ProxySettings(InternetProxy{http.url, http.login, http.password, 7}));
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(Log().Count(L"skipping proxy update"), 2u);

  // Real apply leaves the process-wide setting to the downloads.
  EXPECT_EQ(communication::InternetProxySettings::Instance().Mode(),
            communication::ProxyMode::Direct);
  EXPECT_EQ(Log().Count(L"Pa55-w0rd"), 0u);
}

TEST_F(ProxyControllerTest, AChoiceIsSavedBeforeItIsApplied) {
  std::unique_ptr<ProxyController> controller = Make();
  const InternetProxy chosen{L"http://10.0.0.8:3128", L"", L"", 0};
  std::optional<ProxySettingsStorage> storedWhenApplied;
  appcore::ScopedConnections late(bus_);
  appcore::Subscribe<ProxyController::Signal::ProxyChanged>(
      late, [&](const ProxyController::Signal::ProxyChanged&) { storedWhenApplied = Stored(); });
  Choose(ProxySettingsStorage(chosen));
  ASSERT_TRUE(storedWhenApplied);
  EXPECT_EQ(*storedWhenApplied, ProxySettingsStorage(chosen));

  // The next controller starts from it without detecting anything.
  controller.reset();
  appcore::DataContext fresh;
  ProxyController next(App(), fresh, true);
  ASSERT_TRUE(fresh.Contains<ProxySettings>());
  EXPECT_EQ(*fresh.Find<ProxySettings>(), ProxySettings(chosen));
}

TEST_F(ProxyControllerTest, WithoutRealApplyTheProcessWideSettingFollows) {
  Choose(ProxySettingsStorage(InternetProxy{L"http://10.0.0.5:3128", L"u", L"p", 0}));
  std::unique_ptr<ProxyController> controller = Make(false);
  // The choice already lay in the data context: the watch and the construction apply it.
  std::optional<InternetProxy> inForce = communication::GetInternetProxy(L"https://example.org/");
  ASSERT_TRUE(inForce);
  EXPECT_EQ(inForce->url, L"10.0.0.5:3128");
  EXPECT_EQ(inForce->login, L"u");
  EXPECT_GE(Log().Count(L"skipping real proxy apply"), 1u);

  Choose(ProxySettingsStorage(UseNoProxy{}));
  EXPECT_EQ(communication::InternetProxySettings::Instance().Mode(),
            communication::ProxyMode::Direct);
  EXPECT_FALSE(Effective());

  Choose(ProxySettingsStorage(InternetProxy{L"127.0.0.1:9", L"", L"", 5}));
  inForce = communication::GetInternetProxy(L"https://example.org/");
  ASSERT_TRUE(inForce);
  EXPECT_EQ(L"http://" + inForce->url, Effective()->url);  // the bridge, without its scheme
}

TEST_F(ProxyControllerTest, AFailedDetectionLeavesNoProxyAndOneErrorLine) {
  proxy_settings::CommandSettings settings;
  settings.wrap = [](proxy_settings::CommandLine) -> std::optional<proxy_settings::CommandLine> {
    throw std::runtime_error("no desktop session");
  };
  proxy_settings::SetCommandSettings(settings);
  sandbox_.Environment().Set("HTTP_PROXY", "10.0.0.1:3128");
  std::unique_ptr<ProxyController> controller;
  EXPECT_NO_THROW(controller = Make());
  EXPECT_FALSE(User());
  EXPECT_FALSE(Effective());
  std::size_t errors = 0;
  for (const auto& line : Log().Lines()) errors += line.type == log::kError;
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(Log().Count(L"no desktop session"), 1u);

  // A later choice of the system settings fails the same way without leaving the slot.
  Choose(ProxySettingsStorage(InternetProxy{L"http://10.0.0.5:3128", L"", L"", 0}));
  Choose(ProxySettingsStorage(UseSystemProxy{}));
  EXPECT_FALSE(Effective());
  EXPECT_EQ(Log().Count(L"no desktop session"), 2u);
  EXPECT_EQ(Log().Count(L"EVENT HANDLE EXCEPTION"), 0u);
}

namespace servers = setup::web::testing;

// curl through the published proxy, with its URL and credentials as an HTTP client takes them.
int CurlThrough(const InternetProxy& proxy, const std::string& url, const std::string& target,
                std::string* output) {
  std::vector<std::string> argv = {"curl", "-sS", "--fail", "--noproxy", "", "--cacert",
                                   servers::TestCertificates()->ca, "-o", target,
                                   "-x", ToUtf8(proxy.url)};
  if (!proxy.login.empty()) {
    argv.push_back("--proxy-user");
    argv.push_back(ToUtf8(proxy.login) + ":" + ToUtf8(proxy.password));
  }
  argv.push_back(url);
  return servers::RunTool(argv, output);
}

class ProxyControllerServersTest : public ProxyControllerTest {
 protected:
  void SetUp() override {
    ProxyControllerTest::SetUp();
    ASSERT_NE(servers::TestCertificates(), nullptr);
    ASSERT_TRUE(nginx_.Started());
    nginx_.Publish("package.bin", servers::MakeBytes(256 * 1024 + 3, 37), false, false);
    url_ = nginx_.Base() + "/package.bin";
    expected_ = servers::ToolDigest("sha256sum", nginx_.Root() + "/package.bin");
  }
  // What curl fetched through the proxy: the file's digest, or curl's complaint.
  std::string FetchThrough(const InternetProxy& proxy) {
    const std::string target = dir_.Path() + "/package.bin";
    std::string output;
    const int status = CurlThrough(proxy, url_, target, &output);
    if (status != 0) return "curl " + std::to_string(status) + ": " + output;
    return servers::ToolDigest("sha256sum", target);
  }

  servers::TempDir dir_;
  servers::Nginx nginx_;
  std::string url_;
  std::string expected_;
};

TEST_F(ProxyControllerServersTest, AStoredSocksChoiceIsReachedThroughTheBridge) {
  servers::Danted danted;
  ASSERT_TRUE(danted.Started());
  const InternetProxy stored{L"socks5://127.0.0.1:" + std::to_wstring(danted.Port()), L"", L"", 5};
  {
    appcore::EventBus bus;
    appcore::DataContext scratch;
    desktop::settings::StorageSaver saver(scratch, bus, desktop::settings::kProxySettingsSection);
    saver.SaveValue(desktop::settings::kProxySettingsSection, ProxySettingsStorage(stored));
  }

  std::unique_ptr<ProxyController> controller = Make();
  EXPECT_EQ(*data_.Find<ProxySettingsStorage>(), ProxySettingsStorage(stored));
  EXPECT_EQ(User(), stored);
  ASSERT_TRUE(Effective());
  EXPECT_EQ(Effective()->url.rfind(L"http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(Effective()->password.size(), 32u);
  EXPECT_EQ(FetchThrough(*Effective()), expected_) << danted.Log();

  // Without the bridge's token the bridge lets nobody through.
  InternetProxy withoutToken = *Effective();
  withoutToken.password = std::wstring(32, L'0');
  EXPECT_NE(FetchThrough(withoutToken), expected_);
}

TEST_F(ProxyControllerServersTest, TheChosenCredentialsGoToTheSocksServer) {
  servers::Microsocks microsocks("alice", "s3cret pass");
  ASSERT_TRUE(microsocks.Started());
  const std::wstring url = L"127.0.0.1:" + std::to_wstring(microsocks.Port());
  struct Case {
    InternetProxy chosen;
    bool fetches;
  };
  const Case cases[] = {
      // Host and port alone: the bridge gets "socks5://" in front.
      {{url, L"alice", L"s3cret pass", 5}, true},
      {{L"socks5h://" + url, L"alice", L"s3cret pass", 7}, true},
      // A login without a password: the bridge asks for no authentication, which microsocks
      // refuses.
      {{L"socks5://" + url, L"alice", L"", 5}, false},
  };
  std::unique_ptr<ProxyController> controller = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.chosen.url + L" " + c.chosen.login));
    Choose(ProxySettingsStorage(c.chosen));
    ASSERT_TRUE(Effective());
    EXPECT_EQ(FetchThrough(*Effective()) == expected_, c.fetches);
  }
  EXPECT_EQ(Log().Count(L"s3cret pass"), 0u);
}

}  // namespace
}  // namespace quor::shared
