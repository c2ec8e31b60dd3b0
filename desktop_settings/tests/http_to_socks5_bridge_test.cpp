// The bridge against a SOCKS5 server scripted byte by byte: what it sends for each kind of
// proxy, what the HTTP client gets for each reply, the requests it refuses, the tunnel's order
// and half-close, its own clients' credentials, and its end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/text/tests/support/eventually.h"
#include "desktop_settings/detail/http_to_socks5_request.h"
#include "desktop_settings/http_to_socks5_proxy.h"
#include "desktop_settings/tests/bridge_test_support.h"
#include "rpc/tests/support/host_grammar_table.h"

namespace quor::shared {
namespace {

using namespace testing;  // NOLINT: the bridge's test helpers

using Credentials = std::optional<std::pair<std::string, std::string>>;

std::unique_ptr<HttpToSocks5Proxy> MakeBridge(const std::string& url,
                                              const Credentials& credentials = std::nullopt,
                                              BridgeOptions options = {}) {
  const std::wstring wide(url.begin(), url.end());
  if (!credentials) {
    return std::make_unique<HttpToSocks5Proxy>(wide, std::nullopt, std::nullopt,
                                               std::move(options));
  }
  return std::make_unique<HttpToSocks5Proxy>(wide, credentials->first, credentials->second,
                                             std::move(options));
}

class BridgeTest : public appcore::testing::LogCaptureTest {
 protected:
  // Log lines come from the bridge's thread; a line that should be there is there by the time
  // the client has its answer, but the wait keeps the test safe from a slow machine.
  bool Logged(const std::wstring& ending, std::size_t times = 1) {
    return testing_support::Eventually([&] {
      std::size_t found = 0;
      for (const std::wstring& text : Log().Texts()) {
        if (text.size() >= ending.size() &&
            text.compare(text.size() - ending.size(), ending.size(), ending) == 0) {
          ++found;
        }
      }
      return found >= times;
    });
  }

  std::string AllLog() {
    std::string all;
    for (const std::wstring& text : Log().Texts()) {
      for (const wchar_t c : text) all += c < 128 ? static_cast<char>(c) : '?';
      all += '\n';
    }
    return all;
  }

