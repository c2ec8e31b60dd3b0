// The outside UI-testing driver of uitest_bench: websocketpp's own server on 127.0.0.1 (a port the
// system chooses), which answers each opening handshake's nonce with the proof the caller makes
// and hands the installer's messages to the thread that waits for them. Built as C++17 in its own
// file; websocketpp stays out of this header.
//   LoopbackUiTestingDriver driver("X-Nonce", "X-Proof", [](const std::string& n) { return n; });
//   driver.WaitOpen(std::chrono::seconds(20));
//   driver.Send(R"({"type_id":23,"data":{}})");
//   std::optional<std::string> answer = driver.Next(std::chrono::seconds(20));
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::bench {

class LoopbackUiTestingDriver {
 public:
  // The value of the proof header for a handshake's nonce.
  using Proof = std::function<std::string(const std::string& nonce)>;

  // Listens at once; throws when it cannot.
  LoopbackUiTestingDriver(std::string nonce_header, std::string proof_header, Proof proof);
  ~LoopbackUiTestingDriver();
  LoopbackUiTestingDriver(const LoopbackUiTestingDriver&) = delete;
  LoopbackUiTestingDriver& operator=(const LoopbackUiTestingDriver&) = delete;

  int Port() const;
  // True once a connection is open, false when none opened within the limit.
  bool WaitOpen(std::chrono::milliseconds limit);
  // One text message on the newest open connection; throws when there is none.
  void Send(const std::string& text);
  // The oldest message not taken yet, waiting up to the limit for one.
  std::optional<std::string> Next(std::chrono::milliseconds limit);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quor::bench
