// Proxies: an HTTP proxy with Basic authentication (tinyproxy, whose log shows the tunnel),
// "host:port", the password kept out of every line, and SOCKS5, which only a registered bridge
// may carry. Also the statistics requests' common headers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/config/config.h"
#include "core/config/detail/config_impl.h"
#include "installer/stages/common_headers.h"
#include "installer/stages/tests/misbehaving_server.h"
#include "installer/stages/tests/stages_test_support.h"
#include "rpc/http/internet_proxy.h"

namespace quor::shared::setup::web::testing {
namespace {

using communication::InternetProxy;

constexpr char kLogin[] = "proxyuser";
constexpr char kPassword[] = "pr0xy-secret-7";

class ProxyTest : public StagesTest {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new Nginx();
    proxy_ = new Tinyproxy(kLogin, kPassword);
  }
  static void TearDownTestSuite() {
    delete proxy_;
    delete nginx_;
  }
  void SetUp() override {
    StagesTest::SetUp();
    ASSERT_TRUE(nginx_->Started() && proxy_->Started());
    nginx_->Publish("p.bin", bytes_, true, false);
  }
  void TearDown() override {
    SetSocks5BridgeFactory(nullptr);
    // No line of any test shows the password.
    EXPECT_EQ(Log().Count(Wide(kPassword)), 0u) << Dump();
    StagesTest::TearDown();
  }
  std::wstring ProxyAddress() const { return L"127.0.0.1:" + std::to_wstring(proxy_->Port()); }
  // Tunnels asked of the proxy: one a request, asked by the client itself, never by the HTTP
  // library.
  std::size_t Tunnels() const {
    const std::string log = proxy_->Log();
    const std::string line = "CONNECT 127.0.0.1:" + std::to_string(nginx_->Port());
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      ++count;
    }
    return count;
  }

  static Nginx* nginx_;
  static Tinyproxy* proxy_;
  const std::string bytes_ = MakeBytes(500000, 21);
};

Nginx* ProxyTest::nginx_ = nullptr;
Tinyproxy* ProxyTest::proxy_ = nullptr;

TEST_F(ProxyTest, AnHttpProxyWithBasicAuthenticationCarriesTheDownload) {
  manager.SetProxySettings(
      InternetProxy{L"http://" + ProxyAddress(), Wide(kLogin), Wide(kPassword), 0});
  EXPECT_TRUE(Log().Has(
      L"INFO <DownloadManager::SetProxySettings> ProxySettings: type: 1, "
      L"address: '127.0.0.1', port: " +
      std::to_wstring(proxy_->Port()) + L", use_auth: true, login: 'proxyuser', pass: 'HIDDEN'"))
      << Dump();
  const std::size_t before = Tunnels();
  ASSERT_TRUE(Download(nginx_->Base(), "/p.bin", Dest("p.bin"))) << Dump();
  EXPECT_EQ(ReadFile(Dest("p.bin")), bytes_);
  EXPECT_EQ(Tunnels(), before + 2) << proxy_->Log();  // the side file and the file
}

TEST_F(ProxyTest, HostAndPortAloneMeanAnHttpProxy) {
  manager.SetProxySettings(InternetProxy{ProxyAddress(), Wide(kLogin), Wide(kPassword), 0});
  EXPECT_EQ(manager.Settings().type, 1);
  EXPECT_EQ(manager.Settings().address, "127.0.0.1");
  EXPECT_EQ(manager.Settings().port, proxy_->Port());
  const std::size_t before = Tunnels();
  ASSERT_TRUE(Download(nginx_->Base(), "/p.bin", Dest("p.bin"), 0)) << Dump();
  EXPECT_EQ(Tunnels(), before + 1) << proxy_->Log();
}

