// The bridge between curl and real SOCKS5 servers (danted without authentication, microsocks
// with a username and password), in front of nginx serving HTTPS with the test CA. curl is the
// client and sha256sum the judge of what arrived.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop_settings/http_to_socks5_proxy.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::shared {
namespace {

namespace servers = setup::web::testing;

struct Fetch {
  int status = -1;
  std::string output;  // curl's verbose lines and messages, then "connect=<the proxy's code>"
};

// curl through the bridge with the given proxy options, into `target`.
Fetch Curl(const std::vector<std::string>& proxy, const std::string& url,
           const std::string& target) {
  const servers::Certificates* certificates = servers::TestCertificates();
  std::vector<std::string> argv = {"curl", "-sS", "-v", "--stderr", "-", "--fail",
                                   "--noproxy", "", "--cacert", certificates->ca,
                                   "-o", target, "-w", "connect=%{http_connect}\n"};
  argv.insert(argv.end(), proxy.begin(), proxy.end());
  argv.push_back(url);
  ::unlink(target.c_str());  // a file of an earlier fetch proves nothing
  Fetch fetch;
  fetch.status = servers::RunTool(argv, &fetch.output);
  return fetch;
}

std::string CredentialsText(const std::string& token) {
  return HttpToSocks5Proxy::ClientLogin() + ":" + token;
}

class BridgeServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(servers::TestCertificates(), nullptr);
    ASSERT_TRUE(nginx_.Started());
    nginx_.Publish("package.bin", servers::MakeBytes(3 * 1024 * 1024 + 5, 35), false, false);
    url_ = nginx_.Base() + "/package.bin";
    expected_ = servers::ToolDigest("sha256sum", nginx_.Root() + "/package.bin");
  }

  std::string Target() const { return dir_.Path() + "/package.bin"; }
  std::string Digest() const { return servers::ToolDigest("sha256sum", Target()); }

  servers::TempDir dir_;
  servers::Nginx nginx_;
  std::string url_;
  std::string expected_;
};

struct CurlCase {
  const char* name;
  std::vector<std::string> options;  // "PROXY" and "USER" stand for the bridge's URL and login
  std::string answer;                // the proxy's status line as curl shows it
};

std::vector<std::string> Options(const std::vector<std::string>& options,
                                 const HttpToSocks5Proxy& bridge, const std::string& user) {
  std::vector<std::string> result;
  for (const std::string& option : options) {
    result.push_back(option == "PROXY" ? bridge.GetHttpServerUrl()
                                       : option == "USER" ? user : option);
  }
  return result;
}

const std::vector<CurlCase> kProxyForms = {
    {"-x", {"-x", "PROXY", "--proxy-user", "USER"}, "< HTTP/1.1 200 OK"},
    {"--proxy1.0", {"--proxy1.0", "PROXY", "--proxy-user", "USER"}, "< HTTP/1.0 200 OK"},
    {"-p", {"-p", "-x", "PROXY", "--proxy-user", "USER"}, "< HTTP/1.1 200 OK"},
};

TEST_F(BridgeServersTest, CurlFetchesThroughDantedWithTheToken) {
  servers::Danted danted;
  ASSERT_TRUE(danted.Started());
  HttpToSocks5Proxy bridge(L"socks5://127.0.0.1:" + std::to_wstring(danted.Port()));
  for (const CurlCase& c : kProxyForms) {
    SCOPED_TRACE(c.name);
    const Fetch fetch =
        Curl(Options(c.options, bridge, CredentialsText(bridge.ClientToken())), url_,
             Target());
    EXPECT_EQ(fetch.status, 0) << fetch.output << danted.Log();
    EXPECT_NE(fetch.output.find(c.answer), std::string::npos) << fetch.output;
    EXPECT_NE(fetch.output.find("connect=200"), std::string::npos) << fetch.output;
    EXPECT_EQ(Digest(), expected_);
  }
}

TEST_F(BridgeServersTest, CurlFetchesThroughMicrosocksWithItsPassword) {
  servers::Microsocks microsocks("alice", "s3cret pass");
  ASSERT_TRUE(microsocks.Started());
  HttpToSocks5Proxy bridge(L"socks5h://127.0.0.1:" + std::to_wstring(microsocks.Port()),
                           "alice", "s3cret pass");
  for (const CurlCase& c : kProxyForms) {
    SCOPED_TRACE(c.name);
    const Fetch fetch =
        Curl(Options(c.options, bridge, CredentialsText(bridge.ClientToken())), url_,
             Target());
    EXPECT_EQ(fetch.status, 0) << fetch.output;
    EXPECT_NE(fetch.output.find(c.answer), std::string::npos) << fetch.output;
    EXPECT_NE(fetch.output.find("connect=200"), std::string::npos) << fetch.output;
    EXPECT_EQ(Digest(), expected_);
  }
}

