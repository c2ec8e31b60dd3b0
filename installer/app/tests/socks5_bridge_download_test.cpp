// The update client behind a SOCKS5 proxy with a username and password (microsocks): the
// factory registered at start-up puts a real bridge between them, the client speaks only HTTP to
// the bridge, and neither the proxy's password nor the bridge's token reaches the log. Behind a
// proxy that is no SOCKS5 proxy, the client names what the bridge saw.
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
#include "installer/app/socks5_bridge.h"
#include "installer/app/tests/closed_port.h"
#include "installer/app/tests/one_answer_server.h"
#include "installer/app/tests/update_server_harness.h"
#include "rpc/http/internet_proxy.h"
#include "rpc/tests/support/test_servers.h"

namespace {

namespace setup = quor::shared::setup::web;
namespace servers = quor::shared::setup::web::testing;
using quor::communication::InternetProxy;
using quor::shared::HttpToSocks5Proxy;
using quor::testing::ClosedPort;
using quor::testing::OneAnswerServer;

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
  manager.SetProxySettings(InternetProxy(L"socks5://127.0.0.1:" + std::to_wstring(socks.Port()),
                                         L"alice", WideText(password), 5));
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
  ASSERT_TRUE(manager.DownloadFile(WideText(server.Base()), WideText(path), WideText(destination),
                                   {}, nullptr, setup::kVerifyHash));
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

// The real bridge in front of SOCKS5 proxies: the download's cause names what the bridge saw, never
// a refusal where none came; a refusal that holds however often it is asked (the password, a
// missing login, no method taken, the proxy's rules) is asked once, what may pass is asked again.
TEST_F(Socks5BridgeDownloadTest, TheCauseNamesWhatTheSocksProxyDid) {
  servers::UpdateServer server;
  ASSERT_TRUE(server.Started());
  const std::string path =
      server.PublishPackage("kavro-desktop", "kavro-desktop.sh", servers::MakeBytes(1000, 5));
  OneAnswerServer closing;
  OneAnswerServer socks4(std::string("\x00\x5B", 2));
  OneAnswerServer http("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  const ClosedPort closed;
  servers::Microsocks refusing("alice", "right-password");
  ASSERT_TRUE(refusing.Started());
  // SOCKS5 servers of one answer each: its rules refuse the CONNECT (reply 2) or the host does
  // (reply 5); no method offered is taken; a login answered in SOCKS5's own version.
  OneAnswerServer ruleset(std::string("\x05\x00\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 12));
  OneAnswerServer hostRefuses(std::string("\x05\x00\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 12));
  OneAnswerServer noMethod(std::string("\x05\xFF", 2));
  OneAnswerServer loginInVersion5(std::string("\x05\x02\x05\x00", 4));
  struct Case {
    const char* name;
    int port;
    const wchar_t* password;  // none: no login either
    const wchar_t* cause;
    std::size_t attempts;  // a refused password is not asked again; what may pass is
  };
  const Case cases[] = {
      {"closes", closing.Port(), nullptr,
       L"the SOCKS5 proxy closed the connection during its handshake", 3},
      {"SOCKS4", socks4.Port(), nullptr, L"the proxy does not answer as a SOCKS5 proxy", 3},
      {"HTTP", http.Port(), L"password", L"the proxy does not answer as a SOCKS5 proxy", 3},
      {"closed port", closed.Port(), nullptr, L"the SOCKS5 proxy could not be reached", 3},
      {"wrong password", refusing.Port(), L"wrong-password",
       L"the SOCKS5 proxy refused the user name or password", 1},
      {"a login needed, none set", refusing.Port(), nullptr,
       L"the SOCKS5 proxy asks for a user name and password, and none is set", 1},
      {"reply 2", ruleset.Port(), nullptr,
       L"the SOCKS5 proxy refused the connection with reply 2: its rules do not allow the "
       L"connection",
       1},
      {"reply 5", hostRefuses.Port(), nullptr,
       L"the SOCKS5 proxy refused the connection with reply 5: the host refused the connection", 3},
      {"no method taken", noMethod.Port(), L"password",
       L"the SOCKS5 proxy accepts none of the offered authentication methods", 1},
      {"login answered in version 5", loginInVersion5.Port(), L"password",
       L"the SOCKS5 proxy's answer to the user name and password could not be read: its version "
       L"byte is 5, not 1",
       3},
  };
  servers::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.port, 0);
    Log().Clear();
    setup::DownloadManager manager;
    manager.SetProxySettings(InternetProxy(L"socks5://127.0.0.1:" + std::to_wstring(c.port),
                                           c.password ? L"alice" : L"",
                                           c.password ? c.password : L"", 5));
    EXPECT_FALSE(manager.DownloadFile(WideText(server.Base()), WideText(path),
                                      WideText(dir.Path() + "/kavro-desktop.sh"), {}, nullptr,
                                      setup::kVerifyHash));
    EXPECT_EQ(Log().Matching(L"File download at address ").size(), 1u);
    EXPECT_EQ(Log().Matching(L" failed: " + std::wstring(c.cause)).size(), 1u);
    EXPECT_EQ(Log().Matching(L"HTTP status").size(), 0u);
    EXPECT_EQ(Log().Matching(L"Error downloading ").size(), c.attempts);
  }
  // An address that names no server the bridge can ask: no attempt can mend it.
  Log().Clear();
  setup::DownloadManager manager;
  manager.SetProxySettings(InternetProxy(L"socks5://a..b:1080", L"", L"", 5));
  EXPECT_FALSE(manager.DownloadFile(WideText(server.Base()), WideText(path),
                                    WideText(dir.Path() + "/kavro-desktop.sh"), {}, nullptr,
                                    setup::kVerifyHash));
  EXPECT_EQ(Log().Matching(L" failed: the SOCKS5 proxy's address cannot be used").size(), 1u);
  EXPECT_EQ(Log().Matching(L"Error downloading ").size(), 1u);
  EXPECT_GE(closing.Answered(), 1);
  EXPECT_GE(socks4.Answered(), 1);
  EXPECT_GE(http.Answered(), 1);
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
