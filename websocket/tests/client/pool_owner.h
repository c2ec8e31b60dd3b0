// An owner of pooled connections for tests: its handlers record every notification as a line
// ("open", "close", "text:<payload>", "binary:<payload>", "error:<message>|<status>",
// "ping:<payload>", "pong:<payload>", "pong-timeout:<payload>") with the thread it came on, and
// tests wait for the lines to come.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/tests/support/eventually.h"
#include "websocket/client_handle.h"
#include "websocket/clients_pool.h"
#include "websocket/connection_info.h"

namespace quor::websocket::testing {

class RecordingOwner {
 public:
  // Without OnError when `withOnError` is false.
  explicit RecordingOwner(bool withOnError = true) : state_(std::make_shared<State>()) {
    // The handlers hold the record: a notification already on its way when the owner's
    // connection is closed may still arrive after the owner is gone.
    const std::shared_ptr<State> state = state_;
    handlers_.OnOpen = [state] { state->Add("open"); };
    handlers_.OnClose = [state] { state->Add("close"); };
    handlers_.OnTextMessage = [state](const std::string& payload) {
      if (state->beforeText) state->beforeText(payload);
      state->Add("text:" + payload);
    };
    handlers_.OnBinaryMessage = [state](const std::string& payload) {
      state->Add("binary:" + payload);
    };
    if (withOnError) {
      handlers_.OnError = [state](const std::wstring& message, HttpStatus status) {
        state->Add("error:" + quor::ToUtf8(message) + "|" +
                   std::to_string(static_cast<int>(status)));
      };
    }
    handlers_.OnPing = [state](const std::string& payload) {
      state->Add("ping:" + payload);
      return true;
    };
    handlers_.OnPong = [state](const std::string& payload) { state->Add("pong:" + payload); };
    handlers_.OnPongTimeout = [state](const std::string& payload) {
      state->Add("pong-timeout:" + payload);
    };
  }

  const Client::Handlers& Handlers() const { return handlers_; }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lines;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->threads;
  }
  bool WaitFor(const std::string& line,
               std::chrono::milliseconds limit = testing_support::kHangLimit) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] {
      for (const std::string& seen : state_->lines) {
        if (seen == line) return true;
      }
      return false;
    });
  }

  // Called on the service thread before a text line is recorded; may throw. Set it before the
  // owner's client connects.
  void SetBeforeText(std::function<void(const std::string&)> step) {
    state_->beforeText = std::move(step);
  }

 private:
  struct State {
    void Add(const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    }
    std::function<void(const std::string&)> beforeText;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
  };

  std::shared_ptr<State> state_;
  Client::Handlers handlers_;
};

inline ConnectionInfo PooledConnectionTo(const std::string& url) {
  ConnectionInfo info;
  info.Url.assign(url.begin(), url.end());
  return info;
}

inline ClientsPool::Impl& PlainPool() {
  return RunningPoolFor(false, ClientModFlag::LogMessageText)->Get();
}

}  // namespace quor::websocket::testing
