// Helpers of the logging tests: child processes for everything that touches the process-wide
// pipeline, configuration or exit, temporary directories, and reading what the logs hold.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/log/log_pipeline.h"
#include "core/runtime/quick_exit.h"
#include "core/text/tests/support/temp_dir.h"

// Inside a child: report a failed condition on standard error and end the child with code 1.
#define CHILD_CHECK(condition)                                                                 \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::fflush(stderr);                                                                     \
      std::_Exit(1);                                                                           \
    }                                                                                          \
  } while (0)

namespace quor::log::testing {

// Runs body in a forked child that then ends through the exit routine (so the logs are flushed
// as in a real run); returns the child's exit code, or -1 when it did not exit normally.
// Forks a child that runs body and ends; the child's pid, or -1. Fork from a thread while no other
// thread of the test runs: a child forked while another thread holds an allocator lock (the
// sanitizers' own, for one) inherits it locked.
inline pid_t StartChild(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      std::_Exit(3);
    }
    QuickExit(0);
  }
  return pid;
}

// The exit code of a child of StartChild, or -1 when it did not exit normally.
inline int WaitChild(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RunInChild(const std::function<void()>& body) { return WaitChild(StartChild(body)); }

// What a child run left: its exit code and what it wrote to standard error.
struct ChildResult {
  int code = -1;
  std::string stderr_text;
};

// Runs body as RunInChild does, with the child's standard error going to a file that is read
// back.
inline ChildResult RunInChildCapturingStderr(const std::function<void()>& body) {
  std::string pattern = ::quor::testing_support::ScratchPattern("quor-log-stderr");
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return {};
  ChildResult result;
  result.code = RunInChild([&] {
    ::dup2(fd, STDERR_FILENO);
    body();
  });
  ::close(fd);
  std::ifstream in(pattern, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  result.stderr_text = text.str();
  ::unlink(pattern.c_str());
  return result;
}

inline std::string MakeTempDirectory() {
  std::string pattern = ::quor::testing_support::ScratchPattern("quor-log-test");
  const char* made = ::mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}

inline std::wstring Widen(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// Points the data directory at dir and rebuilds the pipeline there.
inline void UseDataDirectory(const std::string& dir) {
  Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных", Widen(dir), ConfigLayer::Runtime);
  ReconfigurePipeline();
}

inline void SetParameter(const wchar_t* name, const std::wstring& value) {
  Config::Instance().Set(name, value, ConfigLayer::Runtime);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every regular file below dir, as paths relative to it, sorted.
inline std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) {
      files.push_back(std::filesystem::relative(it->path(), dir).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Today's UTC date as "YYYYMMDD" or "YYYY-MM-DD", shifted by a number of days.
inline std::string UtcDate(bool dashed, int shift_days = 0) {
  const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(shift_days) * 86400;
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[16];
  std::strftime(text, sizeof text, dashed ? "%Y-%m-%d" : "%Y%m%d", &parts);
  return text;
}

// How often the fragment occurs in the text, overlapping occurrences included.
inline std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
    ++count;
  }
  return count;
}

// The line's text after the fixed columns (time, ids, memory, type).
inline std::string MessageOf(const std::string& line) {
  std::size_t at = 0;
  for (int tabs = 0; tabs < 4 && at != std::string::npos; ++tabs) {
    at = line.find('\t', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? std::string() : line.substr(at);
}

inline std::string TypeOf(const std::string& line) {
  std::istringstream in(line);
  std::string column;
  for (int i = 0; i < 4; ++i) std::getline(in, column, '\t');
  return column;
}

}  // namespace quor::log::testing
