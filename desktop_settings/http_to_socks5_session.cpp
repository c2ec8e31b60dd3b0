// One client connection of the local HTTP-to-SOCKS5 bridge: its CONNECT request and credentials,
// the SOCKS5 handshake for the target, then the tunnel that copies bytes both ways.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/framework/generic_log.h"
#include "core/runtime/http_headers_pack.h"
#include "core/text/format.h"
#include "core/text/string_view.h"
#include "desktop_settings/detail/http_to_socks5_bridge.h"
#include "desktop_settings/detail/http_to_socks5_request.h"

namespace quor::shared::bridge_detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::LogFormatted;
using boost::system::error_code;

// The largest bound address of a CONNECT reply: a name of 255 bytes, then the port.
constexpr std::size_t kBoundAddressLimit = 255 + 2;
// Large enough that a tunnel keeps up with a fast local link.
constexpr std::size_t kRelayBuffer = 64 * 1024;
// The pipe that carries a tunnel's bytes inside the kernel: fewer, larger moves.
constexpr std::size_t kPipeSize = 1024 * 1024;

// The reason of the 400 answer to a request line whose target the parser refuses.
constexpr wchar_t kUnreadableTarget[] = L"Invalid target format: not a host name or address";

// The cause a CONNECT gets when the bridge has no usable SOCKS5 server.
constexpr wchar_t kUnusableUrl[] = L"the SOCKS5 proxy URL is not usable";
// The cause a CONNECT gets when the SOCKS5 server's name has no address (in time).
constexpr wchar_t kNotLookedUp[] = L"the SOCKS5 server's name was not looked up";

