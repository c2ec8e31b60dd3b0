// The UI-testing driver of the tests (uitest_driver.py, on python3-websockets) as a child process
// with its event lines collected, and a logic thread for the installer's side.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/application.h"
#include "appcore/framework/coroutine.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "appcore/framework/tests/support/logic_thread.h"
#include "core/text/tests/support/python_oracle.h"

extern char** environ;

namespace quor::appcore::uitest_testing {

// One parsed event line of the driver: the event's name and the whole line.
struct DriverEvent {
  std::string name;
  std::string line;
  int id = 0;
  double time = 0;
  std::string text;  // the bytes of a message
};

class DriverProcess {
 public:
  // Arguments after the script, such as {"--proof", "none"}.
  explicit DriverProcess(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv_text = {testing_support::Python(), QUOR_UITEST_DRIVER_SCRIPT};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn python3");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] { ReadLines(); });
    const auto port = WaitFor("port");
    if (!port.empty()) port_ = Number(port.back().line, "\"port\": ");
  }
  ~DriverProcess() {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reader_.join();
    ::close(stdout_);
  }

  int Port() const { return port_; }

  // Sends a command line ({"send": ...} or {"close": true}).
  void Command(const std::string& json) {
    const std::string line = json + "\n";
    ASSERT_EQ(::write(stdin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void SendText(const std::string& text, bool binary = false) {
    Command("{\"send\": " + JsonString(text) + (binary ? ", \"binary\": true}" : "}"));
  }

  std::vector<DriverEvent> Events(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<DriverEvent> found;
    for (const DriverEvent& e : events_) {
      if (e.name == name) found.push_back(e);
    }
    return found;
  }
  // Waits until `count` events of the name have come; returns those that came.
  std::vector<DriverEvent> WaitFor(const std::string& name, std::size_t count = 1,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return CountLocked(name) >= count; });
    lock.unlock();
    return Events(name);
  }
  // The driver's received messages, as the texts it shows.
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const DriverEvent& e : Events("message")) texts.push_back(e.text);
    return texts;
  }

  static std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

 private:
  static double Number(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    return at == std::string::npos ? 0 : std::stod(line.substr(at + key.size()));
  }
  std::size_t CountLocked(const std::string& name) const {
    std::size_t count = 0;
    for (const DriverEvent& e : events_) count += e.name == name;
    return count;
  }
  void ReadLines() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(stdout_, chunk, sizeof chunk);
      if (got <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(got));
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        Add(buffer.substr(0, end));
        buffer.erase(0, end + 1);
      }
    }
  }
  void Add(const std::string& line) {
    DriverEvent event;
    event.line = line;
    const std::size_t name = line.find("\"event\": \"");
    if (name != std::string::npos) {
      const std::size_t start = name + 10;
      event.name = line.substr(start, line.find('"', start) - start);
    }
    event.id = static_cast<int>(Number(line, "\"id\": "));
    event.time = Number(line, "\"t\": ");
    const std::size_t hex = line.find("\"hex\": \"");
    if (hex != std::string::npos) {
      for (std::size_t i = hex + 8; i + 1 < line.size() && line[i] != '"'; i += 2) {
        event.text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
      }
    }
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DriverEvent> events_;
};

using LogicThread = ::quor::appcore::testing::LogicThread;

}  // namespace quor::appcore::uitest_testing