  // Sends the request through the bridge and reads the answer to its end.
  static std::string Exchange(const HttpToSocks5Proxy& bridge, const std::string& request) {
    Socket client = Connect(PortOf(bridge));
    EXPECT_TRUE(client.Valid());
    SendAll(client.Fd(), request);
    return ReadToEnd(client.Fd());
  }
};

// The bridge's 500 answers when the SOCKS5 server never refused: the lead names what it saw.
std::string Closed(const std::string& cause) {
  return "HTTP/1.1 500 SOCKS5 closed: " + cause + "\r\n\r\n";
}
std::string Foreign(const std::string& cause) {
  return "HTTP/1.1 500 SOCKS5 foreign: " + cause + "\r\n\r\n";
}
std::string Unreachable(const std::string& cause) {
  return "HTTP/1.1 500 SOCKS5 unreachable: " + cause + "\r\n\r\n";
}
std::string Unusable(const std::string& cause) {
  return "HTTP/1.1 500 SOCKS5 unusable: " + cause + "\r\n\r\n";
}
std::string Unreadable(const std::string& cause) {
  return "HTTP/1.1 500 SOCKS5 unreadable: " + cause + "\r\n\r\n";
}

// One step of a scripted server: read so many bytes, then send a reply or close.
struct Step {
  std::size_t read;
  std::string reply;  // hexadecimal; "close" closes the connection instead
};

void RunSteps(ScriptedSocks5& server, int fd, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    server.Read(fd, step.read);
    if (step.reply == "close") return;
    ScriptedSocks5::Send(fd, Hex(step.reply));
  }
}

// The byte written as hexadecimal, `count` times, each after a space.
std::string HexRun(const std::string& byte, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += " " + byte;
  return text;
}

const std::string kGranted = "05 00 00 01 7F 00 00 01 1F 90";
const std::string kToIp = "05 01 00 01 0A 00 00 01 00 50";          // 10.0.0.1:80
const std::string kToName = "05 01 00 03 04 68 6F 73 74 01 BB";     // host:443
const std::string kAbcLogin = "01 03 61 62 63 05 31 32 33 34 35";  // abc / 12345

struct ExchangeCase {
  const char* name;
  Credentials credentials;
  std::string target;
  std::vector<Step> steps;
  std::string sent;     // what the server read, hexadecimal
  std::wstring logged;  // the end of a line the bridge logs
  std::string answer;   // what the HTTP client gets before the connection ends
};

TEST_F(BridgeTest, EachServerReplyGetsItsLogLineAndItsAnswer) {
  const Credentials abc = std::make_pair("abc", "12345");
  const Credentials empty = std::make_pair("", "");
  const std::vector<ExchangeCase> cases = {
      {"no credentials", std::nullopt, "10.0.0.1:80", {{3, "05 00"}, {10, kGranted}},
       "05 01 00" + kToIp, L"HTTP CONNECT to: [1 10 0 0 1]:80", kOk},
      {"empty credentials", empty, "host:443", {{3, "05 02"}, {3, "01 00"}, {11, kGranted}},
       "05 01 02 01 00 00" + kToName, L"Authentication successful.", kOk},
      {"login and password", abc, "host:443", {{3, "05 02"}, {11, "01 00"}, {11, kGranted}},
       "05 01 02" + kAbcLogin + kToName, L"Authentication successful.", kOk},
      {"password refused", abc, "host:443", {{3, "05 02"}, {11, "01 01"}},
       "05 01 02" + kAbcLogin, L"Authentication failed. first_byte is 1, second_byte is 1",
       Refused("Authentication failed. first_byte is 1, second_byte is 1")},
      {"server waives the login", abc, "10.0.0.1:80", {{3, "05 00"}, {10, kGranted}},
       "05 01 02" + kToIp, L"HTTP CONNECT to: [1 10 0 0 1]:80", kOk},
      // Offered no authentication, the server wants some: a login the bridge does not hold.
      {"no login, no acceptable method", std::nullopt, "host:443", {{3, "05 FF"}}, "05 01 00",
       L"SOCKS5 handshake failed without a login. first_byte is 5, second_byte is 255",
       Refused("SOCKS5 handshake failed without a login. first_byte is 5, second_byte is 255")},
      {"login, no acceptable method", abc, "host:443", {{3, "05 FF"}}, "05 01 02",
       L"SOCKS5 handshake failed. first_byte is 5, second_byte is 255",
       Refused("SOCKS5 handshake failed. first_byte is 5, second_byte is 255")},
      {"wrong version", std::nullopt, "host:443", {{3, "04 00"}}, "05 01 00",
       L"SOCKS5 handshake failed. first_byte is 4, second_byte is 0",
       Foreign("SOCKS5 handshake failed. first_byte is 4, second_byte is 0")},
      // A SOCKS4 server's refusal, an HTTP server's answer: no SOCKS5 server answered.
      {"SOCKS4 reply", std::nullopt, "host:443", {{3, "00 5B"}}, "05 01 00",
       L"SOCKS5 handshake failed. first_byte is 0, second_byte is 91",
       Foreign("SOCKS5 handshake failed. first_byte is 0, second_byte is 91")},
      {"HTTP answer", std::nullopt, "host:443", {{3, "48 54 54 50 2F 31 2E 31 20 34 30 30 0D 0A"}},
       "05 01 00", L"SOCKS5 handshake failed. first_byte is 72, second_byte is 84",
       Foreign("SOCKS5 handshake failed. first_byte is 72, second_byte is 84")},
      {"login asked, none held", std::nullopt, "host:443", {{3, "05 02"}}, "05 01 00",
       L"SOCKS5 handshake failed without a login. first_byte is 5, second_byte is 2",
       Refused("SOCKS5 handshake failed without a login. first_byte is 5, second_byte is 2")},
      // A server that answered the greeting as SOCKS5 answers the login in a version RFC 1929
      // does not know (only 1): an answer the bridge cannot read, not another kind of server.
      {"auth reply of another version", abc, "host:443", {{3, "05 02"}, {11, "05 00"}},
       "05 01 02" + kAbcLogin, L"Authentication failed. first_byte is 5, second_byte is 0",
       Unreadable("Authentication failed. first_byte is 5, second_byte is 0")},
      // RFC 1929 has one byte for a length: the bridge refuses to send a longer login.
      {"login too long to send", std::make_pair(std::string(256, 'u'), std::string("p")),
       "host:443", {{3, "05 02"}}, "05 01 02",
       L"Failed to send authentication request: login or password longer than 255 bytes",
       Refused("Failed to send authentication request: login or password longer than 255 bytes")},
      {"connection refused by the target", std::nullopt, "10.0.0.1:80",
       {{3, "05 00"}, {10, "05 05 00 01 00 00 00 00 00 00"}}, "05 01 00" + kToIp,
       L"SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5",
       Refused("SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5")},
      {"CONNECT refused by the ruleset", std::nullopt, "10.0.0.1:80",
       {{3, "05 00"}, {10, "05 02 00 01 00 00 00 00 00 00"}}, "05 01 00" + kToIp,
       L"SOCKS5 CONNECT failed. first_byte is 5, second_byte is 2",
       Refused("SOCKS5 CONNECT failed. first_byte is 5, second_byte is 2")},
      {"CONNECT reply of SOCKS4", std::nullopt, "10.0.0.1:80",
       {{3, "05 00"}, {10, "00 5A 00 50 7F 00 00 01"}}, "05 01 00" + kToIp,
       L"SOCKS5 CONNECT failed. first_byte is 0, second_byte is 90",
       Foreign("SOCKS5 CONNECT failed. first_byte is 0, second_byte is 90")},
      {"CONNECT reply of an unknown address type", std::nullopt, "10.0.0.1:80",
       {{3, "05 00"}, {10, "05 00 00 09 00 00"}}, "05 01 00" + kToIp,
       L"SOCKS5 CONNECT failed. Unknown address type 9",
       Foreign("SOCKS5 CONNECT failed. Unknown address type 9")},
      {"IPv6 literal in brackets", std::nullopt, "[::1]:443", {{3, "05 00"}, {22, kGranted}},
       "05 01 00 05 01 00 04" + HexRun("00", 15) + " 01 01 BB",
       L"HTTP CONNECT to: [4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1]:443", kOk},
      {"close before the method reply", std::nullopt, "host:443", {{3, "close"}}, "05 01 00",
       L"SOCKS5 handshake failed.",
       Closed("SOCKS5 handshake failed.")},
      {"close after the auth request", abc, "host:443", {{3, "05 02"}, {11, "close"}},
       "05 01 02" + kAbcLogin, L"> End of file",
       Closed("End of file")},
      {"close before the CONNECT reply", std::nullopt, "10.0.0.1:80", {{3, "05 00"}, {10, "close"}},
       "05 01 00" + kToIp, L"SOCKS5 CONNECT failed.",
       Closed("SOCKS5 CONNECT failed.")},
      {"close inside the bound address", std::nullopt, "10.0.0.1:80",
       {{3, "05 00"}, {10, "05 00 00 01 7F 00"}}, "05 01 00" + kToIp,
       L"SOCKS5 CONNECT failed.", Closed("SOCKS5 CONNECT failed.")},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    ScriptedSocks5 server([&](ScriptedSocks5& s, int fd) { RunSteps(s, fd, c.steps); });
    const auto bridge = MakeBridge(server.Url(), c.credentials);
    EXPECT_EQ(Exchange(*bridge, ConnectRequest(c.target, bridge->ClientToken())), c.answer);
    EXPECT_TRUE(Logged(c.logged)) << AllLog();
    EXPECT_EQ(server.Received(), Hex(c.sent));
  }
}


// The CONNECT reply is read to its end by its address type: the first byte of the tunnel is the
// first byte the server sent after it, even when both came in one write.
TEST_F(BridgeTest, TheTunnelStartsRightAfterTheReplyWhateverItsAddressType) {
  const std::vector<std::pair<const char*, std::string>> replies = {
      {"IPv4", "05 00 00 01 7F 00 00 01 1F 90"},
      {"name", "05 00 00 03 09 70 72 6F 78 79 2E 6C 61 6E 01 BB"},
      {"IPv6", "05 00 00 04 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01 04 38"},
      // The longest name RFC 1928 allows: 255 bytes.
      {"255-byte name", "05 00 00 03 FF" + HexRun("6E", 255) + " 01 BB"},
  };
  for (const auto& [name, reply] : replies) {
    SCOPED_TRACE(name);
    ScriptedSocks5 server([&](ScriptedSocks5& s, int fd) {
      RunSteps(s, fd, {{3, "05 00"}, {10, ""}});
      ScriptedSocks5::Send(fd, Hex(reply) + "BANNER");
      const std::string ping = s.Read(fd, 4);
      ScriptedSocks5::Send(fd, "echo:" + ping);
    });
    const auto bridge = MakeBridge(server.Url());
    Socket client = Connect(PortOf(*bridge));
    SendAll(client.Fd(), ConnectRequest("10.0.0.1:80", bridge->ClientToken()));
    EXPECT_EQ(ReadExactly(client.Fd(), kOk.size() + 6), kOk + "BANNER");
    SendAll(client.Fd(), "ping");
    EXPECT_EQ(ReadToEnd(client.Fd()), "echo:ping");
  }
}

// A server that speaks first, in the same write as its CONNECT reply, never gets ahead of the
// 200: the tunnel starts only once the answer is out.
TEST_F(BridgeTest, AServerBannerAlwaysArrivesAfterTheAnswer) {
  ScriptedSocks5 server([](ScriptedSocks5& s, int fd) {
    RunSteps(s, fd, {{3, "05 00"}, {10, ""}});
    ScriptedSocks5::Send(fd, Hex(kGranted) + "SSH-2.0-banner\r\n");
  });
  const auto bridge = MakeBridge(server.Url());
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(Exchange(*bridge, ConnectRequest("10.0.0.1:80", bridge->ClientToken())),
              kOk + "SSH-2.0-banner\r\n")
        << "round " << i;
  }
}

