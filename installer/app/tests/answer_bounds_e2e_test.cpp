// The built web-installer against an update server whose answer passes a bound or is not framed
// well: a status line far past it (cpp-httplib's pattern match recursed once per byte and ended
// the process with SIGSEGV), Transfer-Encoding forms, cut chunks, odd lengths, statuses without a
// body, a redirect whose body never ends. Each run ends with exit code 2 and its stderr line names
// the cause, never a signal or a hang; answers framed in every legal form install.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "installer/app/tests/download_line.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"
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
  EXPECT_NE(err.find("/rules/kavro-desktop.json failed: the server's status line is longer than "
                     "8 KiB"),
            std::string::npos)
      << err;
  ExpectAUsersLine(err, Language::kEnglish);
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
  // The line's record names the versions file's address, then the cause (the line itself may
  // shorten the addresses' middles).
  EXPECT_NE(LastDownloadRecord(err).find(std::string(kBoundedRules) + " failed: " + c.cause),
            std::string::npos)
      << err;
  ExpectAUsersLine(err, Language::kEnglish);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerFramingE2eTest,
    ::testing::ValuesIn(std::vector<EndCase>{
        // An empty Transfer-Encoding line is faulty framing, whatever follows it.
        {"empty_encoding_then_chunked",
         R"({"endless_chunk_line": true,
             "encoding": "Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n"})",
         "the answer has an empty Transfer-Encoding: its framing is faulty"},
        {"endless_chunk_size_line", R"({"endless_chunk_line": true})",
         "a chunk-size line of the answer is longer than 8 KiB"},
        {"percent_encoded_chunked",
         R"({"endless_chunk_line": true, "encoding": "Transfer-Encoding: %63hunked\r\n"})",
         "the answer has an unsupported transfer coding (\"%63hunked\")"},
        {"chunked_then_nul",
         R"({"endless_chunk_line": true, "encoding": "Transfer-Encoding: chunked\u0000x\r\n"})",
         "a header line of the answer is not a name and a value"},
        // The first 64-byte chunk's data is followed by something else than a line end.
        {"cut_chunk",
         R"({"framed": {"head": "Transfer-Encoding: chunked\r\n", "chunk": 64,
                        "after_first": "XX"}})",
         "the answer's chunk data is not followed by a line end"},
        {"chunk_size_smaller_than_its_data",
         R"({"framed": {"head": "Transfer-Encoding: chunked\r\n", "chunk": 64,
                        "first_size": "20"}})",
         "the answer's chunk data is not followed by a line end"},
        {"negative_chunk_size",
         R"({"framed": {"head": "Transfer-Encoding: chunked\r\n", "chunk": 64,
                        "first_size": "-1", "hold": true}})",
         "a chunk size of the answer is not 1 to 16 hexadecimal digits (\"-1\")"},
        {"chunk_size_past_64_bits",
         R"({"framed": {"head": "Transfer-Encoding: chunked\r\n", "chunk": 64,
                        "first_size": "1ffffffffffffffffffff", "hold": true}})",
         "a chunk size of the answer is not 1 to 16 hexadecimal digits "
         "(\"1ffffffffffffffffffff\")"},
        {"length_with_sign", R"({"framed": {"head": "Content-Length: +{len}\r\n"}})",
         "the answer's Content-Length is not a plain number of bytes (\"+"},
        {"length_with_junk", R"({"framed": {"head": "Content-Length: {len}abc\r\n"}})",
         "the answer's Content-Length is not a plain number of bytes (\""},
        {"length_in_hex", R"({"framed": {"head": "Content-Length: 0x3000\r\n"}})",
         "the answer's Content-Length is not a plain number of bytes (\"0x3000\")"},
        {"two_different_lengths",
         R"({"framed": {"head": "Content-Length: {len}\r\nContent-Length: 5\r\n"}})",
         "the answer has two different Content-Length values ("},
        {"gzip_then_chunked",
         R"({"framed": {"head": "Transfer-Encoding: gzip, chunked\r\n", "chunk": 64}})",
         "the answer has an unsupported transfer coding (\"gzip, chunked\")"},
        {"cr_inside_a_head_line",
         R"({"framed": {"head": "X-Odd: a\rb\r\nContent-Length: {len}\r\n"}})",
         "a line of the answer has a CR that does not end it"},
        // HTTP/1.0 knows no transfer coding; a status line says what is wrong with it.
        {"http_1_0_chunked",
         R"({"framed": {"status": "HTTP/1.0 200 OK", "head": "Transfer-Encoding: chunked\r\n",
                        "chunk": 64}})",
         "the answer is HTTP/1.0 with a Transfer-Encoding: its framing is faulty"},
        {"version_2_0",
         R"({"framed": {"status": "HTTP/2.0 200 OK", "head": "Content-Length: {len}\r\n"}})",
         "the server's status line has the version HTTP/2.0, not HTTP/1.x"},
        {"header_line_of_8193",
         R"({"framed": {"head": "X-Long: )" + std::string(8185, 'l') +
             R"(\r\nContent-Length: {len}\r\n"}})",
         "a header line of the answer is longer than 8 KiB"},
        // Statuses without a body end at their head and are named by their status.
        {"no_content", R"({"framed": {"status": "HTTP/1.1 204 No Content", "body": false}})",
         "HTTP status 204"},
        {"not_modified",
         R"({"framed": {"status": "HTTP/1.1 304 Not Modified", "head": "Content-Length: {len}\r\n",
                        "body": false, "hold": true}})",
         "HTTP status 304"},
        {"switching_protocols_unasked",
         R"({"framed": {"status": "HTTP/1.1 101 Switching Protocols",
                        "head": "Upgrade: h2c\r\nConnection: Upgrade\r\n"}})",
         "the server answered 101 (Switching Protocols) to a request that asked for no upgrade"},
        // The redirect's body is cut at 64 KiB; the loop ends where it comes back, not retried.
        {"redirect_to_itself_with_endless_body",
         std::string(R"({"endless_body": 302, "location": ")") + kBoundedRules + R"("})",
         "the redirects go round in a loop: "},
    }),
    [](const auto& info) { return info.param.name; });

