// Process start times read from /proc, checked against python3's reading of the same file.
#include "core/runtime/process_start_time.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Compares ProcessStartTime with an independent python3 reading of /proc for two live processes:
// the test itself and a spawned sleep. The child is read by both, then killed and reaped, after
// which its pid must give zero. Zero also marks a failed python3 reading, so each live case first
// requires a non-zero value before comparing.
extern char** environ;

namespace quor {
namespace {

// Field 22 of /proc/<pid>/stat as python3 sees it.
std::uint64_t PythonStartTime(int pid) {
  // Splitting at the last ')' leaves the text from field 3 on, so field 22 has index 22 - 3 = 19.
  const std::string command = "python3 -c \"print(open('/proc/" + std::to_string(pid) +
                              "/stat').read().rsplit(')', 1)[1].split()[19])\"";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  unsigned long long value = 0;
  if (std::fscanf(pipe, "%llu", &value) != 1) value = 0;
  pclose(pipe);
  return value;
}

pid_t Spawn(const std::string& program, const char* arg) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg), nullptr};
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  return pid;
}

TEST(ProcessStartTimeTest, BadPidsGiveZero) {
  EXPECT_EQ(ProcessStartTime(0), 0u);
  EXPECT_EQ(ProcessStartTime(-5), 0u);
}

TEST(ProcessStartTimeTest, OwnProcessIsStableAndMatchesPython) {
  const std::uint64_t first = ProcessStartTime(getpid());
  EXPECT_NE(first, 0u);
  EXPECT_EQ(ProcessStartTime(getpid()), first);
  EXPECT_EQ(first, PythonStartTime(getpid()));
}

TEST(ProcessStartTimeTest, CommandNameWithParenthesesAndReapedProcess) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quor-pst-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The link's name becomes the command name in stat, so a parser that stops at the first ')'
  // reads the wrong fields.
  const std::filesystem::path odd = dir / "a) b (c";
  std::filesystem::create_symlink("/bin/sleep", odd);
  const pid_t pid = Spawn(odd.string(), "30");
  ASSERT_GT(pid, 0);
  const std::uint64_t ours = ProcessStartTime(pid);
  EXPECT_NE(ours, 0u);
  EXPECT_EQ(ours, PythonStartTime(pid));
  kill(pid, SIGKILL);
  int status = 0;
  // A killed child keeps its /proc entry as a zombie until it is reaped, so the zero check must
  // follow waitpid.
  waitpid(pid, &status, 0);
  EXPECT_EQ(ProcessStartTime(pid), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quor
