// The process-wide pools against real servers on loopback: dispatch to the right owner and
// handler, closing with its code and silence afterwards, abandoned attempts, throwing handlers,
// the restart after an exception of the loop, and proxy-authentication retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/log/tests/log_test_support.h"
#include "core/text/exception.h"
#include "rpc/tests/support/test_servers.h"
#include "websocket/tests/client/pool_owner.h"
#include "websocket/tests/support/websocket_servers.h"

namespace quor::websocket {
namespace {

using testing::PlainPool;
using testing::PooledConnectionTo;
using testing::RecordingOwner;
using testing::SilentListener;
using testing::WebsocketEchoServer;

// Runs pooled clients against loopback servers and checks what their owners hear, what the pool
// counts and what the log tells. A Client takes the handlers of a RecordingOwner, joins the shared
// pool on Connect and lets go on Disconnect; in between the pool's service thread calls the
// handlers and the owner notes the calls as lines. The tests act on their own thread, so they wait
// for a line or poll a count before they compare. The pool outlives a single test, which is why
// live connections are measured against a value read first, except where the whole pool is
// dropped.
class WebsocketClientsPool : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    log::testing::SetParameter(L"Ядро.Логирование.Уровень", L"расширенный");
  }
  void TearDown() override {
    log::testing::SetParameter(L"Ядро.Логирование.Уровень", L"стандартный");
    LogCaptureTest::TearDown();
  }
  // Log lines that contain the fragment.
  std::vector<std::wstring> PoolLines(const std::wstring& fragment) {
    std::vector<std::wstring> found;
    for (auto& line : Log().Lines()) {
      if (line.text.find(fragment) != std::wstring::npos) found.push_back(line.text);
    }
    return found;
  }
};

