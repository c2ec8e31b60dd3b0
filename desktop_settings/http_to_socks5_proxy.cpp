// The bridge runs every connection on one I/O context driven by its own worker. A connection
// lives in a Session that the pending operations share; the last one to finish closes it.
#include "desktop_settings/http_to_socks5_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "appcore/framework/async_thread.h"
#include "appcore/framework/generic_log.h"
#include "core/config/mask_secrets.h"
#include "core/runtime/thread.h"
#include "core/text/encoding.h"
#include "core/text/hex.h"
#include "core/values/base64.h"
#include "rpc/http/url.h"

namespace quor::shared {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::LogFormatted;

constexpr const char* kHandlerScope = "(anonymous class)::operator()";
constexpr std::size_t kHeaderLimit = 8192;
std::atomic<std::chrono::milliseconds::rep> g_header_time_ms{30000};
std::atomic<bool> g_splice{true};
std::atomic<std::chrono::milliseconds::rep> g_lookup_time_ms{10000};

std::mutex& LookupHookMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(const std::string&)>& LookupHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
// A descriptor shortage (EMFILE) makes every accept fail at once; the pause keeps the loop from
// spinning until a connection ends.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Large enough that a tunnel keeps up with a fast local link.
constexpr std::size_t kRelayBuffer = 64 * 1024;
// The pipe that carries a tunnel's bytes inside the kernel: fewer, larger moves.
constexpr std::size_t kPipeSize = 1024 * 1024;
constexpr char kDefaultSocksPort[] = "1080";

std::wstring Text(const std::string& bytes) { return FromUtf8(BinaryStringView(bytes)); }
std::wstring Text(const error_code& error) { return Text(error.message()); }

// 32 hex digits of getrandom.
std::string RandomToken() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  return LowerHex(bytes.data(), bytes.size());
}

bool IsQuietEnd(const error_code& error) {
  return error == asio::error::eof || error == asio::error::operation_aborted ||
         error == asio::error::bad_descriptor;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Compares all of both texts whatever differs first, so the time taken tells nothing of the token.
bool SameSecret(std::string_view given, std::string_view expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
  }
  return difference == 0;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "HTTP/1.1" for 11, "HTTP/1.0" for 10.
std::string StatusLine(unsigned version, const char* status) {
  return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) + " " +
         status + "\r\n";
}

// The SOCKS5 server's addresses by the system resolver, or the reason there are none.
struct LookupResult {
  std::vector<tcp::endpoint> addresses;
  std::string error;
};

// Runs on the lookup's own thread: getaddrinfo has no time limit and cannot be cancelled.
LookupResult LookUp(const std::string& host, const std::string& service) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(LookupHookMutex());
    hook = LookupHook();
  }
  LookupResult result;
  try {
    if (hook) hook(host);
    asio::io_context own;
    tcp::resolver resolver(own);
    error_code error;
    const auto results = resolver.resolve(host, service, error);
    if (error) {
      result.error = error.message();
    } else {
      for (const auto& entry : results) result.addresses.push_back(entry.endpoint());
    }
  } catch (const std::exception& exception) {
    result.error = exception.what();
  }
  return result;
}

// The CONNECT target as the SOCKS5 server needs it.
struct HostPort {
  std::vector<std::uint8_t> address;  // ATYP and address
  std::uint16_t port = 0;
};

// RFC 1928 address field: an IPv4 or IPv6 literal as its bytes, anything else as a name.
std::vector<std::uint8_t> MakeSocks5Address(const std::string& host) {
  std::vector<std::uint8_t> field;
  unsigned char bytes[16];
  if (inet_pton(AF_INET, host.c_str(), bytes) == 1) {
    field.push_back(0x01);
    field.insert(field.end(), bytes, bytes + 4);
  } else if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    field.push_back(0x04);
    field.insert(field.end(), bytes, bytes + 16);
  } else {
    field.push_back(0x03);
    field.push_back(static_cast<std::uint8_t>(host.size()));
    field.insert(field.end(), host.begin(), host.end());
  }
  return field;
}