constexpr char kFramedPackage[] = "/kavro-desktop/1.1.0.0/linux/kavro-desktop.sh";

struct FormCase {
  std::string name;
  std::string framing;  // the "framed" fault of the rules and the package
};

void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class LegalFramingE2eTest : public ::testing::TestWithParam<FormCase> {};

// The rules and the package each framed so: the install goes through.
TEST_P(LegalFramingE2eTest, Installs) {
  const FormCase& c = GetParam();
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  InstallerSandbox box("Kavro Form " + c.name);
  server.Publish(kBoundedRules, kRulesJson);
  PackageScript package = box.Package();
  package.payload = 20000;
  const std::string bytes = MakePackage(package);
  server.Publish(kFramedPackage, bytes);
  WriteFile(box.Root() + "/reference", bytes);
  server.Publish(std::string(kFramedPackage) + ".sha256",
                 ToolDigest("sha256sum", box.Root() + "/reference") + "  kavro-desktop.sh\n");
  const std::string fault = R"({"framed": )" + c.framing + "}";
  server.SetFaults(R"({")" + std::string(kBoundedRules) + R"(": )" + fault + R"(, ")" +
                   kFramedPackage + R"(": )" + fault + "}");
  const std::string config = box.WriteConfig(server.Domain());
  std::string out;
  std::string err;
  EXPECT_EQ(box.RunInstallerCapturing({"--silent", "--config_path=" + config}, out, err), 0)
      << err << box.LogText("-events.log");
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LegalFramingE2eTest,
    ::testing::ValuesIn(std::vector<FormCase>{
        {"trailer_field",
         R"({"head": "Transfer-Encoding: chunked\r\n", "chunk": 4096,
             "last": "0\r\nX-Checksum: none\r\n\r\n"})"},
        // The connection stays open: only the length line ends the body.
        {"bare_lf_lines",
         R"({"head": "Content-Length: {len}\nX-Seen: yes\n", "blank": "\n", "hold": true})"},
        {"one_byte_chunks_with_extensions",
         R"({"head": "Transfer-Encoding: chunked\r\n", "chunk": 1, "first_size": "1;a=b"})"},
        {"sixteen_digit_chunk_size_and_bare_lf_after_data",
         R"({"head": "Transfer-Encoding: chunked\r\n", "chunk": 64,
             "first_size": "0000000000000040", "after_first": "\n"})"},
        {"interim_answers_first",
         R"({"status": "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK",
             "head": "Content-Length: {len}\r\n"})"},
        {"chunks_over_a_length_line",
         R"({"head": "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "chunk": 999})"},
        // Only the close delimits the body, and TLS's closure alert proves it whole.
        {"http_1_0_to_the_close", R"({"status": "HTTP/1.0 200 OK"})"},
        // A higher minor version is read as HTTP/1.1.
        {"version_1_2", R"({"status": "HTTP/1.2 200 OK", "head": "Content-Length: {len}\r\n"})"},
        // 8 KiB of a line: 8,192 bytes without its line end.
        {"header_line_of_8192",
         R"({"head": "X-Long: )" + std::string(8184, 'l') + R"(\r\nContent-Length: {len}\r\n"})"},
        {"folded_line_and_equal_lengths",
         R"({"head": "X-Folded: a\r\n b\r\nContent-Length: {len}\r\nContent-Length: {len}\r\n",
             "hold": true})"},
    }),
    [](const auto& info) { return info.param.name; });

}  // namespace
