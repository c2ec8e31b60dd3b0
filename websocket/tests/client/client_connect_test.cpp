// Opening connections: the connect errors, handshake headers and subprotocols, verified TLS, the
// time limits of each step, and connections through real proxies (tinyproxy, squid).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/text/exception.h"
#include "core/text/tests/support/eventually.h"
#include "rpc/tests/support/test_servers.h"
#include "websocket/client_support.h"
#include "websocket/tests/client/client_harness.h"
#include "websocket/tests/support/websocket_servers.h"

namespace quor::websocket {
namespace {

using testing::ClientHarness;
using testing::EchoServerOptions;
using testing::SilentListener;
using testing::WebsocketEchoServer;
using testing::WidenAsciiText;

// Both URLs are refused inside Connect itself, as an exception and not through the fail
// notification. The first has no scheme; the second is a wss URL given to a client built for plain
// connections.
TEST(WebsocketClientConnect, RefusedUrlsThrowThePlatformErrorWithTheLibraryText) {
  ClientHarness harness(false);
  const struct {
    std::string url, libraryText;
  } cases[] = {
      {"127.0.0.1:1/", "invalid uri"},
      {"wss://127.0.0.1:1/", "endpoint not secure"},
  };
  for (const auto& c : cases) {
    ConnectionInfo info;
    info.Url = WidenAsciiText(c.url);
    try {
      harness.Client().Connect(info);
      ADD_FAILURE() << c.url;
    } catch (const quor::Exception& e) {
      EXPECT_EQ(e.ErrorCode(), -1);
      // The whole text is compared: the fixed sentence, the URL in quotes, then the library's own
      // message.
      EXPECT_EQ(e.Details(), L"Клиент WebSocket не может установить соединение с \"" + info.Url +
                                 L"\". Текст ошибки: " + WidenAsciiText(c.libraryText));
    }
  }
}

TEST(WebsocketClientConnect, NothingIsSentForAHeaderBeyondAsciiOrASocksProxy) {
  WebsocketEchoServer server;
  ClientHarness harness(false);
  ConnectionInfo header;
  header.Url = WidenAsciiText(server.Url());
  // The é lies outside ASCII, so the header is refused before a connection is opened.
  header.Headers.Add(L"X-Name", L"café");
  EXPECT_ANY_THROW(harness.Client().Connect(header));

  for (int type : {5, 7}) {
    ConnectionInfo socks;
    socks.Url = WidenAsciiText(server.Url());
    socks.Proxy = communication::InternetProxy{L"socks5://127.0.0.1:1080", L"", L"", type};
    try {
      harness.Client().Connect(socks);
      ADD_FAILURE() << type;
    } catch (const quor::Exception& e) {
      // rfind with position 0 tests for a prefix: the text must begin with the connect error,
      // while the reason after it is left open.
      EXPECT_EQ(e.Details().rfind(L"Клиент WebSocket не может установить соединение с \"", 0), 0u)
          << type;
    }
  }
  // A connection made by mistake would arrive on the server's side a little later, so the count is
  // read after a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.Connections(), 0);
}

TEST(WebsocketClientConnect, SubprotocolsAndHeadersReachTheServer) {
  EchoServerOptions options;
  options.subprotocols = {"chat"};
  WebsocketEchoServer server(options);
  ClientHarness harness(false);

  // A subprotocol has to be an HTTP token, which cannot contain a space. The refusal surfaces with
  // the library's bare text, without the sentence that wraps a refused URL.
  for (const std::wstring& invalid : {std::wstring(), std::wstring(L"a b")}) {
    ConnectionInfo info;
    info.Url = WidenAsciiText(server.Url());
    info.Subprotocols = {invalid};
    try {
      harness.Client().Connect(info);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid subprotocol");
    }
  }

  ConnectionInfo info;
  info.Url = WidenAsciiText(server.Url("/path?q=1"));
  // The client offers two names and the server knows one of them, so the agreed subprotocol is
  // "chat" although "other" comes first.
  info.Subprotocols = {L"other", L"chat"};
  info.Headers.Add(L"User-Agent", L"quor-test/1");
  info.Headers.Add(L"X-Extra", L"value");
  const IClient::Handle handle = harness.Client().Connect(info);
  ASSERT_TRUE(harness.WaitFor("open")) << ::testing::PrintToString(harness.Lines());
  EXPECT_EQ(harness.Client().GetSubprotocol(handle), "chat");
  EXPECT_EQ(harness.Client().GetHttpStatus(handle), HttpStatus::kUnknownCode);  // 101
  const auto handshakes = server.Handshakes();
  // One handshake in all: the two refused attempts above left nothing on the server.
  ASSERT_EQ(handshakes.size(), 1u);
  std::map<std::string, std::string> lower;
  for (const auto& [name, value] : handshakes[0]) {
    std::string key = name;
    // Header names are case-insensitive, so they are compared in lower case. The cast matters
    // because std::tolower is undefined for a negative char.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A name may occur once only. A User-Agent set by the caller must therefore replace the
    // library's default and not be sent beside it.
    EXPECT_EQ(lower.count(key), 0u) << key;
    lower[key] = value;
  }
  EXPECT_EQ(lower["user-agent"], "quor-test/1");
  EXPECT_EQ(lower["x-extra"], "value");
  // Both offers travel in one header, in the order the caller gave them.
  EXPECT_EQ(lower["sec-websocket-protocol"], "other, chat");
}

TEST(WebsocketClientConnect, TlsAcceptsTheTestCaAndRefusesOtherCertificates) {
  const auto* certificates = quor::shared::setup::web::testing::TestCertificates();
  // Stops the test here, since the refused cases below dereference the pointer.
  ASSERT_NE(certificates, nullptr);
  {
    // With no certificate named in the options, the server uses its default one, which the client
    // must accept.
    EchoServerOptions options;
    options.tls = true;
    WebsocketEchoServer server(options);
    ClientHarness harness(true);
    const IClient::Handle handle = harness.Connect(server.Url());
    ASSERT_TRUE(harness.WaitFor("open")) << harness.Client().GetErrorMessage(handle);
    EXPECT_TRUE(harness.Client().SendText(handle, "over tls"));
    EXPECT_TRUE(harness.WaitFor("text:over tls"));
  }
  const struct {
    std::string cert, key;
  } refused[] = {
      {certificates->untrusted_cert, certificates->untrusted_key},
      {certificates->wrong_host_cert, certificates->wrong_host_key},
  };
  // The two certificates fail for different reasons, one for its issuer and one for its host name,
  // yet both must end in the same OpenSSL verification error.
  for (const auto& c : refused) {
    EchoServerOptions options;
    options.tls = true;
    options.cert = c.cert;
    options.key = c.key;
    WebsocketEchoServer server(options);
    ClientHarness harness(true);
    std::string message;
    // The message is read inside the notification, while the failed connection still exists to be
    // asked.
    harness.onFail = [&](IClient::Handle hdl) { message = harness.Client().GetErrorMessage(hdl); };
    harness.Connect(server.Url());
    ASSERT_TRUE(harness.WaitFor("fail")) << c.cert;
    EXPECT_NE(message.find("certificate verify failed"), std::string::npos) << message;
    // Verification fails before the upgrade request is written, so the server must not have seen
    // the path or the headers.
    EXPECT_TRUE(server.Handshakes().empty());
  }
}

// Every limit but the one under test is ten minutes, far beyond the generous wait for the end:
// the step can only have ended at its own limit.
IClient::Timeouts AllLimitsLongBut(std::int64_t IClient::Timeouts::*step, std::int64_t limit) {
  constexpr std::int64_t kLong = 600000;
  // The eight values are positional. A limit added to the struct later needs its own entry here,
  // or it would not be ten minutes and could end a step in place of the one under test.
  IClient::Timeouts t{kLong, kLong, kLong, kLong, kLong, kLong, kLong, kLong};
  // The member pointer selects the field: with &Timeouts::Proxy and 300, Proxy becomes 300 and the
  // other seven stay at 600000.
  t.*step = limit;
  return t;
}

// The same listener stalls both cases at different points. A plain client waits for the answer to
// its upgrade request, while a secure one is already stuck in the TLS handshake, so each reports
// the message of its own timer.
TEST(WebsocketClientConnect, EachStepEndsAtItsLimit) {
  SilentListener listener;
  const std::string port = std::to_string(listener.Port());
  const struct {
    const char* name;
    bool secure;
    IClient::Timeouts timeouts;
    std::string message;
  } cases[] = {
      {"opening handshake", false, AllLimitsLongBut(&IClient::Timeouts::OpenHandshake, 300),
       "The opening handshake timed out"},
      {"TLS handshake", true, AllLimitsLongBut(&IClient::Timeouts::SocketPostInit, 300),
       "Timer Expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientHarness harness(c.secure, c.timeouts);
    std::string message;
    harness.onFail = [&](IClient::Handle hdl) { message = harness.Client().GetErrorMessage(hdl); };
    harness.Connect((c.secure ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + port + "/");
    ASSERT_TRUE(harness.WaitFor("fail", testing_support::kHangLimit));
    EXPECT_EQ(message, c.message);
  }
}

// Runs twice, with the 300 ms limit set on the client and then on the connection. In the second
// run the client's own limit is 600000, so a close in time shows that the connection's value wins.
TEST(WebsocketClientConnect, AClosingHandshakeWithoutAnswerEndsAtItsLimit) {
  testing::MuteAfterUpgradeServer server;
  for (bool perConnection : {false, true}) {
    SCOPED_TRACE(perConnection);
    // The other limits, and the client's close limit when the connection sets one, are ten
    // minutes: only the 300 ms limit can end the handshake within the wait.
    const IClient::Timeouts timeouts =
        AllLimitsLongBut(&IClient::Timeouts::CloseHandshake, perConnection ? 600000 : 300);
    ClientHarness harness(false, timeouts);
    ConnectionInfo info;
    info.Url = WidenAsciiText(server.Url());
    if (perConnection) info.CloseHandshakeTimeout = 300;
    const IClient::Handle handle = harness.Client().Connect(info);
    ASSERT_TRUE(harness.WaitFor("open")) << harness.Client().GetErrorMessage(handle);
    // Close returning true means only that the handshake was started; the "close" line must follow
    // although the server stays mute.
    ASSERT_TRUE(harness.Client().Close(handle, 1000, "bye"));
    ASSERT_TRUE(harness.WaitFor("close", testing_support::kHangLimit));
  }
}

// In the table -1 stands for a limit that is not set. {300, -1} takes the connection's value, {-1,
// 300} falls back to the client's, and {300, 600000} shows that the connection's goes first when
// both are set.
TEST(WebsocketClientConnect, TheProxyLimitComesFromTheConnectionOrTheClient) {
  SilentListener proxy;
  WebsocketEchoServer server;
  // A limit that is not used is ten minutes, or the library's own where none is set: the 300 ms
  // one ends the wait for the proxy. Which limit is in force is checked directly beside.
  const struct { std::int64_t connection, client; } cases[] = {{300, -1}, {-1, 300}, {300, 600000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.connection) + " " + std::to_string(c.client));
    EXPECT_EQ(websocket::detail::ProxyTimeoutInForce(c.connection, c.client), 300);
    IClient::Timeouts timeouts = AllLimitsLongBut(&IClient::Timeouts::Proxy, c.client);
    ClientHarness harness(false, timeouts);
    std::string message;
    harness.onFail = [&](IClient::Handle hdl) { message = harness.Client().GetErrorMessage(hdl); };
    ConnectionInfo info;
    info.Url = WidenAsciiText(server.Url());
    info.Proxy =
        communication::InternetProxy{L"127.0.0.1:" + std::to_wstring(proxy.Port()), L"", L"", 0};
    info.ProxyTimeout = c.connection;
    harness.Client().Connect(info);
    ASSERT_TRUE(harness.WaitFor("fail", testing_support::kHangLimit));
    EXPECT_EQ(message, "Timer Expired");
  }
  // A proxy that does not answer ends the attempt; the client must not go round it and reach the
  // server directly.
  EXPECT_EQ(server.Connections(), 0);
}

const std::string kProxyUser = "tester";
const std::string kProxyPassword = "s3cret-Pw";

// The user name is fixed and the password is a parameter, so that a test can be turned away by the
// proxy with a wrong one.
ConnectionInfo ThroughProxy(const std::string& url, int proxyPort, const std::string& password) {
  ConnectionInfo info;
  info.Url = WidenAsciiText(url);
  info.Proxy =
      communication::InternetProxy{L"http://127.0.0.1:" + std::to_wstring(proxyPort),
                                   WidenAsciiText(kProxyUser), WidenAsciiText(password), 0};
  return info;
}

TEST(WebsocketClientConnect, MessagesEchoThroughSquid) {
  // One proxy serves both rounds, while the echo server and the client are new in each, so the
  // connection count starts again from zero.
  quor::shared::setup::web::testing::Squid squid(
      quor::shared::setup::web::testing::Squid::Scheme::kBasic, kProxyUser, kProxyPassword);
  ASSERT_TRUE(squid.Started());
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure);
    EchoServerOptions options;
    options.tls = secure;
    WebsocketEchoServer server(options);
    ClientHarness harness(secure);
    // No onFail handler is set here, so the connection must open without a call to
    // RetryProxyAuthentication, unlike with tinyproxy below.
    const IClient::Handle handle =
        harness.Client().Connect(ThroughProxy(server.Url(), squid.Port(), kProxyPassword));
    ASSERT_TRUE(harness.WaitFor("open")) << harness.Client().GetErrorMessage(handle);
    EXPECT_TRUE(harness.Client().SendText(handle, "via squid"));
    EXPECT_TRUE(harness.WaitFor("text:via squid"));
    EXPECT_EQ(server.Connections(), 1);
  }
}

// The first attempt is expected to fail with the proxy's demand for authentication, and the retry
// made from that notification opens the connection. The lines therefore come as "fail", then
// "open", for plain and TLS servers alike.
TEST(WebsocketClientConnect, TinyproxyClosesAfterItsChallengeAndOneRetryGetsThrough) {
  quor::shared::setup::web::testing::Tinyproxy tinyproxy(kProxyUser, kProxyPassword);
  ASSERT_TRUE(tinyproxy.Started());
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure);
    EchoServerOptions options;
    options.tls = secure;
    WebsocketEchoServer server(options);
    ClientHarness harness(secure);
    const ConnectionInfo info = ThroughProxy(server.Url(), tinyproxy.Port(), kProxyPassword);
    std::string message;
    bool retried = false;
    IClient::Handle retry;
    // The retry belongs in the failure's notification, while the failed connection still exists.
    harness.onFail = [&](IClient::Handle hdl) {
      message = harness.Client().GetErrorMessage(hdl);
      // RetryProxyAuthentication writes the new connection's handle into its argument, so it gets
      // a copy and hdl keeps naming the failed connection for the comparison.
      retry = hdl;
      retried = harness.Client().RetryProxyAuthentication(retry, info);
      EXPECT_FALSE(harness.Client().IsSameConnection(hdl, retry));
    };
    harness.Client().Connect(info);
    ASSERT_TRUE(harness.WaitFor("fail"));
    ASSERT_TRUE(harness.WaitFor("open")) << message;
    EXPECT_EQ(message, "Proxy requires authentication");
    EXPECT_TRUE(retried);
    // The message goes out on the handle the retry filled in; the one returned by Connect belongs
    // to the failed attempt.
    EXPECT_TRUE(harness.Client().SendBinary(retry, "via tinyproxy"));
    EXPECT_TRUE(harness.WaitFor("binary:via tinyproxy"));
  }
}

