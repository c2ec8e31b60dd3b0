// The proxy stage on real loopback sockets, against a scripted proxy in front of an echo server.
#include "websocket/proxy/stage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "websocket/tests/proxy_stage_fixture.h"

namespace quor::websocket {
namespace {

using testing::EchoServer;
using testing::ProxyStep;
using testing::ScriptedProxy;
using Then = ProxyStep::Then;
namespace proxy = websocketpp::proxy;
using testing::Stage;
using tcp = boost::asio::ip::tcp;

const std::string kOk = "HTTP/1.1 200 Connection established\r\n\r\n";

// Builds the head of a Basic challenge. Each header line in `extra` brings its own CRLF, and the
// last CRLF here is the empty line, so a caller that wants a body appends it to the result.
// `status` holds both version and code, which lets a test send the same challenge as HTTP/1.0.
std::string Challenge(const std::string& extra, const std::string& status = "HTTP/1.1 407") {
  return status + " Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n" +
         extra + "\r\n";
}

class ProxyStageTest : public testing::ProxyStageFixture {};

TEST_F(ProxyStageTest, OkOpensATunnelToTheServer) {
  // A script is a list of connections, each a list of steps; a step is the list of writes that
  // answer one request, followed by what the proxy does next. Here one connection gets one answer
  // in one write and then becomes a tunnel.
  ScriptedProxy proxy({{{{kOk}, Then::kTunnel}}});
  auto stage = NewStage(proxy.Port(), false);
  tcp::socket socket(io_);
  const Result result = Exchange(*stage, Server(), socket);
  EXPECT_EQ(result.callbacks, 1);
  ASSERT_FALSE(result.ec) << result.ec.message();
  ExpectEcho(socket);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // Compared byte for byte: without credentials the request has no Proxy-Authorization line.
  EXPECT_EQ(proxy.Requests()[0], Connect());
  // Past the tunnel the connection goes on without proxy.
  EXPECT_FALSE(stage->get_proxy_processor());
  EXPECT_FALSE(stage->has_proxy());
}

// Interim answers before the 200 are passed over, whether they come with it or on their own, and
// a head whose lines end in a bare LF ends at its empty line: the tunnel opens either way.
TEST_F(ProxyStageTest, InterimAnswersAndBareLineFeedsBeforeTheTunnelOpenIt) {
  // Each inner list is one answer, and each string in it is a separate write, so the rows vary
  // both the content and where the reads may split it.
  const std::vector<std::vector<std::string>> answers = {
      {"HTTP/1.1 100 Continue\r\n\r\n", kOk},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kOk},
      {"HTTP/1.1 200 Connection established\nVia: p\n\n"},
      // The final head's end comes in a later read than its start, after interim answers.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n", "\r\n"},
      {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\n",
       "\n"},
  };
  for (const std::vector<std::string>& writes : answers) {
    SCOPED_TRACE(writes.front());
    ScriptedProxy proxy({{{writes, Then::kTunnel}}});
    auto stage = NewStage(proxy.Port(), false);
    tcp::socket socket(io_);
    const Result result = Exchange(*stage, Server(), socket);
    EXPECT_EQ(result.callbacks, 1);
    ASSERT_FALSE(result.ec) << result.ec.message();
    ExpectEcho(socket);
    // An interim answer must not be taken for a refusal that calls for another CONNECT.
    EXPECT_EQ(proxy.Requests().size(), 1u);
  }
}

TEST_F(ProxyStageTest, ChallengeOnAKeptConnectionIsAnsweredOnIt) {
  // The 407's body comes in two writes; it is read and dropped before the second CONNECT. Its
  // empty line would end the next response head if it were left unread.
  const std::string body = std::string(100, 'a') + "\r\n\r\n" + std::string(196, 'b');
  ScriptedProxy proxy({{{{Challenge("Content-Length: 300\r\n") + body.substr(0, 100), body.substr(100)},
                         Then::kNextRequest},
                        {{kOk}, Then::kTunnel}}});
  auto stage = NewStage(proxy.Port());
  tcp::socket socket(io_);
  const Result result = Exchange(*stage, Server(), socket);
  EXPECT_EQ(result.callbacks, 1);
  ASSERT_FALSE(result.ec) << result.ec.message() << "\n" << Log();
  ExpectEcho(socket);
  // One accepted connection with two requests proves that the answer to the challenge went out on
  // the kept connection.
  EXPECT_EQ(proxy.Accepted(), 1);
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], Connect());
  // The second CONNECT is the first with one header line added, made from NewStage's default user
  // and password.
  EXPECT_EQ(requests[1], Connect("Basic dXNlcjpwYXNz"));
  // The devel copy of the request hides the credentials.
  const std::string log = Log();
  // Both checks are needed: the first shows that the request was logged at all, the second that
  // its real value appears nowhere in either log.
  EXPECT_NE(log.find("Proxy-Authorization: Basic HIDDEN\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("dXNlcjpwYXNz"), std::string::npos) << log;
}

TEST_F(ProxyStageTest, Http10ChallengeThatKeepsTheConnectionIsAnsweredOnIt) {
  // HTTP/1.0 closes after an answer unless told otherwise, so the Keep-Alive header is what allows
  // the second CONNECT here. The length of 0 says that there is no body to drop first.
  ScriptedProxy proxy({{{{Challenge("Connection: Keep-Alive\r\nContent-Length: 0\r\n",
                                    "HTTP/1.0 407")},
                         Then::kNextRequest},
                        {{kOk}, Then::kTunnel}}});
  auto stage = NewStage(proxy.Port());
  tcp::socket socket(io_);
  const Result result = Exchange(*stage, Server(), socket);
  ASSERT_FALSE(result.ec) << result.ec.message();
  ExpectEcho(socket);
  EXPECT_EQ(proxy.Accepted(), 1);
  ASSERT_EQ(proxy.Requests().size(), 2u);
  EXPECT_EQ(proxy.Requests()[1], Connect("Basic dXNlcjpwYXNz"));
}

TEST_F(ProxyStageTest, ChallengeWithCloseIsRetriedOnANewConnectionWithCredentials) {
  // Two connections are scripted with one step each, since the first is closed after its 407. The
  // value is written `Close` with a capital, so it has to be matched without regard to case.
  ScriptedProxy proxy({{{{Challenge("Connection: Close\r\n")}, Then::kClose}},
                       {{{kOk}, Then::kTunnel}}});
  auto stage = NewStage(proxy.Port());
  tcp::socket first(io_);
  const Result refused = Exchange(*stage, Server(), first);
  EXPECT_EQ(refused.callbacks, 1);
  EXPECT_EQ(refused.ec, proxy::error::authentication_required);
  EXPECT_EQ(refused.ec.message(), "Proxy requires authentication");
  // The failed connection keeps its processor, whose authenticator wants one more attempt.
  auto processor = stage->take_proxy_processor();
  ASSERT_TRUE(processor);
  EXPECT_TRUE(processor->get_authenticator()->needs_retry());

  Stage next(alog_, elog_);
  next.set_proxy_processor(processor);
  // The time limit belongs to the stage's own state and not to the processor, so the 3000 set by
  // NewStage does not come along.
  EXPECT_EQ(next.get_proxy_timeout(), proxy::kDefaultProxyTimeout);
  tcp::socket second(io_);
  const Result result = Exchange(next, Server(), second);
  EXPECT_EQ(result.callbacks, 1);
  ASSERT_FALSE(result.ec) << result.ec.message();
  ExpectEcho(second);
  EXPECT_EQ(proxy.Accepted(), 2);
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], Connect());
  EXPECT_EQ(requests[1], Connect("Basic dXNlcjpwYXNz"));
  // The test still shares the processor after the stage has let go of it, and can see that the
  // attempt was used up. Otherwise a caller going by needs_retry() would connect yet again after a
  // success.
  EXPECT_FALSE(processor->get_authenticator()->needs_retry());
}

