// Silent runs of the built installer on a machine without the locale the environment names, and
// against update servers that send too much, name versions that are no versions or fail to
// publish the package's SHA-256. nginx's access log, the fault server's request list, the package's
// own record of its start and the files the run left are the oracles.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

constexpr char kRulesPath[] = "/rules/kavro-desktop.json";
constexpr char kPackagePath[] = "/kavro-desktop/1.1.0.0/linux/kavro-desktop.sh";
// What a run may write at most against a server that sends without end.
constexpr std::uintmax_t kMostWritten = 32 * 1024 * 1024;
constexpr char kTeraByte[] = "1000000000000";

class OrdinaryMachinesTest : public ::testing::Test {
 protected:
  // Each test's product has a name of its own: tests that run at once never share its lock.
  OrdinaryMachinesTest()
      : box_(std::string("Kavro ") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  int Install(const std::string& domain, const std::vector<std::string>& environment = {}) {
    return box_.RunInstaller({"--config_path=" + box_.WriteConfig(domain)}, environment);
  }
  std::string Log() const { return box_.LogText("-events.log"); }
  std::string Argv() const { return ReadFile(box_.Package().record + "/argv"); }

  InstallerSandbox box_;
};

// An answer of the fault server: the body, a length of its own or none (chunked), and whether the
// body repeats without end.
Fault Served(const std::string& body, std::optional<std::string> length = {},
             bool endless = false) {
  Fault fault;
  fault.body = body;
  fault.content_length = std::move(length);
  fault.chunked = endless && !fault.content_length;
  fault.endless = endless;
  return fault;
}

// Bytes of every file a run left in its sandbox.
std::uintmax_t BytesLeft(const InstallerSandbox& box) {
  std::uintmax_t total = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(box.Root())) {
    std::error_code ignored;
    if (entry.is_regular_file(ignored)) total += entry.file_size(ignored);
  }
  return total;
}

// Files without an extension under the run's temporary folders: downloads not finished.
std::vector<std::string> Temporaries(const InstallerSandbox& box) {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(box.Logs())) {
    std::error_code ignored;
    const fs::path& path = entry.path();
    if (entry.is_regular_file(ignored) && !path.has_extension() &&
        path.string().find("/.tmp/") != std::string::npos) {
      found.push_back(path.string());
    }
  }
  return found;
}

std::size_t Gets(const FaultServer& server, const std::string& path) {
  std::size_t count = 0;
  for (const std::string& request : server.Requests()) {
    count += request.rfind("GET " + path + " ", 0) == 0;
  }
  return count;
}

// A locale the environment names and the machine lacks (or that exists nowhere) must not fail the
// run: it installs in C.UTF-8 and says once which locale was missing.
TEST_F(OrdinaryMachinesTest, AMissingLocaleStillInstalls) {
  std::vector<std::string> names = {"xx_YY.UTF-8"};
  if (const locale_t loaded = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t{})) {
    ::freelocale(loaded);
  } else {
    names.push_back("en_US.UTF-8");  // common in containers and SSH sessions
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    InstallerSandbox box(box_.Product() + " " + name.substr(0, 2));
    UpdateServer server;
    ASSERT_TRUE(server.Started());
    server.PublishRules("kavro-desktop");
    server.PublishPackage("kavro-desktop", "kavro-desktop.sh", MakePackage(box.Package()));
    const std::vector<std::string> environment = {
        "LANG=" + name, "LC_ALL=",  "LC_CTYPE=",   "LC_MESSAGES=",
        "LC_NUMERIC=",  "LC_TIME=", "LC_COLLATE=", "LC_MONETARY=",
    };
    EXPECT_EQ(box.RunInstaller({"--config_path=" + box.WriteConfig(server.Domain())}, environment),
              0)
        << box.LogText("-events.log");
    const std::string log = box.LogText("-events.log");
    EXPECT_EQ(CountOf(log, "The locale \"" + name +
                               "\" named by the environment is not available on this system; "
                               "C.UTF-8 is used instead"),
              1u)
        << log;
    EXPECT_EQ(CountOf(log, "EXCEPTION"), 0u) << log;
    EXPECT_EQ(ReadFile(box.Package().record + "/argv"),
              "-version\n1.1.0.0\nINSTALLLOCATION\n" + box.InstallLocation() + "\n");
  }
}

