// The WebSocket test servers, checked with python3's websockets client as an outside oracle.
#include "websocket/tests/support/websocket_servers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/tests/support/python_oracle.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::websocket::testing {
namespace {

// Input: the URL, the subprotocols separated by spaces, the open timeout in seconds. Output: the
// negotiated subprotocol, the text echo, the binary echo in hex; or "status <code>", "timeout",
// "tls <reason>".
const char kClient[] = R"(
import asyncio, os, ssl, sys, websockets
url = sys.stdin.readline().strip()
subprotocols = sys.stdin.readline().split()
timeout = float(sys.stdin.readline())
async def main():
    secure = ssl.create_default_context() if url.startswith("wss") else None
    async def open_connection():
        return await websockets.connect(url, ssl=secure, subprotocols=subprotocols or None)
    opening = asyncio.ensure_future(open_connection())
    done, _ = await asyncio.wait({opening}, timeout=timeout)
    if not done:
        # Cancelling would wait the library's close timeout for a server that never answers.
        print("timeout", flush=True)
        os._exit(0)
    try:
        ws = opening.result()
        try:
            print(ws.subprotocol or "-")
            await ws.send("héllo")
            print(await ws.recv())
            await ws.send(b"\x00\x01\xfe")
            print((await ws.recv()).hex())
        finally:
            await ws.close()
    except websockets.exceptions.InvalidStatusCode as e:
        print("status", e.status_code)
    except ssl.SSLCertVerificationError as e:
        print("tls", e.verify_message)
asyncio.run(main())
)";

// Each vector element becomes one line of the script's standard input, so their order must match
// its three reads. A blank subprotocols line splits into an empty list, which the script turns
// into None and so offers none. The timeout stays text because the script parses it with float(),
// which lets a caller pass "0.3".
std::vector<std::string> RunClient(const std::string& url, const std::string& subprotocols = "",
                                   const std::string& timeout = "5") {
  return quor::testing_support::RunPython(kClient, {url, subprotocols, timeout});
}

TEST(WebsocketEchoServer, EchoesTextAndBinaryAndRecordsTheHandshake) {
  EchoServerOptions options;
  // The client offers a, b and c, so "a" has no match here and "b" is the first common name in
  // both lists. The result therefore doesn't show whose order of preference decides.
  options.subprotocols = {"b", "c"};
  WebsocketEchoServer server(options);
  EXPECT_EQ(server.Url("/x"), "ws://127.0.0.1:" + std::to_string(server.Port()) + "/x");
  const auto out = RunClient(server.Url(), "a b c");
  EXPECT_EQ(out, (std::vector<std::string>{"b", "héllo", "0001fe"}));
  EXPECT_EQ(server.Connections(), 1);
  const auto handshakes = server.Handshakes();
  // Fatal, because handshakes[0] below would be out of range on an empty list.
  ASSERT_EQ(handshakes.size(), 1u);
  const auto& headers = handshakes[0];
  // Fatal too, since at() throws for a missing key. The lambda runs only on failure and lists the
  // headers that did arrive.
  ASSERT_TRUE(headers.count("User-Agent")) << [&] {
    std::string names;
    for (const auto& [name, value] : headers) names += name + ": " + value + "\n";
    return names;
  }();
  EXPECT_NE(headers.at("User-Agent").find("websockets"), std::string::npos);
  EXPECT_EQ(headers.at("Sec-WebSocket-Protocol"), "a, b, c");
  // The explicit length 3 is needed: the literal starts with a zero byte, so building the string
  // from the bare pointer would give an empty one.
  EXPECT_EQ(server.Messages(), (std::vector<std::string>{"héllo", std::string("\x00\x01\xfe", 3)}));
}

TEST(WebsocketEchoServer, TlsPresentsTheCertificateItWasGiven) {
  const auto* certificates = quor::shared::setup::web::testing::TestCertificates();
  ASSERT_NE(certificates, nullptr);
  EchoServerOptions trusted;
  trusted.tls = true;
  // No certificate is set here, so the options' defaults are used. The client verifies both chain
  // and address, so a completed echo shows that the default pair passes both checks.
  WebsocketEchoServer server(trusted);
  EXPECT_EQ(server.Url().substr(0, 6), "wss://");
  EXPECT_EQ(RunClient(server.Url()), (std::vector<std::string>{"-", "héllo", "0001fe"}));

  const struct {
    std::string cert, key, reason;
  } refused[] = {
      {certificates->wrong_host_cert, certificates->wrong_host_key, "IP address mismatch"},
      {certificates->untrusted_cert, certificates->untrusted_key, "unable to get local issuer"},
  };
  for (const auto& c : refused) {
    EchoServerOptions options;
    options.tls = true;
    options.cert = c.cert;
    options.key = c.key;
    WebsocketEchoServer other(options);
    const auto out = RunClient(other.Url());
    // Verification fails while connecting, before the script prints a subprotocol or an echo, so
    // the error is the sole line.
    ASSERT_EQ(out.size(), 1u) << c.reason;
    EXPECT_EQ(out[0].rfind("tls ", 0), 0u) << out[0];
    EXPECT_NE(out[0].find(c.reason), std::string::npos) << out[0];
    EXPECT_TRUE(other.Messages().empty());
  }
}

TEST(WebsocketEchoServer, RefusesTheUpgradeWithTheGivenStatus) {
  EchoServerOptions options;
  options.refuse_status = 404;
  WebsocketEchoServer server(options);
  EXPECT_EQ(RunClient(server.Url()), (std::vector<std::string>{"status 404"}));
  // A refused upgrade is still recorded as a handshake.
  EXPECT_EQ(server.Handshakes().size(), 1u);
}

// Over ws the client waits for the upgrade answer, over wss already for the TLS handshake; both
// must end by the script's own 0.3 second limit.
TEST(SilentListener, AcceptsAndNeverAnswers) {
  SilentListener listener;
  EXPECT_EQ(RunClient("ws://127.0.0.1:" + std::to_string(listener.Port()) + "/", "", "0.3"),
            (std::vector<std::string>{"timeout"}));
  EXPECT_EQ(RunClient("wss://127.0.0.1:" + std::to_string(listener.Port()) + "/", "", "0.3"),
            (std::vector<std::string>{"timeout"}));
  // One connection per run shows that both clients were accepted and then timed out waiting,
  // rather than failing to connect.
  EXPECT_EQ(listener.Connections(), 2);
}

}  // namespace
}  // namespace quor::websocket::testing
