// Helpers of the settings tests: a private data directory with the extended log level, reading
// and writing files, Python's zipfile as the archive oracle, and fresh runs of this test
// executable as child processes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/config/config.h"
#include "core/text/tests/support/temp_dir.h"

extern char** environ;

namespace quor::desktop::settings::testing {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool FileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The names in a folder, sorted.
inline std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The log pipeline writes its files under the data directory too.
    if (entry.path().filename() != "logs") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a command through the shell and returns what it printed; `status` gets its exit status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  const int result = ::pclose(pipe);
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

// Python's view of archives (one interpreter for all of them, as it is slow to start): for each
// path one line per entry, "<name> <compress_type>", then the entry "data" as hexadecimal text;
// "BAD <reason>" when zipfile refuses the file.
inline std::vector<std::string> PythonZipViews(const std::vector<std::string>& paths) {
  const std::string script =
      "import sys, zipfile\n"
      "for path in sys.argv[1:]:\n"
      "    try:\n"
      "        z = zipfile.ZipFile(path)\n"
      "        bad = z.testzip()\n"
      "        if bad is not None: print('BAD crc', bad)\n"
      "        else:\n"
      "            for i in z.infolist(): print(i.filename, i.compress_type)\n"
      "            print(z.read('data').hex())\n"
      "    except Exception as e:\n"
      "        print('BAD', type(e).__name__)\n"
      "    print('=====')\n";
  std::string pattern = ::quor::testing_support::ScratchPattern("quor-zip-view");
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::close(fd);
  WriteBytes(pattern, script);
  std::string command = "python3 '" + std::string(pattern) + "'";
  for (const std::string& path : paths) command += " '" + path + "'";
  const std::string output = RunCommand(command);
  std::remove(pattern.c_str());
  std::vector<std::string> views;
  std::size_t begin = 0;
  for (std::size_t end; (end = output.find("=====\n", begin)) != std::string::npos;
       begin = end + 6) {
    views.push_back(output.substr(begin, end - begin));
  }
  return views;
}

inline std::string PythonZipView(const std::string& path) {
  const std::vector<std::string> views = PythonZipViews({path});
  return views.empty() ? std::string("no output") : views.front();
}

struct PythonArchive {
  std::string path;
  std::vector<std::pair<std::string, std::string>> entries;  // name, bytes
  bool deflate = true;
};

// Writes archives with Python's zipfile, Deflate or stored, in one interpreter.
inline void PythonWriteZips(const std::vector<PythonArchive>& archives) {
  std::string script = "import zipfile\n";
  for (const PythonArchive& archive : archives) {
    script += "z = zipfile.ZipFile('" + archive.path + "', 'w', zipfile." +
              std::string(archive.deflate ? "ZIP_DEFLATED" : "ZIP_STORED") + ")\n";
    for (const auto& [name, bytes] : archive.entries) {
      std::string hex;
      char digits[3];
      for (const unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
      }
      script += "z.writestr('" + name + "', bytes.fromhex('" + hex + "'))\n";
    }
    script += "z.close()\n";
  }
  std::string pattern = ::quor::testing_support::ScratchPattern("quor-zip-write");
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::close(fd);
  WriteBytes(pattern, script);
  int status = -1;
  RunCommand("python3 '" + std::string(pattern) + "'", &status);
  std::remove(pattern.c_str());
  ASSERT_EQ(status, 0);
}

inline void PythonWriteZip(const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& entries,
                           bool deflate = true) {
  PythonWriteZips({{path, entries, deflate}});
}

inline std::string Hex(const std::string& bytes) {
  std::string hex;
  char digits[3];
  for (const unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    hex += digits;
  }
  return hex;
}

// Starts this test executable again, running the named child tests with extra environment
// variables ("NAME=value"), its output into the given file (or nowhere); returns its process id.
inline pid_t StartChild(const std::string& filter, const std::vector<std::string>& environment,
                        const std::string& output = "/dev/null") {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> arguments = {self, "--gtest_filter=" + filter};
  std::vector<std::string> variables = environment;
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline int WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A private data directory for the settings files, the extended log level and every record of
// the process captured.
class SettingsTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    std::string pattern = ::quor::testing_support::ScratchPattern("quor-settings-test");
    folder_ = ::mkdtemp(pattern.data());
    Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных",
                           std::wstring(folder_.begin(), folder_.end()), ConfigLayer::Runtime);
    Config::Instance().Set(L"Ядро.Логирование.Уровень", L"отладочный", ConfigLayer::Runtime);
    LogCaptureTest::SetUp();
  }
  void TearDown() override {
    LogCaptureTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::string& Folder() const { return folder_; }
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
};

}  // namespace quor::desktop::settings::testing
