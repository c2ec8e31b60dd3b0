// The client handle: its id, reconnecting, the choice of pool by scheme, and what it does
// without a connection.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/text/exception.h"
#include "websocket/tests/client/pool_owner.h"
#include "websocket/tests/support/websocket_servers.h"

namespace quor::websocket {
namespace {

using testing::PlainPool;
using testing::PooledConnectionTo;
using testing::RecordingOwner;
using testing::WebsocketEchoServer;

const std::wstring kNoConnectionText =
    L"Запрошен идентификатор клиента WebSocket, не имеющего активного соединения";

// The details of the internal error GetId raises, or "no error".
std::wstring HandleIdError(const Client& client) {
  try {
    client.GetId();
  } catch (const Exception& e) {
    return e.Details();
  }
  return L"no error";
}

class WebsocketClientHandle : public appcore::testing::LogCaptureTest {};

// The id is read straight after Connect, before "open" arrives: it belongs to the connection from
// its creation and not from the finished handshake. After Disconnect the handle raises the same
// error as before the first Connect.
TEST_F(WebsocketClientHandle, TheIdExistsOnlyWhileConnected) {
  WebsocketEchoServer server;
  RecordingOwner owner;
  Client client(owner.Handlers(), ClientModFlag::LogMessageText);
  EXPECT_EQ(HandleIdError(client), kNoConnectionText);
  client.Connect(PooledConnectionTo(server.Url()));
  // A UUID in its canonical text: 8-4-4-4-12 lower-case hexadecimal digits.
  const std::string id = ToUtf8(client.GetId());
  ASSERT_EQ(id.size(), 36u) << id;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The dashes follow from the group lengths: 8 digits put the first at index 8, then each group
    // of 4 and its dash add 5, giving 13, 18 and 23. The last 12 digits fill 24 to 35.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // isxdigit accepts A to F as well, so isupper is needed to hold the digits to lower case.
    EXPECT_TRUE(dash ? id[i] == '-'
                     : std::isxdigit(static_cast<unsigned char>(id[i])) &&
                           !std::isupper(static_cast<unsigned char>(id[i])))
        << id;
  }
  ASSERT_TRUE(owner.WaitFor("open"));
  client.Disconnect();
  EXPECT_EQ(HandleIdError(client), kNoConnectionText);
  // The internal error is logged as it is raised.
  bool logged = false;
  // Searches within each line, as the logged text may carry more than the error's details.
  for (auto& line : Log().Lines())
    logged = logged || line.text.find(kNoConnectionText) != std::wstring::npos;
  EXPECT_TRUE(logged);
}

TEST_F(WebsocketClientHandle, ConnectingAgainClosesTheFirstConnectionAndChangesTheId) {
  WebsocketEchoServer server;
  RecordingOwner owner;
  Client client(owner.Handlers(), ClientModFlag::LogMessageText);
  client.Connect(PooledConnectionTo(server.Url()));
  ASSERT_TRUE(owner.WaitFor("open"));
  const std::wstring firstId = client.GetId();
  client.Connect(PooledConnectionTo(server.Url()));
  // The id changes as soon as Connect returns, without waiting for the second connection to open.
  EXPECT_NE(client.GetId(), firstId);
  // The server learns of the close on its own thread, so the test polls for it.
  ASSERT_TRUE(testing_support::Eventually([&] { return !server.Closes().empty(); }));
  EXPECT_EQ(server.Closes(), std::vector<std::string>{"1000 Client closed connection"});
  ASSERT_TRUE(testing_support::Eventually([&] { return owner.Lines().size() == 2; }));
  // Two "open" lines and nothing else: the owner is not told that its replaced connection closed,
  // so it cannot take that for the end of the new one.
  EXPECT_EQ(owner.Lines(), (std::vector<std::string>{"open", "open"}));
  EXPECT_TRUE(client.Send("on the second"));
  EXPECT_TRUE(owner.WaitFor("text:on the second"));
  EXPECT_EQ(server.Connections(), 2);
  // The server counted two connections in all, of which the second alone is still open.
  EXPECT_EQ(server.OpenConnections(), 1);
}

TEST_F(WebsocketClientHandle, SecureAndPlainUrlsUseTwoPoolsWithTwoServiceThreads) {
  testing::EchoServerOptions tls;
  tls.tls = true;
  WebsocketEchoServer secureServer(tls);
  WebsocketEchoServer plainServer;
  RecordingOwner secureOwner, plainOwner;
  Client secureClient(secureOwner.Handlers(), ClientModFlag::LogMessageText);
  Client plainClient(plainOwner.Handlers(), ClientModFlag::LogMessageText);
  secureClient.Connect(PooledConnectionTo(secureServer.Url()));
  plainClient.Connect(PooledConnectionTo(plainServer.Url()));
  ASSERT_TRUE(secureOwner.WaitFor("open"));
  ASSERT_TRUE(plainOwner.WaitFor("open"));
  // The owners record the thread their handlers ran on. Different threads show that the two
  // schemes are served apart, and the next check that handlers do not run on the caller's thread.
  EXPECT_NE(secureOwner.Threads().front(), plainOwner.Threads().front());
  EXPECT_NE(secureOwner.Threads().front(), std::this_thread::get_id());
  EXPECT_NE(RunningPoolFor(true, {}), RunningPoolFor(false, {}));
  EXPECT_TRUE(secureClient.Send("over TLS"));
  EXPECT_TRUE(secureOwner.WaitFor("text:over TLS"));
}

TEST_F(WebsocketClientHandle, WithoutAConnectionNothingIsSentAndNoPoolIsTouched) {
  WebsocketEchoServer server;
  RecordingOwner owner;
  Client client(owner.Handlers(), ClientModFlag::LogMessageText);
  EXPECT_FALSE(client.Send("before"));
  EXPECT_FALSE(client.Terminate());
  client.Connect(PooledConnectionTo(server.Url()));
  ASSERT_TRUE(owner.WaitFor("open"));
  // The pool may hold connections other than this test's, so its count is compared with this
  // starting value and not with fixed numbers.
  const std::size_t live = PlainPool().ConnectionCount();
  client.Disconnect();
  // The connection has left the pool by the time Disconnect returns, so there is no wait here.
  EXPECT_EQ(PlainPool().ConnectionCount(), live - 1);
  EXPECT_FALSE(client.Send("after"));
  EXPECT_FALSE(client.Ping("after"));
  EXPECT_FALSE(client.Pong("after"));
  EXPECT_TRUE(client.GetResponseHeader("Upgrade").empty());
  // A second Disconnect must change nothing: if the pool held 3 connections, it holds 2 after both
  // calls.
  client.Disconnect();
  EXPECT_EQ(PlainPool().ConnectionCount(), live - 1);
  // Gives a text or ping sent by mistake time to reach the server before its records are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.Messages(), std::vector<std::string>{});
  EXPECT_TRUE(server.Pings().empty());
}

TEST_F(WebsocketClientHandle, ResponseHeadersOfTheHandshakeAreReadBack) {
  testing::EchoServerOptions options;
  options.response_headers = {{"X-Handle-Proof", "c0ffee"}};
  WebsocketEchoServer server(options);
  RecordingOwner owner;
  Client client(owner.Handlers(), ClientModFlag::LogMessageText);
  client.Connect(PooledConnectionTo(server.Url()));
  ASSERT_TRUE(owner.WaitFor("open"));
  EXPECT_EQ(client.GetResponseHeader("X-Handle-Proof"), "c0ffee");
  bool listed = false;
  // The same header must also appear in the full list, where its name is compared exactly as the
  // server sent it.
  for (const auto& [name, value] : client.GetResponseHeaders()) {
    listed = listed || (name == "X-Handle-Proof" && value == "c0ffee");
  }
  EXPECT_TRUE(listed);
}

TEST_F(WebsocketClientHandle, CopiesShareTheConnectionAndTheLastOneClosesIt) {
  WebsocketEchoServer server;
  RecordingOwner owner;
  // Both handles live in unique_ptrs so that the test decides which is destroyed first.
  auto client = std::make_unique<Client>(owner.Handlers(), ClientModFlag::LogMessageText);
  client->Connect(PooledConnectionTo(server.Url()));
  ASSERT_TRUE(owner.WaitFor("open"));
  auto copy = std::make_unique<Client>(*client);
  EXPECT_EQ(copy->GetId(), client->GetId());
  // Destroying the original must leave the connection open, as the copy still holds it.
  client.reset();
  EXPECT_TRUE(copy->Send("through the copy"));
  EXPECT_TRUE(owner.WaitFor("text:through the copy"));
  // The last handle closes the connection with the same code and reason that a reconnect gives the
  // connection it replaces.
  copy.reset();
  ASSERT_TRUE(testing_support::Eventually([&] { return !server.Closes().empty(); }));
  EXPECT_EQ(server.Closes(), std::vector<std::string>{"1000 Client closed connection"});
}

}  // namespace
}  // namespace quor::websocket
