// The one file that talks to the HTTP library: it builds a verified TLS client per request, runs
// the redirect loop itself, maps the library's error, errno and OpenSSL's error onto our table
// and writes the "[HTTP]" lines.
#include "installer/stages/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "appcore/framework/generic_log.h"
#include "core/runtime/http_answer_bounds.h"
#include "core/runtime/http_headers_pack.h"
#include "core/text/encoding.h"
#include "core/values/base64.h"
#include "installer/stages/log_text.h"

namespace quor::shared::setup::web::http {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::LogFormatted;

constexpr const char* kLoggerScope = "(anonymous class)::operator()";
constexpr int kMaxRedirects = 20;
// A body kept in memory for the caller is a small document: a larger one is refused.
constexpr std::size_t kKeptBodyLimit = 16 * 1024 * 1024;

constexpr std::array<const wchar_t*, 22> kErrorTexts = {
    L"Success (no error)",
    L"Unknown",
    L"Could not establish connection",
    L"Failed to bind IP address",
    L"Failed to read connection",
    L"Failed to write connection",
    L"Maximum redirect count exceeded",
    L"Connection handling canceled",
    L"SSL connection failed",
    L"SSL certificate loading failed",
    L"SSL server verification failed",
    L"Unsupported HTTP multipart boundary characters",
    L"Compression failed",
    L"Connection timed out",
    L"Proxy connection failed",
    L"Connection closed by server",
    L"Read timeout",
    L"Too many form data files",
    L"Exceeded maximum URI length",
    L"Exceeded maximum socket descriptor count",
    L"Invalid headers",
    L"HTTP parsing failed",
};

void LogFailure(const std::string* method, const std::string* path, const Result& result) {
  if (method == nullptr) {
    LogFormatted(GenericLogLevel::kError, kLoggerScope, L"[HTTP] connection error: %1%",
                 ErrorText(result));
    return;
  }
  LogFormatted(GenericLogLevel::kError, kLoggerScope, L"[HTTP] %1% %2% -> %3%",
               DecodeLossy(*method), DecodeLossy(*path), ErrorText(result));
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Where a Location header points, as a new base and path; false when it cannot be read.
bool ResolveLocation(const std::string& location, const std::string& base,
                     const std::string& currentPath, std::string& nextBase, std::string& nextPath) {
  if (location.empty()) return false;
  const std::size_t mark = location.find("://");
  if (mark != std::string::npos && location.find('/') > mark) {
    const std::size_t pathStart = location.find('/', mark + 3);
    nextBase = location.substr(0, pathStart);
    nextPath = pathStart == std::string::npos ? "/" : location.substr(pathStart);
    return true;
  }
  if (location.rfind("//", 0) == 0) {  // same scheme, another host
    const std::string scheme = base.substr(0, base.find("://"));
    return ResolveLocation(scheme + ":" + location, base, currentPath, nextBase, nextPath);
  }
  nextBase = base;
  if (location[0] == '/') {
    nextPath = location;
  } else {
    const std::string path = currentPath.substr(0, currentPath.find('?'));
    nextPath = path.substr(0, path.rfind('/') + 1) + location;
  }
  return true;
}

Headers Convert(const httplib::Headers& headers) {
  Headers out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.emplace_back(name, value);
  return out;
}

// The library's outcome as one of our codes.
int MapError(httplib::Error error, bool viaProxy, bool quietTooLong, int osError) {
  switch (error) {
    case httplib::Error::Success:
      return 0;
    case httplib::Error::Connection:
    case httplib::Error::ConnectionTimeout:
      if (viaProxy) return static_cast<int>(ErrorCode::kProxyConnection);
      return error == httplib::Error::Connection ? 2 : 13;
    case httplib::Error::Read:
      if (quietTooLong) return static_cast<int>(ErrorCode::kReadTimeout);
      // A read that ended without a system error, or with the peer gone, is the server closing
      // the connection early.
      return osError == 0 || osError == ECONNRESET || osError == EPIPE
                 ? static_cast<int>(ErrorCode::kConnectionClosed)
                 : static_cast<int>(ErrorCode::kRead);
    default:
      return static_cast<int>(error);
  }
}

// errno values that a non-blocking socket leaves behind without being the cause of anything.
int MeaningfulErrno(int value) {
  // ENOTCONN: the library's own shutdown of a socket the peer has closed already.
  return value == EINPROGRESS || value == EAGAIN || value == EINTR || value == ENOTCONN ? 0 : value;
}

// A connected TCP socket to host:port within the time-out; -1 with errno set when there is none.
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

// Waits for the socket within the time-out; false on a time-out or an error.
bool Ready(int fd, short events, std::chrono::microseconds timeout) {
  pollfd wait{fd, events, 0};
  return ::poll(&wait, 1, static_cast<int>(timeout.count() / 1000)) > 0;
}

// The refusal of an answer past one of the bounds on what is not body.
std::wstring BoundsText(HttpAnswerFault fault, const HttpAnswerSpeaker& speaker) {
  const std::string text = HttpAnswerFaultText(fault, speaker);
  return std::wstring(text.begin(), text.end());
}

// Asks the proxy on a connected socket for a tunnel to the target, in place of the library, which
// hangs when a proxy refuses and closes. True when the proxy agreed; otherwise `result` holds the
// proxy's refusal (4xx, 5xx) or the failure. The whole answer comes within one
// read time-out, so a proxy that drips bytes cannot hold the run, and its head is bounded as an
// answer's head is.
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

// SIGPIPE held back on this thread while a request runs: a write to a peer that has gone fails
// with EPIPE, and the signal it raised is taken before the thread's mask comes back.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    sigset_t pending;
    ::sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeld() {
    sigset_t pending;
    if (!pendingBefore_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{};
      while (::sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool pendingBefore_ = false;
};

// Why the stream ended a request on its own, for the result's code and text.
struct StreamFailure {
  int error = 0;
  std::wstring detail;
};

using Clock = std::chrono::steady_clock;

// "1,024"
std::wstring Thousands(std::uint64_t value) {
  std::wstring digits = std::to_wstring(value);
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), L",");
  }
  return digits;
}

// "30 s", "0.5 s"
std::wstring Seconds(std::chrono::microseconds value) {
  const auto tenths = value.count() / 100000;
  return std::to_wstring(tenths / 10) +
         (tenths % 10 != 0 ? L"." + std::to_wstring(tenths % 10) : std::wstring()) + L" s";
}

// The low-speed limit as curl keeps it (--speed-limit, --speed-time): fewer bytes than the limit
// a second on average over the last `speed_time` ends the transfer. Only time spent waiting for
// the socket is counted, so a slow disk on our side is never taken for a slow server.
class SpeedWindow {
 public:
  explicit SpeedWindow(const Timeouts& timeouts)
      : time_(timeouts.speed_time),
        least_(static_cast<long double>(timeouts.speed_limit) *
               static_cast<long double>(timeouts.speed_time.count()) / 1e6L),
        step_(std::max<std::chrono::microseconds>(timeouts.speed_time / 64,
                                                  std::chrono::microseconds(1))) {
    samples_.push_back({});
  }

