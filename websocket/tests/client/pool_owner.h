// An owner of pooled connections for tests: its handlers record every notification as a line
// ("open", "close", "text:<payload>", "binary:<payload>", "error:<message>|<status>",
// "ping:<payload>", "pong:<payload>", "pong-timeout:<payload>") with the thread it came on, and
// tests wait for the lines to come.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"
#include "websocket/client_handle.h"
#include "websocket/clients_pool.h"
#include "websocket/connection_info.h"

namespace quor::websocket::testing {

class RecordingOwner {
 public:
  // Without OnError when `withOnError` is false.
  explicit RecordingOwner(bool withOnError = true) {
    handlers_.OnOpen = [this] { Add("open"); };
    handlers_.OnClose = [this] { Add("close"); };
    handlers_.OnTextMessage = [this](const std::string& payload) {
      if (beforeText) beforeText(payload);
      Add("text:" + payload);
    };
    handlers_.OnBinaryMessage = [this](const std::string& payload) { Add("binary:" + payload); };
    if (withOnError) {
      handlers_.OnError = [this](const std::wstring& message, HttpStatus status) {
        Add("error:" + quor::ToUtf8(message) + "|" + std::to_string(static_cast<int>(status)));
      };
    }
    handlers_.OnPing = [this](const std::string& payload) {
      Add("ping:" + payload);
      return true;
    };
    handlers_.OnPong = [this](const std::string& payload) { Add("pong:" + payload); };
    handlers_.OnPongTimeout = [this](const std::string& payload) { Add("pong-timeout:" + payload); };
  }

  const Client::Handlers& Handlers() const { return handlers_; }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  bool WaitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const std::string& seen : lines_) {
        if (seen == line) return true;
      }
      return false;
    });
  }

  // Called on the service thread before a text line is recorded; may throw.
  std::function<void(const std::string&)> beforeText;

 private:
  void Add(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      threads_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
  }

  Client::Handlers handlers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::thread::id> threads_;
};

inline ConnectionInfo PooledConnectionTo(const std::string& url) {
  ConnectionInfo info;
  info.Url.assign(url.begin(), url.end());
  return info;
}

// True once the condition holds (within the limit), polled every few milliseconds.
template <class Condition>
bool EventuallyTrue(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline ClientsPool::Impl& PlainPool() {
  return RunningPoolFor(false, ClientModFlag::LogMessageText)->Get();
}

}  // namespace quor::websocket::testing