enum class TargetError { kNone, kRefused, kTooLong };

// "host:port", split at the first colon; the port read as std::stoi reads it.
TargetError ParseHostPort(const std::string& target, HostPort& result) {
  constexpr const char* kScope = "Impl::ParseHostPort";
  const std::size_t colon = target.find(':');
  if (target.empty() || colon == std::string::npos) {
    LogFormatted(GenericLogLevel::kError, kScope, L"Invalid target format: missing port.");
    return TargetError::kRefused;
  }
  const std::string host = target.substr(0, colon);
  int port = -1;
  try {
    port = std::stoi(target.substr(colon + 1));
  } catch (const std::exception&) {
    port = -1;
  }
  if (port < 0 || port > 65535) {
    LogFormatted(GenericLogLevel::kError, kScope, L"Invalid target format: port is bad");
    return TargetError::kRefused;
  }
  if (host.size() > 255) {
    LogFormatted(GenericLogLevel::kError, kScope,
                 L"Invalid target format: host is longer than 255 bytes");
    return TargetError::kTooLong;
  }
  result.address = MakeSocks5Address(host);
  result.port = static_cast<std::uint16_t>(port);
  return TargetError::kNone;
}

}  // namespace

class HttpToSocks5Proxy::Impl {
 public:
  Impl(const std::wstring& url, std::optional<std::string> login,
       std::optional<std::string> password);
  ~Impl();

  void IoThread();
  void DoAccept();
  // Calls `done` on the worker with true once the SOCKS5 server's addresses are known, or with
  // false when the lookup failed or did not end within the time limit. Only with a usable URL.
  void WhenResolved(std::function<void(bool)> done);

  // A CONNECT waiting for the lookup, with its own time limit.
  struct Waiter {
    explicit Waiter(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::function<void(bool)> done;  // empty once called
  };
  // What the lookup's thread shares with the bridge: the bridge while it lives, so that a late
  // result is dropped rather than posted to an I/O context that is gone.
  struct Mailbox {
    std::mutex mutex;
    Impl* bridge = nullptr;
  };

  // Declared first so that it goes last: its end destroys the pending operations and with them
  // every connection's sockets.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_pause{io};
  std::string server_url;
  std::string token;
  std::string expected_credentials;  // Base64 of "bridge:<token>"
  // Host and service of the SOCKS5 server, when the URL parsed.
  std::optional<std::pair<std::string, std::string>> server;
  // The worker's own state of the lookup: its addresses once it succeeded (never looked up
  // again), whether one runs, and the CONNECTs waiting for it.
  std::vector<tcp::endpoint> addresses;
  bool resolved = false;
  bool looking = false;
  std::vector<std::shared_ptr<Waiter>> waiters;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::optional<std::string> login;
  std::optional<std::string> password;
  std::atomic<bool> stopping{false};
  std::unique_ptr<appcore::AsyncThread> worker;

 private:
  void StartLookup();
  void OnLookedUp(LookupResult result);
};

namespace {

// One client connection from the accept to the end of its tunnel.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpToSocks5Proxy::Impl& bridge, tcp::socket socket)
      : bridge_(bridge), client_(std::move(socket)), socks_(bridge.io) {}
  ~Session() {
    for (const Direction* direction : {&upstream_, &downstream_}) {
      for (const int fd : direction->pipe) {
        if (fd >= 0) ::close(fd);
      }
    }
  }

  void Start() {
    error_code ignored;
    client_.socket().set_option(tcp::no_delay(true), ignored);
    parser_.header_limit(kHeaderLimit);
    client_.expires_after(std::chrono::milliseconds(g_header_time_ms.load()));
    http::async_read_header(
        client_, request_buffer_, parser_,
        [self = shared_from_this()](const error_code& error, std::size_t) {
          self->OnHeader(error);
        });
  }

