// The built web-installer with its window behind an HTTP proxy that the environment names. A proxy
// that refuses the tunnel (real squid refusing everyone, real tinyproxy refusing the server's port,
// a proxy of no known make answering 502) is named with its status and never read as the server's:
// the server gets no request, and the proxy is asked once. An HTTP proxy on a closed port is told
// as out of reach. A 403 of the server itself through a working proxy stays the server's status,
// and legal proxies, HTTP and SOCKS5, with and without a login, carry the whole install.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "installer/app/tests/closed_port.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/latin_words.h"
#include "installer/app/tests/one_answer_server.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"
#include "installer/app/tests/window_sandbox.h"
#include "rpc/tests/support/test_servers.h"

namespace proxy_refusal_e2e {
namespace {

using namespace quor::shared::setup::web::testing;
using quor::shared::setup::web::testing::CountOf;
using quor::testing::ClosedPort;
using quor::testing::InstallerWindowRun;
using quor::testing::OneAnswerServer;

constexpr char kRules[] = "/rules/kavro-desktop.json";
constexpr char kUser[] = "kavro-proxy";
constexpr char kPassword[] = "s3cr3t";

// Waits until `done` holds; the limit only ends a hang (a daemon writes its log after it answers).
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

enum class ProxyKind {
  kSquidDeniesAll,           // squid with only `http_access deny all`: 403
  kTinyproxyRefusesThePort,  // tinyproxy with `ConnectPort 443`: 403 to the server's port
  kForeignBadGateway,        // a proxy of no known make: 502
  kClosedPort,               // nothing listens
  kServersOwn403,            // tinyproxy lets the tunnel through; the server answers 403
};

struct RefusalCase {
  const char* name;
  ProxyKind kind;
  int asked;  // requests for the rules through the proxy before the error page: 1 for a refusal
  const char* en;
  const char* ru;
};

struct RefusalRun {
  RefusalCase refusal;
  const char* lang;
};

class ProxyRefusalTest : public WindowSandboxTest,
                         public ::testing::WithParamInterface<RefusalRun> {
 protected:
  void SetUp() override {
    WindowSandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam().refusal.kind == ProxyKind::kServersOwn403) {
      server_ = std::make_unique<UpdateServer>(
          0, "    location = " + std::string(kRules) + " { return 403; }\n");
    } else {
      server_ = std::make_unique<UpdateServer>();
    }
    ASSERT_TRUE(server_->Started());
    sandbox_.Publish(*server_);
  }