TEST_F(ProxyStageTest, RefusalsEndWithTheirProxyErrorAndNoExtraRequest) {
  // "X-Long: " has 8 characters and the CR is one more, which makes the 9. With 503 letters the
  // line is 8 + 503 + 1 = 512 bytes up to and including its CR; the shorter one below, with 502,
  // is 511.
  const std::string longLine = "X-Long: " + std::string(512 - 9, 'a') + "\r\n";
  const std::string almostLong = "X-Long: " + std::string(511 - 9, 'a') + "\r\n";
  const boost::system::error_code kBadLength =
      transport::make_head_error(quor::HttpAnswerFault::kBadContentLength, true);
  // Each row scripts a single connection and gives the outcome of one Exchange. `retry` is true
  // only where credentials are at hand but the 407 ends the connection before they could be sent.
  // It is false once they were sent and refused, when there are none, when the scheme cannot be
  // answered, and when the answer is no usable challenge.
  const struct {
    const char* name;
    std::vector<ProxyStep> script;
    bool credentials;
    boost::system::error_code expected;
    // Counts the CONNECTs the proxy received. Only the wrong password gives 2: one bare request
    // and one with credentials.
    std::size_t requests;
    bool retry;          // the authenticator's needs_retry() afterwards
    std::string logged;  // a line the logs must hold ("" for none)
  } cases[] = {
      {"wrong password",
       {{{Challenge("")}, Then::kNextRequest}, {{Challenge("")}, Then::kNextRequest}},
       true, proxy::error::authentication_required, 2, false, ""},
      {"no credentials",
       {{{Challenge("")}, Then::kNextRequest}},
       false, proxy::error::authentication_required, 1, false, ""},
      {"Digest only",
       {{{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"p\", "
          "nonce=\"n\"\r\nContent-Length: 0\r\n\r\n"},
         Then::kNextRequest}},
       true, proxy::error::authentication_required, 1, false, ""},
      {"HTTP/1.0 without keep-alive",
       {{{Challenge("", "HTTP/1.0 407")}, Then::kNextRequest}},
       true, proxy::error::authentication_required, 1, true, ""},
      {"Proxy-Connection: close",
       {{{Challenge("Proxy-Connection: close\r\n")}, Then::kNextRequest}},
       true, proxy::error::authentication_required, 1, true, ""},
      {"301",
       {{{"HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n\r\n"}, Then::kNextRequest}},
       true, proxy::error::connection_failed, 1, false,
       "3 Proxy connection error: 301 (Moved Permanently)\n"},
      {"204",
       {{{"HTTP/1.1 204 No Content\r\n\r\n"}, Then::kNextRequest}},
       true, proxy::error::connection_failed, 1, false, "3 Proxy connection error: 204 (No Content)\n"},
      {"407 without Proxy-Authenticate",
       {{{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, Then::kNextRequest}},
       true, proxy::error::invalid_response, 1, false,
       "3 Could not parse Proxy-Authenticate header. Header value: \n"},
      // Where a kept 407's body ends must be read exactly: a length that is no plain number
      // refuses the answer, before its challenge is looked at, instead of being read as its
      // leading digits or as nothing.
      {"407 with a signed length",
       {{{Challenge("Content-Length: +3\r\n") + "abc"}, Then::kNextRequest}},
       true, kBadLength, 1, false, ""},
      {"407 with a length and junk",
       {{{Challenge("Content-Length: 3junk\r\n") + "abc"}, Then::kNextRequest}},
       true, kBadLength, 1, false, ""},
      {"407 with a length past 64 bits",
       {{{Challenge("Content-Length: 99999999999999999999999\r\n")}, Then::kNextRequest}},
       true, kBadLength, 1, false, ""},
      {"512-byte header line",
       {{{"HTTP/1.1 200 OK\r\n" + longLine + "\r\n"}, Then::kNextRequest}},
       true, proxy::error::general, 1, false, ""},
      {"broken status line",
       {{{"HTTP/1.1200OK\r\n\r\n"}, Then::kNextRequest}},
       true, proxy::error::invalid_response, 1, false, ""},
      // The answer's reader bounds the head however it comes, and names what passed the bound.
      {"head of 773 lines without its empty line",
       {{{"HTTP/1.1 200 OK\r\n" + [] {
            // A filler line has 22 bytes, so the loop stops at 773 lines and 17006 bytes, well
            // over the 256 header lines allowed. The proxy then stays silent, so neither an empty
            // line nor a close can end the exchange in place of the bound.
            std::string lines;
            while (lines.size() < 17000) lines += "X-Filler: 0123456789\r\n";
            return lines;
          }()},
         Then::kSilent}},
       true, transport::make_head_error(quor::HttpAnswerFault::kHeadTooLarge, true),
       1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProxy proxy({c.script});
    auto stage = NewStage(proxy.Port(), c.credentials);
    tcp::socket socket(io_);
    const Result result = Exchange(*stage, Server(), socket);
    EXPECT_EQ(result.callbacks, 1);
    EXPECT_EQ(result.ec, c.expected) << result.ec.message();
    EXPECT_EQ(proxy.Requests().size(), c.requests);
    // After a refusal the stage keeps its processor, unlike after an opened tunnel, where it is
    // dropped. The check is fatal because the next line goes through the pointer.
    ASSERT_TRUE(stage->get_proxy_processor());
    EXPECT_EQ(stage->get_proxy_processor()->get_authenticator()->needs_retry(), c.retry);
    // The log still holds the lines of earlier rows. The texts looked for differ from row to row,
    // so a match can only come from the row being run.
    if (!c.logged.empty()) {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
    socket.close();
  }
  // One byte less than the longest line the reader refuses is read.
  ScriptedProxy proxy({{{{"HTTP/1.1 200 OK\r\n" + almostLong + "\r\n"}, Then::kTunnel}}});
  auto stage = NewStage(proxy.Port());
  tcp::socket socket(io_);
  EXPECT_FALSE(Exchange(*stage, Server(), socket).ec);
}

TEST_F(ProxyStageTest, ABrokenResponseLeavesTheLoopServingOthers) {
  ScriptedProxy broken({{{{"garbage\r\n\r\n"}, Then::kClose}}});
  ScriptedProxy good({{{{kOk}, Then::kTunnel}}});
  auto first = NewStage(broken.Port());
  auto second = NewStage(good.Port());
  // Exchange drives one stage at a time, so this test does its steps by hand to have two exchanges
  // under way in the same run of the loop.
  tcp::socket a(io_), b(io_);
  std::string host, port;
  ASSERT_FALSE(first->connect_step(websocketpp::uri(Server()), host, port));
  a.connect(tcp::endpoint(boost::asio::ip::make_address(host), std::stoi(port)));
  // Overwrites host and port, which is why the first socket has to be connected before this call.
  ASSERT_FALSE(second->connect_step(websocketpp::uri(Server()), host, port));
  b.connect(tcp::endpoint(boost::asio::ip::make_address(host), std::stoi(port)));
  std::vector<boost::system::error_code> results(2);
  int calls = 0;
  first->run(a, strand_, [&](const boost::system::error_code& ec) { results[0] = ec, ++calls; });
  // The second stage gets a strand of its own, so its handlers are not ordered behind those of the
  // failing one. The shared counter needs no lock, as only the test's thread runs the loop.
  boost::asio::io_context::strand other(io_);
  second->run(b, other, [&](const boost::system::error_code& ec) { results[1] = ec, ++calls; });
  io_.run_for(std::chrono::seconds(10));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(results[0], proxy::error::invalid_response);
  EXPECT_FALSE(results[1]) << results[1].message();
  // The tunnel on b must still carry data after the exchange on a has ended in an error.
  ExpectEcho(b);
}

TEST_F(ProxyStageTest, SilentProxyTimesOutOnce) {
  ScriptedProxy proxy({{{{}, Then::kSilent}}});
  auto stage = NewStage(proxy.Port());
  // Replaces the 3000 from NewStage, so the timer fires long before the loop's 10 s are over.
  ASSERT_FALSE(stage->set_proxy_timeout(200));
  tcp::socket socket(io_);
  const Result result = Exchange(*stage, Server(), socket);
  // The stage's own timer ended the exchange, once.
  EXPECT_EQ(result.callbacks, 1);
  EXPECT_EQ(result.ec.message(), "Timer Expired");
  EXPECT_EQ(result.ec,
            websocketpp::transport::error::make_error_code(websocketpp::transport::error::timeout));
  // Both handlers ran: the timer's, and that of the read it cancelled. Each could report the end,
  // so the single callback above shows that only one of them did.
  EXPECT_NE(Log().find("asio handle_proxy_write timer expired"), std::string::npos);
  EXPECT_NE(Log().find("read operation aborted"), std::string::npos);
}

TEST_F(ProxyStageTest, CloseBeforeTheEmptyLineIsATransportError) {
  // The head breaks off after a complete header line. The 200 is already there, but without the
  // empty line it must not open a tunnel.
  ScriptedProxy proxy({{{{"HTTP/1.1 200 OK\r\nX-Half: 1\r\n"}, Then::kClose}}});
  auto stage = NewStage(proxy.Port());
  tcp::socket socket(io_);
  const Result result = Exchange(*stage, Server(), socket);
  EXPECT_EQ(result.callbacks, 1);
  // The caller gets only the general transport error; the actual cause, the end of the stream, is
  // found in the log alone.
  EXPECT_EQ(result.ec.message(), "Underlying Transport Error");
  EXPECT_EQ(result.ec.category().name(), std::string("websocketpp.transport.asio"));
  EXPECT_NE(Log().find("3 asio handle_proxy_read error: End of file"), std::string::npos)
      << Log();
}

TEST_F(ProxyStageTest, Ipv6TargetKeepsItsBrackets) {
  ScriptedProxy proxy({{{{kOk}, Then::kTunnel}}});
  auto stage = NewStage(proxy.Port());
  tcp::socket socket(io_);
  const std::string port = std::to_string(echo_.Port());
  const Result result = Exchange(*stage, "ws://[::1]:" + port + "/", socket);
  ASSERT_FALSE(result.ec) << result.ec.message();
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // Without brackets the colon before the port could not be told from those inside the address, so
  // they have to stay in the request line and in Host alike.
  EXPECT_EQ(proxy.Requests()[0],
            "CONNECT [::1]:" + port + " HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n");
}

TEST(ProxyStageConnectStep, NamesTheProxyAndAlwaysThePort) {
  Stage stage(nullptr, nullptr);
  // Missing ports are filled in from the scheme: 80 for an http proxy or a ws server, 443 for wss.
  // The server's path and query do not reach the request. An IPv6 proxy host comes back without
  // brackets, `fd00::1`, the form an address parser takes.
  const struct {
    std::string proxy, server, host, port, request_line;
  } cases[] = {
      {"http://proxy.example:3128", "ws://example.org/", "proxy.example", "3128",
       "CONNECT example.org:80 HTTP/1.1\r\nHost: example.org:80\r\n\r\n"},
      {"http://10.0.0.1", "wss://example.org/x?y", "10.0.0.1", "80",
       "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n"},
      {"ws://[fd00::1]:8080", "wss://example.org:8443/", "fd00::1", "8080",
       "CONNECT example.org:8443 HTTP/1.1\r\nHost: example.org:8443\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // The same stage serves all rows, so setting a proxy again has to replace the earlier one;
    // otherwise the second row would still return proxy.example.
    stage.set_proxy(c.proxy);
    std::string host, port;
    ASSERT_FALSE(stage.connect_step(websocketpp::uri(c.server), host, port)) << c.proxy;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(stage.get_proxy_processor()->build_request(), c.request_line);
  }
}

TEST_F(ProxyStageTest, ProxyUrisThatCannotBeUsedAreRefusedBeforeAnyConnect) {
  // Has no script and is there only to listen: the URIs below name its real port, so a connection
  // made in spite of the refusal would be counted.
  ScriptedProxy proxy({});
  const std::string port = std::to_string(proxy.Port());
  const struct {
    std::string uri;
    bool tls;
  } cases[] = {
      {"https://127.0.0.1:" + port, true},
      {"wss://127.0.0.1:" + port, true},
      {"socks5://127.0.0.1:" + port, false},
      {"127.0.0.1:" + port, false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The TLS rows come first, and their log line would otherwise still be found when the later
    // rows expect none.
    lines_.clear();
    Stage stage(alog_, elog_);
    stage.set_proxy(c.uri);
    std::string host, port_out;
    const auto ec = stage.connect_step(websocketpp::uri(Server()), host, port_out);
    EXPECT_EQ(ec.message(), "Invalid proxy URI") << c.uri;
    EXPECT_EQ(ec.category().name(), std::string("websocketpp.transport.asio"));
    // Compares in both directions: the TLS hint must be logged for https and wss, and must be
    // absent for the other URIs.
    EXPECT_EQ(Log().find("TLS to the proxy is not supported") != std::string::npos, c.tls)
        << c.uri;
  }
  EXPECT_EQ(proxy.Accepted(), 0);
}

TEST(ProxyStageState, NeedsAProxyForCredentialsAndTimeout) {
  Stage stage(nullptr, nullptr);
  EXPECT_FALSE(stage.has_proxy());
  // Without a proxy the two setters fail in different ways: this one throws, while
  // set_proxy_timeout returns an error code that the caller has to check.
  EXPECT_THROW(stage.set_proxy_basic_auth("user", "pass"), websocketpp::exception);
  EXPECT_EQ(stage.set_proxy_timeout(100),
            websocketpp::error::make_error_code(websocketpp::error::invalid_state));
  EXPECT_FALSE(stage.set_proxy("http://127.0.0.1:1"));
  EXPECT_EQ(stage.get_proxy_timeout(), 5000);
  EXPECT_FALSE(stage.set_proxy_timeout(100));
  EXPECT_EQ(stage.get_proxy_timeout(), 100);
  stage.set_proxy_basic_auth("user", "pass");
  // A processor installed again gets fresh state: the default time limit.
  stage.set_proxy_processor(stage.get_proxy_processor());
  EXPECT_EQ(stage.get_proxy_timeout(), 5000);
  // A null processor removes the proxy, and the stage is back where it began: a time limit is
  // refused again.
  stage.set_proxy_processor(nullptr);
  EXPECT_FALSE(stage.has_proxy());
  EXPECT_EQ(stage.set_proxy_timeout(100),
            websocketpp::error::make_error_code(websocketpp::error::invalid_state));
}

}  // namespace
}  // namespace quor::websocket