 private:
  // A text logged as it is: an error's message is no format.
  void Log(GenericLogLevel level, StringView text) {
    appcore::generic::logging::Log(level, text, kHandlerScope);
  }

  void OnHeader(const error_code& error) {
    client_.expires_never();
    if (error) {
      const bool parse = error.category() == http::make_error_code(http::error::bad_target)
                                                 .category() &&
                         error != http::error::end_of_stream;
      LogFormatted(GenericLogLevel::kError, kHandlerScope,
                   parse ? L"Error parsing request: %1%" : L"Invalid async_read_some. %1%",
                   Text(error));
      return;
    }
    const auto& request = parser_.get();
    version_ = request.version();
    if (request.method() != http::verb::connect) {
      LogFormatted(GenericLogLevel::kError, "Impl::ParseHttpRequest",
                   L"Request is not a CONNECT method.");
      return;
    }
    const auto authorization = request[http::field::proxy_authorization];
    if (!Authorized(std::string_view(authorization.data(), authorization.size()))) {
      LogFormatted(GenericLogLevel::kError, kHandlerScope,
                   L"Proxy authentication required: the request carries no valid credentials.");
      SendAndClose(StatusLine(version_, "407 Proxy Authentication Required") +
                   "Proxy-Authenticate: Basic realm=\"bridge\"\r\n\r\n");
      return;
    }
    const std::string target(request.target().data(), request.target().size());
    LogFormatted(GenericLogLevel::kInfo, "Impl::ParseHttpRequest", L"Target URL: %1%",
                 Text(target));
    switch (ParseHostPort(target, target_)) {
      case TargetError::kNone:
        break;
      case TargetError::kRefused:
        Log(GenericLogLevel::kError, L"Invalid HTTP CONNECT request.");
        return;
      case TargetError::kTooLong:
        SendError();
        return;
    }
    std::wstring field;
    for (const std::uint8_t byte : target_.address) {
      field += (field.empty() ? L"" : L" ") + std::to_wstring(byte);
    }
    LogFormatted(GenericLogLevel::kInfo, kHandlerScope, L"HTTP CONNECT to: [%1%]:%2%", field,
                 target_.port);
    ConnectToSocks5();
  }

  bool Authorized(std::string_view value) const {
    value = Trim(value);
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos || !EqualsIgnoringCase(value.substr(0, space), "basic")) {
      return false;
    }
    return SameSecret(Trim(value.substr(space + 1)), bridge_.expected_credentials);
  }

  void ConnectToSocks5() {
    if (!bridge_.server) {
      // The URL was not usable; that was logged once when the bridge began.
      SendError();
      return;
    }
    bridge_.WhenResolved([self = shared_from_this()](bool resolved) {
      if (!resolved) {
        self->SendAndClose(StatusLine(self->version_, "502 Bad Gateway") + "\r\n");
        return;
      }
      self->ConnectToAddresses();
    });
  }

  void ConnectToAddresses() {
    asio::async_connect(socks_, bridge_.addresses,
                        [self = shared_from_this()](const error_code& error, const tcp::endpoint&) {
                          self->OnSocksConnected(error);
                        });
  }