  void Waited(std::chrono::microseconds time) { waited_ += time; }
  void Received(std::size_t bytes) {
    received_ += bytes;
    // Sparse samples count a little more into the window, never less.
    if (waited_ - samples_.back().waited >= step_) samples_.push_back({waited_, received_});
  }
  // Whether the last `speed_time` of waiting brought fewer bytes than the limit asks.
  bool TooSlow() {
    if (waited_ < time_) return false;
    while (samples_.size() > 1 && samples_[1].waited <= waited_ - time_) samples_.pop_front();
    return static_cast<long double>(received_ - samples_.front().received) < least_;
  }
  // Waiting this much longer may end the window; the waits are cut into such slices.
  std::chrono::microseconds Slice() const { return std::max(step_, time_ / 32); }

 private:
  struct Sample {
    std::chrono::microseconds waited{0};
    std::uint64_t received = 0;
  };
  std::chrono::microseconds time_;
  long double least_;
  std::chrono::microseconds step_;
  std::chrono::microseconds waited_{0};
  std::uint64_t received_ = 0;
  std::deque<Sample> samples_;
};

// The request's TLS stream: reads bounded in what is not body, in speed and in time, writes that
// fail on a gone peer. Takes the place of the library's own stream.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(int fd, SSL* ssl, const Timeouts& timeouts, bool headRequest,
                std::optional<Clock::time_point> deadline, StreamFailure& failure)
      : fd_(fd),
        ssl_(ssl),
        timeouts_(timeouts),
        failure_(failure),
        deadline_(deadline),
        speed_(timeouts),
        bounds_(BoundsRules(headRequest)) {
    // Partial TLS records must not block a read past its limits.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }

  bool is_readable() const override { return ::SSL_pending(ssl_) > 0 || Wait(POLLIN); }
  bool is_writable() const override { return Wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    for (;;) {
      if (::SSL_pending(ssl_) == 0 && !Wait(POLLIN)) return -1;
      errno = 0;
      const int n = ::SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
      if (n > 0) return Account(ptr, static_cast<std::size_t>(n)) ? n : -1;
      const int error = ::SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_WANT_READ) continue;
      if (error == SSL_ERROR_WANT_WRITE) {
        if (!Wait(POLLOUT)) return -1;
        continue;
      }
      // 0 is an end, orderly or not: the answer's framing decides whether it came too soon.
      return n == 0 || error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (!Wait(POLLOUT)) return -1;
      const int n = ::SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 16)));
      if (n > 0) return n;
      const int error = ::SSL_get_error(ssl_, n);
      if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return fd_; }

 private:
  // The library reads lines to LF, skips an answer "100" with one more line, and reads a chunked
  // body's framing itself: the bounds follow it the same way.
  static HttpAnswerBounds::Rules BoundsRules(bool headRequest) {
    HttpAnswerBounds::Rules rules;
    rules.follow_body = true;
    rules.head_request = headRequest;
    return rules;
  }

  // Waits for the socket within every limit that runs; false, with the cause kept, when one ends.
  bool Wait(short events) const {
    const auto start = Clock::now();
    const auto silence = events == POLLIN ? timeouts_.read : timeouts_.write;
    for (;;) {
      if (failure_.error != 0) return false;
      const auto now = Clock::now();
      auto limit = std::chrono::duration_cast<std::chrono::microseconds>(start + silence - now);
      int cause = events == POLLIN ? static_cast<int>(ErrorCode::kReadTimeout)
                                   : static_cast<int>(ErrorCode::kWrite);
      if (events == POLLIN && speed_.Slice() < limit) {
        limit = speed_.Slice();
        cause = kSlice;
      }
      if (deadline_) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline_ - now);
        if (left <= limit) {
          limit = left;
          cause = kDeadline;
        }
      }
      int ready = 0;
      if (limit.count() > 0) {
        pollfd wait{fd_, events, 0};
        ready = ::poll(&wait, 1, static_cast<int>((limit.count() + 999) / 1000));
        if (events == POLLIN) {
          speed_.Waited(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - now));
        }
      }
      if (events == POLLIN && speed_.TooSlow()) {
        Fail(kSpeed);
        return false;
      }
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
      if (ready < 0 || Clock::now() - now < limit || cause == kSlice) continue;
      Fail(cause);
      return false;
    }
  }

  void Fail(int cause) const {
    if (cause == kSpeed) {
      failure_.error = static_cast<int>(ErrorCode::kReadTimeout);
      failure_.detail = L"Read timeout: fewer than " + Thousands(timeouts_.speed_limit) +
                        L" bytes a second for " + Seconds(timeouts_.speed_time);
    } else if (cause == kDeadline) {
      failure_.error = static_cast<int>(ErrorCode::kReadTimeout);
      failure_.detail = L"Read timeout: the answer took longer than " + Seconds(timeouts_.document);
    } else if (cause == static_cast<int>(ErrorCode::kReadTimeout)) {
      failure_.error = cause;
    }
    errno = 0;
  }

  // Counts what arrived for the speed limit and for the bounds on what is not body.
  bool Account(const char* data, std::size_t size) {
    speed_.Received(size);
    if (bounds_.Done() || bounds_.Take(data, size) == size ||
        bounds_.Fault() == HttpAnswerFault::kNone) {
      return true;
    }
    failure_.error = static_cast<int>(ErrorCode::kInvalidHeaders);
    failure_.detail = BoundsText(bounds_.Fault(), {});
    errno = 0;
    return false;
  }

  static constexpr int kSpeed = -1;
  static constexpr int kDeadline = -2;
  static constexpr int kSlice = -3;

  int fd_;
  SSL* ssl_;
  const Timeouts& timeouts_;
  StreamFailure& failure_;
  const std::optional<Clock::time_point> deadline_;
  mutable SpeedWindow speed_;
  HttpAnswerBounds bounds_;
};

