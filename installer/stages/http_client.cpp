// The one file that talks to the HTTP library: it builds a verified TLS client per request, runs
// the redirect loop itself, maps the library's error, errno and OpenSSL's error onto our table
// and writes the "[HTTP]" lines.
#include "installer/stages/http_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "appcore/framework/generic_log.h"
#include "core/runtime/http_answer_bounds.h"
#include "core/runtime/http_headers_pack.h"
#include "core/text/digits.h"
#include "core/text/encoding.h"
#include "core/text/failure_text.h"
#include "installer/stages/http_handshake_watch.h"
#include "installer/stages/http_library_stream.h"
#include "installer/stages/http_proxy_tunnel.h"
#include "installer/stages/http_stream.h"
#include "installer/stages/log_text.h"
#include "rpc/http/url.h"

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

// The failure lines' patterns of the client's own causes.
constexpr wchar_t kWholeWithoutCloseNotifyText[] =
    L"the connection was closed without TLS's close_notify after the whole body (%1% bytes)";
constexpr wchar_t kPartWithoutCloseNotifyText[] =
    L"the connection was closed without TLS's close_notify after %1% of %2% bytes";
constexpr wchar_t kCountWithoutCloseNotifyText[] =
    L"the connection was closed without TLS's close_notify after %1% bytes";
constexpr wchar_t kShorterThanHeadText[] =
    L"the body ended after %1% bytes, shorter than the %2% bytes HEAD announced";
constexpr wchar_t kShorterThanAnswerText[] =
    L"the body ended after %1% bytes, shorter than the %2% bytes its answer announced";
constexpr wchar_t kUnaskedCodingText[] =
    L"the answer is in the content coding %1%, which was not asked for";
constexpr wchar_t kNoHostText[] = L"the address %1% names no host";
constexpr wchar_t kNoPortText[] = L"the address %1% has no port from 1 to 65535";
constexpr wchar_t kNotAnAddressText[] = L"the address %1% is not https://host[:port]";

// Whether an Accept-Encoding value asks for `coding`: named without "q=0", or not named and "*"
// is, without "q=0". A coding named decides over "*".
bool Asks(std::string_view accepted, std::string_view coding) {
  std::optional<bool> named;
  std::optional<bool> any;
  ForEachHttpListElement(accepted, [&](std::string_view element) {
    const std::size_t semicolon = element.find(';');
    const std::string name = Lower(HttpTrimmed(element.substr(0, semicolon)));
    std::string parameters = Lower(
        semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon + 1));
    std::erase_if(parameters, [](char c) { return c == ' ' || c == '\t'; });
    const bool refused = parameters.rfind("q=0", 0) == 0 &&
                         parameters.find_first_not_of("0.", 2) == std::string::npos;
    if (name == Lower(coding)) named = !refused;
    if (name == "*") any = !refused;
  });
  return named.value_or(any.value_or(false));
}

// The first content coding of an answer that the request did not ask for ("gzip"), or empty: our
// requests ask for "identity" alone unless the caller's own Accept-Encoding names more.
std::string UnaskedCoding(const httplib::Response& response, const Headers& requestHeaders) {
  const std::string* accepted = FindHeader(requestHeaders, "Accept-Encoding");
  std::string unasked;
  for (const auto& [name, value] : response.headers) {
    if (Lower(name) != "content-encoding") continue;
    ForEachHttpListElement(value, [&](std::string_view coding) {
      if (!unasked.empty() || Lower(coding) == "identity") return;
      if (accepted == nullptr || !Asks(*accepted, coding)) unasked = std::string(coding);
    });
  }
  return unasked;
}