TEST_F(OrdinaryMachinesTest, AVersionsFileWithoutEndOrOfATerabyteEndsTheRunAndLeavesNothing) {
  const std::string start = R"({"1.1.0.0": {"status": "active"}, "pad": ")";
  struct Case {
    const char* name;
    Fault rules;
  };
  const Case cases[] = {
      {"endless", Served(start, std::nullopt, true)},
      {"terabyte", Served(start, kTeraByte, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSandbox box(box_.Product() + " " + c.name);
    FaultServer server;
    server.Set(kRulesPath, c.rules);
    const std::string domain = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(box.RunInstaller({"--config_path=" + box.WriteConfig(domain)}), 2);
    const std::string log = box.LogText("-events.log");
    EXPECT_EQ(CountOf(log, std::string("The document ") + kRulesPath + " is larger than 16 MiB"),
              2u)
        << log;  // the download's line and the refusal's
    EXPECT_EQ(Gets(server, kRulesPath), 1u) << "a document past its limit is not asked again";
    EXPECT_LT(BytesLeft(box), kMostWritten);
    EXPECT_TRUE(Temporaries(box).empty()) << ::testing::PrintToString(Temporaries(box));
    EXPECT_TRUE(InstallerSandbox::FilesEndingWith(box.Root(), "/kavro-desktop.json").empty());
    EXPECT_FALSE(fs::exists(box.Package().record)) << "the package ran";
  }
}

TEST_F(OrdinaryMachinesTest, APackageAnnouncedAsATerabyteIsRefusedBeforeItsBody) {
  FaultServer server;
  server.Set(kRulesPath, Served(kRulesJson));
  server.Set(kPackagePath, Served("#", kTeraByte, true));
  server.Set(std::string(kPackagePath) + ".sha256", Served(std::string(64, 'a')));
  EXPECT_EQ(Install("127.0.0.1:" + std::to_string(server.Port())), 2) << Log();
  EXPECT_NE(
      Log().find(std::string("The file ") + kPackagePath + " cannot be downloaded: the folder "),
      std::string::npos)
      << Log();
  EXPECT_EQ(Gets(server, kPackagePath), 1u);
  EXPECT_LT(BytesLeft(box_), kMostWritten);
  EXPECT_TRUE(Temporaries(box_).empty()) << ::testing::PrintToString(Temporaries(box_));
  EXPECT_FALSE(fs::exists(box_.Package().record)) << "the package ran";
}

// A log folder on a file system that has no room for the package: the line blames that folder,
// not the package, with one text whatever the sizes: 4 MiB (less free than the 64 MiB that always
// stay free) and a small package, or 100 MiB and a package announced past what is left of it.
TEST_F(OrdinaryMachinesTest, AFullLogFolderIsBlamedNotThePackage) {
  ASSERT_EQ(::geteuid(), 0u) << "mounts a small file system, and the tests run as root";
  struct Case {
    const char* size;
    Fault package;
  };
  const Case cases[] = {
      {"4m", Served("#!/bin/sh\n")},
      {"100m", Served("#!/bin/sh\n", std::to_string(std::uint64_t{60} << 20), true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    InstallerSandbox box(std::string("Kavro Full Folder ") + c.size);
    FaultServer server;
    server.Set(kRulesPath, Served(kRulesJson));
    server.Set(kPackagePath, c.package);
    server.Set(std::string(kPackagePath) + ".sha256", Served(std::string(64, 'a')));
    const std::string config = box.WriteConfig("127.0.0.1:" + std::to_string(server.Port()));
    fs::create_directories(box.Logs());
    // The log folder is a file system of the run's own mount namespace.
    const std::string errors = box.Root() + "/stderr.txt";
    Process run =
        box.Start("/bin/sh", {"-c",
                              "mount -t tmpfs -o size=" + std::string(c.size) +
                                  " tmpfs \"$1\" && shift && exec \"$@\" 2> \"$0\"",
                              errors, box.Logs(), QUOR_WEB_INSTALLER, "--silent", "--multi_start",
                              "--log_path=" + box.Logs(), "--config_path=" + config});
    EXPECT_EQ(InstallerSandbox::Finish(run), 2);
    const std::string err = ReadFile(errors);
    ExpectAUsersLine(err, Language::kEnglish);
    std::smatch line;
    ASSERT_TRUE(std::regex_match(
        err, line, std::regex("web-installer: ([^\n]+) \\(error type 21\\); log: /[^\n]+\n")))
        << err;
    const std::string cause = line[1].str();
    std::smatch blamed;
    ASSERT_TRUE(std::regex_search(cause, blamed,
                                  std::regex("kavro-desktop\\.sh failed: the folder "
                                             "(/.+) is full \\([0-9]+ bytes free, of which 64 MiB "
                                             "stay free\\)$")))
        << cause;
    // The package's folder in the log folder's work folder; the line's limit may take the middle
    // of its path ("…").
    const std::string folder = blamed[1].str();
    const std::string head = folder.substr(0, folder.find("\xE2\x80\xA6"));
    const std::string work = box.Logs() + "/.tmp/";
    EXPECT_TRUE(head.rfind(work, 0) == 0 || work.rfind(head, 0) == 0) << folder;
    EXPECT_TRUE(folder.ends_with("/KavroDesktop")) << folder;
    EXPECT_EQ(cause.find("larger than"), std::string::npos) << cause;
    EXPECT_EQ(Gets(server, kPackagePath), 1u);
    EXPECT_FALSE(fs::exists(box.Package().record)) << "the package ran";
  }
}

// A key of the versions file that is no version is never chosen, asked for or handed on: the
// highest real version installs.
TEST_F(OrdinaryMachinesTest, AKeyThatIsNoVersionIsSkippedAndTheGoodVersionInstalls) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  server.PublishRules("kavro-desktop",
                      "{\n"
                      "  \"9.9.9.9/../../../../tmp/x\": {\"status\": \"active\"},\n"
                      "  \"99.0-beta\": {\"status\": \"active\"},\n"
                      "  \"1.0.0.0\": {\"status\": \"active\"},\n"
                      "  \"1.1.0.0\": {\"status\": \"active\"}\n"
                      "}\n");
  server.PublishPackage("kavro-desktop", "kavro-desktop.sh", MakePackage(box_.Package()));
  ASSERT_EQ(Install(server.Domain()), 0) << Log();
  EXPECT_EQ(Argv(), "-version\n1.1.0.0\nINSTALLLOCATION\n" + box_.InstallLocation() + "\n");
  for (const std::string& line : server.AccessLog()) {
    EXPECT_EQ(line.find("9.9.9.9"), std::string::npos) << line;
    EXPECT_EQ(line.find("beta"), std::string::npos) << line;
  }
  // Each reading of the versions file names the keys it skipped; nothing else shows them.
  const std::string log = Log();
  const std::size_t readings = CountOf(log, "Last version: 1.1.0.0");
  EXPECT_GE(readings, 1u) << log;
  EXPECT_EQ(CountOf(log,
                    "Skipped \"9.9.9.9/../../../../tmp/x\" in the versions file: it is no "
                    "version"),
            readings)
      << log;
  EXPECT_EQ(CountOf(log, "Skipped \"99.0-beta\" in the versions file: it is no version"), readings);
  EXPECT_EQ(CountOf(log, "tmp/x"), readings);
  EXPECT_EQ(CountOf(log, "beta"), readings);
}

// ".sha256" answering 500 fails the check: the installer never falls back to ".md5", which is
// there and right, and the package never runs.
TEST_F(OrdinaryMachinesTest, AServerErrorForTheSha256SideFileFailsTheRun) {
  UpdateServer server(0,
                      std::string("    location = ") + kPackagePath + ".sha256 { return 500; }\n");
  ASSERT_TRUE(server.Started());
  server.PublishRules("kavro-desktop");
  server.PublishPackage("kavro-desktop", "kavro-desktop.sh", MakePackage(box_.Package()));
  EXPECT_EQ(Install(server.Domain()), 2) << Log();
  EXPECT_NE(Log().find("Error type: 21"), std::string::npos) << Log();
  EXPECT_GE(LogCount(server.Server(), std::string("GET ") + kPackagePath + ".sha256 500", 1), 1u);
  EXPECT_EQ(LogCount(server.Server(), ".md5"), 0u) << ::testing::PrintToString(server.AccessLog());
  EXPECT_FALSE(fs::exists(box_.Package().record)) << "the package ran";
  EXPECT_TRUE(
      InstallerSandbox::FilesEndingWith(box_.Logs(), std::string("/kavro-desktop.sh")).empty());
  EXPECT_TRUE(Temporaries(box_).empty()) << ::testing::PrintToString(Temporaries(box_));
}

}  // namespace