// Ends a TLS handshake that has not finished by its deadline: the socket is shut down under the
// library's handshake, which then fails at once.
class HandshakeWatch {
 public:
  HandshakeWatch() = default;
  HandshakeWatch(const HandshakeWatch&) = delete;
  HandshakeWatch& operator=(const HandshakeWatch&) = delete;
  ~HandshakeWatch() { Stop(); }

  void Start(int fd, Clock::time_point deadline) {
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
  // True when the deadline ended the handshake.
  bool Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    ended_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return fired_;
  }
  bool Fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::thread thread_;
  bool stopped_ = true;
  bool fired_ = false;
};

// The library's TLS client with our stream, with our tunnel through the proxy, and with one
// deadline for the TLS handshake.
class BoundedClient final : public httplib::SSLClient {
 public:
  BoundedClient(const BaseAddress& address, const ClientOptions& options, bool headRequest,
                std::optional<Clock::time_point> deadline)
      : SSLClient(address.host, address.port),
        address_(address),
        options_(options),
        headRequest_(headRequest),
        deadline_(deadline) {}

  const StreamFailure& Failure() const { return failure_; }
  const Result& TunnelResult() const { return tunnel_; }
  // Why the handshake was cut short, or the empty text when it was not.
  std::wstring HandshakeCut() {
    if (!watch_.Fired()) return {};
    if (handshakeByDocument_) {
      return L"Read timeout: the answer took longer than " + Seconds(options_.timeouts.document);
    }
    return L"Connection timed out: the TLS handshake did not finish in " +
           Seconds(options_.timeouts.tls_handshake);
  }