  void OnSocksConnected(const error_code& error) {
    if (error) {
      LogFormatted(GenericLogLevel::kError, kHandlerScope,
                   L"Failed to connect to SOCKS5 server: %1%", Text(error));
      SendError();
      return;
    }
    error_code ignored;
    socks_.set_option(tcp::no_delay(true), ignored);
    const bool credentials = bridge_.login && bridge_.password;
    outgoing_ = {0x05, 0x01, static_cast<std::uint8_t>(credentials ? 0x02 : 0x00)};
    asio::async_write(socks_, asio::buffer(outgoing_),
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                        self->OnGreetingSent(error);
                      });
  }

  void OnGreetingSent(const error_code& error) {
    if (error) {
      LogFormatted(GenericLogLevel::kError, kHandlerScope, L"Failed to send SOCKS5 handshake: %1%",
                   Text(error));
      SendError();
      return;
    }
    asio::async_read(socks_, asio::buffer(reply_, 2),
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       self->OnMethodReply(error);
                     });
  }

  void OnMethodReply(const error_code& error) {
    if (error) {
      Log(GenericLogLevel::kError, L"SOCKS5 handshake failed.");
      SendError();
      return;
    }
    const bool credentials = bridge_.login && bridge_.password;
    // A server asking for a login the bridge does not hold gets none.
    if (reply_[0] != 0x05 || (reply_[1] != 0x00 && reply_[1] != 0x02) ||
        (reply_[1] == 0x02 && !credentials)) {
      LogFormatted(GenericLogLevel::kError, kHandlerScope,
                   L"SOCKS5 handshake failed. first_byte is %1%, second_byte is %2%",
                   unsigned(reply_[0]), unsigned(reply_[1]));
      SendError();
      return;
    }
    if (reply_[1] == 0x02) {
      Authenticate();
    } else {
      SendConnect();
    }
  }

  void Authenticate() {
    const std::string& login = *bridge_.login;
    const std::string& password = *bridge_.password;
    if (login.size() > 255 || password.size() > 255) {
      Log(GenericLogLevel::kError,
          L"Failed to send authentication request: login or password longer than 255 bytes");
      SendError();
      return;
    }
    outgoing_.clear();
    outgoing_.push_back(0x01);
    outgoing_.push_back(static_cast<std::uint8_t>(login.size()));
    outgoing_.insert(outgoing_.end(), login.begin(), login.end());
    outgoing_.push_back(static_cast<std::uint8_t>(password.size()));
    outgoing_.insert(outgoing_.end(), password.begin(), password.end());
    asio::async_write(socks_, asio::buffer(outgoing_),
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                        self->OnAuthenticationSent(error);
                      });
  }

  void OnAuthenticationSent(const error_code& error) {
    // The request held the password: it leaves memory as soon as it is sent.
    std::fill(outgoing_.begin(), outgoing_.end(), 0);
    if (error) {
      LogFormatted(GenericLogLevel::kError, kHandlerScope,
                   L"Failed to send authentication request: %1%", Text(error));
      SendError();
      return;
    }
    asio::async_read(socks_, asio::buffer(reply_, 2),
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       self->OnAuthenticationReply(error);
                     });
  }

  void OnAuthenticationReply(const error_code& error) {
    if (error) {
      Log(GenericLogLevel::kError, Text(error));
      SendError();
      return;
    }
    if (reply_[0] != 0x01 || reply_[1] != 0x00) {
      LogFormatted(GenericLogLevel::kError, kHandlerScope,
                   L"Authentication failed. first_byte is %1%, second_byte is %2%",
                   unsigned(reply_[0]), unsigned(reply_[1]));
      SendError();
      return;
    }
    Log(GenericLogLevel::kInfo, L"Authentication successful.");
    SendConnect();
  }

  void SendConnect() {
    outgoing_ = {0x05, 0x01, 0x00};
    outgoing_.insert(outgoing_.end(), target_.address.begin(), target_.address.end());
    outgoing_.push_back(static_cast<std::uint8_t>(target_.port >> 8));
    outgoing_.push_back(static_cast<std::uint8_t>(target_.port & 0xFF));
    asio::async_write(socks_, asio::buffer(outgoing_),
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                        self->OnConnectSent(error);
                      });
  }

  void OnConnectSent(const error_code& error) {
    if (error) {
      LogFormatted(GenericLogLevel::kError, kHandlerScope,
                   L"Failed to send SOCKS5 CONNECT request: %1%", Text(error));
      SendError();
      return;
    }
    // VER, REP, RSV, ATYP and the first byte of the bound address, which for a name is its length.
    asio::async_read(socks_, asio::buffer(reply_, 5),
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       self->OnConnectReplyHead(error);
                     });
  }

  void OnConnectReplyHead(const error_code& error) {
    if (error) {
      Log(GenericLogLevel::kError, L"SOCKS5 CONNECT failed.");
      SendError();
      return;
    }
    if (reply_[0] != 0x05 || reply_[1] != 0x00) {
      LogFormatted(GenericLogLevel::kError, kHandlerScope,
                   L"SOCKS5 CONNECT failed. first_byte is %1%, second_byte is %2%",
                   unsigned(reply_[0]), unsigned(reply_[1]));
      SendError();
      return;
    }
    // The rest of the bound address and the port, by address type, so that none of the reply
    // reaches the tunnel.
    std::size_t rest = 0;
    switch (reply_[3]) {
      case 0x01:
        rest = 4 - 1 + 2;
        break;
      case 0x04:
        rest = 16 - 1 + 2;
        break;
      case 0x03:
        rest = std::size_t(reply_[4]) + 2;
        break;
      default:
        LogFormatted(GenericLogLevel::kError, kHandlerScope,
                     L"SOCKS5 CONNECT failed. Unknown address type %1%", unsigned(reply_[3]));
        SendError();
        return;
    }
    asio::async_read(socks_, asio::buffer(reply_, rest),
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       if (error) {
                         self->Log(GenericLogLevel::kError, L"SOCKS5 CONNECT failed.");
                         self->SendError();
                         return;
                       }
                       self->SendSuccess();
                     });
  }

  // The tunnel starts only once the 200 is out, so a server that speaks first cannot get ahead
  // of it.
  void SendSuccess() {
    response_ = StatusLine(version_, "200 OK") + "\r\n";
    asio::async_write(client_.socket(), asio::buffer(response_),
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                        if (error) {
                          LogFormatted(GenericLogLevel::kError, kHandlerScope,
                                       L"Failed to send HTTP success response: %1%",
                                       Text(error));
                          self->CloseBoth();
                          return;
                        }
                        self->StartTunnel();
                      });
  }

  void StartTunnel() {
    error_code ignored;
    client_.socket().native_non_blocking(true, ignored);
    socks_.native_non_blocking(true, ignored);
    for (Direction* direction : {&upstream_, &downstream_}) {
      // Without a pipe (no descriptor left) the bytes go through a buffer of this process.
      if (!g_splice || ::pipe2(direction->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        direction->pipe[0] = direction->pipe[1] = -1;
        direction->buffer.resize(kRelayBuffer);
        continue;
      }
      // A larger pipe moves more per call; the default size is kept when the system refuses.
      const int size = ::fcntl(direction->pipe[1], F_SETPIPE_SZ, int(kPipeSize));
      direction->capacity = size > 0 ? std::size_t(size) : kRelayBuffer;
    }
    Relay(downstream_);
    // What the client sent behind its header goes first.
    const std::size_t ahead = request_buffer_.size();
    if (ahead == 0) {
      Relay(upstream_);
      return;
    }
    early_.resize(ahead);
    asio::buffer_copy(asio::buffer(early_), request_buffer_.data());
    request_buffer_.consume(ahead);
    asio::async_write(socks_, asio::buffer(early_),
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                        if (error) {
                          self->OnWritten(self->upstream_, error);
                          return;
                        }
                        self->Relay(self->upstream_);
                      });
  }

  struct Direction {
    explicit Direction(bool clientToServer) : up(clientToServer) {}
    bool up;  // client to SOCKS5 server
    int pipe[2] = {-1, -1};
    std::size_t queued = 0;    // bytes in the pipe, not yet written
    std::size_t capacity = 0;  // of the pipe
    std::vector<char> buffer;  // used only without a pipe
    bool done = false;
  };

  tcp::socket& From(const Direction& d) { return d.up ? client_.socket() : socks_; }
  tcp::socket& To(const Direction& d) { return d.up ? socks_ : client_.socket(); }

  void Relay(Direction& direction) {
    if (direction.pipe[0] >= 0) {
      Pump(direction);
    } else {
      Read(direction);
    }
  }

  // Moves bytes from socket to pipe to socket inside the kernel (splice), waiting whenever one
  // side is not ready. A busy tunnel yields after a while so other connections get their turn.
  void Pump(Direction& direction) {
    constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    for (int round = 0; round < 64; ++round) {
      if (direction.queued > 0) {
        const ssize_t n = ::splice(direction.pipe[0], nullptr, To(direction).native_handle(),
                                   nullptr, direction.queued, kFlags);
        if (n > 0) {
          direction.queued -= static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          To(direction).async_wait(
              tcp::socket::wait_write,
              [self = shared_from_this(), &direction](const error_code& error) {
                if (error) {
                  self->OnWritten(direction, error);
                } else {
                  self->Pump(direction);
                }
              });
          return;
        }
        OnWritten(direction, error_code(n < 0 ? errno : EPIPE, boost::system::system_category()));
        return;
      }
      const ssize_t n = ::splice(From(direction).native_handle(), nullptr, direction.pipe[1],
                                 nullptr, direction.capacity, kFlags);
      if (n > 0) {
        direction.queued = static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) {
        OnRead(direction, asio::error::eof, 0);
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        From(direction).async_wait(tcp::socket::wait_read,
                                   [self = shared_from_this(), &direction](const error_code& error) {
                                     if (error) {
                                       self->OnRead(direction, error, 0);
                                     } else {
                                       self->Pump(direction);
                                     }
                                   });
        return;
      }
      OnRead(direction, error_code(errno, boost::system::system_category()), 0);
      return;
    }
    asio::post(bridge_.io, [self = shared_from_this(), &direction] { self->Pump(direction); });
  }

  void Read(Direction& direction) {
    From(direction).async_read_some(
        asio::buffer(direction.buffer),
        [self = shared_from_this(), &direction](const error_code& error, std::size_t size) {
          self->OnRead(direction, error, size);
        });
  }

  void Write(Direction& direction, std::size_t size) {
    asio::async_write(To(direction), asio::buffer(direction.buffer.data(), size),
                      [self = shared_from_this(), &direction](const error_code& error,
                                                              std::size_t) {
                        self->OnWritten(direction, error);
                      });
  }

  void OnRead(Direction& direction, const error_code& error, std::size_t size) {
    if (!error) {
      Write(direction, size);
      return;
    }
    LogFormatted(IsQuietEnd(error) ? GenericLogLevel::kInfo : GenericLogLevel::kError,
                 kHandlerScope,
                 IsQuietEnd(error) ? L"Reading data from client: %1%"
                                   : L"Error reading data from client: %1%",
                 Text(error));
    if (error != asio::error::eof) {
      CloseBoth();
      return;
    }
    // End of stream one way: pass the half-close on and keep the other way open until it ends.
    direction.done = true;
    error_code ignored;
    To(direction).shutdown(tcp::socket::shutdown_send, ignored);
    if (upstream_.done && downstream_.done) CloseBoth();
  }

  void OnWritten(Direction& direction, const error_code& error) {
    if (!error) {
      Relay(direction);
      return;
    }
    LogFormatted(IsQuietEnd(error) ? GenericLogLevel::kInfo : GenericLogLevel::kError,
                 kHandlerScope,
                 IsQuietEnd(error) ? L"Forwarding data from client to SOCKS5: %1%"
                                   : L"Error forwarding data from client to SOCKS5: %1%",
                 Text(error));
    CloseBoth();
  }

  void CloseBoth() {
    error_code ignored;
    client_.socket().close(ignored);
    socks_.close(ignored);
  }

  void SendError() {
    SendAndClose(StatusLine(version_, "500 Internal Server Error") + "\r\n");
  }

  // Writes a final answer, then ends the connection.
  void SendAndClose(std::string response) {
    error_code ignored;
    socks_.close(ignored);
    response_ = std::move(response);
    asio::async_write(client_.socket(), asio::buffer(response_),
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                        if (error) {
                          LogFormatted(GenericLogLevel::kError, kHandlerScope,
                                       L"Failed to send HTTP error response: %1%", Text(error));
                        }
                        error_code ignored;
                        self->client_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        self->client_.socket().close(ignored);
                      });
  }

  HttpToSocks5Proxy::Impl& bridge_;
  beast::tcp_stream client_;
  tcp::socket socks_;
  beast::flat_buffer request_buffer_{kHeaderLimit};
  http::request_parser<http::empty_body> parser_;
  unsigned version_ = 11;
  HostPort target_;
  std::vector<std::uint8_t> outgoing_;
  std::uint8_t reply_[256] = {};
  std::string response_;
  std::vector<char> early_;  // bytes the client sent behind its header
  Direction upstream_{true};
  Direction downstream_{false};
};

}  // namespace

