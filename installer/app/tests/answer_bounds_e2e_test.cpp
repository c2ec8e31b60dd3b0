// The built web-installer against an update server whose answer has a status line far past its
// bound: cpp-httplib must never see it (its pattern match recursed once per byte and ended the
// process with SIGSEGV); the run ends with exit code 2 and its stderr line names the cause.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "installer/app/tests/update_server_harness.h"
#include "installer/stages/tests/misbehaving_server.h"

namespace {

using namespace quor::shared::setup::web::testing;

constexpr char kBoundedRules[] = "/rules/kavro-desktop.json";

TEST(AnswerBoundsE2eTest, ALongStatusLineEndsTheRunWithTwoAndItsLineNeverASignal) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  InstallerSandbox box("Kavro Status Line");
  server.Publish(kBoundedRules, kRulesJson);
  server.SetFaults(R"({")" + std::string(kBoundedRules) + R"(": {"status_line": 200000}})");
  const std::string config = box.WriteConfig(server.Domain());
  std::string out;
  std::string err;
  // Ended by its exit code, not by a signal (1000 + the signal's number).
  EXPECT_EQ(box.RunInstallerCapturing({"--silent", "--config_path=" + config}, out, err), 2)
      << err << box.LogText("-events.log");
  EXPECT_TRUE(std::regex_match(err, std::regex("web-installer: [^\n]+; log: /[^\n]+\n"))) << err;
  EXPECT_NE(err.find("the server's status line is longer than 8 KiB"), std::string::npos) << err;
  EXPECT_NE(box.LogText("-events.log").find("the server's status line is longer than 8 KiB"),
            std::string::npos)
      << box.LogText("-events.log");
}

}  // namespace
