// Loopback servers for the proxy stage's tests: a TCP echo server, and a scripted proxy that
// answers each CONNECT with fixed bytes, records what it receives, counts the sockets it accepted,
// and on request opens a real tunnel to the target the CONNECT line names.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quor::websocket::testing {

namespace detail {

inline int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

inline int ConnectToLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A listener whose connections each run on a thread of their own until the server stops; a
// stopping server wakes every wait through one pipe.
class ThreadedServer {
 public:
  ThreadedServer() {
    listen_fd_ = ListenOnLoopback(port_);
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  virtual ~ThreadedServer() { Stop(); }
  ThreadedServer(const ThreadedServer&) = delete;
  ThreadedServer& operator=(const ThreadedServer&) = delete;

  int Port() const { return port_; }
  int Accepted() const { return accepted_; }

 protected:
  void Begin() { accept_thread_ = std::thread([this] { AcceptLoop(); }); }
  // Subclasses call it first thing in their destructor, so no thread sees a half-destroyed object.
  void Stop() {
    if (stopped_.exchange(true)) return;
    const char byte = 0;
    (void)!::write(stop_pipe_[1], &byte, 1);
    if (accept_thread_.joinable()) accept_thread_.join();
    for (std::thread& t : connection_threads_) t.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }
  virtual void Serve(int fd, int index) = 0;

  // Waits until one of the descriptors is readable; false when the server stops.
  bool WaitReadable(std::initializer_list<int> fds, std::vector<bool>* ready = nullptr) {
    std::vector<pollfd> polls{{stop_pipe_[0], POLLIN, 0}};
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    while (::poll(polls.data(), polls.size(), -1) < 0) {
    }
    if (polls[0].revents) return false;
    if (ready) {
      ready->clear();
      for (std::size_t i = 1; i < polls.size(); ++i) ready->push_back(polls[i].revents != 0);
    }
    return true;
  }
  // Reads what is there; 0 at the end or when the server stops.
  ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
    if (!WaitReadable({fd})) return 0;
    const ssize_t n = ::recv(fd, buffer, size, 0);
    return n < 0 ? 0 : n;
  }

 private:
  void AcceptLoop() {
    while (WaitReadable({listen_fd_})) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int index = accepted_++;
      connection_threads_.emplace_back([this, fd, index] {
        Serve(fd, index);
        ::close(fd);
      });
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopped_{false};
  std::thread accept_thread_;
  std::vector<std::thread> connection_threads_;
};

}  // namespace detail

// Sends back every byte it receives.
class EchoServer : public detail::ThreadedServer {
 public:
  EchoServer() { Begin(); }
  ~EchoServer() override { Stop(); }

 private:
  void Serve(int fd, int) override {
    char buffer[4096];
    for (ssize_t n; (n = ReadSome(fd, buffer, sizeof buffer)) > 0;) {
      if (!detail::SendAll(fd, std::string(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
};

// What the scripted proxy does with one request head: write the answer in the given pieces (a
// short pause between them, so they arrive as separate reads), then one of the endings.
struct ProxyStep {
  std::vector<std::string> writes;
  enum class Then { kNextRequest, kClose, kTunnel, kSilent } then = Then::kClose;
};

// The i-th accepted connection follows the i-th script (a list of steps, one per request head);
// connections beyond the scripts, and requests beyond a script, are closed at once.
class ScriptedProxy : public detail::ThreadedServer {
 public:
  explicit ScriptedProxy(std::vector<std::vector<ProxyStep>> scripts)
      : scripts_(std::move(scripts)) {
    Begin();
  }
  ~ScriptedProxy() override { Stop(); }

  // Every request head received (up to and with its empty line), in order.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Serve(int fd, int index) override {
    if (index >= static_cast<int>(scripts_.size())) return;
    std::string pending;
    for (const ProxyStep& step : scripts_[index]) {
      std::string head;
      if (!ReadHead(fd, pending, head)) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(head);
      }
      for (std::size_t i = 0; i < step.writes.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!detail::SendAll(fd, step.writes[i])) return;
      }
      switch (step.then) {
        case ProxyStep::Then::kNextRequest:
          continue;
        case ProxyStep::Then::kClose:
          return;
        case ProxyStep::Then::kSilent: {
          char buffer[256];
          while (ReadSome(fd, buffer, sizeof buffer) > 0) {
          }
          return;
        }
        case ProxyStep::Then::kTunnel:
          Tunnel(fd, head, pending);
          return;
      }
    }
  }

  bool ReadHead(int fd, std::string& pending, std::string& head) {
    char buffer[4096];
    for (;;) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        head = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        return true;
      }
      const ssize_t n = ReadSome(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Relays both ways to the port of "CONNECT host:port HTTP/1.1" on 127.0.0.1.
  void Tunnel(int fd, const std::string& head, const std::string& pending) {
    const std::size_t line_end = head.find(" HTTP/");
    const std::size_t colon = head.rfind(':', line_end);
    const int target = detail::ConnectToLoopback(std::stoi(head.substr(colon + 1, line_end)));
    if (target < 0) return;
    bool open = detail::SendAll(target, pending);
    std::vector<bool> ready;
    char buffer[4096];
    while (open && WaitReadable({fd, target}, &ready)) {
      for (int side = 0; side < 2 && open; ++side) {
        if (!ready[side]) continue;
        const int from = side == 0 ? fd : target;
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        open = n > 0 && detail::SendAll(side == 0 ? target : fd,
                                        std::string(buffer, static_cast<std::size_t>(n)));
      }
    }
    ::close(target);
  }

  const std::vector<std::vector<ProxyStep>> scripts_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace quor::websocket::testing
