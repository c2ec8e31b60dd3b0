// The built web-installer with its window behind a real HTTP proxy (misbehaving_server.py, named by
// HTTPS_PROXY as the system's proxy) that answers CONNECT with interim answers before its 200:
// they are passed over and the install goes through the tunnel; endless ones end the try with
// their bound's line instead of a bare "Proxy connection failed" after the read wait.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/window_checks.h"
#include "installer/app/tests/window_sandbox.h"
#include "installer/stages/tests/misbehaving_server.h"

namespace proxy_interim_e2e {
namespace {

using namespace quor::shared::setup::web::testing;
using quor::testing::InstallerWindowRun;

class ProxyInterimTest : public WindowSandboxTest {
 protected:
  void SetUp() override {
    WindowSandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(server_.Started());
    ASSERT_TRUE(proxy_.Started());
    sandbox_.Publish(server_, 100000);
  }

  std::unique_ptr<InstallerWindowRun> StartThroughTheProxy() {
    return sandbox_.Start(sandbox_.WriteConfig(server_), {},
                          {"HTTPS_PROXY=http://" + proxy_.Domain() + "/", "HTTP_PROXY="});
  }

  std::size_t Tunnels() const {
    std::size_t count = 0;
    const std::string target = "CONNECT 127.0.0.1:" + std::to_string(server_.Port()) + " ";
    for (const std::string& request : proxy_.Requests()) count += request.rfind(target, 0) == 0;
    return count;
  }

  UpdateServer server_;
  MisbehavingServer proxy_;
};

TEST_F(ProxyInterimTest, InterimAnswersBeforeTheTunnelArePassedOverAndTheInstallGoesThrough) {
  proxy_.SetFaults(
      R"({"CONNECT": {"before": "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"}})");
  std::unique_ptr<InstallerWindowRun> run = StartThroughTheProxy();
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << sandbox_.AllLogs();
  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson() << sandbox_.AllLogs();
  ASSERT_TRUE(run->WaitForElement("FinishButton")) << run->ElementsJson() << sandbox_.AllLogs();
  EXPECT_TRUE(sandbox_.Installed()) << sandbox_.AllLogs();
  // The rules, the package and its side file, each through a tunnel of the proxy.
  EXPECT_GE(Tunnels(), 3u) << proxy_.Output();
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton"));
  EXPECT_EQ(ExitCode(*run, sandbox_.Log()), 0) << sandbox_.AllLogs();
}

TEST_F(ProxyInterimTest, EndlessInterimAnswersEndTheTryWithTheHeadsBound) {
  proxy_.SetFaults(
      R"({"CONNECT": {"before": "HTTP/1.1 103 Early Hints\r\n\r\n", "repeat": 3000}})");
  std::unique_ptr<InstallerWindowRun> run = StartThroughTheProxy();
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << sandbox_.AllLogs();
  const std::string cause =
      "The proxy's answer has more than 256 header lines or 65536 bytes of headers";
  const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  while (sandbox_.AllLogs().find(cause) == std::string::npos &&
         std::chrono::steady_clock::now() < give_up && run->RequestFrame()) {
  }
  EXPECT_NE(sandbox_.AllLogs().find(cause), std::string::npos) << sandbox_.AllLogs();
  EXPECT_GE(Tunnels(), 1u) << proxy_.Output();
  EXPECT_EQ(sandbox_.AllLogs().find("Proxy connection failed"), std::string::npos)
      << sandbox_.AllLogs();
}

}  // namespace
}  // namespace proxy_interim_e2e
