// The built web-installer tells who refused a download, in the run's language: a size query
// (HEAD) cut once or answered with an unexpected status once is asked again and the install goes
// on, as the package's GET would be; a 404 is asked as often by either; cut every time or
// refused, the run
// ends with the one line of a failed download, naming the file's address. A side file that holds
// no digest is named with its address and what it held; only a digest that differs blames the
// package.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/log/tests/log_test_support.h"
#include "installer/app/tests/download_line.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/stages/tests/misbehaving_server.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

constexpr char kCausesPackage[] = "/kavro-desktop/1.1.0.0/linux/kavro-desktop.sh";

std::vector<std::string> Requests(const MisbehavingServer& server, const std::string& method) {
  std::vector<std::string> requests;
  for (const std::string& request : server.Requests()) {
    if (request.rfind(method + " " + kCausesPackage + " ", 0) == 0) requests.push_back(request);
  }
  return requests;
}
std::vector<std::string> Heads(const MisbehavingServer& server) { return Requests(server, "HEAD"); }

class HeadCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Started());
    PublishWithItsDigest(server_, box_, kCausesPackage);
  }

  MisbehavingServer server_;
  InstallerSandbox box_{"Kavro Head Cut"};
};

// A close or a reset inside HEAD's head, once: asked again, and the install goes on.
TEST_F(HeadCutTest, ACutOnceIsAskedAgainAndTheInstallGoesOn) {
  int run = 0;
  for (const char* reset : {"false", "true"}) {
    SCOPED_TRACE(reset);
    InstallerSandbox box(box_.Product() + " once " + std::to_string(++run));
    const std::size_t before = Heads(server_).size();
    server_.SetFaults(std::string(R"({")") + kCausesPackage + R"(": {"head_cut": 30, "reset": )" +
                      reset + R"(, "times": 1}})");
    std::string err;
    EXPECT_EQ(RunIn(box, server_.Domain(), "en", err), 0) << err << box.LogText("-events.log");
    EXPECT_EQ(err, "");
    EXPECT_EQ(Heads(server_).size(), before + 2);
    // The package is the fixture's: it records into the fixture's folder.
    EXPECT_TRUE(fs::exists(box_.Package().record)) << "the package did not run";
    fs::remove_all(box_.Package().record);
  }
}

// A 503 or a 502 to the package's HEAD, once: asked again as the GET would be, and the install
// goes on after the second HEAD.
TEST_F(HeadCutTest, AnUnexpectedStatusOnceIsAskedAgainAndTheInstallGoesOn) {
  for (const int status : {503, 502}) {
    SCOPED_TRACE(status);
    InstallerSandbox box(box_.Product() + " status " + std::to_string(status));
    const std::size_t before = Heads(server_).size();
    server_.SetFaults(std::string(R"({")") + kCausesPackage + R"(": {"head_status": )" +
                      std::to_string(status) + R"(, "times": 1}})");
    std::string err;
    EXPECT_EQ(RunIn(box, server_.Domain(), "en", err), 0) << err << box.LogText("-events.log");
    EXPECT_EQ(err, "");
    EXPECT_EQ(Heads(server_).size(), before + 2);
    EXPECT_TRUE(fs::exists(box_.Package().record)) << "the package did not run";
    fs::remove_all(box_.Package().record);
  }
}

// A 404 to the package's HEAD and a 404 to its GET: each is asked as often, and the line names the
// status with the file's address.
TEST_F(HeadCutTest, A404IsAskedAsOftenByHeadAsByGet) {
  const std::string address = server_.Base() + kCausesPackage;
  const auto failedRun = [&](const std::string& name, const std::string& fault) {
    server_.SetFaults(std::string(R"({")") + kCausesPackage + R"(": )" + fault + "}");
    InstallerSandbox box(box_.Product() + " " + name);
    std::string err;
    EXPECT_EQ(RunIn(box, server_.Domain(), "en", err), 2) << err;
    ExpectTheDownloadLine(err, kLeads[0], address, "HTTP status 404");
    EXPECT_FALSE(fs::exists(box_.Package().record)) << "the package ran";
  };
  std::size_t before = Heads(server_).size();
  failedRun("head 404", R"({"head_status": 404})");
  const std::size_t heads = Heads(server_).size() - before;
  before = Requests(server_, "GET").size();
  failedRun("get 404", R"({"framed": {"status": "HTTP/1.1 404 Not Found", "head": )"
                       R"("Content-Length: 0\r\n", "body": false}, "gets_only": true})");
  const std::size_t gets = Requests(server_, "GET").size() - before;
  EXPECT_EQ(heads, 3u);
  EXPECT_EQ(gets, heads);
}

// Cut every time, the size query ends the run after a download's attempts, with its line.
TEST_F(HeadCutTest, ACutEveryTimeEndsWithTheLineOfAFailedDownload) {
  int run = 0;
  for (const char* reset : {"false", "true"}) {
    for (const Lead& lead : kLeads) {
      SCOPED_TRACE(std::string(reset) + " " + lead.lang);
      InstallerSandbox box(box_.Product() + " every " + std::to_string(++run));
      const std::size_t before = Heads(server_).size();
      server_.SetFaults(std::string(R"({")") + kCausesPackage +
                        R"(": {"head_cut": 30, "reset": )" + reset + "}}");
      std::string err;
      EXPECT_EQ(RunIn(box, server_.Domain(), lead.lang, err), 2) << err;
      EXPECT_EQ(Heads(server_).size(), before + 3);
      const std::string record = LastDownloadRecord(err);
      const std::string address = server_.Base() + kCausesPackage;
      EXPECT_EQ(record.rfind(lead.download + address + lead.failed, 0), 0u) << record;
      ExpectTheDownloadLine(err, lead, address, record.substr(record.find(lead.failed) +
                                                              std::string(lead.failed).size()));
      EXPECT_FALSE(fs::exists(box_.Package().record)) << "the package ran";
    }
  }
}

// A HEAD the server refuses (405, 501): the line names the file's address, not its path, and
// the status in the run's words.
TEST(DownloadCausesTest, ARefusedHeadIsNamedByTheFilesAddress) {
  struct Case {
    int status;
    const char* en;
    const char* ru;
  };
  const Case cases[] = {{405, "HTTP status 405", "HTTP-статус 405"},
                        {501, "HTTP status 501", "HTTP-статус 501"}};
  for (const Case& c : cases) {
    UpdateServer server(0, "    location = " + std::string(kCausesPackage) +
                               " {\n      if ($request_method = HEAD) { return " +
                               std::to_string(c.status) + "; }\n    }\n");
    ASSERT_TRUE(server.Started());
    server.PublishRules("kavro-desktop");
    InstallerSandbox box("Kavro Refused Head " + std::to_string(c.status));
    server.PublishPackage("kavro-desktop", "kavro-desktop.sh", MakePackage(box.Package()));
    for (const Lead& lead : kLeads) {
      SCOPED_TRACE(std::to_string(c.status) + " " + lead.lang);
      std::string err;
      EXPECT_EQ(RunIn(box, server.Domain(), lead.lang, err), 2) << err;
      ExpectTheDownloadLine(err, lead, server.Base() + kCausesPackage,
                            lead.language == Language::kEnglish ? c.en : c.ru);
      EXPECT_FALSE(fs::exists(box.Package().record)) << "the package ran";
    }
  }
}

// What the server answers for the side files; nothing when it is not published.
struct SideFileCase {
  const char* name;
  std::optional<std::string> sha256;
  std::optional<std::string> md5;
  const char* refused;  // the side file that refused: ".sha256", ".md5", or "" for the package
  std::string en;       // after the side file's address (the package's, when it is refused)
  std::string ru;
};

void PrintTo(const SideFileCase& c, std::ostream* out) { *out << c.name; }

class SideFileTest : public ::testing::TestWithParam<SideFileCase> {};

// A side file that is not a digest names itself, its address and what it held; only a digest
// that differs says the package is not the one published.
TEST_P(SideFileTest, TheLineNamesWhoRefused) {
  const SideFileCase& c = GetParam();
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  server.PublishRules("kavro-desktop");
  InstallerSandbox box(std::string("Kavro Side File ") + c.name);
  const std::string path = server.PublishPackage("kavro-desktop", "kavro-desktop.sh",
                                                 MakePackage(box.Package()), false, false);
  const std::string root = server.Server().Root();
  if (c.sha256) WriteFile(root + path + ".sha256", *c.sha256);
  if (c.md5) WriteFile(root + path + ".md5", *c.md5);
  const std::string address = server.Base() + path;
  for (const Lead& lead : kLeads) {
    SCOPED_TRACE(lead.lang);
    std::string err;
    EXPECT_EQ(RunIn(box, server.Domain(), lead.lang, err), 2) << err;
    const bool english = lead.language == Language::kEnglish;
    const std::string side = *c.refused == '\0' ? std::string()
                             : english ? "its hash file " + address + c.refused
                                       : "файл хеша " + address + c.refused;
    ExpectTheDownloadLine(err, lead, address, side + (english ? c.en : c.ru));
    EXPECT_FALSE(fs::exists(box.Package().record)) << "the package ran";
  }
}

const SideFileCase kSideFileCases[] = {
    {"Empty", "", std::nullopt, ".sha256", " is empty", " пуст"},
    {"Html",
     "<!DOCTYPE html>\n<html><body>Sign in to the network</body></html>\n",
     std::nullopt, ".sha256",
     // Its first 40 characters, the line feed escaped.
     " holds no SHA-256 digest: it reads \"<!DOCTYPE html>\\n<html><body>Sign in to "
     "\xE2\x80\xA6\"",
     " не содержит дайджест SHA-256: в нём \"<!DOCTYPE html>\\n<html><body>Sign in to "
     "\xE2\x80\xA6\""},
    {"Injected", "injected\n", std::nullopt, ".sha256",
     " holds no SHA-256 digest: it reads \"injected\\n\"",
     " не содержит дайджест SHA-256: в нём \"injected\\n\""},
    {"HalfADigest", std::string(32, 'c') + "\n", std::nullopt, ".sha256",
     " holds no SHA-256 digest: it reads \"" + std::string(32, 'c') + "\\n\"",
     " не содержит дайджест SHA-256: в нём \"" + std::string(32, 'c') + "\\n\""},
    {"NoSha256AndAnEmptyMd5", std::nullopt, "", ".md5", " is empty", " пуст"},
    // A digest, but of other bytes: only this blames the package.
    {"AnotherDigest", std::string(64, '0') + "  kavro-desktop.sh\n", std::nullopt, "",
     "its hash is not the one the server publishes",
     "его хеш не совпадает с тем, что публикует сервер"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SideFileTest, ::testing::ValuesIn(kSideFileCases),
                         [](const ::testing::TestParamInfo<SideFileCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
