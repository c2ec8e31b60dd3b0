// The update client behind a SOCKS5 proxy with a username and password (microsocks): the
// factory registered at start-up puts a real bridge between them, the client speaks only HTTP to
// the bridge, and neither the proxy's password nor the bridge's token reaches the log.
#include "installer/app/socks5_bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/text/encoding.h"
#include "desktop_settings/http_to_socks5_proxy.h"
#include "installer/app/tests/update_server_harness.h"
#include "rpc/http/internet_proxy.h"
#include "rpc/tests/support/test_servers.h"

namespace {

namespace setup = quor::shared::setup::web;
namespace servers = quor::shared::setup::web::testing;
using quor::communication::InternetProxy;
using quor::shared::HttpToSocks5Proxy;

std::wstring WideText(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool ConnectsTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

class Socks5BridgeDownloadTest : public quor::appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    previous_ = setup::SetSocks5BridgeFactory(nullptr);
    web::RegisterSocks5Bridge();
  }
  void TearDown() override {
    setup::SetSocks5BridgeFactory(std::move(previous_));
    LogCaptureTest::TearDown();
  }

  setup::Socks5BridgeFactory previous_;
};

TEST_F(Socks5BridgeDownloadTest, APackageArrivesVerifiedThroughMicrosocks) {
  const std::string password = "pa55-w0rd-secret";
  servers::UpdateServer server;
  ASSERT_TRUE(server.Started());
  const std::string bytes = servers::MakeBytes(2 * 1024 * 1024 + 3, 77);
  const std::string path = server.PublishPackage("kavro-desktop", "kavro-desktop.sh", bytes);
  servers::Microsocks socks("alice", password);
  ASSERT_TRUE(socks.Started());
  servers::TempDir dir;

  setup::DownloadManager manager;
  manager.SetProxySettings(InternetProxy(
      L"socks5://127.0.0.1:" + std::to_wstring(socks.Port()), L"alice", WideText(password), 5));
  // The HTTP client is given the bridge, never the SOCKS5 proxy.
  const auto bridge = std::static_pointer_cast<HttpToSocks5Proxy>(manager.Settings().bridge);
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(manager.Settings().type, 1);
  EXPECT_EQ("http://" + manager.Settings().address + ":" + std::to_string(manager.Settings().port),
            bridge->GetHttpServerUrl());
  EXPECT_NE(manager.Settings().port, socks.Port());
  EXPECT_TRUE(manager.Settings().use_auth);
  EXPECT_EQ(manager.Settings().login, HttpToSocks5Proxy::ClientLogin());
  EXPECT_EQ(manager.Settings().pass, bridge->ClientToken());
  EXPECT_TRUE(manager.Settings().refusal.empty());

  const std::string destination = dir.Path() + "/kavro-desktop.sh";
  ASSERT_TRUE(manager.DownloadFile(WideText(server.Base()), WideText(path), WideText(destination), {},
                                   nullptr, setup::kVerifyHash));
  EXPECT_EQ(servers::ToolDigest("sha256sum", destination),
            servers::ToolDigest("sha256sum", server.Server().Root() + path));
  EXPECT_GE(Log().Count(L"Authentication successful."), 1u);
  EXPECT_GE(Log().Count(L"HTTP CONNECT to: "), 1u);
  EXPECT_EQ(Log().Count(WideText(password)), 0u);
  EXPECT_EQ(Log().Count(WideText(bridge->ClientToken())), 0u);
}

// The bridge lives as long as the settings that use it: new settings end it and its port.
TEST_F(Socks5BridgeDownloadTest, TheBridgeEndsWithTheSettingsThatUseIt) {
  setup::DownloadManager manager;
  manager.SetProxySettings(InternetProxy(L"socks5://127.0.0.1:9", L"", L"", 5));
  std::weak_ptr<void> bridge = manager.Settings().bridge;
  ASSERT_FALSE(bridge.expired());
  const int port = manager.Settings().port;
  // A proxy without a login still has the bridge ask for its token.
  EXPECT_TRUE(manager.Settings().use_auth);
  EXPECT_EQ(manager.Settings().login, "bridge");
  EXPECT_TRUE(ConnectsTo(port));

  manager.SetProxySettings(InternetProxy());
  EXPECT_TRUE(bridge.expired());
  EXPECT_EQ(manager.Settings().type, 0);
  EXPECT_FALSE(ConnectsTo(port));
}

struct FactoryCase {
  InternetProxy proxy;
  bool bridged;
};

TEST_F(Socks5BridgeDownloadTest, OnlySocks5ProxiesGetABridge) {
  const std::vector<FactoryCase> cases = {
      {InternetProxy(L"socks5://127.0.0.1:1080", L"", L"", 5), true},
      {InternetProxy(L"SOCKS5H://proxy.example:1080", L"u", L"p", 7), true},
      {InternetProxy(L"127.0.0.1:1080", L"", L"", 5), true},
      {InternetProxy(L"socks5://127.0.0.1:1080", L"", L"", 0), true},
      {InternetProxy(L"127.0.0.1:3128", L"", L"", 0), false},
      {InternetProxy(L"http://127.0.0.1:3128", L"", L"", 0), false},
      {InternetProxy(L"ftp://127.0.0.1:21", L"", L"", 0), false},
      {InternetProxy(L"socks4://127.0.0.1:1080", L"", L"", 0), false},
  };
  for (const FactoryCase& c : cases) {
    SCOPED_TRACE(quor::ToUtf8(quor::StringView(c.proxy.url)));
    const std::optional<setup::BridgeEndpoint> endpoint = web::MakeSocks5Bridge(c.proxy);
    ASSERT_EQ(endpoint.has_value(), c.bridged);
    if (!endpoint) continue;
    const auto bridge = std::static_pointer_cast<HttpToSocks5Proxy>(endpoint->keeper);
    EXPECT_EQ(endpoint->url, WideText(bridge->GetHttpServerUrl()));
    EXPECT_EQ(endpoint->login, L"bridge");
    EXPECT_EQ(endpoint->password, WideText(bridge->ClientToken()));
  }
}

}  // namespace