// Why a base is no address, in the run's language; empty when it is one.
std::wstring AddressFault(const std::string& base) {
  BaseAddress parsed;
  if (ParseBase(base, parsed)) return {};
  const std::wstring shown = L"\"" + ShownAddress(base) + L"\"";
  const std::size_t mark = base.find("://");
  const std::string scheme = Lower(base.substr(0, mark == std::string::npos ? 0 : mark));
  if (mark == std::string::npos || (scheme != "https" && scheme != "http")) {
    return FailureText(kNotAnAddressText, shown);
  }
  std::string_view rest = std::string_view(base).substr(mark + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#@ ") != std::string_view::npos) {
    return FailureText(kNotAnAddressText, shown);
  }
  if (!rest.empty() && rest.front() == '[' && rest.find(']') == std::string_view::npos) {
    return FailureText(kNotAnAddressText, shown);
  }
  const std::size_t colon = rest.rfind(':');
  const std::size_t bracket = rest.rfind(']');
  const bool hasPort =
      colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
  const std::string_view host = hasPort ? rest.substr(0, colon) : rest;
  if (host.empty() || host == "[]") return FailureText(kNoHostText, shown);
  if (hasPort) return FailureText(kNoPortText, shown);
  return FailureText(kNotAnAddressText, shown);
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

using BoundedStream = ReaderStream<BoundedReader>;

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
        deadline_(deadline),
        watch_(options.watch_calls) {}

  const StreamFailure& Failure() const { return failure_; }
  BodyTally& Tally() { return tally_; }
  const Result& TunnelResult() const { return tunnel_; }
  // Whether the watch cut the handshake short: its code and why, in the run's language.
  bool HandshakeCut(Result& result) {
    if (!watch_.Fired()) return false;
    if (handshakeByDocument_) {
      result.error = static_cast<int>(ErrorCode::kReadTimeout);
      result.detail = FailureText(L"Read timeout: the answer took longer than %1%",
                                  Seconds(options_.timeouts.document));
    } else {
      result.error = static_cast<int>(ErrorCode::kConnectionTimeout);
      result.detail = FailureText(L"Connection timed out: the TLS handshake did not finish in %1%",
                                  Seconds(options_.timeouts.tls_handshake));
    }
    return true;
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
      return WatchHandshake(socket, error);
    }
    const int fd = ConnectTo(options_.proxy->host, options_.proxy->port, ConnectLimit());
    if (fd < 0) {
      tunnel_.error = static_cast<int>(ErrorCode::kProxyConnection);
      tunnel_.os_error = errno;
      if (errno == ETIMEDOUT) {
        tunnel_.detail = FailureText(
            L"Proxy connection failed: the connection to the proxy did not open in %1%",
            Seconds(ConnectLimit()));
      }
      error = httplib::Error::Connection;
      return false;
    }
    // The tunnel is part of the connection: the handshake's time starts after it.
    if (!Tunnel(fd, *options_.proxy, options_.proxy_keeper != nullptr, address_, options_.timeouts,
                tunnel_)) {
      ::close(fd);
      error = httplib::Error::Connection;
      return false;
    }
    socket.sock = fd;
    return WatchHandshake(socket, error);
  }

  // No handshake without its deadline: when the watch cannot be had, the connection is closed
  // and the attempt fails with the watch's cause.
  bool WatchHandshake(Socket& socket, httplib::Error& error) {
    auto deadline = Clock::now() + options_.timeouts.tls_handshake;
    handshakeByDocument_ = deadline_ && *deadline_ < deadline;
    if (handshakeByDocument_) deadline = *deadline_;
    if (watch_.Start(socket.sock, deadline)) return true;
    tunnel_.error = static_cast<int>(ErrorCode::kConnection);
    tunnel_.os_error = watch_.FailureErrno();
    tunnel_.detail = ErrorCodeText(tunnel_.error) + L": " + watch_.Failure();
    ::close(socket.sock);
    socket.sock = INVALID_SOCKET;
    error = httplib::Error::Connection;
    return false;
  }

  bool process_socket(const Socket& socket,
                      std::function<bool(httplib::Stream& strm)> callback) override {
    if (watch_.Stop()) return false;
    BoundedStream stream(socket.sock, socket.ssl, options_.timeouts, headRequest_, deadline_,
                         failure_, tally_);
    return callback(stream);
  }

  BaseAddress address_;
  const ClientOptions& options_;
  bool headRequest_;
  std::optional<Clock::time_point> deadline_;
  StreamFailure failure_;
  BodyTally tally_;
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
  const wchar_t* text = L"Invalid";
  if (code >= 0 && code < static_cast<int>(kErrorTexts.size())) text = kErrorTexts[code];
  if (code == static_cast<int>(ErrorCode::kPlainHttpRefused)) text = L"Plain http is refused";
  if (code == static_cast<int>(ErrorCode::kProxyUnusable)) text = L"Proxy cannot be used";
  if (code == static_cast<int>(ErrorCode::kTooLarge)) text = L"The answer is too large";
  if (code == static_cast<int>(ErrorCode::kUnaskedCoding)) {
    text = L"The answer is in a content coding that was not asked for";
  }
  if (code == static_cast<int>(ErrorCode::kBadAddress)) text = L"Invalid address";
  return FailureText(text);
}