TEST_F(BridgeTest, BytesSentBehindTheHeaderGoIntoTheTunnel) {
  ScriptedSocks5 server([](ScriptedSocks5& s, int fd) {
    RunSteps(s, fd, {{3, "05 00"}, {10, kGranted}});
    ScriptedSocks5::Send(fd, "got:" + s.Read(fd, 5));
  });
  const auto bridge = MakeBridge(server.Url());
  EXPECT_EQ(Exchange(*bridge, ConnectRequest("10.0.0.1:80", bridge->ClientToken()) + "EARLY"),
            kOk + "got:EARLY");
}

TEST_F(BridgeTest, AHeaderSentInTwoPartsWithAPauseWorks) {
  ScriptedSocks5 server([](ScriptedSocks5& s, int fd) {
    RunSteps(s, fd, {{3, "05 00"}, {10, kGranted}});
  });
  const auto bridge = MakeBridge(server.Url());
  const std::string request = ConnectRequest("10.0.0.1:80", bridge->ClientToken());
  Socket client = Connect(PortOf(*bridge));
  const std::size_t half = request.size() / 2;
  SendAll(client.Fd(), request.substr(0, half));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SendAll(client.Fd(), request.substr(half));
  EXPECT_EQ(ReadToEnd(client.Fd()), kOk);
  EXPECT_EQ(server.Received(), Hex("05 01 00" + kToIp));
}