// danted with a user of its own lets the bridge through with that user's password only, and its
// log names the user, never the password.
TEST_F(BridgeServersTest, DantedWithAUserPassesItsPasswordOnly) {
  ASSERT_EQ(::geteuid(), 0u)
      << "danted's password database is laid over /etc as root, and the tests run as root";
  servers::Danted danted("alice", "s3cr3t pass");
  ASSERT_TRUE(danted.Started());
  const std::wstring url = L"socks5://127.0.0.1:" + std::to_wstring(danted.Port());
  struct Case {
    const char* name;
    std::optional<std::string> login;
    std::optional<std::string> password;
    bool passes;
  };
  const Case cases[] = {
      {"its password", "alice", "s3cr3t pass", true},
      {"another password", "alice", "s3cr3t", false},
      {"another user", "bob", "s3cr3t pass", false},
      {"no credentials", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpToSocks5Proxy bridge(url, c.login, c.password);
    const Fetch fetch = Curl(
        {"-x", bridge.GetHttpServerUrl(), "--proxy-user", CredentialsText(bridge.ClientToken())},
        url_, Target());
    EXPECT_EQ(fetch.status == 0, c.passes) << fetch.output << danted.Log();
    EXPECT_EQ(::access(Target().c_str(), F_OK) == 0 && Digest() == expected_, c.passes);
  }
  EXPECT_NE(danted.Log().find("username%alice@127.0.0.1."), std::string::npos) << danted.Log();
  EXPECT_EQ(danted.Log().find("s3cr3t"), std::string::npos) << danted.Log();
}

// Another test may add an account to the system meanwhile (useradd renames new files over
// /etc/passwd and /etc/shadow): danted keeps its own user all the same.
TEST_F(BridgeServersTest, DantedKeepsItsUserWhileTheSystemsAccountsChange) {
  ASSERT_EQ(::geteuid(), 0u) << "useradd and danted's private accounts need root";
  servers::Danted danted("alice", "s3cr3t pass");
  ASSERT_TRUE(danted.Started());
  const std::string account = "quor-probe-" + std::to_string(::getpid());
  ASSERT_EQ(servers::RunTool({"useradd", "-M", "-s", "/usr/sbin/nologin", account}), 0);
  ASSERT_EQ(servers::RunTool({"userdel", account}), 0);
  HttpToSocks5Proxy bridge(L"socks5://127.0.0.1:" + std::to_wstring(danted.Port()), "alice",
                           "s3cr3t pass");
  const Fetch fetch = Curl(
      {"-x", bridge.GetHttpServerUrl(), "--proxy-user", CredentialsText(bridge.ClientToken())},
      url_, Target());
  EXPECT_EQ(fetch.status, 0) << fetch.output << danted.Log();
  EXPECT_EQ(Digest(), expected_);
}

// curl shows the bridge's refusal as the proxy's status, in the version of its request.
TEST_F(BridgeServersTest, CurlReportsTheRefusalsWithTheirVersion) {
  servers::Microsocks microsocks("alice", "s3cret");
  ASSERT_TRUE(microsocks.Started());
  const std::wstring url = L"socks5://127.0.0.1:" + std::to_wstring(microsocks.Port());
  HttpToSocks5Proxy right(url, "alice", "s3cret");
  HttpToSocks5Proxy wrong(url, "alice", "guess");
  HttpToSocks5Proxy none(url);
  struct Refusal {
    const char* name;
    const HttpToSocks5Proxy& bridge;
    std::string token;
    std::string status;
  };
  const std::vector<Refusal> refusals = {
      {"wrong SOCKS5 password", wrong, wrong.ClientToken(),
       "500 SOCKS5: Authentication failed. first_byte is 1, second_byte is "},
      // microsocks with a user accepts no connection without authentication.
      {"no SOCKS5 login", none, none.ClientToken(),
       "500 SOCKS5: SOCKS5 handshake failed without a login. first_byte is 5, second_byte is 255"},
      {"no token", right, "", "407 Proxy Authentication Required"},
      {"wrong token", right, right.ClientToken().substr(1) + "0",
       "407 Proxy Authentication Required"},
  };
  for (const Refusal& r : refusals) {
    for (const char* form : {"-x", "--proxy1.0"}) {
      SCOPED_TRACE(std::string(r.name) + " " + form);
      std::vector<std::string> options = {form, r.bridge.GetHttpServerUrl()};
      if (!r.token.empty()) {
        options.insert(options.end(), {"--proxy-user", CredentialsText(r.token)});
      }
      const Fetch fetch = Curl(options, url_, Target());
      EXPECT_NE(fetch.status, 0);
      const std::string version = std::string(form) == "-x" ? "HTTP/1.1 " : "HTTP/1.0 ";
      EXPECT_NE(fetch.output.find("< " + version + r.status), std::string::npos)
          << fetch.output;
      EXPECT_NE(fetch.output.find("connect=" + r.status.substr(0, 3)), std::string::npos)
          << fetch.output;
    }
  }
}

}  // namespace
}  // namespace quor::shared