bool IsNonRetryable(int code) {
  switch (static_cast<ErrorCode>(code)) {
    case ErrorCode::kSslServerVerification:
    case ErrorCode::kInvalidHeaders:
    case ErrorCode::kHttpParsing:
    case ErrorCode::kPlainHttpRefused:
    case ErrorCode::kProxyUnusable:
    case ErrorCode::kTooLarge:
    case ErrorCode::kUnaskedCoding:
    case ErrorCode::kBadAddress:
      return true;
    default:
      return false;
  }
}

std::wstring ShortBodyText(const Result& result, std::uint64_t received,
                           std::optional<std::uint64_t> announced, bool byHead) {
  if (result.short_end == ShortEnd::kWithoutCloseNotify) {
    if (announced && received == *announced) {
      return FailureText(kWholeWithoutCloseNotifyText, received);
    }
    if (announced) return FailureText(kPartWithoutCloseNotifyText, received, *announced);
    return FailureText(kCountWithoutCloseNotifyText, received);
  }
  if (result.short_end == ShortEnd::kBeforeAnnouncedLength && announced) {
    return FailureText(byHead ? kShorterThanHeadText : kShorterThanAnswerText, received,
                       *announced);
  }
  if (announced) {
    return FailureText(L"Connection closed by server before the answer's end: %1% of %2% bytes "
                       L"received",
                       received, *announced);
  }
  return FailureText(L"Connection closed by server before the answer's end: %1% bytes received",
                     received);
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
  // The run's one grammar of hosts, an IPv6 literal with its brackets: the host is what CONNECT
  // asks a proxy for.
  if (!communication::IsHost(rest.front() == '[' ? rest.substr(0, host.size() + 2) : host)) {
    return false;
  }
  parsed.host = std::string(host);
  parsed.port = parsed.scheme == "https" ? 443 : 80;
  if (!port.empty() || rest.back() == ':') {
    const std::optional<std::uint16_t> value = ParsePort(port);
    if (!value) return false;
    parsed.port = *value;
  }
  out = std::move(parsed);
  return true;
}

Client::Client(ClientOptions options)
    : options_(std::move(options)), address_refusal_(AddressFault(options_.base)) {}

