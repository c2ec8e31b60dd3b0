// The CONNECT exchange with an HTTP proxy, read with the same bounds as an answer's head.
#include "installer/stages/http_proxy_tunnel.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/runtime/http_answer_bounds.h"
#include "core/values/base64.h"
#include "installer/stages/http_stream.h"

namespace quor::shared::setup::web::http {

namespace {

// Waits for the socket within the time-out; false on a time-out or an error.
bool Ready(int fd, short events, std::chrono::microseconds timeout) {
  pollfd wait{fd, events, 0};
  return ::poll(&wait, 1, static_cast<int>(timeout.count() / 1000)) > 0;
}

}  // namespace

int ConnectTo(const std::string& host, int port, std::chrono::microseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    errno = EHOSTUNREACH;
    return -1;
  }
  int error = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(timeout.count() / 1000));
        socklen_t size = sizeof error;
        if (ready <= 0) {
          error = ETIMEDOUT;
        } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
          error = errno;
        }
      }
      if (error != 0 && error != EINPROGRESS) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) errno = error;
  return fd;
}

bool Tunnel(int fd, const ProxyEndpoint& proxy, const BaseAddress& target, const Timeouts& timeouts,
            Result& result) {
  const std::string authority = target.host + ":" + std::to_string(target.port);
  std::string ask = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  // No credentials with an empty password: what the library has always sent.
  if (proxy.use_auth && !proxy.password.empty()) {
    const std::string pair = proxy.login + ":" + proxy.password;
    const std::wstring encoded = Base64::Encode(BinaryStringView(pair.data(), pair.size()), false);
    ask += "Proxy-Authorization: Basic " + std::string(encoded.begin(), encoded.end()) + "\r\n";
  }
  ask += "\r\n";
  std::string answer;
  bool sent = true;
  for (std::size_t done = 0; done < ask.size();) {
    const ssize_t n = Ready(fd, POLLOUT, timeouts.write)
                          ? ::send(fd, ask.data() + done, ask.size() - done, MSG_NOSIGNAL)
                          : -1;
    if (n <= 0) {
      sent = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The answer's head, and the start of its body for the error text.
  HttpAnswerBounds::Rules rules;
  rules.skip_continue = false;
  HttpAnswerBounds bounds(rules);
  std::size_t headEnd = std::string::npos;  // the first byte after the head's blank line
  // Without a length, a refusal's page ends where the proxy closes the connection.
  std::size_t bodyLength = 2048;
  const auto deadline = std::chrono::steady_clock::now() + timeouts.read;
  while (sent) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Never read past the end of the head: what follows it belongs to the tunnel.
    char block[4096];
    const std::size_t want = headEnd == std::string::npos ? 1 : sizeof block;
    const ssize_t n = Ready(fd, POLLIN, left) ? ::recv(fd, block, want, 0) : -1;
    if (n <= 0) break;
    answer.append(block, static_cast<std::size_t>(n));
    if (headEnd == std::string::npos) {
      bounds.Take(block, static_cast<std::size_t>(n));
      if (bounds.Fault() != HttpAnswerFault::kNone) {
        result.error = static_cast<int>(ErrorCode::kInvalidHeaders);
        result.detail = BoundsText(bounds.Fault(), {"proxy", "the proxy's answer"});
        return false;
      }
      if (!bounds.HeadEnded()) continue;
      headEnd = answer.size();
      const std::size_t mark = Lower(answer).find("\ncontent-length:");
      if (mark != std::string::npos) {
        bodyLength = std::strtoull(answer.c_str() + mark + 16, nullptr, 10);
      }
      if (bounds.Status() == 200) break;
    }
    if (answer.size() >= headEnd + std::min<std::size_t>(bodyLength, 2048)) break;
  }
  if (headEnd == std::string::npos) {
    result.error = static_cast<int>(ErrorCode::kProxyConnection);
    return false;
  }
  Response response;
  response.status = bounds.Status();
  if (response.status == 200) return true;
  // Only a refusal (4xx, 5xx) is handed on as the answer. Anything else from the proxy, a 206 or a
  // redirect above all, would read as the server's content over an unverified link.
  if (response.status < 400 || response.status > 599) {
    result.error = static_cast<int>(ErrorCode::kProxyConnection);
    return false;
  }
  std::size_t line = answer.find('\n') + 1;
  while (line < headEnd) {
    std::size_t end = answer.find('\n', line);
    const std::size_t next = end + 1;
    while (end > line && answer[end - 1] == '\r') --end;
    const std::size_t colon = answer.find(':', line);
    if (colon != std::string::npos && colon < end) {
      const std::size_t value = answer.find_first_not_of(" \t", colon + 1);
      response.headers.emplace_back(answer.substr(line, colon - line),
                                    value < end ? answer.substr(value, end - value) : "");
    }
    line = next;
  }
  response.body = answer.substr(headEnd);
  result.response = std::move(response);
  return false;
}

}  // namespace quor::shared::setup::web::http