 private:
  // The connect's own limit, within a small document's time.
  std::chrono::microseconds ConnectLimit() const {
    auto limit = options_.timeouts.connect;
    if (deadline_) {
      limit = std::min(limit, std::max(std::chrono::microseconds(1),
                                       std::chrono::duration_cast<std::chrono::microseconds>(
                                           *deadline_ - Clock::now())));
    }
    return limit;
  }

  bool create_and_connect_socket(Socket& socket, httplib::Error& error) override {
    if (!SSLClient::is_valid()) return false;
    if (!options_.proxy) {
      const auto limit = ConnectLimit();
      set_connection_timeout(static_cast<time_t>(limit.count() / 1000000),
                             static_cast<time_t>(limit.count() % 1000000));
      if (!ClientImpl::create_and_connect_socket(socket, error)) return false;
      WatchHandshake(socket.sock);
      return true;
    }
    const int fd = ConnectTo(options_.proxy->host, options_.proxy->port, ConnectLimit());
    if (fd < 0) {
      tunnel_.error = static_cast<int>(ErrorCode::kProxyConnection);
      tunnel_.os_error = errno;
      error = httplib::Error::Connection;
      return false;
    }
    // The tunnel is part of the connection: the handshake's time starts after it.
    if (!Tunnel(fd, *options_.proxy, address_, options_.timeouts, tunnel_)) {
      ::close(fd);
      error = httplib::Error::Connection;
      return false;
    }
    socket.sock = fd;
    WatchHandshake(fd);
    return true;
  }

