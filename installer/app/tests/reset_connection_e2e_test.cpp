// The built web-installer against an update server that cuts its answers: a reset in the middle
// is a transfer error, never a death by SIGPIPE; an answer only the close delimits (HTTP/1.0,
// neither a length nor chunks) ended without TLS's closure alert (close_notify, TCP's FIN alone) is
// a cut, and a package shorter than its HEAD announced is one whatever the close. Cut once, the
// file is resumed and the install goes on; cut every time, the run ends with exit code 2 and a
// line that names what was seen of the short body, never a hash check.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"
#include "installer/stages/tests/misbehaving_server.h"

namespace {

using namespace quor::shared::setup::web::testing;

constexpr char kRules[] = "/rules/kavro-desktop.json";
constexpr char kPackage[] = "/kavro-desktop/1.1.0.0/linux/kavro-desktop.sh";
constexpr char kSideFile[] = "/kavro-desktop/1.1.0.0/linux/kavro-desktop.sh.sha256";
// The line lowers the reason after its colon, as every failure line does.
constexpr char kWithoutAlert[] = "the connection was closed without TLS's close_notify";

// An HTTP/1.0 answer to the close, cut after `cut` bytes of its body (all of it when negative),
// with or without the closure alert; HEAD answered as usual, with the file's length.
std::string CloseFault(long cut, bool closeNotify, bool once) {
  std::string framed = R"({"status": "HTTP/1.0 200 OK")";
  if (cut >= 0) framed += R"(, "cut": )" + std::to_string(cut);
  framed += "}";
  return R"({"framed": )" + framed + R"(, "gets_only": true, "close_notify": )" +
         (closeNotify ? "true" : "false") + (once ? R"(, "times": 1})" : "}");
}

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
    package_ = MakePackage(package);
    server_.Publish(kPackage, package_);
    WriteFile(box_.Root() + "/reference", package_);
    server_.Publish(kSideFile,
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
  std::string package_;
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
  for (const std::string& path : {std::string(kRules), std::string(kSideFile)}) {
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

// A run in Russian names a cut every time in Russian: the line's words are Russian but for its
// address and numbers.
TEST_F(ResetConnectionTest, ACutEveryTimeReadsInTheRunsLanguage) {
  ASSERT_TRUE(server_.Started());
  Publish();
  const std::string config = box_.WriteConfig(server_.Domain());
  struct RussianCase {
    const char* name;
    std::string faults;
    std::string named;  // what the line says of the cut
  };
  const RussianCase cases[] = {
      {"versions file reset", R"({")" + std::string(kRules) + R"(": {"reset_after": 5}})",
       "сервер закрыл соединение"},
      {"package reset", R"({")" + std::string(kPackage) + R"(": {"reset_after": 200000}})",
       "сервер закрыл соединение"},
  };
  int run = 0;
  for (const RussianCase& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSandbox box(box_.Product() + " ru " + std::to_string(++run));
    server_.SetFaults(c.faults);
    std::string out;
    std::string err;
    EXPECT_EQ(box.RunInstallerCapturing({"--silent", "--lang=ru", "--config_path=" + config}, out,
                                        err),
              2)
        << err << box.LogText("-events.log");
    ExpectAUsersLine(err, Language::kRussian);
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    const std::string line = err.substr(0, err.find(" (error type "));
    const std::string words =
        std::regex_replace(line, std::regex("^web-installer: |https://[^ ]+|[0-9]+"), "");
    EXPECT_FALSE(std::regex_search(words, std::regex("[A-Za-z]{2,}"))) << err;
  }
}

struct CutCase {
  const char* name;
  const char* path;
  long cut;
  bool close_notify;
};

TEST_F(ResetConnectionTest, ACutOnceIsRetriedOrResumedAndTheInstallGoesOn) {
  ASSERT_TRUE(server_.Started());
  Publish();
  const std::string config = box_.WriteConfig(server_.Domain());
  const long half = static_cast<long>(package_.size() / 2);
  const CutCase cases[] = {
      {"package without close_notify", kPackage, half, false},
      // The alert came, but the body is shorter than HEAD announced.
      {"package with close_notify", kPackage, half, true},
      {"side file without close_notify", kSideFile, 20, false},
      {"versions file without close_notify", kRules, 40, false},
      // A whole answer to the close, with the alert, is whole: no second GET.
      {"package whole with close_notify", kPackage, -1, true},
      {"side file whole with close_notify", kSideFile, -1, true},
      {"versions file whole with close_notify", kRules, -1, true},
  };
  // How many GETs of each file a run without faults makes (the versions file is read twice).
  const auto run = [&](const std::string& name, const std::string& faults) {
    InstallerSandbox box(box_.Product() + " " + name);
    server_.SetFaults(faults);
    std::string out;
    std::string err;
    EXPECT_EQ(box.RunInstallerCapturing({"--silent", "--config_path=" + config}, out, err), 0)
        << err << box.LogText("-events.log");
    EXPECT_EQ(err, "");
  };
  std::map<std::string, std::size_t> plain;
  for (const char* path : {kRules, kPackage, kSideFile}) {
    plain[path] = Gets(path).size();
  }
  run("plain", "{}");
  for (auto& [path, gets] : plain) gets = Gets(path).size() - gets;
  int count = 0;
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Gets(c.path).size();
    run(std::to_string(++count), R"({")" + std::string(c.path) + R"(": )" +
                                     CloseFault(c.cut, c.close_notify, true) + "}");
    const std::vector<std::string> gets = Gets(c.path);
    // A cut costs one GET more; a whole answer none.
    ASSERT_EQ(gets.size(), before + plain[c.path] + (c.cut < 0 ? 0 : 1))
        << ::testing::PrintToString(gets);
    if (c.cut >= 0 && c.path != kSideFile) {
      // What arrived before the cut is kept and the rest asked for at once.
      EXPECT_EQ(gets[before + 1], "GET " + std::string(c.path) + " range=bytes=" +
                                      std::to_string(c.cut) + "-");
    }
  }
}

TEST_F(ResetConnectionTest, ACutEveryTimeEndsTheRunWithTwoAndALineNamingTheShortBody) {
  ASSERT_TRUE(server_.Started());
  Publish();
  const std::string config = box_.WriteConfig(server_.Domain());
  const long half = static_cast<long>(package_.size() / 2);
  const std::string all = std::to_string(package_.size());
  const std::string rules = std::to_string(std::string(kRulesJson).size());
  struct EveryCase {
    CutCase cut;
    std::string named;  // what the line says of the short body
  };
  // Each names what was seen: the close without the alert, with what came of the body, or a body
  // whose end was proven but that is shorter than HEAD announced.
  const EveryCase cases[] = {
      {{"package without close_notify", kPackage, half, false},
       "failed: " + std::string(kWithoutAlert) + " after " + std::to_string(half) + " of " + all +
           " bytes"},
      {{"package with close_notify", kPackage, half, true},
       "failed: the body ended after " + std::to_string(half) + " bytes, shorter than the " + all +
           " bytes HEAD announced"},
      {{"side file without close_notify", kSideFile, 20, false},
       "failed: its hash could not be downloaded: " + std::string(kWithoutAlert)},
      {{"versions file without close_notify", kRules, 40, false},
       "failed: " + std::string(kWithoutAlert) + " after 40 bytes"},
      // A whole body without the alert cannot be told from a cut: it is tried again, and named.
      {{"versions file whole without close_notify", kRules, -1, false},
       "failed: " + std::string(kWithoutAlert) + " after " + rules + " bytes"},
  };
  int run = 0;
  for (const EveryCase& c : cases) {
    SCOPED_TRACE(c.cut.name);
    InstallerSandbox box(box_.Product() + " every " + std::to_string(++run));
    const std::size_t before = Gets(c.cut.path).size();
    server_.SetFaults(R"({")" + std::string(c.cut.path) + R"(": )" +
                      CloseFault(c.cut.cut, c.cut.close_notify, false) + "}");
    std::string out;
    std::string err;
    EXPECT_EQ(box.RunInstallerCapturing({"--silent", "--config_path=" + config}, out, err), 2)
        << err << box.LogText("-events.log");
    EXPECT_TRUE(std::regex_match(err, std::regex("web-installer: [^\n]+; log: /[^\n]+\n"))) << err;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_EQ(err.find("Hash check"), std::string::npos) << err;
    EXPECT_GE(Gets(c.cut.path).size(), before + 3) << "each cut is tried again";
    EXPECT_FALSE(std::filesystem::exists(box.Package().record)) << "the package ran";
  }
}

}  // namespace