// An echo server that answers only once the client has finished: the client's end of stream
// goes on as a half-close, and the whole reply comes back before the tunnel closes. Both ways of
// moving the bytes: splice through a pipe, and the process's own buffer when there is no pipe.
TEST_F(BridgeTest, AHalfClosedTunnelCarriesTheWholeReply) {
  std::string payload(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 % 251);
  for (const bool splice : {true, false}) {
    SCOPED_TRACE(splice ? "splice" : "buffer");
    Log().Clear();
    ScriptedSocks5 server([](ScriptedSocks5& s, int fd) {
      RunSteps(s, fd, {{3, "05 00"}, {10, kGranted}});
      const std::string all = ReadToEnd(fd);
      ScriptedSocks5::Send(fd, "reply to " + std::to_string(all.size()) + " bytes:" + all);
    });
    BridgeOptions options;
    options.splice = splice;
    const auto bridge = MakeBridge(server.Url(), std::nullopt, options);
    Socket client = Connect(PortOf(*bridge));
    // The first bytes come behind the header and go ahead of the rest.
    SendAll(client.Fd(), ConnectRequest("10.0.0.1:80", bridge->ClientToken()) +
                             payload.substr(0, 100));
    ASSERT_EQ(ReadExactly(client.Fd(), kOk.size()), kOk);
    std::thread writer([&] {
      SendAll(client.Fd(), payload.substr(100));
      ::shutdown(client.Fd(), SHUT_WR);
    });
    const std::string reply = ReadToEnd(client.Fd());
    writer.join();
    const std::string expected =
        "reply to " + std::to_string(payload.size()) + " bytes:" + payload;
    EXPECT_EQ(reply.size(), expected.size());
    EXPECT_TRUE(reply == expected);
    EXPECT_TRUE(Logged(L"Reading data from client: End of file", 2)) << AllLog();
  }
}

// A client that never finishes its header is cut off once its time is up.
TEST_F(BridgeTest, AHeaderThatNeverEndsIsCutOff) {
  ScriptedSocks5 server([](ScriptedSocks5&, int) {});
  BridgeOptions options;
  options.header_time_limit = std::chrono::milliseconds(150);
  const auto bridge = MakeBridge(server.Url(), std::nullopt, options);
  Socket client = Connect(PortOf(*bridge));
  SendAll(client.Fd(), "CONNECT 10.0.0.1:80 HTTP/1.1\r\nHost: 10.0.0.1");
  const std::string answer = ReadToEnd(client.Fd());
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(Logged(L"Invalid async_read_some. The socket was closed due to a timeout"))
      << AllLog();
  EXPECT_EQ(server.Connections(), 0);
}

// `count` short header field lines.
std::string PadLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "X-Pad-" + std::to_string(i) + ": p\r\n";
  return lines;
}

struct RefusedCase {
  const char* name;
  std::string request;  // the token is put in where "TOKEN" stands
  std::wstring logged;
  std::string answer;
};

// The bridge's 400 answer to a target it refuses: the reason it logged, no header fields.
std::string BadTarget(const std::string& reason) {
  return "HTTP/1.1 400 Invalid target format: " + reason + "\r\n\r\n";
}

// Requests that never reach the SOCKS5 server: each is logged and ends without a tunnel; a
// target the bridge refuses gets its reason in a 400 answer.
TEST_F(BridgeTest, RequestsThatCannotBeCarriedAreRefused) {
  const std::string host300(300, 'h');
  const std::vector<RefusedCase> cases = {
      {"GET", "GET http://example.test/ HTTP/1.1\r\nHost: example.test\r\n\r\n",
       L"Request is not a CONNECT method.", ""},
      {"no port", "CONNECT example.test HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: missing port.", BadTarget("missing port.")},
      {"IPv6 literal without brackets", "CONNECT ::1:443 HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: port is bad", BadTarget("port is bad")},
      {"IPv6 literal without a port", "CONNECT [::1] HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: missing port.", BadTarget("missing port.")},
      {"empty host", "CONNECT :80 HTTP/1.1\r\nTOKEN\r\n", L"Invalid target format: missing host.",
       BadTarget("missing host.")},
      {"port with a sign", "CONNECT example.test:+443 HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: port is bad", BadTarget("port is bad")},
      {"port followed by text", "CONNECT example.test:443junk HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: port is bad", BadTarget("port is bad")},
      {"port -0", "CONNECT example.test:-0 HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: port is bad", BadTarget("port is bad")},
      {"port 0", "CONNECT example.test:0 HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: port is bad", BadTarget("port is bad")},
      {"port 70000", "CONNECT example.test:70000 HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: port is bad", BadTarget("port is bad")},
      {"port -1", "CONNECT example.test:-1 HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: port is bad", BadTarget("port is bad")},
      {"port without digits", "CONNECT example.test:https HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: port is bad", BadTarget("port is bad")},
      {"300-byte host", "CONNECT " + host300 + ":443 HTTP/1.1\r\nTOKEN\r\n",
       L"Invalid target format: host is longer than 255 bytes",
       BadTarget("host is longer than 255 bytes")},
      {"HTTP/1.0 request", "CONNECT u@h:443 HTTP/1.0\r\nTOKEN\r\n",
       L"Invalid target format: not a host name or address",
       "HTTP/1.0 400 Invalid target format: not a host name or address\r\n\r\n"},
      {"header over 64 KiB",
       "CONNECT example.test:443 HTTP/1.1\r\nX-Pad: " + std::string(66000, 'p') + "\r\nTOKEN\r\n",
       L"Error parsing request: ", ""},
      {"257 header lines", "CONNECT example.test:443 HTTP/1.1\r\n" + PadLines(256) + "TOKEN\r\n",
       L"Error parsing request: header limit exceeded", ""},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",
       L"Error parsing request: ", ""},
  };
  ScriptedSocks5 server([](ScriptedSocks5&, int) {});
  const auto bridge = MakeBridge(server.Url());
  const std::string token =
      "Proxy-Authorization: Basic " +
      BasicCredentials(HttpToSocks5Proxy::ClientLogin(), bridge->ClientToken()) + "\r\n";
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request = c.request;
    if (const std::size_t at = request.find("TOKEN\r\n"); at != std::string::npos) {
      request.replace(at, 7, token + "\r\n");
    }
    EXPECT_EQ(Exchange(*bridge, request), c.answer);
    const std::vector<std::wstring> lines = Log().Matching(c.logged);
    EXPECT_FALSE(lines.empty()) << AllLog();
  }
  EXPECT_EQ(server.Connections(), 0);
}

