// The one file that talks to the HTTP library: it builds a verified TLS client per request, runs
// the redirect loop itself, maps the library's error, errno and OpenSSL's error onto our table
// and writes the "[HTTP]" lines.
#include "installer/stages/http_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <variant>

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

// The faults no further attempt mends, one row each. Every request of a download (its HEAD, its
// GET, its side files) asks once when it meets one of these; any other fault (a cut, a reset, a
// time-out, a connection that failed) and any status it did not expect is asked again.
constexpr ErrorCode kAskedOnce[] = {
    ErrorCode::kSslServerVerification,  // the same certificate comes again
    ErrorCode::kInvalidHeaders,         // the server's framing, refused by our reader
    ErrorCode::kHttpParsing,
    ErrorCode::kPlainHttpRefused,
    ErrorCode::kProxyUnusable,
    ErrorCode::kTooLarge,  // a side file over its bound, an answer over 16 MiB
    ErrorCode::kUnaskedCoding,
    ErrorCode::kBadAddress,
    ErrorCode::kBadRedirect,          // no Location, or one that names no https address
    ErrorCode::kExceedRedirectCount,  // a loop, or more than 20 redirects
    // The same credentials get the same refusal: only the user can change them.
    ErrorCode::kProxyCredentials,
    // A proxy's rules refused the tunnel: they refuse it again.
    ErrorCode::kProxyRefused,
};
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
// A failure after a redirect: the server that failed, the address that sent the request there.
constexpr wchar_t kRedirectedFailureText[] = L"%1% (redirected from %2%): %3%";
constexpr wchar_t kRedirectLoopText[] =
    L"the redirects go round in a loop: %1% redirected back to %2%";
constexpr wchar_t kNoLocationText[] = L"the redirect from %1% names no address";
constexpr wchar_t kBadRedirectText[] = L"Invalid redirect address: %1%";
constexpr wchar_t kPlainHttpText[] = L"Plain http is refused: %1%";
// A server's name that the resolver does not know (or could not ask about).
constexpr wchar_t kUnresolvedNameText[] = L"the name %1% could not be resolved";

Result Refused(ErrorCode code, std::wstring detail);

// A URI reference as uriparser reads it: its parts point into `text`, which it keeps.
class UriReference {
 public:
  explicit UriReference(std::string text) : text_(std::move(text)) {
    const char* error = nullptr;
    parsed_ = ::uriParseSingleUriExA(&uri_, text_.data(), text_.data() + text_.size(), &error) ==
              URI_SUCCESS;
  }
  ~UriReference() {
    if (parsed_) ::uriFreeUriMembersA(&uri_);
  }
  UriReference(const UriReference&) = delete;
  UriReference& operator=(const UriReference&) = delete;

  bool Parsed() const { return parsed_; }
  const UriUriA* Get() const { return &uri_; }

 private:
  std::string text_;
  UriUriA uri_{};
  bool parsed_ = false;
};

// A resolved URI, freed with it.
struct ResolvedUri {
  ResolvedUri() = default;
  ~ResolvedUri() {
    if (made) ::uriFreeUriMembersA(&uri);
  }
  ResolvedUri(const ResolvedUri&) = delete;
  ResolvedUri& operator=(const ResolvedUri&) = delete;
  UriUriA uri{};
  bool made = false;
};

std::string_view Text(const UriTextRangeA& range) {
  return range.first == nullptr ? std::string_view()
                                : std::string_view(range.first, range.afterLast - range.first);
}

// Where a redirect sends the request: its server ("https://host[:port]") and the request target
// (path and query, fragment dropped), both as the Location's bytes name them.
struct RedirectTarget {
  std::string base;
  std::string path;
};

// A reference as RFC 3986 reads it, or one whose first segment holds a colon without naming a
// scheme ("%2F%2Fh:1/x"): such a segment is a path's, as browsers and Python's urljoin read it.
std::unique_ptr<UriReference> ParseReference(std::string_view location) {
  auto reference = std::make_unique<UriReference>(std::string(location));
  if (reference->Parsed() || location.empty() || location[0] == '/') return reference;
  return std::make_unique<UriReference>("./" + std::string(location));
}