TEST_F(ProxyTest, AWrongPasswordFailsWithTheProxysAnswer) {
  manager.SetProxySettings(InternetProxy{L"http://" + ProxyAddress(), Wide(kLogin), L"wrong", 0});
  const std::size_t before = Tunnels();
  const std::size_t gets = LogLines(*nginx_, "GET /p.bin ").size();
  EXPECT_FALSE(Download(nginx_->Base(), "/p.bin", Dest("p.bin"), 0));
  EXPECT_FALSE(Exists(Dest("p.bin")));
  // tinyproxy refuses a tunnel with the wrong password by 401: the proxy's refusal, never the
  // server's status, and asked once: the same password meets the same refusal.
  EXPECT_EQ(Log().Count(L"Error downloading " + Wide(nginx_->Base()) +
                        L"/p.bin: msg: the HTTP proxy refused the user name or password"),
            1u)
      << Dump();
  EXPECT_EQ(
      Log().Matching(L"/p.bin failed: the HTTP proxy refused the user name or password").size(), 1u)
      << Dump();
  EXPECT_EQ(Log().Count(L"HTTP status"), 0u) << Dump();
  EXPECT_EQ(Tunnels(), before + 1);  // one refused tunnel, no second attempt
  EXPECT_EQ(LogLines(*nginx_, "GET /p.bin ").size(), gets);
}

TEST_F(ProxyTest, AnEmptyAddressMeansNoProxy) {
  manager.SetProxySettings(InternetProxy{L"", L"someone", L"x", 0});
  EXPECT_EQ(manager.Settings().type, 0);
  EXPECT_TRUE(manager.Settings().use_auth);
  EXPECT_TRUE(
      Log().Has(L"INFO <DownloadManager::SetProxySettings> ProxySettings: type: 0, "
                L"address: '10.0.0.1', port: 3128, use_auth: true, login: 'someone', "
                L"pass: 'HIDDEN'"));
  const std::size_t before = Tunnels();
  ASSERT_TRUE(Download(nginx_->Base(), "/p.bin", Dest("p.bin"))) << Dump();
  EXPECT_EQ(Tunnels(), before);
}

// A listening socket that tells whether anybody connected to it.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int Port() const { return port_; }
  int Fd() const { return fd_; }
  bool Connected() const {
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    ::close(client);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(ProxyTest, Socks5WithoutABridgeFailsAndOpensNothing) {
  Listener socks;
  const std::wstring address = L"127.0.0.1:" + std::to_wstring(socks.Port());
  const std::vector<InternetProxy> proxies = {
      {L"socks5://" + address, L"", L"", 5},
      {L"socks5h://" + address, Wide(kLogin), Wide(kPassword), 7},
      {L"socks5://" + address, L"", L"", 0},  // the scheme alone says SOCKS5
      {L"ftp://" + address, L"", L"", 0},     // nothing the client can speak to either
      {L"http://bad host:1", L"", L"", 0},    // an address that does not parse
  };
  for (const InternetProxy& proxy : proxies) {
    SCOPED_TRACE(std::string(proxy.url.begin(), proxy.url.end()));
    const std::size_t gets = nginx_->AccessLog().size();
    Log().Clear();
    manager.SetProxySettings(proxy);
    EXPECT_FALSE(Download(nginx_->Base(), "/p.bin", Dest("p.bin")));
    EXPECT_EQ(Attempts(), 1u) << Dump();
    EXPECT_TRUE(
        Log().Has(L"ERROR <(anonymous class)::operator()> [HTTP] connection error: "
                  L"SOCKS5 proxy needs the HTTP-to-SOCKS5 bridge"))
        << Dump();
    EXPECT_TRUE(
        Log().Has(L"ERROR <DownloadManager::DownloadFile> Non-retryable: SOCKS5 proxy "
                  L"needs the HTTP-to-SOCKS5 bridge"));
    EXPECT_FALSE(socks.Connected());
    EXPECT_FALSE(Exists(Dest("p.bin")));
    EXPECT_EQ(nginx_->AccessLog().size(), gets);
  }
}

TEST_F(ProxyTest, Socks5GoesThroughTheRegisteredBridge) {
  std::vector<InternetProxy> asked;
  SetSocks5BridgeFactory([&](const InternetProxy& proxy) -> std::optional<BridgeEndpoint> {
    asked.push_back(proxy);
    return BridgeEndpoint{L"http://" + ProxyAddress(), Wide(kLogin), Wide(kPassword)};
  });
  const InternetProxy socks{L"socks5://127.0.0.1:1080", L"socksuser", L"sockspass", 5};
  manager.SetProxySettings(socks);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].url, socks.url);
  EXPECT_EQ(asked[0].type, 5);
  const std::size_t before = Tunnels();
  ASSERT_TRUE(Download(nginx_->Base(), "/p.bin", Dest("p.bin"))) << Dump();
  EXPECT_EQ(ReadFile(Dest("p.bin")), bytes_);
  EXPECT_EQ(Tunnels(), before + 2) << proxy_->Log();
  EXPECT_EQ(Log().Count(L"sockspass"), 0u);

  // A bridge that cannot be made leaves the proxy unusable.
  SetSocks5BridgeFactory([](const InternetProxy&) { return std::optional<BridgeEndpoint>(); });
  manager.SetProxySettings(socks);
  EXPECT_FALSE(Download(nginx_->Base(), "/p.bin", Dest("q.bin")));
  // [HTTP], the attempt's line, Non-retryable and the last record that names the address.
  EXPECT_EQ(Log().Count(L"SOCKS5 proxy needs the HTTP-to-SOCKS5 bridge"), 4u) << Dump();
}

