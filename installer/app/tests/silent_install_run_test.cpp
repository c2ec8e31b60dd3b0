// The built web-installer without a window, run to its end against an update server that does not
// answer: the silent controller turns the failed version request into exit code 2, the reason is
// in the log, and no package tool (nor the elevation or a restart) is ever started. A probe
// preloaded into the run records every program it starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/app/tests/closed_port.h"
#include "installer/app/tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using quor::testing::ClosedPort;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The lines of the text that contain the fragment.
std::vector<std::string> LinesWith(const std::string& text, const std::string& fragment) {
  std::vector<std::string> found;
  for (const std::string& line : Split(text, '\n')) {
    if (line.find(fragment) != std::string::npos) found.push_back(line);
  }
  return found;
}

using RunResult = quor::testing::ProgramRun;

// The sanitizer runtime this test runs with (from its own mappings), empty without one.
std::string SanitizerRuntime() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t path = line.find('/');
    if (path == std::string::npos) continue;
    const std::string file = fs::path(line.substr(path)).filename().string();
    if (file.rfind("libasan.so", 0) == 0 || file.rfind("libtsan.so", 0) == 0) {
      return line.substr(path);
    }
  }
  return {};
}

class SilentInstallRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quor-silent-run-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* name : {"home", "tmp"}) fs::create_directories(root_ / name);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Runs the program to its end with the test's environment, without a window system or a proxy,
  // with the exec probe preloaded; a hang is bounded generously (this is no speed check).
  RunResult Run(const std::string& program, std::vector<std::string> args) {
    std::map<std::string, std::string> variables = quor::testing::CurrentEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "all_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      variables.erase(name);
    }
    variables["HOME"] = (root_ / "home").string();
    variables["TMPDIR"] = (root_ / "tmp").string();
    // Under a sanitizer its runtime must come first among the preloaded libraries.
    const std::string runtime = SanitizerRuntime();
    variables["LD_PRELOAD"] = runtime.empty() ? QUOR_EXEC_PROBE : runtime + ":" + QUOR_EXEC_PROBE;
    variables["QUOR_EXEC_PROBE_OUT"] = Started().string();
    return quor::testing::RunProgram(program, std::move(args), variables,
                                     (root_ / "stderr.txt").string());
  }

  // What the probe recorded: one (program, arguments...) list per program started.
  std::vector<std::vector<std::string>> StartedPrograms() const {
    std::vector<std::vector<std::string>> programs;
    for (const std::string& line : Split(quor::testing::ReadFileBytes(Started()), '\n')) {
      programs.push_back(Split(line, '\t'));
    }
    return programs;
  }

  fs::path Started() const { return root_ / "started.txt"; }
  fs::path Logs() const { return root_ / "logs"; }

  fs::path root_;
};

// The embedded configuration's primary application and the file names of its packages, read by
// Python's json so that the test follows the shipped configuration.
struct ShippedConfiguration {
  std::string primary;
  std::set<std::string> packages;
};

ShippedConfiguration ReadShippedConfiguration() {
  const std::string command =
      "python3 -c 'import json,sys,posixpath\n"
      "d=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
      "print(d[\"WebSetupSettings\"][\"Primary\"])\n"
      "for a in d[\"AppSettings\"]:\n"
      "  for t in a.get(\"SetupSettings\",{}).get(\"InstallTypes\",{}).get(\"Types\",[]):\n"
      "    print(posixpath.basename(t[\"Url\"]))' '" +
      std::string(QUOR_DEFAULT_CONFIG) + "'";
  ShippedConfiguration config;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return config;
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (::pclose(pipe) != 0) return {};
  std::vector<std::string> lines = Split(text, '\n');
  if (lines.empty()) return {};
  config.primary = lines.front();
  config.packages.insert(lines.begin() + 1, lines.end());
  return config;
}

// The oracle of the end-to-end test works: a preloaded shell records the programs it starts, with
// their arguments, tabs and line feeds in them kept on one line.
TEST_F(SilentInstallRunTest, TheProbeRecordsEveryProgramARunStarts) {
  const RunResult run = Run("/bin/sh", {"-c", "/bin/true 'a b' 'c\td'; /no/such/tool x; :"});
  ASSERT_EQ(run.code, 0) << run.stderr;
  EXPECT_EQ(StartedPrograms(),
            (std::vector<std::vector<std::string>>{{"/bin/true", "/bin/true", "a b", "c d"},
                                                   {"/no/such/tool", "/no/such/tool", "x"}}));
}

TEST_F(SilentInstallRunTest, AnUpdateServerThatDoesNotAnswerEndsTheSilentInstallWithTwo) {
  const ShippedConfiguration shipped = ReadShippedConfiguration();
  ASSERT_FALSE(shipped.primary.empty()) << "python3 could not read " << QUOR_DEFAULT_CONFIG;
  ASSERT_FALSE(shipped.packages.empty());
  ClosedPort server;
  ASSERT_NE(server.Port(), 0);
  ASSERT_EQ(server.ConnectError(), ECONNREFUSED);

  const RunResult run =
      Run(QUOR_WEB_INSTALLER, {"--silent", "--multi_start", "--log_path=" + Logs().string(),
                               server.UpdateDomainOption({shipped.primary})});

  EXPECT_EQ(run.code, 2) << run.stderr;
  const std::string log = quor::testing::FilesEndingIn(Logs(), "_Installer-events.log");
  // The failure is the version request's (type 21), and it is the only one.
  EXPECT_EQ(LinesWith(log, "Error type: ").size(), 1u) << log;
  EXPECT_EQ(LinesWith(log, "Error type: 21").size(), 1u) << log;
  // The request went to the closed port, not to the configured server.
  EXPECT_FALSE(LinesWith(log, server.Address()).empty()) << log;

  // Neither a package tool, nor a package, nor the elevation or a restart was started.
  const std::set<std::string> tools{"dpkg",    "dpkg-deb",  "rpm",      "apt",    "apt-get",
                                    "yum",     "dnf",       "zypper",   "pkexec", "setpriv",
                                    "runuser", "systemctl", "shutdown", "reboot"};
  for (const std::vector<std::string>& started : StartedPrograms()) {
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(tools.count(fs::path(started.front()).filename().string()), 0u) << started.front();
    for (const std::string& argument : started) {
      EXPECT_EQ(shipped.packages.count(fs::path(argument).filename().string()), 0u) << argument;
    }
  }
}

}  // namespace
