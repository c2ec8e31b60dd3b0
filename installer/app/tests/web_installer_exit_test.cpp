// The web-installer executable, run as a real process: it ends through the exit routine with the
// main sequence's code. Runs get a temporary HOME and no window system, so nothing is written
// into the real home folder and no running installer is disturbed.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "installer/app/tests/closed_port.h"

extern char** environ;

namespace {

std::string InstallerPath() { return QUOR_WEB_INSTALLER; }

int RunInstaller(const std::vector<std::string>& args, const std::string& home) {
  const std::string path = InstallerPath();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> entries{"HOME=" + home};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 &&
        entry.rfind("WAYLAND_DISPLAY=", 0) != 0) {
      entries.push_back(entry);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
}

TEST(WebInstallerTest, ExitsWithTheMainSequenceCode) {
  ASSERT_EQ(access(InstallerPath().c_str(), X_OK), 0) << InstallerPath();
  char pattern[] = "/tmp/quor-web-installer-home-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  const std::string logs = "--log_path=" + home + "/logs";
  // A silent run of the built-in configuration ends its pipeline with 2 when its update server
  // does not answer.
  const quor::testing::ClosedPort server;
  EXPECT_EQ(
      RunInstaller({"--silent", "--multi_start", logs, server.UpdateDomainOption({"KavroDesktop"})},
                   home),
      2);
  std::string runLog;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home + "/logs")) {
    if (entry.path().filename().string().ends_with("_Installer-events.log")) {
      std::ifstream in(entry.path());
      runLog.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  EXPECT_NE(runLog.find("Error type: 21"), std::string::npos) << "the version request failed";
  // A windowed run needs a graphics back-end, which this build does not have.
  EXPECT_EQ(RunInstaller({"--multi_start", logs}, home), 1);
  // Options it does not know are ignored: this is the windowed run again.
  EXPECT_EQ(RunInstaller({"--mode", "Install", "--unknown-option", "--multi_start", logs}, home),
            1);
  // A command line that cannot be parsed ends the run with 2.
  EXPECT_EQ(RunInstaller({"--silent", "--multi_start", "--page=x", logs}, home), 2);
  // A configuration that cannot be had ends it with 1.
  EXPECT_EQ(RunInstaller(
                {"--silent", "--multi_start", "--config_path=" + home + "/none.json", logs}, home),
            1);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace
