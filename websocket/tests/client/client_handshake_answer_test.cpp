// The server's answer to the opening handshake: its head is bounded at 256 header lines and 8 KiB a
// line, however the lines come, and its status code is checked before the library reads it; and
// texts are sent only once the connection's open handler ran.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/text/tests/support/eventually.h"
#include "core/values/base64.h"
#include "websocket/tests/client/client_harness.h"
#include "websocket/tests/proxy_test_servers.h"
#include "websocket/tests/support/websocket_servers.h"

namespace quor::websocket {
namespace {

using testing::ClientHarness;
using testing::WebsocketEchoServer;

// The Sec-WebSocket-Accept value for a client's key (RFC 6455).
std::string AcceptFor(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  const std::wstring encoded =
      Base64::Encode(BinaryStringView(reinterpret_cast<const char*>(digest), sizeof digest), false);
  return std::string(encoded.begin(), encoded.end());
}

// A server on 127.0.0.1 that takes one connection and answers its opening handshake with a valid
// 101 whose head has `pad_lines` field lines besides its own three, then waits for the client to
// go; or, `endless`, keeps sending field lines of `line_length` bytes until the client goes. The
// answer comes after `before` (interim answers), its lines ending in a bare LF with `bare_lf`.
class HandshakeAnswerServer {
 public:
  HandshakeAnswerServer(std::size_t pad_lines, bool endless, std::size_t line_length = 10,
                        std::string status = "101 Switching Protocols", std::string before = {},
                        bool bare_lf = false)
      : pad_lines_(pad_lines),
        endless_(endless),
        line_length_(line_length),
        status_(std::move(status)),
        before_(std::move(before)),
        bare_lf_(bare_lf) {
    listener_ = testing::detail::ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HandshakeAnswerServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Bytes of header lines sent so far.
  std::size_t Sent() const { return sent_; }
  bool Done() const { return done_; }

 private:
  void Serve() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      done_ = true;
      return;
    }
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string name = "Sec-WebSocket-Key: ";
    const std::size_t at = request.find(name);
    const std::size_t end = at == std::string::npos ? at : request.find("\r\n", at);
    const std::string key =
        at == std::string::npos ? "" : request.substr(at + name.size(), end - at - name.size());
    std::string head = "HTTP/1.1 " + status_ + "\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                       AcceptFor(key) + "\r\n";
    const std::string line = "X-Pad: " + std::string(line_length_, 'p') + "\r\n";
    for (std::size_t i = 0; i < pad_lines_; ++i) head += line;
    if (bare_lf_) {
      for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
        head.erase(at, 1);
      }
    }
    head = before_ + head;
    if (endless_) {
      bool open = testing::detail::SendAll(fd, head);
      while (open && sent_ < (64u << 20)) {
        open = testing::detail::SendAll(fd, line);
        if (open) sent_ += line.size();
      }
    } else if (testing::detail::SendAll(fd, head + (bare_lf_ ? "\n" : "\r\n"))) {
      // Reads until the client goes.
      pollfd entry{fd, POLLIN, 0};
      while (::poll(&entry, 1, 60000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    }
    ::close(fd);
    done_ = true;
  }

  std::size_t pad_lines_;
  bool endless_;
  std::size_t line_length_;
  std::string status_;
  std::string before_;
  bool bare_lf_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<std::size_t> sent_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The status line and up to 256 field lines open the connection; a 257th fails it, whatever the
// library's own bound on the head's bytes would allow, and says why.
TEST(WebsocketHandshakeAnswer, AHeadOfMoreThan256LinesFailsTheConnection) {
  const struct {
    std::size_t pad_lines;  // besides Upgrade, Connection and Sec-WebSocket-Accept
    bool opens;
  } cases[] = {{253, true}, {254, false}, {1000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pad_lines);
    HandshakeAnswerServer server(c.pad_lines, false);
    ClientHarness harness(false);
    std::string message;
    harness.onFail = [&](IClient::Handle hdl) { message = harness.Client().GetErrorMessage(hdl); };
    harness.Connect(server.Url());
    ASSERT_TRUE(harness.WaitFor(c.opens ? "open" : "fail")) << message;
    if (!c.opens) {
      EXPECT_EQ(message, "The server's handshake answer has more than 256 header lines or 65536 bytes of headers");
    }
    EXPECT_FALSE(harness.WaitFor(c.opens ? "fail" : "open", std::chrono::milliseconds(0)));
  }
}

// A server that sends header lines without end is cut off: by the line bound when the lines are
// short, by the library's byte bound when they are long; either way the client keeps no more
// than the bound and the connection fails.
TEST(WebsocketHandshakeAnswer, EndlessHeadLinesEndTheConnection) {
  const struct {
    std::size_t line_length;
    const char* message;
  } cases[] = {{10, "The server's handshake answer has more than 256 header lines or 65536 bytes of headers"},
               {4000, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line_length);
    HandshakeAnswerServer server(0, true, c.line_length);
    ClientHarness harness(false);
    std::string message;
    harness.onFail = [&](IClient::Handle hdl) { message = harness.Client().GetErrorMessage(hdl); };
    harness.Connect(server.Url());
    ASSERT_TRUE(harness.WaitFor("fail"));
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message);
    }
    ASSERT_TRUE(testing_support::Eventually([&] { return server.Done(); }));
    // What the kernel's socket buffers held besides the bound, far below what was offered.
    EXPECT_LT(server.Sent(), 64u << 20);
  }
}

// A status code outside what the library's status enum holds fails the handshake with its cause
// before the library parses the line; a long line fails it as too long.
TEST(WebsocketHandshakeAnswer, AStatusLineTheLibraryCannotHoldFailsTheConnection) {
  const struct {
    const char* name;
    std::string status;
    const char* message;
  } cases[] = {
      {"600", "600 X", "the server's status line has no status code from 100 to 511"},
      {"512", "512 X", "the server's status line has no status code from 100 to 511"},
      {"099", "099 X", "the server's status line has no status code from 100 to 511"},
      {"four digits", "1010 X", "the server's status line has no status code from 100 to 511"},
      {"9 KiB", "101 " + std::string(9 * 1024, 's'),
       "the server's status line is longer than 8 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeAnswerServer server(0, false, 10, c.status);
    ClientHarness harness(false);
    std::string message;
    harness.onFail = [&](IClient::Handle hdl) { message = harness.Client().GetErrorMessage(hdl); };
    harness.Connect(server.Url());
    ASSERT_TRUE(harness.WaitFor("fail")) << message;
    EXPECT_EQ(message, c.message);
  }
}

// Interim answers before the 101 are passed over, and a bare LF ends a line as CR LF does: the
// library reads the head in its plain form and the connection opens.
TEST(WebsocketHandshakeAnswer, InterimAnswersAndBareLineFeedsOpenTheConnection) {
  const struct {
    const char* name;
    std::string before;
    bool bare_lf;
  } cases[] = {
      {"continue", "HTTP/1.1 100 Continue\r\n\r\n", false},
      {"early hints", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", false},
      {"bare LF", "", true},
      {"both", "HTTP/1.1 100 Continue\n\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeAnswerServer server(3, false, 10, "101 Switching Protocols", c.before, c.bare_lf);
    ClientHarness harness(false);
    std::string message;
    harness.onFail = [&](IClient::Handle hdl) { message = harness.Client().GetErrorMessage(hdl); };
    harness.Connect(server.Url());
    EXPECT_TRUE(harness.WaitFor("open")) << message;
  }
}

// Texts sent from another thread while the connection opens are refused until its open handler
// ran, and carried once it did: each accepted text comes back from the echo server, in order.
TEST(WebsocketHandshakeAnswer, TextsAreSentOnlyOnceTheOpenHandlerRan) {
  WebsocketEchoServer server;
  ClientHarness harness(false);
  const IClient::Handle handle = harness.Connect(server.Url());
  std::vector<std::string> accepted;
  const auto give_up = std::chrono::steady_clock::now() + testing_support::kHangLimit;
  for (int i = 0; accepted.size() < 20 && std::chrono::steady_clock::now() < give_up; ++i) {
    const std::string text = "t" + std::to_string(i);
    if (harness.Client().SendText(handle, BinaryStringView(text.data(), text.size()))) {
      accepted.push_back(text);
    } else {
      EXPECT_TRUE(accepted.empty()) << "refused after " << accepted.size() << " were accepted";
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ASSERT_EQ(accepted.size(), 20u);
  EXPECT_TRUE(harness.WaitFor("open"));
  ASSERT_TRUE(harness.WaitFor("text:" + accepted.back()));
  std::vector<std::string> echoed;
  for (const std::string& line : harness.Lines()) {
    if (line.rfind("text:", 0) == 0) echoed.push_back(line.substr(5));
  }
  EXPECT_EQ(echoed, accepted);
}

}  // namespace
}  // namespace quor::websocket
