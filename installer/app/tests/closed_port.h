// A loopback TCP port that refuses every connection for as long as the object lives, for runs of
// the built installer whose update server must not answer (and must not be a real one):
//   ClosedPort server;
//   Run({"--silent", ..., server.UpdateDomainOption({"KavroDesktop"})});   // ends with 2
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace quor::testing {

class ClosedPort {
 public:
  // The socket holds the port; without listen() the kernel answers every connection with a reset.
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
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