// The run's one grammar of hosts through the bridge: a target host that a URL could name is
// asked of the SOCKS5 server as its bytes (a name) or its address; any other gets a 400 naming
// the bad target, and the SOCKS5 server is never asked.
TEST_F(BridgeTest, TargetHostsFollowTheRunsOneGrammar) {
  for (const setup::web::testing::HostGrammarCase& c : setup::web::testing::HostGrammarTable()) {
    // A blank, a tab or a NUL ends the request line or the head before the target does.
    if (c.host.find_first_of(std::string(" \t\0", 3)) != std::string::npos) continue;
    SCOPED_TRACE(c.host);
    const std::string address =
        c.host.front() == '[' ? c.host.substr(1, c.host.size() - 2) : c.host;
    std::string expected = Hex("05 01 00");
    for (const std::uint8_t byte : bridge_detail::MakeSocks5Address(address)) expected += byte;
    expected += Hex("01 BB");
    ScriptedSocks5 server([&](ScriptedSocks5& s, int fd) {
      RunSteps(s, fd, {{3, "05 00"}});
      s.Read(fd, expected.size());
      ScriptedSocks5::Send(fd, Hex(kGranted));
    });
    const auto bridge = MakeBridge(server.Url());
    const std::string answer =
        Exchange(*bridge, ConnectRequest(c.host + ":443", bridge->ClientToken()));
    if (c.taken) {
      EXPECT_EQ(answer, kOk);
      EXPECT_EQ(server.Received(), Hex("05 01 00") + expected);
    } else {
      EXPECT_EQ(answer.rfind("HTTP/1.1 400 Invalid target format: ", 0), 0u) << answer;
      EXPECT_EQ(server.Connections(), 0);
    }
  }
}

// A header of up to 64 KiB and 256 field lines is carried.
TEST_F(BridgeTest, HeadersUpToTheirBoundsAreCarried) {
  ScriptedSocks5 server([](ScriptedSocks5& s, int fd) {
    RunSteps(s, fd, {{3, "05 00"}, {10, kGranted}});
  });
  const auto bridge = MakeBridge(server.Url());
  const std::string token =
      "Proxy-Authorization: Basic " +
      BasicCredentials(HttpToSocks5Proxy::ClientLogin(), bridge->ClientToken()) + "\r\n";
  const std::vector<std::pair<const char*, std::string>> headers = {
      {"256 field lines", PadLines(255) + token},
      {"60 KiB in three lines", "X-Pad: " + std::string(60 * 1024, 'p') + "\r\nHost: a\r\n" + token},
  };
  for (const auto& [name, fields] : headers) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Exchange(*bridge, "CONNECT 10.0.0.1:80 HTTP/1.1\r\n" + fields + "\r\n"), kOk);
  }
  EXPECT_EQ(server.Connections(), 2);
}