// The request target and server a resolved URI names; false when it names no host.
bool TargetOf(const UriUriA& uri, RedirectTarget& target) {
  if (uri.hostText.first == nullptr || Text(uri.hostText).empty()) return false;
  const bool bracketed = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;
  const std::string host(Text(uri.hostText));
  target.base = Lower(Text(uri.scheme)) + "://" + (bracketed ? "[" + host + "]" : host);
  // "https://h:/p" has an empty port: the scheme's own.
  if (!Text(uri.portText).empty()) target.base += ":" + std::string(Text(uri.portText));
  target.path.clear();
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    target.path += "/";
    target.path += Text(segment->text);
  }
  if (target.path.empty()) target.path = "/";
  if (uri.query.first != nullptr) target.path += "?" + std::string(Text(uri.query));
  return true;
}

// Resolves a Location, its bytes as the server sent them, against the address that answered, as
// RFC 3986 (section 5) says: a query alone replaces the query, dot segments go, the fragment is
// dropped; percent-escapes stay as they came. A scheme that equals the base's is read as absent
// ("https:/p"), as browsers and urljoin do. The refusal when it names no https address:
//   ResolveLocation("../up?q=%2B", "https://h/dir/page?x=1") -> {"https://h", "/up?q=%2B"}
//   ResolveLocation("mailto:a@b", ...) -> kBadRedirect; ("http://h/x", ...) -> kPlainHttpRefused
std::variant<RedirectTarget, Result> ResolveLocation(std::string_view location,
                                                     const std::string& answered) {
  const std::wstring shown = ShownAddress(std::string(location.substr(0, 2048)));
  const UriReference base(answered);
  const std::unique_ptr<UriReference> reference = ParseReference(location);
  ResolvedUri resolved;
  if (base.Parsed() && reference->Parsed()) {
    resolved.made = ::uriAddBaseUriExA(&resolved.uri, reference->Get(), base.Get(),
                                       URI_RESOLVE_IDENTICAL_SCHEME_COMPAT) == URI_SUCCESS;
  }
  RedirectTarget target;
  if (!resolved.made || !TargetOf(resolved.uri, target)) {
    return Refused(ErrorCode::kBadRedirect, FailureText(kBadRedirectText, shown));
  }
  const std::string scheme = Lower(Text(resolved.uri.scheme));
  if (scheme == "http") {
    return Refused(ErrorCode::kPlainHttpRefused, FailureText(kPlainHttpText, shown));
  }
  if (scheme != "https") {
    return Refused(ErrorCode::kBadRedirect, FailureText(kBadRedirectText, shown));
  }
  return target;
}

// The header fields of a head as the server sent them (a value's escapes not decoded, its
// surrounding white space taken off), in order; the status line passed over.
Headers HeadFields(std::string_view head) {
  Headers headers;
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos && start + 2 < head.size()) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      headers.emplace_back(std::string(line.substr(0, colon)),
                           std::string(HttpTrimmed(line.substr(colon + 1))));
    }
    start = end;
  }
  return headers;
}

