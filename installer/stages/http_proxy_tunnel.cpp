// The CONNECT exchange with an HTTP proxy, read with the same bounds as an answer's head.
#include "installer/stages/http_proxy_tunnel.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "core/runtime/http_answer_bounds.h"
#include "core/text/digits.h"
#include "core/text/encoding.h"
#include "core/text/failure_text.h"
#include "core/values/base64.h"
#include "installer/stages/http_stream.h"

namespace quor::shared::setup::web::http {

namespace {

// Waits for the socket within the time-out: poll's result, 0 on a time-out.
int Ready(int fd, short events, std::chrono::microseconds timeout) {
  pollfd wait{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&wait, 1, static_cast<int>((timeout.count() + 999) / 1000));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// The most of a refusal's page that is read, for the log.
constexpr std::uint64_t kShownProxyBody = 2048;
constexpr std::string_view kSocksReason = "SOCKS5: ";
// The bridge's own refusal of a login RFC 1929 cannot carry (one byte for each length).
constexpr std::string_view kTooLongLogin =
    "Failed to send authentication request: login or password longer than 255 bytes";
constexpr std::size_t kMaxSocksReason = 200;

// The header lines of a head ("Name: value"), without its status line.
Headers HeadHeaders(std::string_view head) {
  Headers headers;
  std::size_t line = head.find('\n') + 1;
  while (line < head.size()) {
    std::size_t end = head.find('\n', line);
    if (end == std::string_view::npos) end = head.size();
    const std::size_t next = end + 1;
    while (end > line && head[end - 1] == '\r') --end;
    const std::size_t colon = head.find(':', line);
    if (colon != std::string_view::npos && colon < end) {
      const std::size_t value = head.find_first_not_of(" \t", colon + 1);
      headers.emplace_back(std::string(head.substr(line, colon - line)),
                           value < end ? std::string(head.substr(value, end - value)) : "");
    }
    line = next;
  }
  return headers;
}

// The reason phrase of the status line that starts `answer` ("HTTP/1.1 500 <reason>").
std::string_view ReasonPhrase(std::string_view answer) {
  std::string_view line = answer.substr(0, answer.find('\n'));
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 5) return {};
  return line.substr(space + 5);
}

// Printable ASCII as it stands, anything else as '?'.
std::wstring Printable(std::string_view text) {
  std::wstring out;
  for (const char c : text) out += c >= 0x20 && c < 0x7F ? static_cast<wchar_t>(c) : L'?';
  return out;
}

// "<lead>first_byte is A, second_byte is B" as the bridge logs a reply it refused: the two bytes,
// or nothing when the text is anything else (decimal numbers up to 255, without leading zeros).
std::optional<std::pair<unsigned, unsigned>> ReplyBytes(std::string_view text,
                                                        std::string_view lead) {
  constexpr std::string_view kFirst = "first_byte is ";
  constexpr std::string_view kSecond = ", second_byte is ";
  if (text.substr(0, lead.size()) != lead) return std::nullopt;
  text.remove_prefix(lead.size());
  if (text.substr(0, kFirst.size()) != kFirst) return std::nullopt;
  text.remove_prefix(kFirst.size());
  const std::size_t comma = text.find(kSecond);
  if (comma == std::string_view::npos) return std::nullopt;
  const auto byte = [](std::string_view digits) -> std::optional<unsigned> {
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    return ParseDigits<unsigned>(digits, 0u, 255u);
  };
  const std::optional<unsigned> first = byte(text.substr(0, comma));
  const std::optional<unsigned> second = byte(text.substr(comma + kSecond.size()));
  if (!first || !second) return std::nullopt;
  return std::pair(*first, *second);
}

// What a CONNECT's reply code means (RFC 1928), or nothing for a code it does not name.
const wchar_t* ConnectReplyWords(unsigned code) {
  static constexpr const wchar_t* kWords[] = {
      L"a general failure of the SOCKS server",
      L"its rules do not allow the connection",
      L"the network is unreachable",
      L"the host is unreachable",
      L"the host refused the connection",
      L"the TTL expired",
      L"the command is not supported",
      L"the address type is not supported",
  };
  return code >= 1 && code <= std::size(kWords) ? kWords[code - 1] : nullptr;
}

// An HTTP proxy's 407: its refusal of the credentials sent, or its demand for some.
std::wstring CredentialsRefusal(bool sent) {
  return sent ? FailureText(L"the HTTP proxy refused the user name or password")
              : FailureText(L"the HTTP proxy asks for a user name and password, and none is set");
}

}  // namespace

std::wstring SocksRefusalText(std::string_view reason) {
  constexpr std::string_view kConnect = "SOCKS5 CONNECT failed. ";
  constexpr std::string_view kHandshake = "SOCKS5 handshake failed. ";
  constexpr std::string_view kAuthentication = "Authentication failed. ";
  if (const auto reply = ReplyBytes(reason, kConnect); reply && reply->first == 5) {
    if (const wchar_t* words = ConnectReplyWords(reply->second)) {
      return FailureText(L"the SOCKS5 proxy refused the connection with reply %1%: %2%",
                         reply->second, FailureText(StringView(words)));
    }
    if (reply->second != 0) {
      return FailureText(L"the SOCKS5 proxy refused the connection with reply %1%", reply->second);
    }
  }
  if (const auto reply = ReplyBytes(reason, kHandshake); reply && reply->first == 5) {
    // The bridge offers no authentication, and a user name and password when it has them.
    if (reply->second == 0xFF) {
      return FailureText(L"the SOCKS5 proxy accepts none of the offered authentication methods");
    }
    if (reply->second == 2) {
      return FailureText(L"the SOCKS5 proxy asks for a user name and password, and none is set");
    }
    if (reply->second != 0) {
      return FailureText(L"the SOCKS5 proxy chose authentication method %1%, which was not offered",
                         reply->second);
    }
  }
  if (const auto reply = ReplyBytes(reason, kAuthentication);
      reply && reply->first == 1 && reply->second != 0) {
    return FailureText(L"the SOCKS5 proxy refused the user name or password");
  }
  // The bridge's own refusal: RFC 1929 has one byte for each length.
  if (reason == kTooLongLogin) {
    return FailureText(L"the user name or password for the SOCKS5 proxy is longer than 255 bytes");
  }
  // A reply the bridge could not read is named in its own words.
  return FailureText(L"the SOCKS5 proxy refused the connection: %1%",
                     Printable(reason.substr(0, kMaxSocksReason)));
}

std::optional<std::wstring> BridgeFailureText(std::string_view phrase) {
  // What the bridge saw when the SOCKS5 proxy never refused: none of it reads as a refusal.
  static constexpr std::pair<std::string_view, const wchar_t*> kSeen[] = {
      {"SOCKS5 unreachable: ", L"the SOCKS5 proxy could not be reached"},
      {"SOCKS5 closed: ", L"the SOCKS5 proxy closed the connection during its handshake"},
      {"SOCKS5 foreign: ", L"the proxy does not answer as a SOCKS5 proxy"},
  };
  for (const auto& [lead, words] : kSeen) {
    if (phrase.starts_with(lead)) return FailureText(StringView(words));
  }
  if (phrase.starts_with(kSocksReason)) return SocksRefusalText(phrase.substr(kSocksReason.size()));
  return std::nullopt;
}

// The bridge's word that the SOCKS5 proxy refused the login, or that the login cannot be sent:
// the same credentials meet the same refusal however often they are tried.
bool BridgeRefusedCredentials(std::string_view phrase) {
  if (!phrase.starts_with(kSocksReason)) return false;
  const std::string_view reason = phrase.substr(kSocksReason.size());
  const auto reply = ReplyBytes(reason, "Authentication failed. ");
  return (reply && reply->first == 1 && reply->second != 0) ||
         reason == kTooLongLogin;
}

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

HttpAnswerBounds::Rules TunnelAnswerRules() {
  HttpAnswerBounds::Rules rules;
  rules.connect_request = true;
  rules.follow_body = true;
  return rules;
}

bool Tunnel(int fd, const ProxyEndpoint& proxy, bool ownBridge, const BaseAddress& target,
            const Timeouts& timeouts, Result& result) {
  const std::string authority = target.host + ":" + std::to_string(target.port);
  std::string ask = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  // No credentials with an empty password: what the library has always sent.
  const bool credentials = proxy.use_auth && !proxy.password.empty();
  if (credentials) {
    const std::string pair = proxy.login + ":" + proxy.password;
    const std::wstring encoded = Base64::Encode(BinaryStringView(pair.data(), pair.size()), false);
    ask += "Proxy-Authorization: Basic " + std::string(encoded.begin(), encoded.end()) + "\r\n";
  }
  ask += "\r\n";
  const std::wstring waited = Seconds(timeouts.read);
  for (std::size_t done = 0; done < ask.size();) {
    const int ready = Ready(fd, POLLOUT, timeouts.write);
    const ssize_t n =
        ready > 0 ? ::send(fd, ask.data() + done, ask.size() - done, MSG_NOSIGNAL) : -1;
    if (n <= 0) {
      result.error = static_cast<int>(ErrorCode::kProxyConnection);
      if (ready == 0) {
        result.detail = FailureText(
            L"Proxy connection failed: the request for a tunnel could not be sent in %1%",
            Seconds(timeouts.write));
      } else {
        result.os_error = errno;
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The answer judged by the one reader of answers: interim answers passed over, the final head
  // in its plain form, and the start of a refusal's body for the error text.
  HttpAnswerBounds bounds(TunnelAnswerRules());
  std::string answer;
  std::size_t headEnd = std::string::npos;  // the first byte after the head's blank line
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + timeouts.read;
  while (!bounds.Done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = left.count() > 0 ? Ready(fd, POLLIN, left) : 0;
    if (ready == 0) timedOut = true;
    // Never read past the end of the head: what follows it belongs to the tunnel.
    char block[4096];
    const std::size_t want = headEnd == std::string::npos ? 1 : sizeof block;
    const ssize_t n = ready > 0 ? ::recv(fd, block, want, 0) : -1;
    if (n <= 0) break;
    bounds.Take(block, static_cast<std::size_t>(n), &answer);
    if (bounds.Fault() != HttpAnswerFault::kNone) {
      result.error = static_cast<int>(ErrorCode::kInvalidHeaders);
      result.detail = bounds.FaultWords({"proxy", "the proxy's answer"});
      return false;
    }
    if (headEnd == std::string::npos && bounds.HeadEnded()) headEnd = answer.size();
    if (headEnd != std::string::npos && answer.size() >= headEnd + kShownProxyBody) break;
  }
  if (headEnd == std::string::npos) {
    result.error = static_cast<int>(ErrorCode::kProxyConnection);
    result.detail =
        FailureText(L"Proxy connection failed: the proxy closed the connection before its answer");
    if (timedOut) {
      result.detail = FailureText(
          L"Proxy connection failed: no answer to the request for a tunnel in %1%", waited);
    }
    return false;
  }
  Response response;
  response.status = bounds.Status();
  if (response.status == 200) return true;
  // The run's own SOCKS5 bridge puts what it saw in its refusal's reason phrase; from any other
  // proxy such a phrase is only text, and the status is what counts.
  const std::string_view phrase = ReasonPhrase(answer);
  std::optional<std::wstring> seen = ownBridge ? BridgeFailureText(phrase) : std::nullopt;
  // Nobody but the proxy answers a CONNECT: its 407 (tinyproxy's 401) refuses the credentials.
  if (!seen && (response.status == 407 || response.status == 401)) {
    result.error = static_cast<int>(ErrorCode::kProxyCredentials);
    result.detail = CredentialsRefusal(credentials);
    return false;
  }
  if (seen) {
    result.error = static_cast<int>(BridgeRefusedCredentials(phrase) ? ErrorCode::kProxyCredentials
                                                                     : ErrorCode::kProxyConnection);
    result.detail = std::move(*seen);
    return false;
  }
  // Only a refusal (4xx, 5xx) is handed on as the answer. Anything else from the proxy, a 206 or a
  // redirect above all, would read as the server's content over an unverified link.
  if (response.status < 400 || response.status > 599) {
    result.error = static_cast<int>(ErrorCode::kProxyConnection);
    return false;
  }
  response.headers = HeadHeaders(std::string_view(answer).substr(0, headEnd));
  response.body = answer.substr(headEnd, kShownProxyBody);
  result.response = std::move(response);
  return false;
}

}  // namespace quor::shared::setup::web::http