// A client that sends header lines without end is cut off at the bound, whether the lines are
// short (the line bound) or long (the byte bound); the bridge holds no more than the bound.
TEST_F(BridgeTest, EndlessHeaderLinesAreCutOffAtTheBound) {
  ScriptedSocks5 server([](ScriptedSocks5&, int) {});
  const auto bridge = MakeBridge(server.Url());
  for (const std::size_t length : {std::size_t(10), std::size_t(4000)}) {
    SCOPED_TRACE(length);
    Log().Clear();
    Socket client = Connect(PortOf(*bridge));
    ASSERT_TRUE(SendAll(client.Fd(), "CONNECT 10.0.0.1:80 HTTP/1.1\r\n"));
    const std::string line = "X-Pad: " + std::string(length, 'p') + "\r\n";
    // The kernel's socket buffers take some of it before the bridge closes the connection.
    std::size_t sent = 0;
    while (sent < (64u << 20) && SendAll(client.Fd(), line)) sent += line.size();
    EXPECT_LT(sent, 64u << 20) << "the bridge kept reading";
    EXPECT_TRUE(Logged(L"Error parsing request: header limit exceeded")) << AllLog();
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(BridgeTest, AClientThatClosesWithoutAByteIsLogged) {
  ScriptedSocks5 server([](ScriptedSocks5&, int) {});
  const auto bridge = MakeBridge(server.Url());
  Connect(PortOf(*bridge)).Close();
  EXPECT_TRUE(Logged(L"Invalid async_read_some. end of stream")) << AllLog();
  EXPECT_EQ(server.Connections(), 0);
}

// Only the bridge's own client, with its login and token, may use it.
TEST_F(BridgeTest, ClientsWithoutTheTokenGet407AndNothingElse) {
  ScriptedSocks5 server([](ScriptedSocks5& s, int fd) {
    RunSteps(s, fd, {{3, "05 00"}, {10, kGranted}});
  });
  const auto bridge = MakeBridge(server.Url());
  const std::string& token = bridge->ClientToken();
  const std::string login = HttpToSocks5Proxy::ClientLogin();
  const std::string required =
      "407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"bridge\"\r\n\r\n";
  const auto with = [](const std::string& header) {
    return "CONNECT 10.0.0.1:80 HTTP/1.1\r\nHost: 10.0.0.1:80\r\n" + header + "\r\n";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with(""), "HTTP/1.1 " + required},
      {with("Proxy-Authorization: Basic " + BasicCredentials(login, "0" + token) + "\r\n"),
       "HTTP/1.1 " + required},
      {with("Proxy-Authorization: Basic " + BasicCredentials(login, token.substr(1)) + "\r\n"),
       "HTTP/1.1 " + required},
      {with("Proxy-Authorization: Basic " + BasicCredentials("user", token) + "\r\n"),
       "HTTP/1.1 " + required},
      {with("Proxy-Authorization: Bearer " + token + "\r\n"), "HTTP/1.1 " + required},
      {with("Authorization: Basic " + BasicCredentials(login, token) + "\r\n"),
       "HTTP/1.1 " + required},
      {"CONNECT 10.0.0.1:80 HTTP/1.0\r\n\r\n", "HTTP/1.0 " + required},
      {with("Proxy-Authorization: basic  " + BasicCredentials(login, token) + " \r\n"), kOk},
  };
  for (const auto& [request, answer] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(Exchange(*bridge, request), answer);
  }
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(AllLog().find(token), std::string::npos);
}

// Every answer carries the version of the request it answers.
TEST_F(BridgeTest, AnswersCarryTheRequestsVersion) {
  for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
    SCOPED_TRACE(version);
    ScriptedSocks5 granting([](ScriptedSocks5& s, int fd) {
      RunSteps(s, fd, {{3, "05 00"}, {10, kGranted}});
    });
    ScriptedSocks5 refusing([](ScriptedSocks5& s, int fd) { RunSteps(s, fd, {{3, "05 FF"}}); });
    const auto good = MakeBridge(granting.Url());
    const auto bad = MakeBridge(refusing.Url());
    EXPECT_EQ(Exchange(*good, ConnectRequest("10.0.0.1:80", good->ClientToken(), version)),
              std::string(version) + " 200 OK\r\n\r\n");
    EXPECT_EQ(Exchange(*bad, ConnectRequest("10.0.0.1:80", bad->ClientToken(), version)),
              Refused("SOCKS5 handshake failed without a login. first_byte is 5, second_byte is 255",
                      version));
    EXPECT_EQ(Exchange(*good, ConnectRequest("10.0.0.1:80", "", version)),
              std::string(version) +
                  " 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                  "realm=\"bridge\"\r\n\r\n");
  }
}

TEST_F(BridgeTest, AnUnusableProxyUrlIsLoggedOnceAndEveryConnectGets500) {
  const std::vector<std::pair<std::string, std::wstring>> urls = {
      {"127.0.0.1:1080", L"Unable to parse url 127.0.0.1:1080"},
      {"socks5://", L"Unable to parse url socks5://"},
      {"socks5://a..b:1080", L"Unable to parse url socks5://a..b:1080"},
  };
  for (const auto& [url, logged] : urls) {
    SCOPED_TRACE(url);
    Log().Clear();
    const auto bridge = MakeBridge(url);
    EXPECT_NE(bridge->GetHttpServerUrl(), "http://127.0.0.1:0");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Exchange(*bridge, ConnectRequest("10.0.0.1:80", bridge->ClientToken())),
                Unusable("the SOCKS5 proxy URL is not usable"));
    }
    EXPECT_EQ(Log().Matching(L"Unable to parse url").size(), 1u) << AllLog();
    EXPECT_TRUE(Logged(logged)) << AllLog();
  }
}

// A server that cannot be reached gets the connect's error; one named by an IPv6 literal is
// asked at that address, as ParseUrl reads the URL.
TEST_F(BridgeTest, AnUnreachableServerGets500) {
  int port = 0;
  {
    ScriptedSocks5 gone([](ScriptedSocks5&, int) {});
    port = gone.Port();
  }
  for (const char* host : {"127.0.0.1", "[::1]"}) {
    SCOPED_TRACE(host);
    Log().Clear();
    const auto bridge = MakeBridge("socks5://" + std::string(host) + ":" + std::to_string(port));
    EXPECT_EQ(Exchange(*bridge, ConnectRequest("10.0.0.1:80", bridge->ClientToken())),
              Unreachable("Failed to connect to SOCKS5 server: Connection refused"));
    EXPECT_FALSE(Log().Matching(L"Failed to connect to SOCKS5 server: Connection refused").empty())
        << AllLog();
  }
}

