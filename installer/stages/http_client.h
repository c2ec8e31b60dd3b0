// The update client's own small HTTP interface: GET, HEAD and POST over verified TLS, with our
// redirect loop, our error table and our "[HTTP]" log lines. The HTTP library stays behind it, in
// one source file.
//   http::Client client(http::ClientOptions{.base = "https://host:8443"});
//   http::Result result = client.Send(http::Request{.path = "/file"});
//   if (result.response && result.response->status == 200) Use(result.response->body);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installer/stages/http_handshake_watch.h"

namespace quor::shared::setup::web::http {

// The error codes the download operations show and test. 0 to 21 keep the numbers the update
// client has always shown; the two refusals are ours and never retried.
enum class ErrorCode : int {
  kSuccess = 0,
  kUnknown = 1,
  kConnection = 2,
  kBindIpAddress = 3,
  kRead = 4,
  kWrite = 5,
  kExceedRedirectCount = 6,
  kCanceled = 7,
  kSslConnection = 8,
  kSslLoadingCerts = 9,
  kSslServerVerification = 10,
  kUnsupportedMultipartBoundaryChars = 11,
  kCompression = 12,
  kConnectionTimeout = 13,
  kProxyConnection = 14,
  kConnectionClosed = 15,
  kReadTimeout = 16,
  kTooManyFormDataFiles = 17,
  kExceedUriMaxLength = 18,
  kExceedMaxSocketDescriptorCount = 19,
  kInvalidHeaders = 20,
  kHttpParsing = 21,
  kPlainHttpRefused = 100,  // a plain-http base or a redirect from https to http
  kProxyUnusable = 101,     // a proxy this client must not or cannot use
  kTooLarge = 102,          // an answer larger than its bound: stopped, what arrived removed
  kUnaskedCoding = 103,     // a body in a content coding the request did not ask for
  kBadAddress = 104,        // a base address that is not "https://host[:port]"
  kBadRedirect = 105,       // a redirect to no address, or to one of another scheme
  kProxyCredentials = 106,  // the proxy refused the credentials sent, or asked for some
  kProxyRefused = 107,      // the proxy refused the tunnel: its rules, not a fault that passes
};

// A kConnectionClosed whose answer's end never came: its framing asked for more, or a body that
// only the connection's close delimits ended without TLS's closure alert.
inline constexpr wchar_t kClosedBeforeEndText[] =
    L"Connection closed by server before the answer's end";
// A kConnectionClosed of a body that only the connection's close delimits, closed without TLS's
// closure alert: a FailureText pattern.
inline constexpr wchar_t kWithoutCloseNotifyText[] =
    L"the connection was closed without TLS's close_notify";

// How a kept body came short of whole, as the client or its caller saw it.
enum class ShortEnd {
  kNone,
  kWithoutCloseNotify,     // a body only the close delimits, closed without TLS's close_notify
  kBeforeAnnouncedLength,  // its framing ended before the length HEAD or its answer announced
};

// The code's text ("Success (no error)", ..., "HTTP parsing failed"); "Invalid" for any other.
std::wstring ErrorCodeText(int code);
// Codes that no further attempt can mend, read from one table: a failed server verification,
// invalid headers, an unparsable answer, redirects that loop or lead nowhere (an empty or missing
// Location too), and our refusals. Every request of a download asks again on any other code, and
// on any status it did not expect, whatever its method.
bool IsNonRetryable(int code);

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header (names compared without regard to case), or null.
const std::string* FindHeader(const Headers& headers, std::string_view name);

struct Response {
  int status = -1;
  Headers headers;
  std::string body;      // empty when the request streamed its body to a receiver
  std::string location;  // the final address after redirects; empty when none was followed
  // After redirects: the server that gave this answer ("https://host:port") and the address that
  // sent the request there; empty when none was followed.
  std::string server;
  std::string redirected_from;
};

// An answer's status as a failure line tells it, naming the server that answered when a redirect
// led there:
//   "HTTP status 404"
//   "https://mirror:8443 (redirected from https://host:443/pkg.sh): HTTP status 404"
std::wstring StatusText(const Response& response);

struct Result {
  std::optional<Response> response;  // empty when no answer was accepted
  int error = 0;                     // an ErrorCode value
  int os_error = 0;                  // errno of the failure, 0 when none was recorded
  int ssl_error = 0;                 // the certificate check's result, 0 when none failed
  std::uint64_t openssl_error = 0;   // OpenSSL's first queued error, 0 when none
  std::wstring detail;               // shown instead of the code's text when set (refusals)
  ShortEnd short_end = ShortEnd::kNone;
};

// Why a kept body came short (a kConnectionClosed), with what came of it, in the run's language:
//   "the connection was closed without TLS's close_notify after the whole body (3145791 bytes)"
//   "the body ended after 3145790 bytes, shorter than the 3145791 bytes HEAD announced"
//   "Connection closed by server before the answer's end: 1500 of 3145791 bytes received"
// `announced` is the body's whole length when one was announced, by HEAD when `byHead`.
std::wstring ShortBodyText(const Result& result, std::uint64_t received,
                           std::optional<std::uint64_t> announced, bool byHead);

// The code's text, or the result's own detail when it has one.
std::wstring ErrorText(const Result& result);

struct Request {
  std::string method = "GET";  // "GET", "HEAD" or "POST"
  std::string path;            // from "/", with a query when needed
  Headers headers;
  std::string body;  // POST only
  std::string content_type;
  // Status and headers of the final answer, before its body; false cancels the request (code 7).
  std::function<bool(const Response&)> on_response;
  // Pieces of the final answer's body; when set, Response::body stays empty. False cancels.
  std::function<bool(const char* data, std::size_t size)> on_content;
  // (received, announced length) of the final answer's body. False cancels. Also called with
  // (0, 0) for each piece of a redirect's body, which nobody keeps, so that a stop ends it too.
  std::function<bool(std::uint64_t received, std::uint64_t total)> on_progress;
  // A small document: the whole request, redirects included, ends within Timeouts::document.
  bool small_document = false;
};

struct Timeouts {
  std::chrono::microseconds connect = std::chrono::seconds(5);
  // Complete silence this long ends a read.
  std::chrono::microseconds read = std::chrono::seconds(5);
  std::chrono::microseconds write = std::chrono::seconds(5);
  // A transfer whose average over the last `speed_time` is below `speed_limit` bytes a second
  // ends with kReadTimeout, as curl's --speed-limit and --speed-time; only time spent waiting for
  // the socket counts. Tests shorten the time.
  std::uint64_t speed_limit = 1024;
  std::chrono::microseconds speed_time = std::chrono::seconds(30);
  // The TLS handshake ends this long after the connection (or the proxy's tunnel) is made, else
  // kConnectionTimeout; a small document's connect and handshake count into `document`.
  std::chrono::microseconds tls_handshake = std::chrono::seconds(30);
  // The whole of one exchange for a small document.
  std::chrono::microseconds document = std::chrono::seconds(60);
};

struct ProxyEndpoint {
  std::string host;
  int port = 0;
  bool use_auth = false;
  std::string login;
  std::string password;
};

struct ClientOptions {
  std::string base;  // "https://host[:port]", no path
  std::optional<ProxyEndpoint> proxy;
  // When set, every request fails with kProxyUnusable and this text, opening nothing.
  std::wstring proxy_refusal;
  // Keeps what serves the proxy (a local bridge) running as long as the client lives.
  std::shared_ptr<void> proxy_keeper;
  Timeouts timeouts;
  // What the TLS handshake's watch takes its descriptor and thread from (tests make them fail).
  HandshakeWatchCalls watch_calls;
};

// One client per operation: no connection outlives a request. Certificates are always verified
// against the system store (SSL_CERT_FILE and SSL_CERT_DIR are honoured), host names by OpenSSL:
// an address only against the certificate's iPAddress names, a name never against the subject's
// CN when the certificate has a subjectAltName. A write to a peer that has gone fails with EPIPE
// and never raises SIGPIPE, whatever the process's disposition.
class Client {
 public:
  // A base that is not "scheme://host[:port]" makes every request fail with kBadAddress and a
  // text that says what it lacks (the address "https://:19301" names no host); a plain-http base is
  // refused by Send with kPlainHttpRefused.
  explicit Client(ClientOptions options);