HttpToSocks5Proxy::Impl::Impl(const std::wstring& url, std::optional<std::string> login_,
                              std::optional<std::string> password_)
    : token(RandomToken()) {
  const std::string credentials = HttpToSocks5Proxy::ClientLogin() + ":" + token;
  expected_credentials =
      ToUtf8(Base64::Encode(BinaryStringView(credentials.data(), credentials.size()), false));
  if (login_ && password_) {
    login = std::move(login_);
    password = std::move(password_);
  }

  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(loopback);
  acceptor.listen(asio::socket_base::max_listen_connections);
  server_url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());

  const std::optional<communication::UrlParts> parts = communication::ParseUrl(url, true);
  if (!parts) {
    LogFormatted(GenericLogLevel::kError, "Impl::ResolveUrl", L"Unable to parse url %1%",
                 MaskSecretText(L"", url));
  } else {
    server.emplace(ToUtf8(parts->host),
                   parts->port ? std::to_string(*parts->port) : kDefaultSocksPort);
  }
  DoAccept();
  worker = std::make_unique<appcore::AsyncThread>("GetHttpServerUrl::Impl");
  // Nothing throws from here on, so the destructor that clears the mailbox is sure to run.
  mailbox->bridge = this;
  // Looked up before the first CONNECT asks, which then mostly finds the addresses known.
  if (server) StartLookup();
}