// A URL without a port means the SOCKS port, 1080.
TEST_F(BridgeTest, AUrlWithoutAPortUsesTheSocksPort) {
  ScriptedSocks5 server([](ScriptedSocks5& s, int fd) {
    RunSteps(s, fd, {{3, "05 00"}, {10, kGranted}});
  }, 1080);
  if (!server.Bound()) GTEST_SKIP() << "127.0.0.1:1080 is taken on this machine";
  for (const char* url : {"socks5://127.0.0.1", "socks5h://localhost"}) {
    SCOPED_TRACE(url);
    const auto bridge = MakeBridge(url);
    EXPECT_EQ(Exchange(*bridge, ConnectRequest("10.0.0.1:80", bridge->ClientToken())), kOk);
  }
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(BridgeTest, TheBridgeListensOnLoopbackOnlyAtARealPortWithItsOwnToken) {
  const auto one = MakeBridge("socks5://127.0.0.1:9");
  const auto two = MakeBridge("socks5://127.0.0.1:9");
  const std::regex url("http://127\\.0\\.0\\.1:([0-9]+)");
  std::smatch match;
  const std::string text = one->GetHttpServerUrl();
  ASSERT_TRUE(std::regex_match(text, match, url)) << text;
  EXPECT_GT(std::stoi(match[1]), 0);
  EXPECT_NE(one->GetHttpServerUrl(), two->GetHttpServerUrl());
  EXPECT_TRUE(Connect(PortOf(*one)).Valid());
  EXPECT_FALSE(Connect(PortOf(*one), "127.0.0.2").Valid());

  EXPECT_EQ(HttpToSocks5Proxy::ClientLogin(), "bridge");
  EXPECT_TRUE(std::regex_match(one->ClientToken(), std::regex("[0-9a-f]{32}")));
  EXPECT_NE(one->ClientToken(), two->ClientToken());
}

// The end of a bridge cuts every tunnel at once: both ends of each see their connection close.
TEST_F(BridgeTest, DestroyingTheBridgeClosesEveryTunnelAndTheListener) {
  ScriptedSocks5 server([](ScriptedSocks5& s, int fd) {
    RunSteps(s, fd, {{3, "05 00"}, {10, kGranted}});
    char buffer[4096];
    for (ssize_t n; WaitReadable(fd) && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      SendAll(fd, std::string(buffer, static_cast<std::size_t>(n)));
    }
  });
  auto bridge = MakeBridge(server.Url());
  const int port = PortOf(*bridge);
  std::vector<Socket> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(Connect(port));
    SendAll(clients.back().Fd(), ConnectRequest("10.0.0.1:80", bridge->ClientToken()));
    ASSERT_EQ(ReadExactly(clients.back().Fd(), kOk.size()), kOk);
    SendAll(clients.back().Fd(), "hello " + std::to_string(i));
    ASSERT_EQ(ReadExactly(clients.back().Fd(), 7), "hello " + std::to_string(i));
  }
  Socket waiting = Connect(port);  // accepted, header not sent yet
  bridge.reset();

  for (Socket& client : clients) EXPECT_EQ(ReadToEnd(client.Fd()), "");
  EXPECT_EQ(ReadToEnd(waiting.Fd()), "");
  testing_support::Eventually([&] { return server.Finished() >= 8; });
  EXPECT_EQ(server.Finished(), 8);
  EXPECT_FALSE(Connect(port).Valid());
}

// A lookup hook for the host "localhost" (which the system resolves from /etc/hosts, off the
// network): each call counts, waits until the test opens the gate, and throws when the test asked
// it to fail. A lookup still waiting is let go when the object goes.
class LookupGate {
 public:
  LookupGate() : state_(std::make_shared<State>()) {}
  ~LookupGate() { Open(); }

  // Options for a bridge whose lookups pass this gate, with the CONNECT's wait `limit`.
  BridgeOptions Options(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    BridgeOptions options;
    options.lookup_time_limit = limit;
    options.lookup_hook = [state = state_](const std::string& host) {
      if (host != "localhost") return;
      std::unique_lock lock(state->mutex);
      const int call = ++state->calls;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->open || call > state->closed_calls; });
      if (call <= state->failing_calls) throw std::runtime_error("no such host");
    };
    return options;
  }

  // The first `closed` calls wait for Open; the first `failing` calls fail.
  void Hold(int closed, int failing = 0) {
    std::lock_guard lock(state_->mutex);
    state_->closed_calls = closed;
    state_->failing_calls = failing;
  }
  void Open() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }
  int Calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  // Waits (within a limit that only ends a hang) until the hook was called so often.
  bool WaitForCalls(int calls) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return state_->calls >= calls; });
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int closed_calls = 1 << 30;
    int failing_calls = 0;
    bool open = false;
  };
  std::shared_ptr<State> state_;
};

// A lookup that failed or did not end: the SOCKS5 server could not be reached.
const std::string kBadGateway =
    "HTTP/1.1 502 SOCKS5 unreachable: the SOCKS5 server's name was not looked up\r\n\r\n";

std::string LocalhostUrl(const ScriptedSocks5& server) {
  return "socks5://localhost:" + std::to_string(server.Port());
}