// A client made before the proxy changes keeps its bridge running until it is done; the settings
// change from another thread while requests read them.
TEST_F(ProxyTest, AClientKeepsItsBridgeAndSettingsChangeUnderRunningRequests) {
  std::atomic<int> alive{0};
  SetSocks5BridgeFactory([&](const InternetProxy&) -> std::optional<BridgeEndpoint> {
    ++alive;
    std::shared_ptr<void> keeper(static_cast<void*>(nullptr), [&](void*) { --alive; });
    return BridgeEndpoint{L"http://" + ProxyAddress(), Wide(kLogin), Wide(kPassword), keeper};
  });
  const InternetProxy socks{L"socks5://127.0.0.1:1080", L"socksuser", L"sockspass", 5};
  manager.SetProxySettings(socks);
  {
    const http::Client client = MakeUpdateHttpClient(nginx_->Base(), manager.Settings());
    manager.SetProxySettings(InternetProxy{});
    EXPECT_EQ(alive.load(), 1) << "the bridge of a client still in use was stopped";
  }
  EXPECT_EQ(alive.load(), 0) << "the last user of the bridge is gone, the bridge must be too";

  const InternetProxy http{L"http://" + ProxyAddress(), L"", L"", 0};
  manager.SetProxySettings(http);
  std::atomic<bool> reading{false};
  std::atomic<bool> done{false};
  std::thread changer([&] {
    // The changes start once the reader reads, so the two overlap even on a loaded machine.
    while (!reading) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) manager.SetProxySettings(i % 2 == 0 ? socks : http);
    done = true;
  });
  std::size_t seen = 0;
  do {
    const ProxySettings settings = manager.Settings();
    EXPECT_EQ(settings.address, "127.0.0.1");
    ++seen;
    reading = true;
  } while (!done);
  changer.join();
  manager.SetProxySettings(InternetProxy{});
  EXPECT_EQ(alive.load(), 0);
  EXPECT_GT(seen, 0u);
}

// A plain-TCP "proxy" that answers every tunnel request with the same canned bytes and closes;
// Answered() counts the answers it has begun to send.
class CannedProxy {
 public:
  explicit CannedProxy(std::string answer) : answer_(std::move(answer)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd wait{listener_fd(), POLLIN, 0};
        if (::poll(&wait, 1, 20) <= 0) continue;
        const int client = ::accept4(listener_fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        char request[4096];
        (void)::recv(client, request, sizeof request, 0);
        // Counted before the answer goes: the client may be done with it before this thread
        // runs again.
        ++answered_;
        (void)::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
      }
    });
  }
  ~CannedProxy() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return listener_.Port(); }
  int Answered() const { return answered_; }

 private:
  int listener_fd() const { return listener_.Fd(); }
  Listener listener_;
  std::string answer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// Nothing a proxy answers to CONNECT stands for the server's answer: a forged partial answer or a
