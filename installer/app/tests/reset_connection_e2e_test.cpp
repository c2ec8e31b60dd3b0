// The built web-installer against an update server that resets its connections in the middle of
// an answer: a reset is a transfer error, never a death by SIGPIPE. A reset once is resumed and the
// install goes on; resets every time end the run with exit code 2 and its stderr line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "installer/app/tests/update_server_harness.h"
#include "installer/stages/tests/misbehaving_server.h"

namespace {

using namespace quor::shared::setup::web::testing;

constexpr char kRules[] = "/rules/kavro-desktop.json";
constexpr char kPackage[] = "/kavro-desktop/1.1.0.0/linux/kavro-desktop.sh";

class ResetConnectionTest : public ::testing::Test {
 protected:
  ResetConnectionTest()
      : box_(std::string("Kavro ") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // The rules and a package of more than 200 kB with its ".sha256" side file.
  void Publish() {
    server_.Publish(kRules, kRulesJson);
    PackageScript package = box_.Package();
    package.payload = 600000;
    const std::string bytes = MakePackage(package);
    server_.Publish(kPackage, bytes);
    WriteFile(box_.Root() + "/reference", bytes);
    server_.Publish(std::string(kPackage) + ".sha256",
                    ToolDigest("sha256sum", box_.Root() + "/reference") + "  kavro-desktop.sh\n");
  }

  std::vector<std::string> Gets(const std::string& path) const {
    std::vector<std::string> gets;
    for (const std::string& request : server_.Requests()) {
      if (request.rfind("GET " + path + " ", 0) == 0) gets.push_back(request);
    }
    return gets;
  }

  MisbehavingServer server_;
  InstallerSandbox box_;
};

TEST_F(ResetConnectionTest, AResetOnceIsResumedAndTheInstallGoesOn) {
  ASSERT_TRUE(server_.Started());
  Publish();
  const std::string config = box_.WriteConfig(server_.Domain());
  struct Case {
    const char* name;
    std::string faults;
    std::string resumed;  // the package's second GET
  };
  const Case cases[] = {
      {"at the package's first byte",
       R"({")" + std::string(kPackage) + R"(": {"reset_after": 0, "times": 1}})", "range=bytes=0-"},
      {"200 kB into the package",
       R"({")" + std::string(kPackage) + R"(": {"reset_after": 200000, "times": 1}})",
       "range=bytes=200000-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSandbox box(box_.Product() + " " + c.resumed.substr(12, 1));
    const std::size_t before = Gets(kPackage).size();
    server_.SetFaults(c.faults);
    std::string out;
    std::string err;
    EXPECT_EQ(box.RunInstallerCapturing({"--silent", "--config_path=" + config}, out, err), 0)
        << err << box.LogText("-events.log");
    EXPECT_EQ(err, "");
    const std::vector<std::string> gets = Gets(kPackage);
    ASSERT_EQ(gets.size(), before + 2) << ::testing::PrintToString(gets);
    EXPECT_EQ(gets.back(), std::string("GET ") + kPackage + " " + c.resumed);
  }
}

TEST_F(ResetConnectionTest, ResetsEveryTimeEndTheRunWithTwoAndItsLine) {
  ASSERT_TRUE(server_.Started());
  Publish();
  const std::string config = box_.WriteConfig(server_.Domain());
  for (const std::string& path : {std::string(kRules), std::string(kPackage) + ".sha256"}) {
    SCOPED_TRACE(path);
    InstallerSandbox box(box_.Product() + (path == kRules ? " rules" : " sha256"));
    server_.SetFaults(R"({")" + path + R"(": {"reset_after": 5}})");
    std::string out;
    std::string err;
    // Ended by its exit code, not by a signal (1000 + the signal's number).
    EXPECT_EQ(box.RunInstallerCapturing({"--silent", "--config_path=" + config}, out, err), 2)
        << err << box.LogText("-events.log");
    EXPECT_TRUE(std::regex_match(
        err, std::regex("web-installer: [^\n]+ \\(error type 21\\); log: /[^\n]+\n")))
        << err;
    EXPECT_GE(Gets(path).size(), 3u) << "each reset is tried again";
    EXPECT_FALSE(std::filesystem::exists(box.Package().record)) << "the package ran";
  }
}

}  // namespace