// With a wrong password the proxy refuses the retry too. The handler asks for another retry at
// both failures, so it is the client that must stop after one: the first call returns true and the
// second false.
TEST(WebsocketClientConnect, ASecondRefusalIsNotRetried) {
  quor::shared::setup::web::testing::Tinyproxy tinyproxy(kProxyUser, kProxyPassword);
  ASSERT_TRUE(tinyproxy.Started());
  WebsocketEchoServer server;
  ClientHarness harness(false);
  const ConnectionInfo info = ThroughProxy(server.Url(), tinyproxy.Port(), "wrong");
  std::vector<bool> retried;
  std::vector<std::string> messages;
  harness.onFail = [&](IClient::Handle hdl) {
    messages.push_back(harness.Client().GetErrorMessage(hdl));
    retried.push_back(harness.Client().RetryProxyAuthentication(hdl, info));
  };
  harness.Client().Connect(info);
  testing_support::Eventually([&] { return harness.Lines().size() >= 2; });
  // Leaves time for a third attempt to show up as an extra line, which the exact comparison below
  // would catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  harness.Client().Stop(true);
  // After the join no handler can still be writing to the vectors, so they are read without a
  // lock.
  harness.Join();
  EXPECT_EQ(harness.Lines(), (std::vector<std::string>{"fail", "fail", "run returned"}));
  EXPECT_EQ(retried, (std::vector<bool>{true, false}));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Proxy requires authentication");
  EXPECT_EQ(server.Connections(), 0);
}

}  // namespace
}  // namespace quor::websocket