HttpToSocks5Proxy::Impl::~Impl() {
  {
    std::lock_guard lock(mailbox->mutex);
    mailbox->bridge = nullptr;
  }
  stopping = true;
  io.stop();
  // The worker goes first (it is declared last) and waits for the I/O thread to return.
}

void HttpToSocks5Proxy::Impl::WhenResolved(std::function<void(bool)> done) {
  if (resolved) {
    done(true);
    return;
  }
  auto waiter = std::make_shared<Waiter>(io);
  waiter->done = std::move(done);
  waiter->timer.expires_after(std::chrono::milliseconds(g_lookup_time_ms.load()));
  waiter->timer.async_wait([this, waiter](const error_code& error) {
    if (error == asio::error::operation_aborted || !waiter->done) return;
    LogFormatted(GenericLogLevel::kError, "Impl::ResolveUrl",
                 L"The SOCKS5 server %1% was not looked up in time", Text(server->first));
    std::erase(waiters, waiter);
    std::exchange(waiter->done, nullptr)(false);
  });
  waiters.push_back(std::move(waiter));
  if (!looking) StartLookup();
}

void HttpToSocks5Proxy::Impl::StartLookup() {
  looking = true;
  try {
    std::thread([mailbox = mailbox, host = server->first, service = server->second] {
      SetCurrentThreadName(L"Socks5Lookup");
      LookupResult result = LookUp(host, service);
      std::lock_guard lock(mailbox->mutex);
      if (mailbox->bridge == nullptr) return;
      asio::post(mailbox->bridge->io,
                 [bridge = mailbox->bridge, result = std::move(result)]() mutable {
                   bridge->OnLookedUp(std::move(result));
                 });
    }).detach();
  } catch (const std::exception& exception) {
    // No thread to be had: this lookup failed, and the next CONNECT tries again.
    asio::post(io, [this, error = std::string(exception.what())] {
      OnLookedUp(LookupResult{{}, error});
    });
  }
}

