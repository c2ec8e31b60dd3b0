// The built web-installer tells the truth about how a run ended: the line on standard error names
// the cause its log records (for each way an install fails against a local update server), a log
// folder that cannot be written is named with the system's reason and nothing else, and paths
// with bytes that are not UTF-8 reach the file system as they were given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log/tests/log_test_support.h"
#include "installer/app/tests/closed_port.h"
#include "installer/app/tests/program_run.h"
#include "installer/app/tests/update_server_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

constexpr char kTruthPackageFile[] = "kavro-desktop.sh";

// The last ERROR record of a log that names a cause (not the error page's "Error type: N"):
// "<scope>: <text>".
std::string LastRecordedError(const std::string& log) {
  std::string found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t mark = line.find("\tERROR <");
    if (mark == std::string::npos) continue;
    const std::string record = line.substr(mark + 8);
    const std::size_t close = record.find("> ");
    if (close == std::string::npos || record.compare(close + 2, 12, "Error type: ") == 0) continue;
    found = record.substr(0, close) + ": " + record.substr(close + 2);
  }
  return found;
}

// Each way an install fails: the line names the cause that the run's log records in its last
// ERROR record, with the step that wrote it, and the log it names holds that record.
TEST(RunTruthTest, TheLineNamesTheCauseTheLogRecords) {
  struct Case {
    const char* name;
    std::string locations;  // nginx locations in front of the published files
    bool rules;             // the version rules are published
    std::string rulesJson;
    bool package;          // the package is published
    std::string sideFile;  // replaces the ".sha256" side file when not empty
    std::string expected;  // a fragment the cause holds
  };
  const std::string linux = "/kavro-desktop/1.1.0.0/linux/";
  const std::vector<Case> cases = {
      {"versions 404", "", false, "", true, "", "/rules/kavro-desktop.json"},
      {"versions not JSON", "", true, "{\"1.1.0.0\": {\"status\": ", true, "",
       "kavro-desktop.json"},
      {"package 404", "", true, kRulesJson, false, "", kTruthPackageFile},
      {"side file 500", "    location = " + linux + kTruthPackageFile + ".sha256 { return 500; }\n",
       true, kRulesJson, true, "", kTruthPackageFile},
      {"hash mismatch", "", true, kRulesJson, true,
       std::string(64, '0') + "  " + kTruthPackageFile + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSandbox box(std::string("Kavro Truth ") + std::to_string(&c - cases.data()));
    UpdateServer server(0, c.locations);
    ASSERT_TRUE(server.Started());
    if (c.rules) server.PublishRules("kavro-desktop", c.rulesJson);
    if (c.package) {
      const std::string path =
          server.PublishPackage("kavro-desktop", kTruthPackageFile, MakePackage(box.Package()));
      if (!c.sideFile.empty()) server.ReplaceSideFile(path, ".sha256", c.sideFile);
    }
    std::string out;
    std::string err;
    const int code = box.RunInstallerCapturing(
        {"--silent", "--config_path=" + box.WriteConfig(server.Domain())}, out, err);
    EXPECT_EQ(code, 2) << err;
    std::smatch line;
    ASSERT_TRUE(std::regex_match(
        err, line,
        std::regex("web-installer: ([^\n]*) \\(error type ([0-9]+)\\); log: (/[^\n]+)\n")))
        << err;
    const std::string cause = line[1].str();
    const std::string named = line[3].str();
    ASSERT_TRUE(fs::is_regular_file(named)) << named;
    const std::string log = quor::testing::ReadFileBytes(named);
    EXPECT_EQ(quor::log::testing::Count(log, "Error type: " + line[2].str()), 1u) << log;
    const std::string recorded = LastRecordedError(log);
    ASSERT_FALSE(recorded.empty()) << log;
    // The recorded cause, cut to the line's limit.
    const std::string shown = recorded.size() <= 200 ? recorded : recorded.substr(0, 197);
    EXPECT_EQ(cause.substr(0, shown.size()), shown) << log;
    EXPECT_NE(cause.find(c.expected), std::string::npos) << cause;
    EXPECT_EQ(cause.find("the versions could not be had"), std::string::npos) << cause;
    EXPECT_TRUE(box.StandInCalls("pkexec").empty());
  }
}

class RunTruthProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quor-run-truth-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "cwd");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  quor::testing::ProgramRun Run(const std::string& program, std::vector<std::string> args,
                                std::map<std::string, std::string> set = {}) {
    std::map<std::string, std::string> variables = quor::testing::CurrentEnvironment();
    variables.erase("DISPLAY");
    variables.erase("WAYLAND_DISPLAY");
    variables["HOME"] = (root_ / "home").string();
    variables["TMPDIR"] = root_.string();
    for (auto& [name, value] : set) variables[name] = value;
    return quor::testing::RunProgram(program, std::move(args), variables,
                                     (root_ / "stderr.txt").string(),
                                     {.cwd = (root_ / "cwd").string(), .umask = std::nullopt});
  }

  std::string ClosedServer() const { return server_.UpdateDomainOption({"KavroDesktop"}); }

  fs::path root_;
  quor::testing::ClosedPort server_;
};

