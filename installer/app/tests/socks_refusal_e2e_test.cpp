// The built web-installer with its window behind a SOCKS5 proxy that the environment names
// (HTTPS_PROXY=socks5://..., danted on loopback, reached through the run's own bridge) and that
// refuses the tunnel: the update server is down, so danted's CONNECT gets "connection refused"
// and answers with reply 5. The error page's close ends the run, and its line on standard error
// names the SOCKS5 proxy's refusal and its reply in the run's language, never an HTTP status of
// the server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/latin_words.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"
#include "installer/app/tests/window_sandbox.h"

namespace socks_refusal_e2e {
namespace {

using namespace quor::shared::setup::web::testing;
using quor::testing::InstallerWindowRun;

struct RefusalCase {
  const char* lang;
  Language language;
  const char* refusal;  // the refusal as the line says it
};

class SocksRefusalTest : public WindowSandboxTest,
                         public ::testing::WithParamInterface<RefusalCase> {
 protected:
  void SetUp() override {
    WindowSandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(server_.Started());
    sandbox_.Publish(server_);
    server_.Stop();
    ASSERT_TRUE(socks_.Started());
  }

  UpdateServer server_;
  Danted socks_;
};

TEST_P(SocksRefusalTest, TheLineNamesTheSocksProxysRefusal) {
  const RefusalCase& c = GetParam();
  std::unique_ptr<InstallerWindowRun> run = sandbox_.StartKeepingStderr(
      sandbox_.WriteConfig(server_), {std::string("--lang=") + c.lang},
      {"HTTPS_PROXY=socks5://127.0.0.1:" + std::to_string(socks_.Port()), "HTTP_PROXY="});
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << sandbox_.AllLogs();
  // The first try already went through the proxy and failed.
  ASSERT_TRUE(run->WaitForElement("RetryButton")) << run->ElementsJson() << sandbox_.AllLogs();
  EXPECT_NE(socks_.Log().find("connect"), std::string::npos) << socks_.Log();

  CloseThroughWindowManager(*run);
  EXPECT_EQ(ExitCode(*run, sandbox_.AllLogs()), 2);
  const std::string err = sandbox_.Stderr();
  EXPECT_NE(err.find(std::string(c.refusal) + " (error type 21)"), std::string::npos)
      << err << sandbox_.AllLogs();
  EXPECT_EQ(err.find("HTTP status"), std::string::npos) << err;
  EXPECT_EQ(err.find("first_byte"), std::string::npos) << err;
  ExpectAUsersLine(err, c.language);
  // A Russian line is Russian but for its address and the proxy's kind.
  if (c.language == Language::kRussian) {
    const std::string cause = err.substr(0, err.find(" (error type"));
    EXPECT_EQ(LatinWords(cause.substr(cause.find(": ") + 2), {"SOCKS5"}),
              std::vector<std::string>{})
        << cause;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SocksRefusalTest,
    ::testing::Values(
        RefusalCase{"en", Language::kEnglish,
                    "the SOCKS5 proxy refused the connection with reply 5: the host refused the "
                    "connection"},
        RefusalCase{"ru", Language::kRussian,
                    "SOCKS5-прокси отказал в соединении с ответом 5: узел отклонил соединение"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.lang); });

}  // namespace
}  // namespace socks_refusal_e2e