void HttpToSocks5Proxy::Impl::OnLookedUp(LookupResult result) {
  looking = false;
  resolved = result.error.empty() && !result.addresses.empty();
  if (resolved) {
    addresses = std::move(result.addresses);
  } else {
    LogFormatted(GenericLogLevel::kError, "Impl::ResolveUrl", L"Invalid URL format. %1%",
                 Text(result.error.empty() ? std::string("no address") : result.error));
  }
  for (const std::shared_ptr<Waiter>& waiter : std::exchange(waiters, {})) {
    if (!waiter->done) continue;
    waiter->timer.cancel();
    std::exchange(waiter->done, nullptr)(resolved);
  }
}

void HttpToSocks5Proxy::Impl::IoThread() {
  // An exception from one connection's handler leaves run(); the others go on.
  for (;;) {
    try {
      error_code error;
      io.run(error);
      if (error) {
        LogFormatted(GenericLogLevel::kError, "Impl::IoThread", L"error %1%", Text(error));
      }
      return;
    } catch (const std::exception& exception) {
      LogFormatted(GenericLogLevel::kError, "Impl::IoThread", L"error %1%",
                   Text(std::string(exception.what())));
    } catch (...) {
      LogFormatted(GenericLogLevel::kError, "Impl::IoThread", L"error %1%", L"unknown");
    }
  }
}