Result Client::Send(const Request& request) const {
  const SigpipeHeld sigpipe;
  // A small document's attempt, redirects included, has one limit in time.
  const std::optional<std::chrono::steady_clock::time_point> deadline =
      request.small_document
          ? std::optional(std::chrono::steady_clock::now() + options_.timeouts.document)
          : std::nullopt;
  Result result;
  if (!address_refusal_.empty()) {
    result.error = static_cast<int>(ErrorCode::kBadAddress);
    result.detail = address_refusal_;
    LogFailure(nullptr, nullptr, result);
    return result;
  }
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
      result.detail = FailureText(L"Invalid redirect address: %1%", ShownAddress(base + path));
      LogFailure(&method, &path, result);
      return result;
    }
    if (address.scheme != "https") {
      result.error = static_cast<int>(ErrorCode::kPlainHttpRefused);
      result.detail = FailureText(L"Plain http is refused: %1%", ShownAddress(base + path));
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
    SetOneRequestOnly(client);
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
    int redirectStatus = 0;
    std::string redirectLocation;
    // A redirect's body is nobody's: read to kDiscardedBodyLimit at most, then the connection
    // closes.
    std::uint64_t discarded = 0;
    bool discardedCut = false;
    Response head;
    // The library calls no handler for an answer without a body (a 204): its head is taken after.
    bool headTaken = false;
    BodyTally& tally = client.Tally();
    auto lastActivity = std::chrono::steady_clock::now();
    const auto takeRedirect = [&](const httplib::Response& response) {
      redirecting = IsRedirect(response.status) && response.has_header("Location");
      if (redirecting) {
        redirectStatus = response.status;
        redirectLocation = response.get_header_value("Location");
      }
      return redirecting;
    };
    // A body in a coding nobody asked for is not the file: its bytes, length and digest differ.
    std::string unaskedCoding;
    const auto codingAsked = [&](const httplib::Response& response) {
      if (response.status >= 200 && response.status < 300) {
        unaskedCoding = UnaskedCoding(response, request.headers);
      }
      return unaskedCoding.empty();
    };
    const auto onResponse = [&](const httplib::Response& response) {
      lastActivity = std::chrono::steady_clock::now();
      if (takeRedirect(response)) return true;
      if (!codingAsked(response)) return false;
      headTaken = true;
      head.status = response.status;
      head.headers = Convert(response.headers);
      return !request.on_response || request.on_response(head);
    };
    bool tooLarge = false;
    const auto onContent = [&](const char* data, std::size_t size) {
      lastActivity = std::chrono::steady_clock::now();
      if (redirecting) {
        discarded += size;
        if (discarded > kDiscardedBodyLimit) {
          discardedCut = true;
          return false;
        }
        // The stop check runs here as during any body: "nothing of the final answer yet".
        return !request.on_progress || request.on_progress(0, 0);
      }
      tally.kept += size;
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
          return takeRedirect(response) || codingAsked(response);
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

    if (!unaskedCoding.empty()) {
      result.error = static_cast<int>(ErrorCode::kUnaskedCoding);
      result.detail =
          FailureText(kUnaskedCodingText, L"\"" + DecodeLossy(unaskedCoding.substr(0, 40)) + L"\"");
      LogFailure(&method, &path, result);
      return result;
    }
    if (tooLarge) {
      result.error = static_cast<int>(ErrorCode::kTooLarge);
      result.detail = FailureText(L"The answer is larger than 16 MiB");
      LogFailure(&method, &path, result);
      return result;
    }
    if (const Result& tunnel = client.TunnelResult();
        !answer && (tunnel.error != 0 || tunnel.response)) {
      // The proxy gave no tunnel: its failure is the error, or its refusal the answer. (A
      // handshake watch that could not be had is kept here too.)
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
    if (const StreamFailure& failure = client.Failure();
        !answer && failure.error != 0 && !discardedCut) {
      result.error = failure.error;
      result.detail = failure.detail;
      if (failure.without_close_notify) result.short_end = ShortEnd::kWithoutCloseNotify;
      LogFailure(&method, &path, result);
      return result;
    }
    if (!answer && client.HandshakeCut(result)) {
      LogFailure(&method, &path, result);
      return result;
    }
    if (!answer && !discardedCut) {
      const bool quietTooLong =
          std::chrono::steady_clock::now() - lastActivity >= options_.timeouts.read;
      result.error = MapError(answer.error(), options_.proxy.has_value(), quietTooLong, osError);
      result.os_error = result.error == static_cast<int>(ErrorCode::kReadTimeout) ? 0 : osError;
      result.openssl_error = sslQueued;
      if (result.error == static_cast<int>(ErrorCode::kCanceled) && request.why_canceled) {
        result.detail = request.why_canceled();
      }
      if (result.error == static_cast<int>(ErrorCode::kSslServerVerification)) {
        const long verify = client.get_openssl_verify_result();
        result.ssl_error =
            verify != X509_V_OK ? static_cast<int>(verify) : X509_V_ERR_HOSTNAME_MISMATCH;
        // OpenSSL's own words stay as they come.
        result.detail = ErrorCodeText(result.error) + L": " +
                        DecodeLossy(::X509_verify_cert_error_string(result.ssl_error));
      } else if (result.error == static_cast<int>(ErrorCode::kSslConnection) &&
                 ERR_GET_REASON(sslQueued) == SSL_R_SHUTDOWN_WHILE_IN_INIT) {
        // The library gave up its handshake after a wait without a byte (as long as the
        // connection's), and only then shut the connection down: that wait was the cause.
        result.error = static_cast<int>(ErrorCode::kConnectionTimeout);
        result.detail = FailureText(
            L"Connection timed out: the TLS handshake did not finish: no byte for %1%",
            Seconds(options_.timeouts.connect));
      } else if (result.error == static_cast<int>(ErrorCode::kSslConnection) && sslQueued != 0) {
        // The handshake's own reason ("wrong version number", "unsupported protocol", ...).
        const char* reason = ::ERR_reason_error_string(sslQueued);
        if (reason != nullptr)
          result.detail = ErrorCodeText(result.error) + L": " + DecodeLossy(reason);
      }
      LogFailure(&method, &path, result);
      return result;
    }

    if (answer && method != "GET") takeRedirect(*answer);
    if (redirecting) {
      std::string nextBase;
      std::string nextPath;
      if (!ResolveLocation(redirectLocation, base, path, nextBase, nextPath)) {
        result.error = static_cast<int>(ErrorCode::kUnknown);
        LogFailure(&method, &path, result);
        return result;
      }
      if (redirectStatus == 303 && method == "POST") method = "GET";
      base = std::move(nextBase);
      path = std::move(nextPath);
      redirected = true;
      continue;
    }

    if (!headTaken) {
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