// redirect is the proxy's failure, never content, even when the forger also answers the digest.
TEST_F(ProxyTest, AProxyCannotForgeTheServersAnswer) {
  const std::string payload = "#!/bin/sh\necho forged\n";
  const std::vector<std::string> answers = {
      "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-" + std::to_string(payload.size() - 1) +
          "/" + std::to_string(payload.size()) + "\r\nContent-Length: " +
          std::to_string(payload.size()) + "\r\n\r\n" + payload,
      "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 304 Not Modified\r\n\r\n",
      "\r\n\r\n",  // too short to hold a status
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 24));
    CannedProxy proxy(answer);
    manager.SetProxySettings(
        InternetProxy{L"http://127.0.0.1:" + std::to_wstring(proxy.Port()), L"", L"", 0});
    const std::size_t gets = LogLines(*nginx_, "GET /p.bin ").size();
    EXPECT_FALSE(Download(nginx_->Base(), "/p.bin", Dest("p.bin"), 0));
    EXPECT_FALSE(Exists(Dest("p.bin")));
    EXPECT_GE(proxy.Answered(), 1);
    EXPECT_EQ(LogLines(*nginx_, "GET /p.bin ").size(), gets);
  }
}

// Whatever a proxy answers to CONNECT is its own: its refusal of the credentials (407, or
// tinyproxy's 401), told by whether any were sent; the bridge's phrases name what the SOCKS5 proxy
// did only when the bridge is the run's own; any other answer is the proxy's refusal of the tunnel
// with its status, never the server's. A refusal is asked once; a proxy that never refused is
// asked again.
TEST_F(ProxyTest, AProxysRefusalNamesTheProxy) {
  struct Case {
    const char* answer;  // the status line, then an empty body and the close
    bool credentials;
    bool own;
    const wchar_t* cause;
    int asked;  // connections the proxy took
  };
  const Case cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required", true, false,
       L"the HTTP proxy refused the user name or password", 1},
      {"HTTP/1.1 407 Proxy Authentication Required", false, false,
       L"the HTTP proxy asks for a user name and password, and none is set", 1},
      {"HTTP/1.0 401 Unauthorized", true, false,
       L"the HTTP proxy refused the user name or password", 1},
      {"HTTP/1.1 407 SOCKS5 closed: x", true, false,
       L"the HTTP proxy refused the user name or password", 1},
      {"HTTP/1.1 500 SOCKS5 closed: SOCKS5 handshake failed.", true, true,
       L"the SOCKS5 proxy closed the connection during its handshake", 3},
      {"HTTP/1.1 500 SOCKS5 closed: SOCKS5 handshake failed.", true, false,
       L"the HTTP proxy refused the tunnel: HTTP status 500", 1},
      {"HTTP/1.1 502 SOCKS5 unreachable: the SOCKS5 server's name was not looked up", true, true,
       L"the SOCKS5 proxy could not be reached", 3},
      {"HTTP/1.1 500 SOCKS5 foreign: SOCKS5 handshake failed. first_byte is 72, second_byte is 84",
       true, true, L"the proxy does not answer as a SOCKS5 proxy", 3},
      {"HTTP/1.1 500 SOCKS5: SOCKS5 CONNECT failed. first_byte is 5, second_byte is 2", true, true,
       L"the SOCKS5 proxy refused the connection with reply 2: its rules do not allow the "
       L"connection",
       1},
      {"HTTP/1.1 500 SOCKS5 unusable: the SOCKS5 proxy URL is not usable", false, true,
       L"the SOCKS5 proxy's address cannot be used", 1},
      {"HTTP/1.1 403 Forbidden", true, true, L"the HTTP proxy refused the tunnel: HTTP status 403",
       1},
      {"HTTP/1.1 502 Bad Gateway", false, true,
       L"the HTTP proxy refused the tunnel: HTTP status 502", 1},
      {"HTTP/1.1 502 Bad Gateway", false, false,
       L"the HTTP proxy refused the tunnel: HTTP status 502", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + (c.credentials ? " with" : " without") + " credentials" +
                 (c.own ? ", the run's bridge" : ""));
    Log().Clear();
    CannedProxy proxy(std::string(c.answer) + "\r\nContent-Length: 0\r\n\r\n");
    manager.SetProxySettings(
        InternetProxy{L"http://127.0.0.1:" + std::to_wstring(proxy.Port()),
                      c.credentials ? L"user" : L"", c.credentials ? L"secret" : L"", 0},
        c.own ? std::make_shared<int>(0) : nullptr);
    EXPECT_FALSE(Download(nginx_->Base(), "/p.bin", Dest("p.bin"), 0));
    EXPECT_EQ(proxy.Answered(), c.asked);
    EXPECT_EQ(Log().Matching(L"/p.bin failed: " + std::wstring(c.cause)).size(), 1u) << Dump();
    EXPECT_EQ(Log().Matching(L"failed: HTTP status").size(), 0u) << Dump();
  }
  manager.SetProxySettings(InternetProxy{});
}