// A resolver that never answers costs each CONNECT its time limit and a 502, never a SOCKS5
// connection, and holds neither the next lookup's turn nor the bridge's end.
TEST_F(BridgeTest, AHangingLookupGives502AndNeverHoldsTheBridgesEnd) {
  LookupGate gate;
  ScriptedSocks5 server([](ScriptedSocks5& s, int fd) {
    RunSteps(s, fd, {{3, "05 00"}, {10, kGranted}});
  });
  auto bridge =
      MakeBridge(LocalhostUrl(server), std::nullopt, gate.Options(std::chrono::milliseconds(200)));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Exchange(*bridge, ConnectRequest("10.0.0.1:80", bridge->ClientToken())), kBadGateway);
  }
  EXPECT_TRUE(Logged(L"The SOCKS5 server localhost was not looked up in time", 2)) << AllLog();
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_EQ(gate.Calls(), 1) << "one lookup at a time";

  // A client still waiting for the lookup when the bridge goes: the end returns, and the client's
  // connection closes without an answer.
  bridge = MakeBridge(LocalhostUrl(server), std::nullopt, gate.Options(std::chrono::minutes(10)));
  Socket waiting = Connect(PortOf(*bridge));
  SendAll(waiting.Fd(), ConnectRequest("10.0.0.1:80", bridge->ClientToken()));
  ASSERT_TRUE(Logged(L"HTTP CONNECT to: [1 10 0 0 1]:80", 3)) << AllLog();
  auto ended = std::async(std::launch::async, [&bridge] { bridge.reset(); });
  const bool returned = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  gate.Open();  // so that a broken end can still return and the test end
  ended.get();
  EXPECT_TRUE(returned) << "the bridge's end waited for the lookup";
  EXPECT_EQ(ReadToEnd(waiting.Fd()), "");
  EXPECT_EQ(server.Connections(), 0);
}

// CONNECTs that arrive during the lookup wait for it and are carried once it answers; a failed
// lookup answers its waiters 502 and is tried again for the next CONNECT.
TEST_F(BridgeTest, ConnectsWaitForTheLookupAndAFailedOneIsTriedAgain) {
  ScriptedSocks5 server([](ScriptedSocks5& s, int fd) {
    RunSteps(s, fd, {{3, "05 00"}, {10, kGranted}});
  });
  {
    LookupGate gate;
    gate.Hold(1);
    auto bridge = MakeBridge(LocalhostUrl(server), std::nullopt, gate.Options());
    std::vector<Socket> clients;
    for (int i = 0; i < 3; ++i) {
      clients.push_back(Connect(PortOf(*bridge)));
      SendAll(clients.back().Fd(), ConnectRequest("10.0.0.1:80", bridge->ClientToken()));
    }
    ASSERT_TRUE(Logged(L"HTTP CONNECT to: [1 10 0 0 1]:80", 3)) << AllLog();
    gate.Open();
    for (Socket& client : clients) EXPECT_EQ(ReadExactly(client.Fd(), kOk.size()), kOk);
    // Known now: a later CONNECT is carried without another lookup.
    EXPECT_EQ(Exchange(*bridge, ConnectRequest("10.0.0.1:80", bridge->ClientToken())), kOk);
    EXPECT_EQ(gate.Calls(), 1);
  }
  EXPECT_EQ(server.Connections(), 4);

  LookupGate gate;
  gate.Hold(1, 1);
  Log().Clear();
  auto bridge = MakeBridge(LocalhostUrl(server), std::nullopt, gate.Options());
  Socket first = Connect(PortOf(*bridge));
  SendAll(first.Fd(), ConnectRequest("10.0.0.1:80", bridge->ClientToken()));
  ASSERT_TRUE(Logged(L"HTTP CONNECT to: [1 10 0 0 1]:80")) << AllLog();
  gate.Open();
  EXPECT_EQ(ReadToEnd(first.Fd()), kBadGateway);
  EXPECT_TRUE(Logged(L"Invalid URL format. no such host")) << AllLog();
  EXPECT_EQ(Exchange(*bridge, ConnectRequest("10.0.0.1:80", bridge->ClientToken())), kOk);
  EXPECT_EQ(gate.Calls(), 2);
  EXPECT_EQ(server.Connections(), 5);
}

// Descriptors of this process, as the kernel counts them.
int HighestDescriptor() {
  int highest = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  for (dirent* entry; (entry = ::readdir(folder)) != nullptr;) {
    if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
  }
  ::closedir(folder);
  return highest;
}

// With no descriptor left, accepting fails at once every time; the loop pauses between tries
// instead of spinning, and serves again once descriptors are free.
TEST_F(BridgeTest, ADescriptorShortagePausesTheAcceptLoopUntilClientsLeave) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checks built beside it need a descriptor to probe memory, and take a
  // failure to get one for a bad object; the shortage is real only without them.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  std::atomic<std::uint64_t> accept_pauses{0};
  BridgeOptions options;
  options.accept_paused = [&accept_pauses] { ++accept_pauses; };
  const auto bridge = MakeBridge("socks5://127.0.0.1:9", std::nullopt, options);
  const int port = PortOf(*bridge);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(HighestDescriptor() + 1 + 24);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  std::vector<Socket> idle;  // clients that connect and say nothing
  while (idle.size() < 200) {
    Socket client = Connect(port);
    if (!client.Valid()) break;
    idle.push_back(std::move(client));
  }
  ASSERT_TRUE(Logged(L"Failed to accept a connection: Too many open files")) << AllLog();
  // Every failure is followed by a pause: over three pauses, no more failures than pauses (one
  // more, logged while its pause is being set).
  const std::uint64_t pauses_before = accept_pauses.load();
  Log().Clear();
  ASSERT_TRUE(
      testing_support::Eventually([&] { return accept_pauses.load() >= pauses_before + 3; }));
  const std::size_t failures = Log().Matching(L"Failed to accept a connection").size();
  const std::uint64_t pauses = accept_pauses.load() - pauses_before;
  EXPECT_LE(failures, pauses + 1) << "the accept loop spins";

  idle.clear();
  const std::string answer = Exchange(*bridge, "CONNECT 10.0.0.1:80 HTTP/1.1\r\n\r\n");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 407");
}

}  // namespace
}  // namespace quor::shared