void HttpToSocks5Proxy::Impl::DoAccept() {
  acceptor.async_accept([this](const error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (error) {
      LogFormatted(GenericLogLevel::kError, kHandlerScope, L"Failed to accept a connection: %1%",
                   Text(error));
      accept_pause.expires_after(kAcceptPause);
      accept_pause.async_wait([this](const error_code& waited) {
        if (waited != asio::error::operation_aborted) DoAccept();
      });
      return;
    }
    std::make_shared<Session>(*this, std::move(socket))->Start();
    DoAccept();
  });
}

HttpToSocks5Proxy::HttpToSocks5Proxy(const std::wstring& socks5Url,
                                     std::optional<std::string> login,
                                     std::optional<std::string> password)
    : impl_(std::make_unique<Impl>(socks5Url, std::move(login), std::move(password))) {
  impl_->worker->Submit([impl = impl_.get()] { impl->IoThread(); });
}

HttpToSocks5Proxy::~HttpToSocks5Proxy() = default;

std::string HttpToSocks5Proxy::GetHttpServerUrl() const { return impl_->server_url; }

const std::string& HttpToSocks5Proxy::ClientLogin() {
  static const std::string login = "bridge";
  return login;
}

const std::string& HttpToSocks5Proxy::ClientToken() const { return impl_->token; }

namespace bridge_testing {

void SetHeaderTimeLimit(std::chrono::milliseconds limit) { g_header_time_ms = limit.count(); }
void SetSplice(bool use) { g_splice = use; }
void SetLookupTimeLimit(std::chrono::milliseconds limit) { g_lookup_time_ms = limit.count(); }
void SetLookupHook(std::function<void(const std::string& host)> hook) {
  std::lock_guard lock(LookupHookMutex());
  LookupHook() = std::move(hook);
}

}  // namespace bridge_testing

}  // namespace quor::shared