  // Never throws for network faults: they are codes in the result, and each is also logged as
  // an "[HTTP]" ERROR line. The request's path goes out as given (bytes no request line may hold
  // escaped). Redirects (up to 20) are followed here, each logged at INFO with the server that
  // answered: the Location's bytes as the server sent them, resolved against the address that
  // answered by RFC 3986, go on the wire with their escapes untouched. A step from https to http
  // is refused with kPlainHttpRefused, one back to an address already asked (a loop) with
  // kExceedRedirectCount, an empty or missing Location or one to no https address (another
  // scheme, no host, a byte no URI holds) with kBadRedirect. A failure after a redirect names the
  // server that failed (scheme, host and port) and the address that redirected there; a server
  // whose name does not resolve is told as such. Every header value of Response is read raw. A 2xx
  // whose Content-Encoding names a coding the request did not ask for (only "identity" unless its
  // own Accept-Encoding names more) is refused with kUnaskedCoding.
  Result Send(const Request& request) const;

  const ClientOptions& Options() const { return options_; }

 private:
  ClientOptions options_;
  std::wstring address_refusal_;  // why the base is no address; empty when it is one
};

// Splits "scheme://host[:port]" (the port defaults by scheme, the host in lower case); false
// when it has another form or a path.
struct BaseAddress {
  std::string scheme;
  std::string host;
  int port = 0;
};
bool ParseBase(std::string_view base, BaseAddress& out);

}  // namespace quor::shared::setup::web::http