// Both clients are served by one pool thread, so a wrong lookup would show as a foreign line. An
// echo must reach only its sender, a broadcast both. The lists are compared whole, so an extra or
// misrouted message fails the test as surely as a lost one.
TEST_F(WebsocketClientsPool, EachOwnerGetsOnlyItsOwnMessagesInTheHandlerOfTheirKind) {
  WebsocketEchoServer server;
  RecordingOwner first, second;
  Client firstClient(first.Handlers(), ClientModFlag::LogMessageText);
  Client secondClient(second.Handlers(), ClientModFlag::LogMessageText);
  firstClient.Connect(PooledConnectionTo(server.Url()));
  secondClient.Connect(PooledConnectionTo(server.Url()));
  ASSERT_TRUE(first.WaitFor("open"));
  ASSERT_TRUE(second.WaitFor("open"));

  EXPECT_TRUE(firstClient.Send("to the first"));
  EXPECT_TRUE(secondClient.Send("to the second"));
  ASSERT_TRUE(first.WaitFor("text:to the first"));
  ASSERT_TRUE(second.WaitFor("text:to the second"));
  server.SendToAll("as binary", true);
  server.SendToAll("as text", false);
  ASSERT_TRUE(first.WaitFor("text:as text"));
  ASSERT_TRUE(second.WaitFor("text:as text"));
  // The binary frame went out first, so it has come by now.
  const std::vector<std::string> expectedFirst{"open", "text:to the first", "binary:as binary",
                                               "text:as text"};
  const std::vector<std::string> expectedSecond{"open", "text:to the second", "binary:as binary",
                                                "text:as text"};
  EXPECT_EQ(first.Lines(), expectedFirst);
  EXPECT_EQ(second.Lines(), expectedSecond);
  // Every notification on the pool's one service thread, never the test's.
  for (const std::thread::id id : first.Threads()) {
    EXPECT_EQ(id, second.Threads().front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
  const std::wstring id = firstClient.GetId();
  ASSERT_EQ(PoolLines(L"Установлено соединение с клиентом WebSocket " + id).size(), 1u);
}

// Disconnect works in two stages: the connection leaves the live count at once, then waits among
// the closing ones until the close has run its course. The owner has let go by then, so "close"
// isn't passed on to it.
TEST_F(WebsocketClientsPool, CloseConnectionSendsItsCodeAndNoHandlerOfItRunsAfterwards) {
  WebsocketEchoServer server;
  RecordingOwner owner;
  Client client(owner.Handlers(), ClientModFlag::LogMessageText);
  client.Connect(PooledConnectionTo(server.Url()));
  ASSERT_TRUE(owner.WaitFor("open"));
  const std::wstring id = client.GetId();
  // The baseline already includes this connection, hence live - 1 after the Disconnect.
  const std::size_t live = PlainPool().ConnectionCount();

  client.Disconnect();
  EXPECT_EQ(PlainPool().ConnectionCount(), live - 1);
  ASSERT_TRUE(testing_support::Eventually([&] { return !server.Closes().empty(); }));
  EXPECT_EQ(server.Closes(), std::vector<std::string>{"1000 Client closed connection"});
  // The close notification reached nobody and took the connection out of `closing`.
  ASSERT_TRUE(testing_support::Eventually([] { return PlainPool().ClosingCount() == 0; }));
  EXPECT_TRUE(testing_support::Eventually([&] { return server.OpenConnections() == 0; }));
  EXPECT_EQ(owner.Lines(), std::vector<std::string>{"open"});
  EXPECT_EQ(PoolLines(L"Закрываем соединение " + id).size(), 1u);
  EXPECT_TRUE(PoolLines(L"Завершено соединение с клиентом WebSocket " + id).empty());
}

// A close by the peer doesn't take the connection from the client: its id can still be read, and
// Send returns false. Disconnect is what lets go, and as the transport is already gone, the
// connection must not linger among the closing ones.
TEST_F(WebsocketClientsPool, APeerCloseIsToldAndTheConnectionStaysUntilItsOwnerLetsGo) {
  WebsocketEchoServer server;
  RecordingOwner owner;
  Client client(owner.Handlers(), ClientModFlag::LogMessageText);
  client.Connect(PooledConnectionTo(server.Url()));
  ASSERT_TRUE(owner.WaitFor("open"));
  // The server's side of the upgrade may still be on its way.
  ASSERT_TRUE(testing_support::Eventually([&] { return server.OpenConnections() == 1; }));
  server.CloseAll(1001, "going away");
  ASSERT_TRUE(owner.WaitFor("close"));
  const std::wstring id = client.GetId();
  EXPECT_EQ(PoolLines(L"Завершено соединение с клиентом WebSocket " + id).size(), 1u);
  // Still addressable: the library's connection is gone, so the send fails.
  ASSERT_TRUE(testing_support::Eventually([&] { return !client.Send("after the close"); }));
  client.Disconnect();
  EXPECT_TRUE(testing_support::Eventually([] { return PlainPool().ClosingCount() == 0; }));
}

TEST_F(WebsocketClientsPool, ClosingRightAfterThePeerVanishedIsSafe) {
  // The close's frame finds the transport already shut down; its posted result must keep the
  // library's connection alive until it has run.
  RecordingOwner owner;
  Client client(owner.Handlers(), ClientModFlag::LogMessageText);
  for (int cycle = 0; cycle < 20; ++cycle) {
    auto server = std::make_unique<WebsocketEchoServer>();
    client.Connect(PooledConnectionTo(server->Url()));
    // Opens from earlier cycles stay listed, so a wait by name would pass at once. The count must
    // reach cycle + 1: the third pass, with cycle at 2, needs three "open" lines.
    ASSERT_TRUE(testing_support::Eventually([&] {
      const auto lines = owner.Lines();
      return std::count(lines.begin(), lines.end(), "open") == cycle + 1;
    }));
    // Nothing may stand between these two calls: a wait here would let the loop notice the lost
    // peer before Disconnect, and the case under test might no longer arise.
    server.reset();
    client.Disconnect();
  }
  EXPECT_TRUE(testing_support::Eventually([] { return PlainPool().ClosingCount() == 0; }));
  WebsocketEchoServer server;
  client.Connect(PooledConnectionTo(server.Url()));
  // Send gives false until the handshake is done, so polling it takes the place of waiting for
  // "open", a line that the earlier cycles have already left.
  EXPECT_TRUE(testing_support::Eventually([&] { return client.Send("still served"); }));
  EXPECT_TRUE(owner.WaitFor("text:still served"));
}

// The listener never answers the handshake, so each Disconnect meets an attempt in progress. There
// is no open connection to close politely: the attempt must leave the live count at once, and the
// closing count and the listener's sockets soon after.
TEST_F(WebsocketClientsPool, AbandonedAttemptsLeaveNoSocketAndNothingWaitingToClose) {
  SilentListener listener;
  RecordingOwner owner;
  Client client(owner.Handlers(), ClientModFlag::LogMessageText);
  const std::size_t live = PlainPool().ConnectionCount();
  const std::string url = "ws://127.0.0.1:" + std::to_string(listener.Port()) + "/";
  for (int cycle = 0; cycle < 100; ++cycle) {
    client.Connect(PooledConnectionTo(url));
    client.Disconnect();
  }
  EXPECT_EQ(PlainPool().ConnectionCount(), live);
  EXPECT_TRUE(testing_support::Eventually([] { return PlainPool().ClosingCount() == 0; }));
  EXPECT_TRUE(testing_support::Eventually([&] { return listener.OpenConnections() == 0; }))
      << listener.OpenConnections() << " of " << listener.Connections() << " still open";
  // Nothing of them is told to anyone, now or later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(owner.Lines().empty());
}

TEST_F(WebsocketClientsPool, AThrowingHandlerLosesOnlyItsNotification) {
  WebsocketEchoServer server;
  RecordingOwner throwing, sibling;
  std::atomic<int> throws{0};
  // The hook throws for one payload only, so the same owner can show afterwards that its
  // connection and its handler still work.
  throwing.SetBeforeText([&throws](const std::string& payload) {
    if (payload == "boom") {
      ++throws;
      throw Exception(-1, L"обработчик упал");
    }
  });
  Client throwingClient(throwing.Handlers(), ClientModFlag::LogMessageText);
  Client siblingClient(sibling.Handlers(), ClientModFlag::LogMessageText);
  throwingClient.Connect(PooledConnectionTo(server.Url()));
  siblingClient.Connect(PooledConnectionTo(server.Url()));
  ASSERT_TRUE(throwing.WaitFor("open"));
  ASSERT_TRUE(sibling.WaitFor("open"));

  EXPECT_TRUE(throwingClient.Send("boom"));
  // The counter tells when the handler has thrown. The further messages are sent only then, so
  // both are served after the exception: the sibling's on the same pool and the thrower's on its
  // old connection.
  ASSERT_TRUE(testing_support::Eventually([&] { return throws == 1; }));
  EXPECT_TRUE(siblingClient.Send("sibling still served"));
  EXPECT_TRUE(sibling.WaitFor("text:sibling still served"));
  EXPECT_TRUE(throwingClient.Send("and the thrower too"));
  EXPECT_TRUE(throwing.WaitFor("text:and the thrower too"));
  EXPECT_EQ(PoolLines(L"Исключение в обработчике клиента WebSocket: ").size(), 1u);
  EXPECT_EQ(PoolLines(L"обработчик упал").size(), 1u);
}

// An exception that escapes from the loop, unlike one from a handler, costs all connections.
// Owners with an error handler hear the reason, the one without stays at "open", and the pool has
// to serve new connections afterwards.
TEST_F(WebsocketClientsPool, AnExceptionOfTheLoopDropsEveryConnectionAndTheLoopGoesOn) {
  WebsocketEchoServer server;
  RecordingOwner first, second, silent(false);
  Client firstClient(first.Handlers(), ClientModFlag::LogMessageText);
  Client secondClient(second.Handlers(), ClientModFlag::LogMessageText);
  Client silentClient(silent.Handlers(), ClientModFlag::LogMessageText);
  for (Client* client : {&firstClient, &secondClient, &silentClient}) {
    client->Connect(PooledConnectionTo(server.Url()));
  }
  ASSERT_TRUE(first.WaitFor("open"));
  ASSERT_TRUE(second.WaitFor("open"));
  ASSERT_TRUE(silent.WaitFor("open"));

  // Throws once; the restarted loop runs it again and then lets it go.
  auto thrown = std::make_shared<std::atomic<bool>>(false);
  PlainPool().AddLoopTask(TaskManager::TaskId{0x68},
                          TaskManager::Task::Create(std::chrono::milliseconds(1), [thrown] {
                            // exchange(true) gives false on the first run, which throws, and true
                            // on the second, which returns false and so ends the task.
                            if (!thrown->exchange(true)) throw Exception(-1, L"сбой цикла");
                            return false;
                          }));
  const std::string expected =
      "error:Соединение разорвано: Исключение в потоке обслуживания клиентов websocket: сбой "
      "цикла|8";
  ASSERT_TRUE(first.WaitFor(expected));
  ASSERT_TRUE(second.WaitFor(expected));
  // Zero, and not a baseline as elsewhere, since the drop covers the whole pool, whoever owns the
  // connections.
  EXPECT_EQ(PlainPool().ConnectionCount(), 0u);
  EXPECT_EQ(PlainPool().ClosingCount(), 0u);
  EXPECT_EQ(PoolLines(L"Исключение в потоке обслуживания клиентов websocket: сбой цикла").size(),
            1u);
  // The dropped connections are gone for their owners too.
  EXPECT_FALSE(firstClient.Send("after the drop"));
  EXPECT_TRUE(testing_support::Eventually([&] { return server.OpenConnections() == 0; }));
  EXPECT_EQ(silent.Lines(), std::vector<std::string>{"open"});

  RecordingOwner later;
  Client laterClient(later.Handlers(), ClientModFlag::LogMessageText);
  laterClient.Connect(PooledConnectionTo(server.Url()));
  ASSERT_TRUE(later.WaitFor("open"));
  EXPECT_TRUE(laterClient.Send("after the restart"));
  EXPECT_TRUE(later.WaitFor("text:after the restart"));
}

// Whether anyone hears of the failure decides what Disconnect does. With an error handler the
// failed connection stays until Disconnect ends it by force, which leaves one record; without a
// handler the failure passes in silence and no forced end is logged.
TEST_F(WebsocketClientsPool, AFinalFailureMarksOnlyAConnectionWhoseOwnerHearsIt) {
  testing::EchoServerOptions options;
  options.refuse_status = 403;
  WebsocketEchoServer server(options);
  for (const bool withOnError : {true, false}) {
    SCOPED_TRACE(withOnError);
    Log().Clear();
    RecordingOwner owner(withOnError);
    Client client(owner.Handlers(), ClientModFlag::LogMessageText);
    client.Connect(PooledConnectionTo(server.Url()));
    const std::wstring id = client.GetId();
    if (withOnError) {
      ASSERT_TRUE(owner.WaitFor("error:Invalid HTTP status.|" +
                                std::to_string(static_cast<int>(HttpStatus::kForbidden))))
          << (owner.Lines().empty() ? "" : owner.Lines().front());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(owner.Lines().empty());
    }
    client.Disconnect();
    // A failed connection is terminated, never closed, and never waits in `closing`.
    EXPECT_EQ(PoolLines(L"Принудительно закрываем соединение " + id).size(), withOnError ? 1u : 0u);
    // The search is case-sensitive, so the record of the forced end, where the word is in lower
    // case, doesn't match this fragment.
    EXPECT_TRUE(PoolLines(L"Закрываем соединение " + id).empty());
    EXPECT_TRUE(testing_support::Eventually([] { return PlainPool().ClosingCount() == 0; }));
  }
}

const std::string kPoolProxyUser = "tester";
const std::string kPoolProxyPassword = "s3cret-Pw";

// The user is fixed and the password is a parameter, so a test can vary just the part to be
// refused. The strings are widened character by character, which is right only for ASCII
// credentials.
ConnectionInfo PooledThroughProxy(const std::string& url, int port, const std::string& password) {
  ConnectionInfo info = PooledConnectionTo(url);
  info.Proxy =
      communication::InternetProxy{L"http://127.0.0.1:" + std::to_wstring(port),
                                   std::wstring(kPoolProxyUser.begin(), kPoolProxyUser.end()),
                                   std::wstring(password.begin(), password.end()), 0};
  return info;
}

// The proxy's challenge ends the first attempt, yet the owner must see just one "open" and its
// message: a failure that is followed by a retry isn't final and stays untold. With a wrong
// password the retry is refused too, and then exactly one error arrives.
TEST_F(WebsocketClientsPool, AProxyRetryKeepsTheConnectionWithoutTellingItsOwner) {
  quor::shared::setup::web::testing::Tinyproxy tinyproxy(kPoolProxyUser, kPoolProxyPassword);
  ASSERT_TRUE(tinyproxy.Started());
  WebsocketEchoServer server;
  RecordingOwner owner;
  Client client(owner.Handlers(), ClientModFlag::LogMessageText);
  // Tinyproxy closes the connection after its challenge: the retry is a new attempt.
  client.Connect(PooledThroughProxy(server.Url(), tinyproxy.Port(), kPoolProxyPassword));
  ASSERT_TRUE(owner.WaitFor("open"));
  EXPECT_TRUE(client.Send("via tinyproxy"));
  EXPECT_TRUE(owner.WaitFor("text:via tinyproxy"));
  EXPECT_EQ(owner.Lines(), (std::vector<std::string>{"open", "text:via tinyproxy"}));

  // A refused retry is final: told once.
  RecordingOwner refused;
  Client refusedClient(refused.Handlers(), ClientModFlag::LogMessageText);
  refusedClient.Connect(PooledThroughProxy(server.Url(), tinyproxy.Port(), "wrong"));
  // Waits for any first line, then leaves 100 ms for a second, so that the count would catch a
  // doubled notification.
  ASSERT_TRUE(testing_support::Eventually([&] { return !refused.Lines().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(refused.Lines().size(), 1u);
  // rfind with position 0 tests for a prefix: the kind of line is fixed here, the wording of the
  // error is not.
  EXPECT_EQ(refused.Lines()[0].rfind("error:", 0), 0u) << refused.Lines()[0];
}

}  // namespace
}  // namespace quor::websocket
