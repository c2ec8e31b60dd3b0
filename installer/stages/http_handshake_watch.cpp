// The handshake watch: one thread per handshake, which shuts the socket down at the deadline.
#include "installer/stages/http_handshake_watch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quor::shared::setup::web::http {

void HandshakeWatch::Start(int fd, std::chrono::steady_clock::time_point deadline) {
  Stop();
  std::lock_guard lock(mutex_);
  stopped_ = false;
  fired_ = false;
  // A descriptor of its own: the library may close its one, and the number be taken anew.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  thread_ = std::thread([this, own, deadline] {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_until(lock, deadline, [this] { return stopped_; })) {
      fired_ = true;
      if (own >= 0) ::shutdown(own, SHUT_RDWR);
    }
    if (own >= 0) ::close(own);
  });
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
