// Helpers of the bridge's tests: a SOCKS5 server on loopback whose every connection runs a script
// the test writes, and a raw HTTP client that speaks to the bridge byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/values/base64.h"
#include "desktop_settings/http_to_socks5_proxy.h"

namespace quor::shared::testing {

// A socket that is closed when the object goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int Fd() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline sockaddr_in Loopback(int port, const char* address = "127.0.0.1") {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &result.sin_addr);
  return result;
}

// A connected socket, or an invalid one when the connection was refused.
inline Socket Connect(int port, const char* address = "127.0.0.1") {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in target = Loopback(port, address);
  if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return Socket();
  }
  return socket;
}

inline bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Waits for the socket to be readable; false when nothing came within the limit. The limit only
// keeps a broken bridge from hanging the test; a working one answers at once.
inline bool WaitReadable(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  pollfd entry{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Exactly `size` bytes, or fewer when the peer ended first.
inline std::string ReadExactly(int fd, std::size_t size) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < size && WaitReadable(fd)) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Everything until the peer ends its side (or resets the connection).
inline std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  while (WaitReadable(fd)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

inline std::string BasicCredentials(const std::string& login, const std::string& password) {
  const std::string pair = login + ":" + password;
  const std::wstring encoded = Base64::Encode(BinaryStringView(pair.data(), pair.size()), false);
  return std::string(encoded.begin(), encoded.end());
}

// A CONNECT request with the bridge's credentials (none when `token` is empty).
inline std::string ConnectRequest(const std::string& target, const std::string& token,
                                  const std::string& version = "HTTP/1.1") {
  std::string request = "CONNECT " + target + " " + version + "\r\nHost: " + target + "\r\n";
  if (!token.empty()) {
    request += "Proxy-Authorization: Basic " +
               BasicCredentials(HttpToSocks5Proxy::ClientLogin(), token) + "\r\n";
  }
  return request + "\r\n";
}

inline int PortOf(const HttpToSocks5Proxy& bridge) {
  const std::string url = bridge.GetHttpServerUrl();
  return std::stoi(url.substr(url.rfind(':') + 1));
}

inline const std::string kOk = "HTTP/1.1 200 OK\r\n\r\n";
// The bridge's 500 answer: no header fields, the cause it logged as the reason phrase.
inline std::string Refused(const std::string& cause, const std::string& version = "HTTP/1.1") {
  return version + " 500 SOCKS5: " + cause + "\r\n\r\n";
}

// A SOCKS5 server on 127.0.0.1 that serves its connections one after another, each by the
// test's script, and keeps every byte it read.
class ScriptedSocks5 {
 public:
  using Script = std::function<void(ScriptedSocks5& server, int fd)>;

  explicit ScriptedSocks5(Script script, int port = 0) : script_(std::move(script)) {
    listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(listener_.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(port);
    bound_ = ::bind(listener_.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listener_.Fd(), 64) == 0;
    socklen_t size = sizeof address;
    ::getsockname(listener_.Fd(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedSocks5() {
    stop_ = true;
    ::shutdown(listener_.Fd(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (std::thread& connection : connections_threads_) connection.join();
  }

  bool Bound() const { return bound_; }
  int Port() const { return port_; }
  std::string Url() const { return "socks5://127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return connections_; }
  // Connections whose script has returned (and whose socket is closed).
  int Finished() const { return finished_; }
  // Every byte the scripts read, in order.
  std::string Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Script steps: read exactly n bytes (kept in Received), send bytes.
  std::string Read(int fd, std::size_t size) {
    std::string bytes = ReadExactly(fd, size);
    std::lock_guard lock(mutex_);
    received_ += bytes;
    return bytes;
  }
  static void Send(int fd, const std::string& bytes) { SendAll(fd, bytes); }

 private:
  // Each connection runs on a thread of its own, so tunnels can be open side by side.
  void Serve() {
    while (!stop_) {
      const int fd = ::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++connections_;
      connections_threads_.emplace_back([this, fd] {
        {
          Socket client(fd);
          script_(*this, client.Fd());
        }
        ++finished_;
      });
    }
  }

  Script script_;
  Socket listener_;
  bool bound_ = false;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> finished_{0};
  std::vector<std::thread> connections_threads_;
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// Bytes written as hexadecimal pairs: Hex("05 01 00") == "\x05\x01\x00".
inline std::string Hex(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return bytes;
}

}  // namespace quor::shared::testing
