// A started WebSocket client whose loop runs on a thread of its own, with every callback
// recorded as a line ("open", "fail", "close", "close-error 1006", "text:<payload>",
// "binary:<payload>", "pong:<payload>") and waits for the lines to come.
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

#include "core/text/tests/support/eventually.h"
#include "websocket/client.h"
#include "websocket/connection_info.h"

namespace quor::websocket::testing {

class ClientHarness {
 public:
  explicit ClientHarness(bool secure, IClient::Timeouts timeouts = {},
                         EnumFlags<ClientModFlag> flags = ClientModFlag::LogMessageText)
      : client_(secure ? MakeSecureClient(flags) : MakePlainClient(flags)) {
    Start(timeouts);
  }
  ~ClientHarness() {
    client_->Stop(true);
    Join();
  }

  void Start(IClient::Timeouts timeouts = {}) {
    IClient::Handlers handlers;
    handlers.OnOpen = [this](IClient::Handle) { Add("open"); };
    handlers.OnMessage = [this](IClient::Handle, const std::string& payload, bool isText) {
      Add((isText ? "text:" : "binary:") + payload);
    };
    handlers.OnClose = [this](IClient::Handle) { Add("close"); };
    handlers.OnCloseError = [this](IClient::Handle, std::uint16_t code) {
      Add("close-error " + std::to_string(code));
    };
    handlers.OnFail = [this](IClient::Handle hdl) {
      // First, so that a test that saw the line may replace onFail.
      if (onFail) onFail(hdl);
      Add("fail");
    };
    handlers.OnPong = [this](IClient::Handle, const std::string& payload) {
      Add("pong:" + payload);
    };
    client_->Start(handlers, timeouts);
    thread_ = std::thread([this] {
      client_->Run();
      Add("run returned");
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  IClient& Client() { return *client_; }

  // True once the library let go of the connection (a generous limit ends a hang).
  static bool WaitGone(const IClient::Handle& handle,
                       std::chrono::milliseconds limit = testing_support::kHangLimit) {
    return testing_support::Eventually([&] { return handle.expired(); }, limit);
  }

  IClient::Handle Connect(const std::string& url) {
    ConnectionInfo info;
    info.Url.assign(url.begin(), url.end());
    return client_->Connect(info);
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // True once a line equal to `line` came (within the limit).
  bool WaitFor(const std::string& line,
               std::chrono::milliseconds limit = testing_support::kHangLimit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const std::string& seen : lines_) {
        if (seen == line) return true;
      }
      return false;
    });
  }

  // Called on the loop's thread before the "fail" line is recorded.
  std::function<void(IClient::Handle)> onFail;

 private:
  void Add(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  }

  std::unique_ptr<IClient> client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

inline std::wstring WidenAsciiText(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace quor::websocket::testing