// A reply whose version byte is not the one the protocol step answers with does not come from a
// SOCKS5 server at all (an HTTP server's "HT", a SOCKS4 server's 0); with it, it is a refusal.
SocksFailure Version(std::uint8_t version, std::uint8_t expected) {
  return version == expected ? SocksFailure::kRefused : SocksFailure::kForeign;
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
std::string StatusLine(unsigned version, std::string_view status) {
  return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) + " " +
         std::string(status) + "\r\n";
}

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
    parser_.header_limit(kMaxHttpHeadBytes);
    client_.expires_after(bridge_.options.header_time_limit);
    http::async_read_header(client_, request_buffer_, parser_,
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
      const bool parse =
          error.category() == http::make_error_code(http::error::bad_target).category() &&
          error != http::error::end_of_stream;
      LogFormatted(GenericLogLevel::kError, kHandlerScope,
                   parse ? L"Error parsing request: %1%" : L"Invalid async_read_some. %1%",
                   Text(error));
      // A target the parser itself refuses (a control byte in it) is refused as any bad one is.
      if (error == http::error::bad_target) {
        SendAndClose(StatusLine(11, "400 " + BadTargetPhrase(kUnreadableTarget)) + "\r\n");
      }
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
    std::wstring why;
    if (ParseHostPort(target, target_, why) != TargetError::kNone) {
      // The client's own request is at fault, not the SOCKS5 proxy, which is never asked.
      Log(GenericLogLevel::kError, L"Invalid HTTP CONNECT request.");
      SendAndClose(StatusLine(version_, "400 " + BadTargetPhrase(why)) + "\r\n");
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
      // The URL was not usable; that was logged once when the bridge began (with the URL, which
      // the answer does not carry).
      SendError(kUnusableUrl, SocksFailure::kUnusable);
      return;
    }
    bridge_.WhenResolved([self = shared_from_this()](bool resolved) {
      if (!resolved) {
        // Why was logged with the lookup (the error, or the time limit).
        self->SendAndClose(
            StatusLine(self->version_,
                       "502 " + RefusalPhrase(kNotLookedUp, SocksFailure::kUnreachable)) +
            "\r\n");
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
      Fail(Format(L"Failed to connect to SOCKS5 server: %1%", Text(error)),
           SocksFailure::kUnreachable);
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
      Fail(Format(L"Failed to send SOCKS5 handshake: %1%", Text(error)), SocksFailure::kClosed);
      return;
    }
    asio::async_read(socks_, asio::buffer(reply_, 2),
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       self->OnMethodReply(error);
                     });
  }

  void OnMethodReply(const error_code& error) {
    if (error) {
      Fail(L"SOCKS5 handshake failed.", SocksFailure::kClosed);
      return;
    }
    const bool credentials = bridge_.login && bridge_.password;
    // Offered no authentication, the server wants some: a login the bridge does not hold.
    if (!credentials && reply_[0] == 0x05 && (reply_[1] == 0xFF || reply_[1] == 0x02)) {
      Fail(Format(L"SOCKS5 handshake failed without a login. first_byte is %1%, second_byte is %2%",
                  unsigned(reply_[0]), unsigned(reply_[1])),
           SocksFailure::kRefused);
      return;
    }
    if (reply_[0] != 0x05 || (reply_[1] != 0x00 && reply_[1] != 0x02)) {
      Fail(Format(L"SOCKS5 handshake failed. first_byte is %1%, second_byte is %2%",
                  unsigned(reply_[0]), unsigned(reply_[1])),
           Version(reply_[0], 0x05));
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
      Fail(L"Failed to send authentication request: login or password longer than 255 bytes",
           SocksFailure::kRefused);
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
      Fail(Format(L"Failed to send authentication request: %1%", Text(error)),
           SocksFailure::kClosed);
      return;
    }
    asio::async_read(socks_, asio::buffer(reply_, 2),
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       self->OnAuthenticationReply(error);
                     });
  }

  void OnAuthenticationReply(const error_code& error) {
    if (error) {
      Fail(Text(error), SocksFailure::kClosed);
      return;
    }
    // The server answered the greeting as SOCKS5: an answer to the login of another version is
    // one the bridge cannot read, not the bytes of another kind of server.
    if (reply_[0] != 0x01 || reply_[1] != 0x00) {
      Fail(Format(L"Authentication failed. first_byte is %1%, second_byte is %2%",
                  unsigned(reply_[0]), unsigned(reply_[1])),
           reply_[0] == 0x01 ? SocksFailure::kRefused : SocksFailure::kUnreadable);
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
      Fail(Format(L"Failed to send SOCKS5 CONNECT request: %1%", Text(error)),
           SocksFailure::kClosed);
      return;
    }
    // VER, REP, RSV and ATYP; the bound address follows by its type.
    asio::async_read(socks_, asio::buffer(reply_, 4),
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       self->OnConnectReplyHead(error);
                     });
  }

  void OnConnectReplyHead(const error_code& error) {
    if (error) {
      Fail(L"SOCKS5 CONNECT failed.", SocksFailure::kClosed);
      return;
    }
    if (reply_[0] != 0x05 || reply_[1] != 0x00) {
      Fail(Format(L"SOCKS5 CONNECT failed. first_byte is %1%, second_byte is %2%",
                  unsigned(reply_[0]), unsigned(reply_[1])),
           Version(reply_[0], 0x05));
      return;
    }
    // The bound address and the port, read whole by the address type, so that none of the reply
    // reaches the tunnel.
    switch (reply_[3]) {
      case 0x01:
        ReadBoundAddress(4 + 2);
        return;
      case 0x04:
        ReadBoundAddress(16 + 2);
        return;
      case 0x03:
        asio::async_read(socks_, asio::buffer(reply_, 1),
                         [self = shared_from_this()](const error_code& error, std::size_t) {
                           if (error) {
                             self->Fail(L"SOCKS5 CONNECT failed.", SocksFailure::kClosed);
                             return;
                           }
                           self->ReadBoundAddress(std::size_t(self->reply_[0]) + 2);
                         });
        return;
      default:
        Fail(Format(L"SOCKS5 CONNECT failed. Unknown address type %1%", unsigned(reply_[3])),
             SocksFailure::kForeign);
        return;
    }
  }

  void ReadBoundAddress(std::size_t size) {
    asio::async_read(socks_, asio::buffer(bound_address_.data(), size),
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       if (error) {
                         self->Fail(L"SOCKS5 CONNECT failed.", SocksFailure::kClosed);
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
                                       L"Failed to send HTTP success response: %1%", Text(error));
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
      if (!bridge_.options.splice || ::pipe2(direction->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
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
          To(direction).async_wait(tcp::socket::wait_write, [self = shared_from_this(),
                                                             &direction](const error_code& error) {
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
        From(direction).async_wait(tcp::socket::wait_read, [self = shared_from_this(),
                                                            &direction](const error_code& error) {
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
    asio::async_write(
        To(direction), asio::buffer(direction.buffer.data(), size),
        [self = shared_from_this(), &direction](const error_code& error, std::size_t) {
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

  // Logs the cause as an ERROR and answers 500 with it, under the lead of what was seen.
  void Fail(const std::wstring& cause, SocksFailure kind) {
    Log(GenericLogLevel::kError, cause);
    SendError(cause, kind);
  }

  // A 500 answer without header fields whose reason phrase carries the cause.
  void SendError(StringView cause, SocksFailure kind) {
    SendAndClose(StatusLine(version_, "500 " + RefusalPhrase(cause, kind)) + "\r\n");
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
  beast::flat_buffer request_buffer_{kMaxHttpHeadBytes};
  BoundedRequestParser parser_;
  unsigned version_ = 11;
  HostPort target_;
  std::vector<std::uint8_t> outgoing_;
  std::uint8_t reply_[4] = {};
  std::array<std::uint8_t, kBoundAddressLimit> bound_address_{};
  std::string response_;
  std::vector<char> early_;  // bytes the client sent behind its header
  Direction upstream_{true};
  Direction downstream_{false};
};

}  // namespace

void ServeConnection(HttpToSocks5Proxy::Impl& bridge, tcp::socket socket) {
  std::make_shared<Session>(bridge, std::move(socket))->Start();
}

}  // namespace quor::shared::bridge_detail
