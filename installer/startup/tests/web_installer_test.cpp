// The web-installer executable, run as a real process: it ends through the exit routine with the
// main sequence's code.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// The executable is built beside this test program.
std::string InstallerPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "web-installer";
}

int RunInstaller(const std::vector<std::string>& args) {
  const std::string path = InstallerPath();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
}

TEST(WebInstallerTest, ExitsWithTheMainSequenceCode) {
  ASSERT_EQ(access(InstallerPath().c_str(), X_OK), 0) << InstallerPath();
  EXPECT_EQ(RunInstaller({}), 0);
  EXPECT_EQ(RunInstaller({"--mode", "Install", "--unknown-option"}), 0);
}

}  // namespace
