// The built web-installer with its window behind a proxy that the environment names and that
// fails the way a user meets it: squid refusing a wrong password (407), and a SOCKS5 proxy
// (reached through the run's own bridge) that closes the connection during its handshake, that is
// an HTTP server (nginx, answering the SOCKS5 greeting with its 400), or whose port is closed.
// The update server is down, so nothing can install. The error page's close ends the run, and its
// line on standard error names what the proxy did, in the run's language: the proxy's refusal of
// the credentials, never an HTTP status of the server, and no refusal where nothing refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/app/tests/closed_port.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/latin_words.h"
#include "installer/app/tests/one_answer_server.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"
#include "installer/app/tests/window_sandbox.h"
#include "rpc/tests/support/test_servers.h"

namespace proxy_words_e2e {
namespace {

using namespace quor::shared::setup::web::testing;
using quor::testing::ClosedPort;
using quor::testing::InstallerWindowRun;
using quor::testing::OneAnswerServer;

constexpr char kProxyUser[] = "kavro-proxy";
constexpr char kProxyPassword[] = "s3cr3t";

// nginx serving plain HTTP on its own port: a SOCKS5 greeting is no request line, and it answers
// "400 Bad Request" at once. Its access log has one line a request: "<status> <bytes sent>".
class PlainNginx : public LoopbackDaemon {
 public:
  PlainNginx() : LoopbackDaemon("nginx", "scripts/install-deps installs it") {
    if (Tool().empty()) return;
    const std::string d = Folder();
    WriteFile(d + "/nginx.conf",
              "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d +
                  "/nginx.pid;\nerror_log " + d +
                  "/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
                  "  log_format quor '$status $bytes_sent';\n  access_log " +
                  d + "/access.log quor;\n  client_body_temp_path " + d +
                  "/body;\n  proxy_temp_path " + d + "/proxy;\n  fastcgi_temp_path " + d +
                  "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " + d +
                  "/scgi;\n  server {\n    listen 127.0.0.1:" + std::to_string(Port()) +
                  ";\n    return 200 \"plain\";\n  }\n}\n");
    Start({Tool(), "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"},
          [d] { return ReadFile(d + "/error.log"); });
  }
  std::string AccessLog() const { return ReadFile(Folder() + "/access.log"); }
};

enum class ProxyKind { kSquidWrongPassword, kSocksCloses, kSocksIsHttp, kSocksUnreachable };

struct WordsCase {
  const char* name;
  ProxyKind kind;
  bool refusal;  // whether the proxy refused anything
  const char* en;
  const char* ru;
};

struct WordsRun {
  WordsCase words;
  const char* lang;
};

class ProxyWordsTest : public WindowSandboxTest, public ::testing::WithParamInterface<WordsRun> {
 protected:
  void SetUp() override {
    WindowSandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(server_.Started());
    sandbox_.Publish(server_);
    server_.Stop();
  }

  // Starts the case's proxy; the environment that names it.
  std::vector<std::string> StartProxy(ProxyKind kind) {
    const auto socks = [](int port) {
      return std::vector<std::string>{"HTTPS_PROXY=socks5://127.0.0.1:" + std::to_string(port),
                                      "HTTP_PROXY="};
    };
    switch (kind) {
      case ProxyKind::kSquidWrongPassword:
        squid_ = std::make_unique<Squid>(Squid::Scheme::kBasic, kProxyUser, kProxyPassword);
        EXPECT_TRUE(squid_->Started());
        return {"HTTPS_PROXY=http://" + std::string(kProxyUser) + ":wr0ng@127.0.0.1:" +
                    std::to_string(squid_->Port()) + "/",
                "HTTP_PROXY="};
      case ProxyKind::kSocksCloses:
        closing_ = std::make_unique<OneAnswerServer>();
        EXPECT_NE(closing_->Port(), 0);
        return socks(closing_->Port());
      case ProxyKind::kSocksIsHttp:
        nginx_ = std::make_unique<PlainNginx>();
        EXPECT_TRUE(nginx_->Started());
        return socks(nginx_->Port());
      case ProxyKind::kSocksUnreachable:
        closed_ = std::make_unique<ClosedPort>();
        EXPECT_NE(closed_->Port(), 0);
        return socks(closed_->Port());
    }
    return {};
  }

