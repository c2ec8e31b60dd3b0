// The built web-installer against an update server whose answer passes a bound: a status line far
// past it (cpp-httplib's pattern match recursed once per byte and ended the process with SIGSEGV),
// Transfer-Encoding forms the library reads as chunked with an endless chunk-size line, a redirect
// whose body never ends. Each run ends with exit code 2 and its stderr line names the cause, never
// a signal or a hang.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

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

struct EndCase {
  std::string name;
  std::string fault;
  std::string cause;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class AnswerFramingE2eTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(AnswerFramingE2eTest, EndsTheRunWithTwoAndItsLine) {
  const EndCase& c = GetParam();
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  InstallerSandbox box("Kavro Framing");
  server.Publish(kBoundedRules, kRulesJson);
  server.SetFaults(R"({")" + std::string(kBoundedRules) + R"(": )" + c.fault + "}");
  const std::string config = box.WriteConfig(server.Domain());
  std::string out;
  std::string err;
  EXPECT_EQ(box.RunInstallerCapturing({"--silent", "--config_path=" + config}, out, err), 2)
      << err << box.LogText("-events.log");
  EXPECT_TRUE(std::regex_match(err, std::regex("web-installer: [^\n]+; log: /[^\n]+\n"))) << err;
  EXPECT_NE(err.find(c.cause), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerFramingE2eTest,
    ::testing::ValuesIn(std::vector<EndCase>{
        {"empty_encoding_then_chunked",
         R"({"endless_chunk_line": true,
             "encoding": "Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n"})",
         "a chunk-size line of the answer is longer than 8 KiB"},
        {"percent_encoded_chunked",
         R"({"endless_chunk_line": true, "encoding": "Transfer-Encoding: %63hunked\r\n"})",
         "a chunk-size line of the answer is longer than 8 KiB"},
        {"chunked_then_nul",
         R"({"endless_chunk_line": true, "encoding": "Transfer-Encoding: chunked\u0000x\r\n"})",
         "a chunk-size line of the answer is longer than 8 KiB"},
        // Each redirect's body is cut at 64 KiB; the loop ends at the redirect limit.
        {"redirect_to_itself_with_endless_body",
         std::string(R"({"endless_body": 302, "location": ")") + kBoundedRules + R"("})",
         "Maximum redirect count exceeded"},
    }),
    [](const auto& info) { return info.param.name; });

}  // namespace