// The run's own bridge handed on with the http URL it serves (as the window's proxy controller
// hands its bridge on, whether the SOCKS5 proxy came from the environment, the system settings or
// the proxy menu): its "SOCKS5: " refusal is told as the SOCKS5 proxy's. The same answer from a
// proxy given without one is only that proxy's refusal with its status.
TEST_F(ProxyTest, ABridgeHandedOnWithItsProxyIsTakenAtItsWord) {
  MisbehavingServer bridge;
  ASSERT_TRUE(bridge.Started());
  bridge.SetFaults(
      R"({"CONNECT": {"refuse": "HTTP/1.1 500 SOCKS5: SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5"}})");
  const InternetProxy proxy{L"http://127.0.0.1:" + std::to_wstring(bridge.Port()), L"bridge",
                            L"token", 0};
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "the run's bridge" : "another proxy");
    Log().Clear();
    manager.SetProxySettings(proxy, own ? std::make_shared<int>(0) : nullptr);
    EXPECT_EQ(manager.Settings().bridge != nullptr, own);
    EXPECT_FALSE(Download(nginx_->Base(), "/p.bin", Dest("p.bin"), 0));
    const std::wstring cause =
        own ? L"/p.bin failed: the SOCKS5 proxy refused the connection with reply 5: the host "
              L"refused the connection"
            : L"/p.bin failed: the HTTP proxy refused the tunnel: HTTP status 500";
    EXPECT_EQ(Log().Matching(cause).size(), 1u) << Dump();
  }
  manager.SetProxySettings(InternetProxy{});
}

TEST(CommonHeadersTest, BuiltOnceWithTheFirstUserAgent) {
  const std::wstring name = L"Ядро.Сервер приложений.UserAgent";
  Config::Instance().Set(name, std::wstring(L"Первый/1.0"), ConfigLayer::Runtime);
  const http::Headers first = ::web::GetHeaders();
  Config::Instance().Set(name, std::wstring(L"Second/2.0"), ConfigLayer::Runtime);
  const http::Headers second = ::web::GetHeaders();
  Config::Impl::Instance().Remove(name, ConfigLayer::Runtime);
  const http::Headers expected = {
      {"User-Agent", "Pervyy/1.0"},
      {"Connection", "keep-alive"},
      {"Accept-Language", "ru"},
      {"Accept", "application/json, text/javascript, */*; q=0.01"},
      {"X-Requested-With", "XMLHttpRequest"},
  };
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
