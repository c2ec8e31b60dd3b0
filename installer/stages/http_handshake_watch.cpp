// The handshake watch: one thread per handshake, which shuts the socket down at the deadline.
#include "installer/stages/http_handshake_watch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/text/failure_text.h"
#include "installer/stages/log_text.h"

namespace quor::shared::setup::web::http {

int HandshakeWatchCalls::CopyDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

std::thread HandshakeWatchCalls::StartThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

bool HandshakeWatch::Start(int fd, std::chrono::steady_clock::time_point deadline) noexcept {
  Stop();
  std::lock_guard lock(mutex_);
  fired_ = false;
  failure_errno_ = 0;
  // A descriptor of its own: the library may close its one, and the number be taken anew.
  const int own = calls_.copy_descriptor(fd);
  if (own < 0) {
    failure_errno_ = errno != 0 ? errno : EBADF;
    return false;
  }
  try {
    thread_ = calls_.start_thread([this, own, deadline] {
      std::unique_lock lock(mutex_);
      if (!ended_.wait_until(lock, deadline, [this] { return stopped_; })) {
        fired_ = true;
        ::shutdown(own, SHUT_RDWR);
      }
      ::close(own);
    });
  } catch (const std::system_error& error) {
    // std::thread says why in errno's terms (EAGAIN).
    failure_errno_ = error.code().value() != 0 ? error.code().value() : EAGAIN;
  } catch (...) {
    failure_errno_ = EAGAIN;
  }
  if (failure_errno_ != 0) {
    ::close(own);
    return false;
  }
  // The thread waits for this lock, so it sees the watch running.
  stopped_ = false;
  return true;
}

std::wstring HandshakeWatch::Failure() const {
  if (failure_errno_ == 0) return {};
  // The system's words stay as they come.
  return FailureText(L"no watch over the TLS handshake could be started") + L": " +
         DecodeLossy(std::generic_category().message(failure_errno_));
}

bool HandshakeWatch::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  ended_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return fired_;
}

bool HandshakeWatch::Fired() {
  std::lock_guard lock(mutex_);
  return fired_;
}

}  // namespace quor::shared::setup::web::http