  void WatchHandshake(int fd) {
    auto deadline = Clock::now() + options_.timeouts.tls_handshake;
    handshakeByDocument_ = deadline_ && *deadline_ < deadline;
    if (handshakeByDocument_) deadline = *deadline_;
    watch_.Start(fd, deadline);
  }

  bool process_socket(const Socket& socket,
                      std::function<bool(httplib::Stream& strm)> callback) override {
    if (watch_.Stop()) return false;
    BoundedStream stream(socket.sock, socket.ssl, options_.timeouts, headRequest_, deadline_,
                         failure_);
    return callback(stream);
  }

  BaseAddress address_;
  const ClientOptions& options_;
  bool headRequest_;
  std::optional<Clock::time_point> deadline_;
  StreamFailure failure_;
  Result tunnel_;
  HandshakeWatch watch_;
  bool handshakeByDocument_ = false;
};

// The chain as OpenSSL verifies it, with the host checked against the subjectAltName alone when
// the certificate has one.
int VerifyChain(X509_STORE_CTX* store, void*) {
  X509* leaf = ::X509_STORE_CTX_get0_cert(store);
  if (leaf != nullptr && ::X509_get_ext_by_NID(leaf, NID_subject_alt_name, -1) >= 0) {
    ::X509_VERIFY_PARAM_set_hostflags(
        ::X509_STORE_CTX_get0_param(store),
        X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  return ::X509_verify_cert(store);
}

// The host name or address the server's certificate must name, checked with the chain.
void CheckHostWithChain(httplib::SSLClient& client, const std::string& host) {
  SSL_CTX* context = client.ssl_context();
  X509_VERIFY_PARAM* param = ::SSL_CTX_get0_param(context);
  in6_addr address{};
  const bool literal = ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
                       ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
  if (literal) {
    ::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ::X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  ::SSL_CTX_set_cert_verify_callback(context, VerifyChain, nullptr);
}

}  // namespace

std::wstring ErrorCodeText(int code) {
  if (code >= 0 && code < static_cast<int>(kErrorTexts.size())) return kErrorTexts[code];
  if (code == static_cast<int>(ErrorCode::kPlainHttpRefused)) return L"Plain http is refused";
  if (code == static_cast<int>(ErrorCode::kProxyUnusable)) return L"Proxy cannot be used";
  if (code == static_cast<int>(ErrorCode::kTooLarge)) return L"The answer is too large";
  return L"Invalid";
}

bool IsNonRetryable(int code) {
  switch (static_cast<ErrorCode>(code)) {
    case ErrorCode::kSslServerVerification:
    case ErrorCode::kInvalidHeaders:
    case ErrorCode::kHttpParsing:
    case ErrorCode::kPlainHttpRefused:
    case ErrorCode::kProxyUnusable:
    case ErrorCode::kTooLarge:
      return true;
    default:
      return false;
  }
}

std::wstring ErrorText(const Result& result) {
  return result.detail.empty() ? ErrorCodeText(result.error) : result.detail;
}

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

bool ParseBase(std::string_view base, BaseAddress& out) {
  const std::size_t mark = base.find("://");
  if (mark == std::string_view::npos) return false;
  BaseAddress parsed;
  parsed.scheme = Lower(base.substr(0, mark));
  if (parsed.scheme != "http" && parsed.scheme != "https") return false;
  std::string_view rest = base.substr(mark + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos) return false;
  std::string_view host = rest;
  std::string_view port;
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return false;
      port = rest.substr(close + 2);
    }
  } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return false;
  parsed.host = std::string(host);
  parsed.port = parsed.scheme == "https" ? 443 : 80;
  if (!port.empty() || rest.back() == ':') {
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
      return false;
    }
    parsed.port = value;
  }
  out = std::move(parsed);
  return true;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  BaseAddress parsed;
  if (!ParseBase(options_.base, parsed)) {
    throw std::invalid_argument("invalid base address");
  }
}

