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
#include <tuple>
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

constexpr std::string_view kSocksReason = "SOCKS5: ";
// The bridge's own refusal of a login RFC 1929 cannot carry (one byte for each length).
constexpr std::string_view kTooLongLogin =
    "Failed to send authentication request: login or password longer than 255 bytes";
constexpr std::size_t kMaxSocksReason = 200;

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

TunnelFailure SocksRefusal(std::string_view reason) {
  constexpr std::string_view kConnect = "SOCKS5 CONNECT failed. ";
  constexpr std::string_view kHandshake = "SOCKS5 handshake failed. ";
  constexpr std::string_view kWithoutLogin = "SOCKS5 handshake failed without a login. ";
  constexpr std::string_view kAuthentication = "Authentication failed. ";
  constexpr auto kOnce = ErrorCode::kProxyRefused;
  constexpr auto kLogin = ErrorCode::kProxyCredentials;
  constexpr auto kAgain = ErrorCode::kProxyConnection;
  const std::wstring noLogin =
      FailureText(L"the SOCKS5 proxy asks for a user name and password, and none is set");
  if (const auto reply = ReplyBytes(reason, kConnect); reply && reply->first == 5) {
    // Its rules, the command and the address type stay what they are however often asked; the
    // network, the host and the server itself may answer otherwise a moment later.
    const unsigned code = reply->second;
    const ErrorCode kind = code == 2 || code == 7 || code == 8 ? kOnce : kAgain;
    if (const wchar_t* words = ConnectReplyWords(code)) {
      return {kind, FailureText(L"the SOCKS5 proxy refused the connection with reply %1%: %2%",
                                code, FailureText(StringView(words)))};
    }
    if (code != 0) {
      return {kind, FailureText(L"the SOCKS5 proxy refused the connection with reply %1%", code)};
    }
  }
  // Offered no authentication, the proxy wants some: a login it was not given.
  if (const auto reply = ReplyBytes(reason, kWithoutLogin);
      reply && reply->first == 5 && (reply->second == 0xFF || reply->second == 2)) {
    return {kLogin, noLogin};
  }
  if (const auto reply = ReplyBytes(reason, kHandshake); reply && reply->first == 5) {
    // The bridge offers no authentication, and a user name and password when it has them.
    if (reply->second == 0xFF) {
      return {kOnce,
              FailureText(L"the SOCKS5 proxy accepts none of the offered authentication methods")};
    }
    if (reply->second == 2) return {kLogin, noLogin};
    if (reply->second != 0) {
      return {kAgain, FailureText(L"the SOCKS5 proxy chose authentication method %1%, which was "
                                  L"not offered",
                                  reply->second)};
    }
  }
  if (const auto reply = ReplyBytes(reason, kAuthentication);
      reply && reply->first == 1 && reply->second != 0) {
    return {kLogin, FailureText(L"the SOCKS5 proxy refused the user name or password")};
  }
  // The bridge's own refusal: RFC 1929 has one byte for each length.
  if (reason == kTooLongLogin) {
    return {
        kLogin,
        FailureText(L"the user name or password for the SOCKS5 proxy is longer than 255 bytes")};
  }
  // A reply the bridge could not read is named in its own words.
  return {kAgain, FailureText(L"the SOCKS5 proxy refused the connection: %1%",
                              Printable(reason.substr(0, kMaxSocksReason)))};
}