// A log folder on a read-only file system: the folder is named once with the system's reason,
// no raw log record reaches standard error, and the run's line says that no log could be written.
TEST_F(RunTruthProgramTest, AReadOnlyLogFolderIsNamedWithTheSystemsReasonAndNothingElse) {
  ASSERT_EQ(::geteuid(), 0u) << "mounts a read-only file system, and the tests run as root";
  const fs::path logs = root_ / "logs";
  fs::create_directories(logs);
  const std::string script = "mount -t tmpfs -o ro tmpfs '" + logs.string() + "' && exec \"$@\"";
  const quor::testing::ProgramRun run =
      Run("/usr/bin/unshare",
          {"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", QUOR_WEB_INSTALLER,
           "--silent", "--multi_start", "--log_path=" + logs.string(), ClosedServer()});
  EXPECT_EQ(run.code, 2) << run.stderr;
  const std::string work = (logs / ".tmp").string();
  const std::string refused = "cannot write the log to " + work + ": Read-only file system\n";
  ASSERT_EQ(run.stderr.rfind(refused, 0), 0u) << run.stderr;
  std::string rest = run.stderr.substr(refused.size());
  const std::string mode = "cannot write the log to " + (logs / ".Kavro").string();
  if (rest.rfind(mode, 0) == 0) {
    EXPECT_NE(rest.find(": Read-only file system\n"), std::string::npos) << rest;
    rest = rest.substr(rest.find('\n') + 1);
  }
  EXPECT_TRUE(std::regex_match(rest, std::regex("web-installer: [^\n]+ \\(error type 21\\); log: "
                                                "no log could be written\n")))
      << run.stderr;
  EXPECT_EQ(run.stderr.find("No such file or directory"), std::string::npos) << run.stderr;
  EXPECT_EQ(run.stderr.find("ERROR <"), std::string::npos) << run.stderr;
  EXPECT_EQ(run.stderr.find("the versions could not be had"), std::string::npos) << run.stderr;
}

// Paths are bytes: a log folder, a configuration file and a home folder whose names are not
// UTF-8 (0xFF 0xFE, and a Latin-1 "é") are used as they are, never as names with "?".
TEST_F(RunTruthProgramTest, PathsThatAreNotUtf8ReachTheFileSystemUnchanged) {
  const fs::path logs = root_ / "logs-\xFF\xFE-caf\xE9";
  const quor::testing::ProgramRun logged =
      Run(QUOR_WEB_INSTALLER,
          {"--silent", "--multi_start", "--log_path=" + logs.string(), ClosedServer()});
  EXPECT_EQ(logged.code, 2) << logged.stderr;
  EXPECT_FALSE(quor::testing::FilesEndingIn(logs / ".tmp", "_web-events.log").empty());
  EXPECT_FALSE(fs::exists(root_ / "logs-\x3F\x3F-caf\x3F"));
  const std::string startup = quor::testing::FilesEndingIn(logs / ".tmp", "_web-events.log");
  // Shown with U+FFFD in the log.
  EXPECT_NE(startup.find("\"log_path\": " + root_.string() +
                         "/logs-\xEF\xBF\xBD\xEF\xBF\xBD-caf"
                         "\xEF\xBF\xBD"),
            std::string::npos)
      << startup;

  // A configuration file: read (it is no JSON, which the run says), not "not there".
  const fs::path config = root_ / "conf-\xFF\xE9.json";
  std::ofstream(config) << "not json";
  const fs::path configLogs = root_ / "config-logs";
  const quor::testing::ProgramRun configured =
      Run(QUOR_WEB_INSTALLER, {"--silent", "--multi_start", "--log_path=" + configLogs.string(),
                               "--config_path=" + config.string()});
  EXPECT_EQ(configured.code, 1);
  const std::string configLog =
      quor::testing::FilesEndingIn(configLogs / ".tmp", "_web-events.log");
  EXPECT_NE(configLog.find("Config initialization failure. Exit."), std::string::npos) << configLog;
  EXPECT_EQ(configLog.find("Config failed. Exit."), std::string::npos) << configLog;

  // HOME: the start-up log goes below the folder it names.
  const fs::path home = root_ / "home-\xFF\xFE-\xE9";
  fs::create_directories(home);
  const quor::testing::ProgramRun homed = Run(
      QUOR_WEB_INSTALLER, {"--silent", "--multi_start", ClosedServer()}, {{"HOME", home.string()}});
  EXPECT_EQ(homed.code, 2) << homed.stderr;
  EXPECT_FALSE(quor::testing::FilesEndingIn(home / ".tmp", "_web-events.log").empty());
  EXPECT_TRUE(fs::is_empty(root_ / "home"));
}

}  // namespace
