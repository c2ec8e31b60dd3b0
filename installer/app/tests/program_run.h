// Runs of the built programs for the installer's whole-program tests: a run to its end with the
// environment the test gives, standard error kept in a file, and a generous bound on a hang (no
// speed check); and the texts of the files a run leaves.
//   std::map<std::string, std::string> variables = CurrentEnvironment();
//   variables["HOME"] = home;
//   const ProgramRun run = RunProgram(QUOR_WEB_INSTALLER, {"--silent"}, variables, err_path);
//   EXPECT_EQ(run.code, 2) << run.stderr;
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quor::testing {

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of every regular file under the folder whose name ends so; every file for "".
inline std::string FilesEndingIn(const std::filesystem::path& folder,
                                 const std::string& suffix = "") {
  std::string text;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file() && it->path().filename().string().ends_with(suffix)) {
      text += ReadFileBytes(it->path());
    }
  }
  return text;
}

// The test process's environment, by name.
inline std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return variables;
}

struct ProgramRun {
  int code = -1;       // the exit code, or 1000 + the signal
  std::string stderr;  // what the run wrote on standard error
};

struct ProgramRunOptions {
  // The run's working folder and umask; the test's own when not given.
  std::optional<std::string> cwd;
  std::optional<mode_t> umask;
  // Ends a hang only.
  std::chrono::seconds limit{60};
};

// Runs the program with the arguments and exactly these variables, its standard error written to
// `stderr_path`, and waits for its end; a run past the limit is killed and fails the test.
inline ProgramRun RunProgram(std::string program, std::vector<std::string> args,
                             const std::map<std::string, std::string>& variables,
                             const std::string& stderr_path,
                             const ProgramRunOptions& options = {}) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const int errorsFd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errorsFd < 0) {
    ADD_FAILURE() << "cannot open " << stderr_path;
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(errorsFd, STDERR_FILENO);
    if (options.umask) ::umask(*options.umask);
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(errorsFd);
  ProgramRun result;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << program << " did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  result.stderr = ReadFileBytes(stderr_path);
  return result;
}

}  // namespace quor::testing