std::optional<TunnelFailure> BridgeFailure(std::string_view phrase) {
  // What the bridge saw when the SOCKS5 proxy never refused: none of it reads as a refusal.
  static constexpr std::tuple<std::string_view, ErrorCode, const wchar_t*> kSeen[] = {
      {"SOCKS5 unusable: ", ErrorCode::kProxyUnusable,
       L"the SOCKS5 proxy's address cannot be used"},
      {"SOCKS5 unreachable: ", ErrorCode::kProxyConnection,
       L"the SOCKS5 proxy could not be reached"},
      {"SOCKS5 closed: ", ErrorCode::kProxyConnection,
       L"the SOCKS5 proxy closed the connection during its handshake"},
      {"SOCKS5 foreign: ", ErrorCode::kProxyConnection,
       L"the proxy does not answer as a SOCKS5 proxy"},
  };
  for (const auto& [lead, code, words] : kSeen) {
    if (phrase.starts_with(lead)) return TunnelFailure{code, FailureText(StringView(words))};
  }
  // A SOCKS5 proxy whose answer to the login is of no version RFC 1929 knows (only 1).
  constexpr std::string_view kUnreadable = "SOCKS5 unreadable: ";
  if (phrase.starts_with(kUnreadable)) {
    const auto reply = ReplyBytes(phrase.substr(kUnreadable.size()), "Authentication failed. ");
    return TunnelFailure{
        ErrorCode::kProxyConnection,
        reply ? FailureText(L"the SOCKS5 proxy's answer to the user name and password could not "
                            L"be read: its version byte is %1%, not 1",
                            reply->first)
              : FailureText(L"the SOCKS5 proxy's answer to the user name and password could not "
                            L"be read")};
  }
  if (phrase.starts_with(kSocksReason)) return SocksRefusal(phrase.substr(kSocksReason.size()));
  return std::nullopt;
}

TunnelFailure HttpProxyRefusal(int status, bool credentialsSent) {
  // Nobody but the proxy answers a CONNECT: its 407 (tinyproxy's 401) refuses the credentials.
  if (status == 407 || status == 401) {
    return {ErrorCode::kProxyCredentials, CredentialsRefusal(credentialsSent)};
  }
  return {ErrorCode::kProxyRefused,
          FailureText(L"the HTTP proxy refused the tunnel: HTTP status %1%", status)};
}

Result ProxyNotReached(int error, std::chrono::microseconds limit) {
  Result result;
  result.error = static_cast<int>(ErrorCode::kProxyConnection);
  result.os_error = error;
  result.detail =
      error == ETIMEDOUT
          ? FailureText(L"Proxy connection failed: the connection to the proxy did not open in %1%",
                        Seconds(limit))
          : FailureText(L"the HTTP proxy could not be reached");
  return result;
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
  // in its plain form. Its head is all that counts: a refusal's page tells nothing more.
  HttpAnswerBounds bounds(TunnelAnswerRules());
  std::string answer;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + timeouts.read;
  while (!bounds.Done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = left.count() > 0 ? Ready(fd, POLLIN, left) : 0;
    if (ready == 0) timedOut = true;
    // Never read past the end of the head: what follows it belongs to the tunnel.
    char byte = 0;
    const ssize_t n = ready > 0 ? ::recv(fd, &byte, 1, 0) : -1;
    if (n <= 0) break;
    bounds.Take(&byte, 1, &answer);
    if (bounds.Fault() != HttpAnswerFault::kNone) {
      result.error = static_cast<int>(ErrorCode::kInvalidHeaders);
      result.detail = bounds.FaultWords({"proxy", "the proxy's answer"});
      return false;
    }
  }
  if (!bounds.HeadEnded()) {
    result.error = static_cast<int>(ErrorCode::kProxyConnection);
    result.detail =
        FailureText(L"Proxy connection failed: the proxy closed the connection before its answer");
    if (timedOut) {
      result.detail = FailureText(
          L"Proxy connection failed: no answer to the request for a tunnel in %1%", waited);
    }
    return false;
  }
  const int status = bounds.Status();
  if (status >= 200 && status <= 299) return true;
  // The run's own SOCKS5 bridge puts what it saw in its refusal's reason phrase; from any other
  // proxy such a phrase is only text, and the status is what counts. Either way the answer is
  // the proxy's: the server was never asked.
  std::optional<TunnelFailure> failure =
      ownBridge ? BridgeFailure(ReasonPhrase(answer)) : std::nullopt;
  if (!failure) failure = HttpProxyRefusal(status, credentials);
  result.error = static_cast<int>(failure->code);
  result.detail = std::move(failure->text);
  return false;
}

}  // namespace quor::shared::setup::web::http
