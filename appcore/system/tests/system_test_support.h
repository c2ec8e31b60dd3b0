// Helpers of the system-service tests: private folders
// with stand-in programs, a private session bus and a private X server started by the test, and
// runs of this test executable on its child-only entry points with an exact environment.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/child_process.h"
#include "core/runtime/tests/scoped_environment.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/process_state.h"
#include "core/text/tests/support/temp_dir.h"

namespace quor::appcore::testing {

namespace fs = std::filesystem;

using quor::testing_support::Eventually;
using quor::testing_support::ProcessGone;
using quor::testing_support::ScopedEnv;

// The shared temporary folder, with its paths as filesystem paths.
class TempDir : public testing_support::TempDir {
 public:
  using testing_support::TempDir::TempDir;
  fs::path path() const { return Path(); }
  fs::path Write(const std::string& name, const std::string& content, bool executable = false) {
    return testing_support::TempDir::Write(name, content, executable);
  }
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void Stop(std::optional<Process>& process) {
  if (process && process->IsRunning()) {
    ::kill(process->Pid(), SIGTERM);
    process->Wait();
  }
  process.reset();
}

// A session bus of the test's own: dbus-daemon on a socket in a private folder. Address() is
// empty when the daemon could not be started. libdbus reads the bus address once per process:
// a test that connects runs in a forked child (testing_support::InChild), so that every test
// reaches its own daemon.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    const std::wstring listen = L"--address=unix:path=" + (dir_.path() / "bus").wstring();
    daemon_.emplace(Process::Start(ProcessStartOptions(
        L"/usr/bin/dbus-daemon",
        {L"--session", L"--nofork", L"--nopidfile", listen, L"--print-address=1"})));
    std::getline(daemon_->StdOut(), address_);
  }
  ~PrivateSessionBus() { Kill(); }
  const std::string& Address() const { return address_; }
  int Pid() const { return daemon_ ? daemon_->Pid() : -1; }
  // Ends the daemon at once, as a crash would.
  void Kill() {
    if (daemon_ && daemon_->IsRunning()) {
      ::kill(daemon_->Pid(), SIGKILL);
      daemon_->Wait();
    }
    daemon_.reset();
  }

 private:
  // The bus's socket: its path must fit a socket's address.
  TempDir dir_{"quor-bus", testing_support::SocketScratchRoot()};
  std::optional<Process> daemon_;
  std::string address_;
};

// An X server of the test's own on a free display number that Xvfb picks (-displayfd). Name() is
// empty when Xvfb is not there. It does not reset when its last client leaves: a reset takes
// long, and the tests connect many times.
class PrivateXServer {
 public:
  explicit PrivateXServer(const wchar_t* screen = L"640x480x24") {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    server_.emplace(Process::Start(ProcessStartOptions(
        L"/usr/bin/Xvfb",
        {L"-displayfd", L"1", L"-screen", L"0", screen, L"-nolisten", L"tcp", L"-noreset"})));
    std::string number;
    if (std::getline(server_->StdOut(), number) && !number.empty()) name_ = ":" + number;
  }
  ~PrivateXServer() { Stop(server_); }
  const std::string& Name() const { return name_; }

 private:
  std::optional<Process> server_;
  std::string name_;
};

// Runs this test executable on the tests that `filter` selects, with exactly the given
// environment (an empty list gives the child an empty one), optionally through a prefix program
// such as setpriv. Returns the exit code and what the run wrote to its output.
inline std::pair<int, std::string> RunSelf(const std::string& filter,
                                           const std::vector<std::string>& environment,
                                           std::vector<std::wstring> prefix = {}) {
  std::vector<std::wstring> arguments;
  std::wstring program = fs::read_symlink("/proc/self/exe").wstring();
  if (!prefix.empty()) {
    arguments.assign(prefix.begin() + 1, prefix.end());
    arguments.push_back(program);
    program = prefix.front();
  }
  arguments.push_back(FromUtf8(BinaryStringView("--gtest_filter=" + filter)));
  // Process gives an empty list the parent's environment: one harmless entry stands for none.
  std::vector<std::wstring> entries;
  for (const std::string& entry : environment) entries.push_back(FromUtf8(BinaryStringView(entry)));
  if (entries.empty()) entries.push_back(L"QUOR_EMPTY_ENVIRONMENT=");
  Process child = Process::Start(ProcessStartOptions(program, arguments).SetEnvironment(entries));
  std::stringstream output;
  output << child.StdOut().rdbuf() << child.StdErr().rdbuf();
  child.Wait();
  return {child.ExitCode(), output.str()};
}

// The text between the markers a child entry point printed; empty when there is none.
inline std::string Between(const std::string& text, const std::string& begin,
                           const std::string& end) {
  const std::size_t from = text.find(begin);
  if (from == std::string::npos) return std::string();
  const std::size_t start = from + begin.size();
  const std::size_t to = text.find(end, start);
  return to == std::string::npos ? std::string() : text.substr(start, to - start);
}

}  // namespace quor::appcore::testing
