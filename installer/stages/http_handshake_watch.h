// The watch over a TLS handshake: the socket is shut down under the library's handshake when it
// has not finished by its deadline, so the handshake fails at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quor::shared::setup::web::http {

// The system's calls the watch needs; tests give ones that fail as the system's do.
struct HandshakeWatchCalls {
  // fcntl(F_DUPFD_CLOEXEC): a descriptor of the watch's own, or -1 with errno set.
  static int CopyDescriptor(int fd);
  // A std::thread running `body`; throws std::system_error when no thread can be had.
  static std::thread StartThread(std::function<void()> body);

  int (*copy_descriptor)(int fd) = &CopyDescriptor;
  std::thread (*start_thread)(std::function<void()> body) = &StartThread;
};

// Ends a TLS handshake that has not finished by its deadline: the socket is shut down under the
// library's handshake, which then fails at once. No handshake may start without its watch: when
// the watch cannot be had, Start says so and why.
//   HandshakeWatch watch;
//   if (!watch.Start(fd, deadline)) fail(watch.Failure(), watch.FailureErrno());
//   ... handshake ...
//   if (watch.Stop()) ... the deadline cut it ...
class HandshakeWatch {
 public:
  explicit HandshakeWatch(HandshakeWatchCalls calls = {}) : calls_(calls) {}
  HandshakeWatch(const HandshakeWatch&) = delete;
  HandshakeWatch& operator=(const HandshakeWatch&) = delete;
  ~HandshakeWatch() { Stop(); }

  // False when the watch has no descriptor or thread of its own; nothing is then watched, and
  // nothing is thrown (it runs inside the HTTP library's calls).
  bool Start(int fd, std::chrono::steady_clock::time_point deadline) noexcept;
  // Why the last Start failed, with the system's reason ("no watch over the TLS handshake could
  // be started: Too many open files"); empty when it did not.
  std::wstring Failure() const;
  int FailureErrno() const { return failure_errno_; }
  // True when the deadline ended the handshake.
  bool Stop();
  bool Fired();

 private:
  HandshakeWatchCalls calls_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::thread thread_;
  bool stopped_ = true;
  bool fired_ = false;
  int failure_errno_ = 0;  // of the last Start; 0 when it succeeded
};

}  // namespace quor::shared::setup::web::http
