// The watch over a TLS handshake: the socket is shut down under the library's handshake when it
// has not finished by its deadline, so the handshake fails at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quor::shared::setup::web::http {

// Ends a TLS handshake that has not finished by its deadline: the socket is shut down under the
// library's handshake, which then fails at once.
class HandshakeWatch {
 public:
  HandshakeWatch() = default;
  HandshakeWatch(const HandshakeWatch&) = delete;
  HandshakeWatch& operator=(const HandshakeWatch&) = delete;
  ~HandshakeWatch() { Stop(); }

  void Start(int fd, std::chrono::steady_clock::time_point deadline);
  // True when the deadline ended the handshake.
  bool Stop();
  bool Fired();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::thread thread_;
  bool stopped_ = true;
  bool fired_ = false;
};

}  // namespace quor::shared::setup::web::http
