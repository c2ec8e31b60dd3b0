// A loopback TCP port that refuses every connection for as long as the object lives, for runs of
// the built installer whose update server must not answer (and must not be a real one):
//   ClosedPort server;
//   Run({"--silent", ..., server.UpdateDomainOption({"KavroDesktop"})});   // ends with 2
// Made held, it takes connections and never answers them (a TLS client waits for the server's
// greeting, up to its own limit) until Refuse resets them and refuses the next ones:
//   ClosedPort held(true);
//   ASSERT_TRUE(held.WaitForCaller(std::chrono::seconds(60)));   // a request waits on it now
//   held.Refuse();
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace quor::testing {

class ClosedPort {
 public:
  // The socket holds the port; without listen() the kernel answers every connection with a reset.
  // A held port listens: the kernel completes the connections and nobody accepts them.
  explicit ClosedPort(bool held = false) {
    fd_ = Bound(0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    if (held && fd_ >= 0 && ::listen(fd_, 64) != 0) port_ = 0;
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  // 0 when no port could be had.
  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The option that sends the named applications' requests here.
  std::string UpdateDomainOption(std::initializer_list<std::string> applications) const {
    std::string option = "--update_domain=";
    for (const std::string& application : applications) {
      if (option.back() != '=') option += ',';
      option += application + "=" + Address();
    }
    return option;
  }

  // Held: waits until a connection waits on the port; false when none came within the limit.
  bool WaitForCaller(std::chrono::milliseconds limit) const {
    pollfd waiting{fd_, POLLIN, 0};
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()) + 1);
      if (ready > 0) return (waiting.revents & POLLIN) != 0;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // Resets the connections that wait (a listener closed with connections nobody accepted resets
  // them, leaving nothing behind on the port) and refuses the next ones, keeping the port.
  void Refuse() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = Bound(port_);
  }

  // The errno of a connection attempt; 0 when somebody accepted it.
  int ConnectError() const {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port_);
    const int result =
        ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = result == 0 ? 0 : errno;
    ::close(client);
    return error;
  }

 private:
  // A loopback socket bound to the port (0: any free one), or -1.
  static int Bound(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
  }

  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

  int fd_ = -1;
  int port_ = 0;
};

}  // namespace quor::testing