// A caller's path as the request line carries it: as given, its escapes and reserved characters
// untouched, but for the bytes no request target may hold (controls, space, non-ASCII, '"', '#',
// '<', '>', '\\', '^', '`', '{', '|', '}'), which become %XX.
//   RequestTarget("/p;x,y/a b%2F") == "/p;x,y/a%20b%2F"
std::string RequestTarget(std::string_view path) {
  constexpr std::string_view kNeverInTarget = "\"#<>\\^`{|}";
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || kNeverInTarget.find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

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
std::string UnaskedCoding(const Headers& answerHeaders, const Headers& requestHeaders) {
  const std::string* accepted = FindHeader(requestHeaders, "Accept-Encoding");
  std::string unasked;
  for (const auto& [name, value] : answerHeaders) {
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
  // The header fields of the final answer as the server sent them (the library's own values have
  // their escapes decoded): while the answer is read, and after.
  Headers RawHeaders() const {
    return HeadFields(reader_ != nullptr ? reader_->Head() : std::string_view(head_));
  }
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
      if (!ClientImpl::create_and_connect_socket(socket, error)) {
        NameUnresolved();
        return false;
      }
      return WatchHandshake(socket, error);
    }
    const int fd = ConnectTo(options_.proxy->host, options_.proxy->port, ConnectLimit());
    if (fd < 0) {
      tunnel_ = ProxyNotReached(errno, ConnectLimit());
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

  // A connection that failed because the server's name does not resolve says so. The library
  // tells no cause, so the resolver is asked again, on failure only.
  void NameUnresolved() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(address_.host.c_str(), nullptr, &hints, &found);
    if (found != nullptr) ::freeaddrinfo(found);
    if (lookup == EAI_NONAME || lookup == EAI_AGAIN || lookup == EAI_FAIL
#ifdef EAI_NODATA
        || lookup == EAI_NODATA
#endif
    ) {
      failure_.error = static_cast<int>(ErrorCode::kConnection);
      failure_.detail = FailureText(kUnresolvedNameText, DecodeLossy(address_.host));
    }
  }

  bool process_socket(const Socket& socket,
                      std::function<bool(httplib::Stream& strm)> callback) override {
    if (watch_.Stop()) return false;
    BoundedStream stream(socket.sock, socket.ssl, options_.timeouts, headRequest_, deadline_,
                         failure_, tally_);
    reader_ = &stream.Get();
    const bool done = callback(stream);
    head_ = std::string(reader_->Head());
    reader_ = nullptr;
    return done;
  }

  BaseAddress address_;
  const ClientOptions& options_;
  bool headRequest_;
  std::optional<Clock::time_point> deadline_;
  StreamFailure failure_;
  BodyTally tally_;
  const BoundedReader* reader_ = nullptr;  // while an answer is read
  std::string head_;                       // the final head, once the answer is read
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

// Where one request is on its way through redirects, and where it came from.
struct Hop {
  std::string base;
  std::string path;
  std::string method;
  std::string from;               // the address that redirected here; empty on the first hop
  std::set<std::string> visited;  // method and address of every hop so far
};

// A hop's server as a failure names it: scheme, host and port, an IPv6 host in brackets.
std::string Origin(const BaseAddress& address) {
  const bool literal6 = address.host.find(':') != std::string::npos;
  return address.scheme + "://" + (literal6 ? "[" + address.host + "]" : address.host) + ":" +
         std::to_string(address.port);
}
std::wstring ServerOf(const BaseAddress& address) { return ShownAddress(Origin(address)); }

// A failure of a hop reached by a redirect names that hop's server and the address that sent the
// request there: the first address answered.
void NameTheHop(Result& result, const Hop& hop, const BaseAddress& address) {
  // A request the caller ended (a stop, its own bound) has its own cause.
  if (hop.from.empty() || result.error == static_cast<int>(ErrorCode::kCanceled)) return;
  result.detail = FailureText(kRedirectedFailureText, ServerOf(address), ShownAddress(hop.from),
                              ErrorText(result));
}

// A refusal of the request before it starts: an address the client cannot use.
Result Refused(ErrorCode code, std::wstring detail) {
  Result result;
  result.error = static_cast<int>(code);
  result.detail = std::move(detail);
  return result;
}

// Why the hop's address cannot be asked (a redirect to no address, to plain http, the redirects'
// count passed, a loop), logged; nothing when it can, with `address` parsed.
std::optional<Result> RefusedHop(Hop& hop, int redirects, BaseAddress& address) {
  const std::string whole = hop.base + hop.path;
  std::optional<Result> refused;
  if (!ParseBase(hop.base, address)) {
    refused = Refused(ErrorCode::kBadRedirect, FailureText(kBadRedirectText, ShownAddress(whole)));
  } else if (address.scheme != "https") {
    refused =
        Refused(ErrorCode::kPlainHttpRefused, FailureText(kPlainHttpText, ShownAddress(whole)));
    if (hop.from.empty()) {
      LogFailure(nullptr, nullptr, *refused);
      return refused;
    }
  } else if (redirects > kMaxRedirects) {
    refused = Refused(ErrorCode::kExceedRedirectCount, {});
  } else if (!hop.visited.insert(hop.method + " " + Origin(address) + hop.path).second) {
    refused = Refused(ErrorCode::kExceedRedirectCount,
                      FailureText(kRedirectLoopText, ShownAddress(hop.from), ShownAddress(whole)));
  }
  if (refused) LogFailure(&hop.method, &hop.path, *refused);
  return refused;
}

// A connection's limits in the library's (seconds, microseconds).
std::pair<time_t, time_t> Split(std::chrono::microseconds value) {
  return {static_cast<time_t>(value.count() / 1000000),
          static_cast<time_t>(value.count() % 1000000)};
}

void Configure(BoundedClient& client, const std::string& host, const Timeouts& timeouts) {
  client.enable_server_certificate_verification(true);
  CheckHostWithChain(client, host);
  SetOneRequestOnly(client);
  // The request target goes out as it was named, escapes and reserved characters untouched.
  client.set_url_encode(false);
  client.set_connection_timeout(Split(timeouts.connect).first, Split(timeouts.connect).second);
  client.set_read_timeout(Split(timeouts.read).first, Split(timeouts.read).second);
  client.set_write_timeout(Split(timeouts.write).first, Split(timeouts.write).second);
}

// One exchange of a request with one server: the answer's head and body taken as they come, a
// redirect's body read to kDiscardedBodyLimit at most and dropped.
class Exchange {
 public:
  Exchange(const Request& request, const BoundedClient& client, BodyTally& tally)
      : request_(request), client_(client), tally_(tally) {}

  httplib::Result Run(BoundedClient& client, const std::string& method, const std::string& path) {
    httplib::Headers headers;
    for (const auto& [name, value] : request_.headers) headers.emplace(name, value);
    // A compressed answer would break ranges and digests of the stored bytes.
    if (!FindHeader(request_.headers, "Accept-Encoding")) {
      headers.emplace("Accept-Encoding", "identity");
    }
    if (method == "HEAD") return client.Head(path, headers);
    if (method != "POST") {
      return client.Get(
          path, headers, [this](const httplib::Response& r) { return OnResponse(r); },
          [this](const char* data, std::size_t size) { return OnContent(data, size); },
          [this](std::uint64_t received, std::uint64_t total) {
            return OnProgress(received, total);
          });
    }
    // The answer's body comes through OnContent, so its size is bounded as it arrives.
    httplib::Request post;
    post.method = method;
    post.path = path;
    post.headers = std::move(headers);
    if (!request_.content_type.empty()) {
      post.headers.emplace("Content-Type", request_.content_type);
    }
    post.body = request_.body;
    post.response_handler = [this](const httplib::Response& response) {
      lastActivity_ = Clock::now();
      return TakeRedirect(response) || CodingAsked(response);
    };
    post.content_receiver = [this](const char* data, std::size_t size, std::uint64_t,
                                   std::uint64_t) { return OnContent(data, size); };
    return client.send(post);
  }

  // The answer's head when the library called no handler for it (an answer without a body).
  bool TakeHeadOnce(const httplib::Response& answer) {
    if (headTaken_) return true;
    head_.status = answer.status;
    head_.headers = client_.RawHeaders();
    return !request_.on_response || request_.on_response(head_);
  }

  // What the exchange refused of the answer itself: a coding nobody asked for, a body too large.
  std::optional<Result> OwnRefusal() const {
    if (!unaskedCoding_.empty()) {
      return Refused(ErrorCode::kUnaskedCoding,
                     FailureText(kUnaskedCodingText,
                                 L"\"" + DecodeLossy(unaskedCoding_.substr(0, 40)) + L"\""));
    }
    if (tooLarge_) {
      return Refused(ErrorCode::kTooLarge, FailureText(L"The answer is larger than 16 MiB"));
    }
    return std::nullopt;
  }

  // A redirect's Location as the server sent it; an empty or missing one refuses the redirect.
  bool TakeRedirect(const httplib::Response& response) {
    redirecting_ = IsRedirect(response.status);
    if (redirecting_) {
      redirectStatus_ = response.status;
      const Headers headers = client_.RawHeaders();
      const std::string* location = FindHeader(headers, "Location");
      location_ = location != nullptr ? *location : std::string();
    }
    return redirecting_;
  }

  bool Redirecting() const { return redirecting_; }
  int RedirectStatus() const { return redirectStatus_; }
  const std::string& Location() const { return location_; }
  bool DiscardedCut() const { return discardedCut_; }
  Clock::time_point LastActivity() const { return lastActivity_; }
  Response TakeHead() { return std::move(head_); }

 private:
  // A body in a coding nobody asked for is not the file: its bytes, length and digest differ.
  bool CodingAsked(const httplib::Response& response) {
    if (response.status >= 200 && response.status < 300) {
      unaskedCoding_ = UnaskedCoding(client_.RawHeaders(), request_.headers);
    }
    return unaskedCoding_.empty();
  }

  bool OnResponse(const httplib::Response& response) {
    lastActivity_ = Clock::now();
    if (TakeRedirect(response)) return true;
    if (!CodingAsked(response)) return false;
    headTaken_ = true;
    head_.status = response.status;
    head_.headers = client_.RawHeaders();
    return !request_.on_response || request_.on_response(head_);
  }

  bool OnContent(const char* data, std::size_t size) {
    lastActivity_ = Clock::now();
    if (redirecting_) {
      discarded_ += size;
      if (discarded_ > kDiscardedBodyLimit) {
        discardedCut_ = true;
        return false;
      }
      // The stop check runs here as during any body: "nothing of the final answer yet".
      return !request_.on_progress || request_.on_progress(0, 0);
    }
    tally_.kept += size;
    if (request_.on_content) return request_.on_content(data, size);
    if (size > kKeptBodyLimit - head_.body.size()) {
      tooLarge_ = true;
      return false;
    }
    head_.body.append(data, size);
    return true;
  }

  bool OnProgress(std::uint64_t received, std::uint64_t total) {
    lastActivity_ = Clock::now();
    if (redirecting_ || !request_.on_progress) return true;
    return request_.on_progress(received, total);
  }

  const Request& request_;
  const BoundedClient& client_;
  BodyTally& tally_;
  bool redirecting_ = false;
  int redirectStatus_ = 0;
  std::string location_;
  std::uint64_t discarded_ = 0;
  bool discardedCut_ = false;
  Response head_;
  // The library calls no handler for an answer without a body (a 204): its head is taken after.
  bool headTaken_ = false;
  std::string unaskedCoding_;
  bool tooLarge_ = false;
  Clock::time_point lastActivity_ = Clock::now();
};

// The library's failure as our code, with the certificate's or the handshake's own reason.
Result LibraryFailure(BoundedClient& client, httplib::Error error, const ClientOptions& options, bool quietTooLong, int osError,
                      unsigned long sslQueued) {
  Result result;
  result.error = MapError(error, options.proxy.has_value(), quietTooLong, osError);
  result.os_error = result.error == static_cast<int>(ErrorCode::kReadTimeout) ? 0 : osError;
  result.openssl_error = sslQueued;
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
    result.detail =
        FailureText(L"Connection timed out: the TLS handshake did not finish: no byte for %1%",
                    Seconds(options.timeouts.connect));
  } else if (result.error == static_cast<int>(ErrorCode::kSslConnection) && sslQueued != 0) {
    // The handshake's own reason ("wrong version number", "unsupported protocol", ...).
    const char* reason = ::ERR_reason_error_string(sslQueued);
    if (reason != nullptr)
      result.detail = ErrorCodeText(result.error) + L": " + DecodeLossy(reason);
  }
  return result;
}

// How an exchange without an answer failed, the proxy's tunnel aside: the stream's own cause,
// the handshake's watch, else the library's error.
Result ExchangeFailure(BoundedClient& client, const Exchange& exchange,
                       const ClientOptions& options, httplib::Error error, int osError,
                       unsigned long sslQueued) {
  Result result;
  if (const StreamFailure& failure = client.Failure(); failure.error != 0) {
    result.error = failure.error;
    result.detail = failure.detail;
    if (failure.without_close_notify) result.short_end = ShortEnd::kWithoutCloseNotify;
    return result;
  }
  if (client.HandshakeCut(result)) return result;
  const bool quietTooLong = Clock::now() - exchange.LastActivity() >= options.timeouts.read;
  return LibraryFailure(client, error, options, quietTooLong, osError, sslQueued);
}

// The proxy gave no tunnel: its failure is the error, logged, or its refusal the answer, whose
// page goes where an answer's body goes. (A handshake watch that could not be had is kept there
// too.)
Result ProxyEnd(Result tunnel, const Hop& hop, const Request& request) {
  if (!tunnel.response) {
    LogFailure(&hop.method, &hop.path, tunnel);
  } else if (request.on_content) {
    if (request.on_response) request.on_response(*tunnel.response);
    request.on_content(tunnel.response->body.data(), tunnel.response->body.size());
    tunnel.response->body.clear();
  }
  return tunnel;
}

// What one exchange came to: the request's end (its answer or its failure, logged), or a
// redirect to follow.
struct HopEnd {
  std::optional<Result> result;
  int redirectStatus = 0;
  std::string location;
};

HopEnd RunHop(const Hop& hop, const BaseAddress& address, const Request& request,
              const ClientOptions& options, std::optional<Clock::time_point> deadline) {
  BoundedClient client(address, options, hop.method == "HEAD", deadline);
  Configure(client, address.host, options.timeouts);
  Exchange exchange(request, client, client.Tally());
  ERR_clear_error();
  errno = 0;
  httplib::Result answer = exchange.Run(client, hop.method, hop.path);
  const int osError = MeaningfulErrno(errno);
  const unsigned long sslQueued = ERR_get_error();
  ERR_clear_error();

  HopEnd end;
  const auto failed = [&](Result result) {
    NameTheHop(result, hop, address);
    LogFailure(&hop.method, &hop.path, result);
    end.result = std::move(result);
    return end;
  };
  if (std::optional<Result> refused = exchange.OwnRefusal()) return failed(std::move(*refused));
  if (!answer) {
    if (const Result& tunnel = client.TunnelResult(); tunnel.error != 0 || tunnel.response) {
      end.result = ProxyEnd(tunnel, hop, request);
      return end;
    }
    // A redirect's body cut at its bound still redirects.
    if (!exchange.DiscardedCut()) {
      return failed(
          ExchangeFailure(client, exchange, options, answer.error(), osError, sslQueued));
    }
  }
  if (answer && hop.method != "GET") exchange.TakeRedirect(*answer);
  if (exchange.Redirecting()) {
    end.redirectStatus = exchange.RedirectStatus();
    end.location = exchange.Location();
    LogFormatted(GenericLogLevel::kInfo, kLoggerScope, L"[HTTP] %1% %2%%3% -> %4%, to %5%",
                 DecodeLossy(hop.method), ServerOf(address), DecodeLossy(hop.path),
                 end.redirectStatus, ShownAddress(end.location.substr(0, 2048)));
    return end;
  }
  if (!exchange.TakeHeadOnce(*answer)) {
    return failed(Refused(ErrorCode::kCanceled, {}));
  }
  Result result;
  result.response = exchange.TakeHead();
  if (!hop.from.empty()) {
    result.response->location = hop.base + hop.path;
    result.response->server = Origin(address);
    result.response->redirected_from = hop.from;
  }
  end.result = std::move(result);
  return end;
}

// Takes the hop to where a redirect points; the refusal when its Location names no https address.
std::optional<Result> FollowRedirect(Hop& hop, const HopEnd& end) {
  std::variant<RedirectTarget, Result> next =
      end.location.empty() ? std::variant<RedirectTarget, Result>(Refused(
                                 ErrorCode::kBadRedirect,
                                 FailureText(kNoLocationText, ShownAddress(hop.base + hop.path))))
                           : ResolveLocation(end.location, hop.base + hop.path);
  if (Result* refused = std::get_if<Result>(&next)) {
    LogFailure(&hop.method, &hop.path, *refused);
    return std::move(*refused);
  }
  RedirectTarget& target = std::get<RedirectTarget>(next);
  if (end.redirectStatus == 303 && hop.method == "POST") hop.method = "GET";
  hop.from = hop.base + hop.path;
  hop.base = std::move(target.base);
  hop.path = std::move(target.path);
  return std::nullopt;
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
  if (code == static_cast<int>(ErrorCode::kBadRedirect)) text = L"Invalid redirect address";
  if (code == static_cast<int>(ErrorCode::kProxyCredentials)) {
    text = kErrorTexts[static_cast<int>(ErrorCode::kProxyConnection)];
  }
  return FailureText(text);
}

bool IsNonRetryable(int code) {
  return std::find(std::begin(kAskedOnce), std::end(kAskedOnce), static_cast<ErrorCode>(code)) !=
         std::end(kAskedOnce);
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

std::wstring StatusText(const Response& response) {
  const std::wstring status = FailureText(L"HTTP status %1%", response.status);
  if (response.server.empty()) return status;
  return FailureText(kRedirectedFailureText, ShownAddress(response.server),
                     ShownAddress(response.redirected_from), status);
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
  // Host names compare without case: the certificate's check and the loop's alike.
  parsed.host = Lower(host);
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
  const std::optional<Clock::time_point> deadline =
      request.small_document ? std::optional(Clock::now() + options_.timeouts.document)
                             : std::nullopt;
  if (!address_refusal_.empty() || !options_.proxy_refusal.empty()) {
    const Result refused = address_refusal_.empty()
                               ? Refused(ErrorCode::kProxyUnusable, options_.proxy_refusal)
                               : Refused(ErrorCode::kBadAddress, address_refusal_);
    LogFailure(nullptr, nullptr, refused);
    return refused;
  }
  Hop hop{options_.base, RequestTarget(request.path), request.method, {}, {}};
  for (int redirects = 0;; ++redirects) {
    BaseAddress address;
    if (std::optional<Result> refused = RefusedHop(hop, redirects, address)) return *refused;
    HopEnd end = RunHop(hop, address, request, options_, deadline);
    if (end.result) return std::move(*end.result);
    if (std::optional<Result> refused = FollowRedirect(hop, end)) return *refused;
  }
}

}  // namespace quor::shared::setup::web::http
