// Helpers of the ZIP tests: temporary folders, files, outside tools run through the shell, and
// date-time ticks computed by the C library.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "core/runtime/filesystem.h"
#include "core/text/tests/support/temp_dir.h"

namespace quor::ziptest {

using TempDir = testing_support::TempDir;

struct CommandResult {
  int status;
  std::string output;
};

// Runs a shell command with standard error folded into the output.
inline CommandResult Shell(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, n);
  }
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// Bytes no Deflate shortens, eight from each draw: tens of megabytes in a fraction of a second.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string s(size, '\0');
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = random();
    std::memcpy(s.data() + at, &word, std::min<std::size_t>(8, size - at));
  }
  return s;
}

// Runs the check in a forked child (for changes the test process must not keep: limits,
// environment, locale); true when it returned true there.
inline bool TrueInChild(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(check() ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Date-time ticks of a civil time (the platform's local time is universal time).
inline std::int64_t Ticks(int year, int month, int day, int hour, int minute, int second) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return filesystem::kUnixEpochTicks + std::int64_t{timegm(&parts)} * 1'000'000;
}

inline time_t ModificationTime(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtime;
}

inline mode_t Permissions(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Debian's Python 3 (a wrapper in front of it may start slowly) with the given script text, run
// with the folder as current directory.
inline CommandResult Python(const std::string& folder, const std::string& script) {
  WriteFile(folder + "/script.py", script);
  const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  return Shell("cd '" + folder + "' && " + python + " script.py");
}

}  // namespace quor::ziptest