  // What the proxy itself saw of the run: it was asked, and answered as the case says.
  void ExpectTheProxyWasAsked(ProxyKind kind) {
    switch (kind) {
      case ProxyKind::kSquidWrongPassword:
        EXPECT_NE(squid_->AccessLog().find("TCP_DENIED/407"), std::string::npos)
            << squid_->AccessLog();
        return;
      case ProxyKind::kSocksCloses:
        EXPECT_GE(closing_->Answered(), 1);
        return;
      case ProxyKind::kSocksIsHttp:
        EXPECT_EQ(nginx_->AccessLog().rfind("400 ", 0), 0u) << nginx_->AccessLog();
        return;
      case ProxyKind::kSocksUnreachable:
        return;
    }
  }

  UpdateServer server_;
  std::unique_ptr<Squid> squid_;
  std::unique_ptr<OneAnswerServer> closing_;
  std::unique_ptr<PlainNginx> nginx_;
  std::unique_ptr<ClosedPort> closed_;
};

TEST_P(ProxyWordsTest, TheLineNamesWhatTheProxyDid) {
  const WordsCase& c = GetParam().words;
  const bool russian = std::string(GetParam().lang) == "ru";
  const std::vector<std::string> environment = StartProxy(c.kind);
  ASSERT_FALSE(HasFailure());
  std::unique_ptr<InstallerWindowRun> run = sandbox_.StartKeepingStderr(
      sandbox_.WriteConfig(server_), {std::string("--lang=") + GetParam().lang}, environment);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << sandbox_.AllLogs();
  // The first try already went through the proxy and failed.
  ASSERT_TRUE(run->WaitForElement("RetryButton")) << run->ElementsJson() << sandbox_.AllLogs();
  ExpectTheProxyWasAsked(c.kind);

  CloseThroughWindowManager(*run);
  EXPECT_EQ(ExitCode(*run, sandbox_.AllLogs()), 2);
  const std::string err = sandbox_.Stderr();
  const std::string cause = russian ? c.ru : c.en;
  EXPECT_NE(err.find((russian ? " не удалось: " : " failed: ") + cause + " (error type 21)"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("HTTP status"), std::string::npos) << err;
  EXPECT_EQ(err.find("first_byte"), std::string::npos) << err;
  if (!c.refusal) {
    EXPECT_EQ(err.find("refused"), std::string::npos) << err;
    EXPECT_EQ(err.find("отказал"), std::string::npos) << err;
  }
  ExpectAUsersLine(err, russian ? Language::kRussian : Language::kEnglish);
  // A Russian line is Russian but for its address and the proxy's kind.
  if (russian) {
    const std::string line = err.substr(0, err.find(" (error type"));
    EXPECT_EQ(LatinWords(line.substr(line.find(": ") + 2), {"SOCKS5", "HTTP"}),
              std::vector<std::string>{})
        << line;
  }
  // The wrong password is in nothing the run wrote.
  EXPECT_EQ(sandbox_.AllLogs().find("wr0ng"), std::string::npos);
}

const WordsCase kWordsCases[] = {
    {"SquidRefusesAWrongPassword", ProxyKind::kSquidWrongPassword, true,
     "the HTTP proxy refused the user name or password",
     "HTTP-прокси отклонил имя пользователя или пароль"},
    {"SocksProxyClosesDuringItsHandshake", ProxyKind::kSocksCloses, false,
     "the SOCKS5 proxy closed the connection during its handshake",
     "SOCKS5-прокси закрыл соединение во время согласования"},
    {"SocksProxyIsAnHttpServer", ProxyKind::kSocksIsHttp, false,
     "the proxy does not answer as a SOCKS5 proxy", "прокси отвечает не как SOCKS5-прокси"},
    {"SocksProxyCannotBeReached", ProxyKind::kSocksUnreachable, false,
     "the SOCKS5 proxy could not be reached", "SOCKS5-прокси недоступен"},
};

std::vector<WordsRun> WordsRuns() {
  std::vector<WordsRun> runs;
  for (const WordsCase& c : kWordsCases) {
    for (const char* lang : {"en", "ru"}) runs.push_back({c, lang});
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyWordsTest, ::testing::ValuesIn(WordsRuns()),
                         [](const ::testing::TestParamInfo<WordsRun>& info) {
                           return std::string(info.param.words.name) + "_" + info.param.lang;
                         });

}  // namespace
}  // namespace proxy_words_e2e