  // Starts the case's proxy; the environment that names it.
  std::vector<std::string> StartProxy(ProxyKind kind) {
    const auto named = [](int port, bool login) {
      return std::vector<std::string>{
          "HTTPS_PROXY=http://" + (login ? std::string(kUser) + ":" + kPassword + "@" : "") +
              "127.0.0.1:" + std::to_string(port) + "/",
          "HTTP_PROXY="};
    };
    switch (kind) {
      case ProxyKind::kSquidDeniesAll:
        squid_ = std::make_unique<Squid>(Squid::Scheme::kDenyAll, "", "");
        EXPECT_TRUE(squid_->Started());
        return named(squid_->Port(), false);
      case ProxyKind::kTinyproxyRefusesThePort:
      case ProxyKind::kServersOwn403:
        tinyproxy_ = std::make_unique<Tinyproxy>(
            kUser, kPassword, kind == ProxyKind::kServersOwn403 ? "" : "ConnectPort 443\n");
        EXPECT_TRUE(tinyproxy_->Started());
        return named(tinyproxy_->Port(), true);
      case ProxyKind::kForeignBadGateway:
        foreign_ = std::make_unique<OneAnswerServer>(
            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        EXPECT_NE(foreign_->Port(), 0);
        return named(foreign_->Port(), false);
      case ProxyKind::kClosedPort:
        closed_ = std::make_unique<ClosedPort>();
        EXPECT_NE(closed_->Port(), 0);
        return named(closed_->Port(), false);
    }
    return {};
  }

  // The tunnels the proxy refused, as the proxy itself tells; -1 where it cannot tell.
  int Refused(ProxyKind kind) const {
    switch (kind) {
      case ProxyKind::kSquidDeniesAll:
        return static_cast<int>(CountOf(squid_->AccessLog(), "TCP_DENIED/403"));
      case ProxyKind::kTinyproxyRefusesThePort:
        return static_cast<int>(CountOf(tinyproxy_->Log(), "Refused CONNECT method on port"));
      case ProxyKind::kForeignBadGateway:
        return foreign_->Answered();
      case ProxyKind::kClosedPort:
      case ProxyKind::kServersOwn403:
        return -1;
    }
    return -1;
  }

  // The requests for the rules that reached the server.
  std::size_t Served() const {
    std::size_t served = 0;
    for (const std::string& line : server_->AccessLog()) {
      served += line.find(std::string(" ") + kRules + " ") != std::string::npos ? 1 : 0;
    }
    return served;
  }

  std::unique_ptr<UpdateServer> server_;
  std::unique_ptr<Squid> squid_;
  std::unique_ptr<Tinyproxy> tinyproxy_;
  std::unique_ptr<OneAnswerServer> foreign_;
  std::unique_ptr<ClosedPort> closed_;
};

TEST_P(ProxyRefusalTest, TheLineNamesWhoRefusedAndARefusalIsAskedOnce) {
  const RefusalCase& c = GetParam().refusal;
  const bool russian = std::string(GetParam().lang) == "ru";
  const std::vector<std::string> environment = StartProxy(c.kind);
  ASSERT_FALSE(HasFailure());
  std::unique_ptr<InstallerWindowRun> run = sandbox_.StartKeepingStderr(
      sandbox_.WriteConfig(*server_), {std::string("--lang=") + GetParam().lang}, environment);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << sandbox_.AllLogs();
  // The first try already went through the proxy and failed, after all its attempts.
  ASSERT_TRUE(run->WaitForElement("RetryButton")) << run->ElementsJson() << sandbox_.AllLogs();
  if (c.kind == ProxyKind::kServersOwn403) {
    // The server heard of the run: the proxy let the tunnel through.
    EXPECT_GE(Served(), 1u);
  } else {
    // The client's own count of its failed requests, and the proxy's count of its refusals.
    EXPECT_EQ(CountOf(Log(), std::string("[HTTP] GET ") + kRules + " -> "),
              static_cast<std::size_t>(c.asked))
        << Log();
    if (Refused(c.kind) >= 0) {
      EXPECT_TRUE(WaitFor([&] { return Refused(c.kind) >= c.asked; })) << Refused(c.kind);
      EXPECT_EQ(Refused(c.kind), c.asked);
    }
    EXPECT_EQ(Served(), 0u);
  }

  CloseThroughWindowManager(*run);
  EXPECT_EQ(ExitCode(*run, sandbox_.AllLogs()), 2);
  const std::string err = sandbox_.Stderr();
  const std::string cause = russian ? c.ru : c.en;
  EXPECT_NE(err.find(std::string(kRules) + (russian ? " не удалось: " : " failed: ") + cause +
                     " (error type 21)"),
            std::string::npos)
      << err;
  // The status is the proxy's when the proxy answered: told once, within the proxy's words.
  EXPECT_EQ(CountOf(err, russian ? "HTTP-статус" : "HTTP status"),
            c.kind == ProxyKind::kClosedPort ? 0u : 1u)
      << err;
  const bool proxyNamed = c.kind != ProxyKind::kServersOwn403;
  EXPECT_EQ(err.find(russian ? "прокси" : "proxy") != std::string::npos, proxyNamed) << err;
  ExpectAUsersLine(err, russian ? Language::kRussian : Language::kEnglish);
  // A Russian line is Russian but for its address and the proxy's kind.
  if (russian) {
    const std::string line = err.substr(0, err.find(" (error type"));
    EXPECT_EQ(LatinWords(line.substr(line.find(": ") + 2), {"HTTP"}), std::vector<std::string>{})
        << line;
  }
  EXPECT_EQ(sandbox_.AllLogs().find(kPassword), std::string::npos);
}

const RefusalCase kRefusalCases[] = {
    {"SquidDeniesAll", ProxyKind::kSquidDeniesAll, 1,
     "the HTTP proxy refused the tunnel: HTTP status 403",
     "HTTP-прокси отказался создать туннель: HTTP-статус 403"},
    {"TinyproxyRefusesThePort", ProxyKind::kTinyproxyRefusesThePort, 1,
     "the HTTP proxy refused the tunnel: HTTP status 403",
     "HTTP-прокси отказался создать туннель: HTTP-статус 403"},
    {"ForeignProxysBadGateway", ProxyKind::kForeignBadGateway, 1,
     "the HTTP proxy refused the tunnel: HTTP status 502",
     "HTTP-прокси отказался создать туннель: HTTP-статус 502"},
    {"ClosedProxyPort", ProxyKind::kClosedPort, 3, "the HTTP proxy could not be reached",
     "HTTP-прокси недоступен"},
    {"ServersOwn403", ProxyKind::kServersOwn403, 0, "HTTP status 403", "HTTP-статус 403"},
};

void PrintTo(const RefusalRun& run, std::ostream* out) {
  *out << run.refusal.name << " " << run.lang;
}

std::vector<RefusalRun> RefusalRuns() {
  std::vector<RefusalRun> runs;
  for (const RefusalCase& c : kRefusalCases) {
    for (const char* lang : {"en", "ru"}) runs.push_back({c, lang});
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyRefusalTest, ::testing::ValuesIn(RefusalRuns()),
                         [](const ::testing::TestParamInfo<RefusalRun>& info) {
                           return std::string(info.param.refusal.name) + "_" + info.param.lang;
                         });

// A proxy daemon that runs as long as `keeper` is held; `log` reads what it logged (squid,
// tinyproxy).
struct Running {
  std::shared_ptr<void> keeper;
  bool started = false;
  int port = 0;
  std::function<std::string()> log = [] { return std::string(); };
};

template <typename Daemon, typename... Args>
Running StartDaemon(const Args&... args) {
  const auto daemon = std::make_shared<Daemon>(args...);
  Running running{daemon, daemon->Started(), daemon->Port()};
  if constexpr (std::is_same_v<Daemon, Squid>) {
    running.log = [daemon] { return daemon->AccessLog(); };
  } else if constexpr (std::is_same_v<Daemon, Tinyproxy>) {
    running.log = [daemon] { return daemon->Log(); };
  }
  return running;
}

struct CarrierCase {
  const char* name;
  std::function<Running()> start;
  const char* scheme;  // of the proxy's address in HTTPS_PROXY
  bool login;
  const char* tunnel;  // what the proxy's or the run's log says of a tunnel through the proxy
};

void PrintTo(const CarrierCase& c, std::ostream* out) { *out << c.name; }

class ProxyCarriesTheInstallTest : public WindowSandboxTest,
                                   public ::testing::WithParamInterface<CarrierCase> {};

// A legal proxy that the environment names carries the whole install: the welcome page, Install,
// and Finish, ending 0.
TEST_P(ProxyCarriesTheInstallTest, TheInstallGoesThroughTheProxy) {
  const CarrierCase& c = GetParam();
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  sandbox_.Publish(server);
  const Running proxy = c.start();
  ASSERT_TRUE(proxy.started);
  const std::string login = c.login ? std::string(kUser) + ":" + kPassword + "@" : "";
  std::unique_ptr<InstallerWindowRun> run =
      sandbox_.Start(sandbox_.WriteConfig(server), {},
                     {"HTTPS_PROXY=" + std::string(c.scheme) + "://" + login +
                          "127.0.0.1:" + std::to_string(proxy.port) + "/",
                      "HTTP_PROXY="});
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson() << sandbox_.AllLogs();
  ASSERT_TRUE(run->WaitForElement("FinishButton")) << sandbox_.AllLogs();
  EXPECT_TRUE(sandbox_.Installed()) << sandbox_.AllLogs();
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton"));
  EXPECT_EQ(ExitCode(*run, sandbox_.Log()), 0) << sandbox_.AllLogs();
  EXPECT_EQ(CountOf(sandbox_.AllLogs(), "Error downloading "), 0u) << sandbox_.AllLogs();
  EXPECT_NE((proxy.log() + sandbox_.AllLogs()).find(c.tunnel), std::string::npos)
      << proxy.log() << sandbox_.AllLogs();
  EXPECT_EQ(sandbox_.AllLogs().find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyCarriesTheInstallTest,
    ::testing::Values(
        CarrierCase{"SquidWithBasic",
                    [] { return StartDaemon<Squid>(Squid::Scheme::kBasic, kUser, kPassword); },
                    "http", true, "TCP_TUNNEL/200"},
        CarrierCase{"TinyproxyWithBasic", [] { return StartDaemon<Tinyproxy>(kUser, kPassword); },
                    "http", true, "Established connection to host"},
        CarrierCase{"Danted", [] { return StartDaemon<Danted>(); }, "socks5", false,
                    "HTTP CONNECT to: "},
        CarrierCase{"DantedWithAUser", [] { return StartDaemon<Danted>(kUser, kPassword); },
                    "socks5", true, "Authentication successful."},
        CarrierCase{"MicrosocksWithAUser", [] { return StartDaemon<Microsocks>(kUser, kPassword); },
                    "socks5", true, "Authentication successful."}),
    [](const ::testing::TestParamInfo<CarrierCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace proxy_refusal_e2e