Result Client::Send(const Request& request) const {
  const SigpipeHeld sigpipe;
  // A small document's attempt, redirects included, has one limit in time.
  const std::optional<std::chrono::steady_clock::time_point> deadline =
      request.small_document
          ? std::optional(std::chrono::steady_clock::now() + options_.timeouts.document)
          : std::nullopt;
  Result result;
  if (!options_.proxy_refusal.empty()) {
    result.error = static_cast<int>(ErrorCode::kProxyUnusable);
    result.detail = options_.proxy_refusal;
    LogFailure(nullptr, nullptr, result);
    return result;
  }
  std::string base = options_.base;
  std::string path = request.path;
  std::string method = request.method;
  bool redirected = false;
  for (int redirects = 0;; ++redirects) {
    BaseAddress address;
    if (!ParseBase(base, address)) {
      result.error = static_cast<int>(ErrorCode::kUnknown);
      result.detail = L"Invalid redirect address: " + ShownAddress(base + path);
      LogFailure(&method, &path, result);
      return result;
    }
    if (address.scheme != "https") {
      result.error = static_cast<int>(ErrorCode::kPlainHttpRefused);
      result.detail = L"Plain http is refused: " + ShownAddress(base + path);
      if (redirected) {
        LogFailure(&method, &path, result);
      } else {
        LogFailure(nullptr, nullptr, result);
      }
      return result;
    }
    if (redirects > kMaxRedirects) {
      result.error = static_cast<int>(ErrorCode::kExceedRedirectCount);
      LogFailure(&method, &path, result);
      return result;
    }

    BoundedClient client(address, options_, method == "HEAD", deadline);
    client.enable_server_certificate_verification(true);
    CheckHostWithChain(client, address.host);
    client.set_follow_location(false);
    client.set_keep_alive(false);
    client.set_decompress(false);
    const auto split = [](std::chrono::microseconds value) {
      return std::pair<time_t, time_t>(static_cast<time_t>(value.count() / 1000000),
                                       static_cast<time_t>(value.count() % 1000000));
    };
    client.set_connection_timeout(split(options_.timeouts.connect).first,
                                  split(options_.timeouts.connect).second);
    client.set_read_timeout(split(options_.timeouts.read).first,
                            split(options_.timeouts.read).second);
    client.set_write_timeout(split(options_.timeouts.write).first,
                             split(options_.timeouts.write).second);

    httplib::Headers headers;
    for (const auto& [name, value] : request.headers) headers.emplace(name, value);
    // A compressed answer would break ranges and digests of the stored bytes.
    if (!FindHeader(request.headers, "Accept-Encoding"))
      headers.emplace("Accept-Encoding", "identity");

    bool redirecting = false;
    Response head;
    auto lastActivity = std::chrono::steady_clock::now();
    const auto onResponse = [&](const httplib::Response& response) {
      lastActivity = std::chrono::steady_clock::now();
      redirecting = IsRedirect(response.status) && response.has_header("Location");
      if (redirecting) return true;
      head.status = response.status;
      head.headers = Convert(response.headers);
      return !request.on_response || request.on_response(head);
    };
    bool tooLarge = false;
    const auto onContent = [&](const char* data, std::size_t size) {
      lastActivity = std::chrono::steady_clock::now();
      if (redirecting) return true;
      if (request.on_content) return request.on_content(data, size);
      if (size > kKeptBodyLimit - head.body.size()) {
        tooLarge = true;
        return false;
      }
      head.body.append(data, size);
      return true;
    };
    const auto onProgress = [&](std::uint64_t received, std::uint64_t total) {
      lastActivity = std::chrono::steady_clock::now();
      if (redirecting || !request.on_progress) return true;
      return request.on_progress(received, total);
    };

    ERR_clear_error();
    errno = 0;
    httplib::Result answer = [&] {
      if (method == "HEAD") return client.Head(path, headers);
      if (method == "POST") {
        // The answer's body comes through onContent, so its size is bounded as it arrives.
        httplib::Request post;
        post.method = method;
        post.path = path;
        post.headers = headers;
        if (!request.content_type.empty())
          post.headers.emplace("Content-Type", request.content_type);
        post.body = request.body;
        post.response_handler = [&](const httplib::Response& response) {
          lastActivity = std::chrono::steady_clock::now();
          redirecting = IsRedirect(response.status) && response.has_header("Location");
          return true;
        };
        post.content_receiver = [&](const char* data, std::size_t size, std::uint64_t,
                                    std::uint64_t) { return onContent(data, size); };
        return client.send(post);
      }
      return client.Get(path, headers, onResponse, onContent, onProgress);
    }();
    const int osError = MeaningfulErrno(errno);
    const unsigned long sslQueued = ERR_get_error();
    ERR_clear_error();

    if (tooLarge) {
      result.error = static_cast<int>(ErrorCode::kTooLarge);
      result.detail = L"The answer is larger than 16 MiB";
      LogFailure(&method, &path, result);
      return result;
    }
    if (const Result& tunnel = client.TunnelResult();
        !answer && (tunnel.error != 0 || tunnel.response)) {
      // The proxy gave no tunnel: its failure is the error, or its refusal the answer.
      result = tunnel;
      if (!result.response) {
        LogFailure(&method, &path, result);
      } else if (request.on_content) {
        // The refusal's page goes where an answer's body goes.
        if (request.on_response) request.on_response(*result.response);
        request.on_content(result.response->body.data(), result.response->body.size());
        result.response->body.clear();
      }
      return result;
    }
    if (const StreamFailure& failure = client.Failure(); !answer && failure.error != 0) {
      result.error = failure.error;
      result.detail = failure.detail;
      LogFailure(&method, &path, result);
      return result;
    }
    if (std::wstring cut = client.HandshakeCut(); !answer && !cut.empty()) {
      result.error = static_cast<int>(ErrorCode::kConnectionTimeout);
      if (cut.rfind(L"Read", 0) == 0) result.error = static_cast<int>(ErrorCode::kReadTimeout);
      result.detail = std::move(cut);
      LogFailure(&method, &path, result);
      return result;
    }
    if (!answer) {
      const bool quietTooLong =
          std::chrono::steady_clock::now() - lastActivity >= options_.timeouts.read;
      result.error = MapError(answer.error(), options_.proxy.has_value(), quietTooLong, osError);
      result.os_error = result.error == static_cast<int>(ErrorCode::kReadTimeout) ? 0 : osError;
      result.openssl_error = sslQueued;
      if (result.error == static_cast<int>(ErrorCode::kSslServerVerification)) {
        const long verify = client.get_openssl_verify_result();
        result.ssl_error =
            verify != X509_V_OK ? static_cast<int>(verify) : X509_V_ERR_HOSTNAME_MISMATCH;
        result.detail = ErrorCodeText(result.error) + L": " +
                        DecodeLossy(::X509_verify_cert_error_string(result.ssl_error));
      } else if (result.error == static_cast<int>(ErrorCode::kSslConnection) && sslQueued != 0) {
        // The handshake's own reason ("wrong version number", "unsupported protocol", ...).
        const char* reason = ::ERR_reason_error_string(sslQueued);
        if (reason != nullptr) result.detail = ErrorCodeText(result.error) + L": " + DecodeLossy(reason);
      }
      LogFailure(&method, &path, result);
      return result;
    }

    if (method != "GET") {
      redirecting = IsRedirect(answer->status) && answer->has_header("Location");
    }
    if (redirecting) {
      std::string nextBase;
      std::string nextPath;
      if (!ResolveLocation(answer->get_header_value("Location"), base, path, nextBase, nextPath)) {
        result.error = static_cast<int>(ErrorCode::kUnknown);
        LogFailure(&method, &path, result);
        return result;
      }
      if (answer->status == 303 && method == "POST") method = "GET";
      base = std::move(nextBase);
      path = std::move(nextPath);
      redirected = true;
      continue;
    }

    if (method != "GET") {
      head.status = answer->status;
      head.headers = Convert(answer->headers);
      if (request.on_response && !request.on_response(head)) {
        result.error = static_cast<int>(ErrorCode::kCanceled);
        LogFailure(&method, &path, result);
        return result;
      }
    }
    if (redirected) head.location = base + path;
    result.response = std::move(head);
    return result;
  }
}

}  // namespace quor::shared::setup::web::http
