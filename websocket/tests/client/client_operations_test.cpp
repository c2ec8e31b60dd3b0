// Operations on connections: sending with its log records, closing and terminating, the queries,
// and what a gone connection gives; then the loop's Stop, restart and periodic tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/log/tests/log_test_support.h"
#include "core/text/tests/support/eventually.h"
#include "websocket/tests/client/client_harness.h"
#include "websocket/tests/support/websocket_servers.h"

namespace quor::websocket {
namespace {

using testing::ClientHarness;
using testing::EchoServerOptions;
using testing::SilentListener;
using testing::WebsocketEchoServer;
using testing::WidenAsciiText;

// Runs real clients, against local servers where a peer is needed, and judges them by return
// values, by the callback lines a ClientHarness records and by the captured log. Callbacks arrive
// on the harness's loop thread, so a test first waits for a line or a count and then compares.
// Lines pile up as long as the harness lives, which is why a second connection has to be awaited
// by count and not by name. The fixture serves the tests that read the log; the rule for a task's
// next due time is checked on fixed time points, with no client at all.
class WebsocketClientOperations : public appcore::testing::LogCaptureTest {
 protected:
  // Restores the level even when a failed ASSERT left the test early, since gtest runs TearDown
  // all the same. Otherwise a test that ends at "расширенный" could hand that level on to the next
  // one.
  void TearDown() override {
    log::testing::SetParameter(L"Ядро.Логирование.Уровень", L"стандартный");
    LogCaptureTest::TearDown();
  }
  static void SetLevel(const wchar_t* level) {
    log::testing::SetParameter(L"Ядро.Логирование.Уровень", level);
  }
  std::vector<appcore::testing::CapturedLog::Line> Records(const std::wstring& fragment) {
    std::vector<appcore::testing::CapturedLog::Line> found;
    for (auto& line : Log().Lines()) {
      if (line.text.find(fragment) != std::wstring::npos) found.push_back(line);
    }
    return found;
  }
};

// The severity is what differs: sending before the handshake is done is logged as a warning, while
// a payload the protocol forbids, invalid UTF-8 or an oversized ping, is logged as an error.
TEST_F(WebsocketClientOperations, FailedSendsReturnFalseAndAreLogged) {
  SilentListener listener;
  WebsocketEchoServer server;
  ClientHarness harness(false);
  // Still connecting: the listener never answers the handshake.
  const IClient::Handle connecting =
      harness.Connect("ws://127.0.0.1:" + std::to_string(listener.Port()) + "/");
  EXPECT_FALSE(harness.Client().SendText(connecting, "early"));
  const std::wstring warning =
      L"Клиент WebSocket не смог отправить сообщение. Ошибка: invalid state Сообщение: early ";
  auto found = Records(L"Клиент WebSocket не смог отправить сообщение.");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, warning);
  EXPECT_EQ(found[0].type, log::kWarning);
  EXPECT_FALSE(harness.Client().Close(connecting, 1000, ""));

  const IClient::Handle open = harness.Connect(server.Url());
  ASSERT_TRUE(harness.WaitFor("open"));
  Log().Clear();
  // 0xFF can't occur in UTF-8, so the text is refused. The record still has to be readable, hence
  // U+FFFD in place of the bad byte.
  EXPECT_FALSE(harness.Client().SendText(open, std::string("ab\xff", 3)));
  found = Records(L"Клиент WebSocket не смог отправить сообщение.");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].text.find(L"Сообщение: ab\uFFFD "), std::wstring::npos)
      << found[0].text.size();
  EXPECT_EQ(found[0].type, log::kError);

  // A control frame carries at most 125 bytes of payload: 126 is refused and logged, 125 goes out
  // and comes back in the pong.
  EXPECT_FALSE(harness.Client().Ping(open, std::string(126, 'p')));
  found = Records(L"Клиент WebSocket не смог отправить ping с сообщением ");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].type, log::kError);
  EXPECT_TRUE(harness.Client().Ping(open, std::string(125, 'p')));
  EXPECT_TRUE(harness.WaitFor("pong:" + std::string(125, 'p')));
}

// Successful sends are logged only at the extended level, and the flag then decides whether a text
// record carries its payload. The flag is fixed when the client is made, so each pass builds a new
// harness. Binary records give a size and ping records their payload, with or without the flag.
TEST_F(WebsocketClientOperations, SuccessRecordsFollowTheLevelAndTheFlag) {
  WebsocketEchoServer server;
  const std::string big(1 << 20, 'x');
  for (bool withText : {true, false}) {
    SCOPED_TRACE(withText);
    ClientHarness harness(false, {},
                          withText ? EnumFlags<ClientModFlag>(ClientModFlag::LogMessageText)
                                   : EnumFlags<ClientModFlag>());
    const IClient::Handle handle = harness.Connect(server.Url());
    ASSERT_TRUE(harness.WaitFor("open"));
    // The first pass leaves the level extended, so the second has to lower it again before its
    // quiet sends.
    SetLevel(L"стандартный");
    Log().Clear();
    EXPECT_TRUE(harness.Client().SendText(handle, "quiet"));
    EXPECT_TRUE(harness.Client().SendBinary(handle, "0123456789"));
    EXPECT_TRUE(Records(L"Клиент WebSocket отправил").empty());

    SetLevel(L"расширенный");
    EXPECT_TRUE(harness.Client().SendText(handle, "привет"));
    EXPECT_TRUE(harness.Client().SendText(handle, big));
    EXPECT_TRUE(harness.Client().SendBinary(handle, "0123456789"));
    EXPECT_TRUE(harness.Client().Ping(handle, "p1"));
    // The big message has 1 << 20 = 1048576 bytes; its record keeps the first 200 characters and
    // adds the full size, whereas the six letters of "привет" appear uncut.
    const auto texts = Log().Texts();
    const std::vector<std::wstring> expected =
        withText
            ? std::vector<std::wstring>{L"Клиент WebSocket отправил сообщение привет",
                                        L"Клиент WebSocket отправил сообщение " +
                                            std::wstring(200, L'x') + L" ... (1048576 байт)",
                                        L"Клиент WebSocket отправил бинарное сообщение (10 байт)",
                                        L"Клиент WebSocket отправил ping с сообщением p1"}
            : std::vector<std::wstring>{L"Клиент WebSocket отправил сообщение",
                                        L"Клиент WebSocket отправил сообщение",
                                        L"Клиент WebSocket отправил бинарное сообщение (10 байт)",
                                        L"Клиент WebSocket отправил ping с сообщением p1"};
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(harness.WaitFor("text:" + big));
  }
}

TEST_F(WebsocketClientOperations, CloseTerminateAndQueries) {
  SilentListener listener;
  WebsocketEchoServer server;
  EchoServerOptions refusing;
  refusing.refuse_status = 404;
  WebsocketEchoServer notFound(refusing);
  ClientHarness harness(false);

  const IClient::Handle open = harness.Connect(server.Url("/a?b=c"));
  ASSERT_TRUE(harness.WaitFor("open"));
  EXPECT_EQ(harness.Client().GetUri(open, "-"), server.Url("/a?b=c"));
  EXPECT_TRUE(harness.Client().IsSameConnection(open, open));
  EXPECT_TRUE(harness.Client().Close(open, 1000, "bye"));
  EXPECT_FALSE(harness.Client().Close(open, 1000, "bye"));
  ASSERT_TRUE(harness.WaitFor("close"));
  EXPECT_EQ(harness.Lines(), (std::vector<std::string>{"open", "close-error 1000", "close"}));

  // A gone connection: failure results, nothing logged.
  ASSERT_TRUE(ClientHarness::WaitGone(open));
  Log().Clear();
  EXPECT_FALSE(harness.Client().IsSameConnection(open, open));
  EXPECT_FALSE(harness.Client().SendText(open, "x"));
  EXPECT_FALSE(harness.Client().SendBinary(open, "x"));
  EXPECT_FALSE(harness.Client().Ping(open, "x"));
  EXPECT_FALSE(harness.Client().Pong(open, "x"));
  EXPECT_FALSE(harness.Client().Close(open, 1000, ""));
  EXPECT_FALSE(harness.Client().Terminate(open));
  EXPECT_EQ(harness.Client().GetErrorMessage(open), "Bad Connection");
  EXPECT_EQ(harness.Client().GetHttpStatus(open), HttpStatus::kUnknownCode);
  EXPECT_EQ(harness.Client().GetSubprotocol(open), "");
  EXPECT_EQ(harness.Client().GetUri(open, "fallback"), "fallback");
  EXPECT_EQ(harness.Client().GetResponseHeader(open, "Server"), "");
  EXPECT_TRUE(Log().Lines().empty());

  const IClient::Handle second = harness.Connect(server.Url());
  // The first connection's "open" satisfies this wait at once. The loop below is what waits for
  // the second: three lines from the first connection plus the new "open" make four.
  ASSERT_TRUE(harness.WaitFor("open"));
  while (harness.Lines().size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(harness.Client().GetResponseHeader(second, "Sec-WebSocket-Accept").empty());
  EXPECT_TRUE(harness.Client().Terminate(second));
  ASSERT_TRUE(harness.WaitFor("close-error 1006"));
  // "close" follows the line with the code but is already listed once, so the end is told by
  // count: two connections with three lines each.
  testing_support::Eventually([&] { return harness.Lines().size() >= 6; });
  EXPECT_EQ(harness.Lines(), (std::vector<std::string>{"open", "close-error 1000", "close", "open",
                                                       "close-error 1006", "close"}));

  const IClient::Handle connecting =
      harness.Connect("ws://127.0.0.1:" + std::to_string(listener.Port()) + "/");
  EXPECT_TRUE(harness.Client().Terminate(connecting));
  EXPECT_TRUE(harness.WaitFor("fail"));

  // The refused upgrade: its status, read while the failed connection still exists.
  std::atomic<int> status{-1};
  // Assigned only after the "fail" line above: the loop's thread is then past its use of onFail,
  // so the two threads don't touch it together.
  harness.onFail = [&](IClient::Handle hdl) {
    status = static_cast<int>(harness.Client().GetHttpStatus(hdl));
  };
  harness.Connect(notFound.Url());
  // Waits on the status itself, as the terminated attempt has already left a "fail" line. The
  // start value -1 is no HTTP status, so a change proves that the handler ran.
  testing_support::Eventually([&] { return status != -1; });
  EXPECT_EQ(status, static_cast<int>(HttpStatus::kNotFound));
}

// Port 80 for ws and 443 for wss are left out, others stay, and path and query are kept either
// way. Names under .invalid never resolve, so no outside server is reached.
TEST(WebsocketClientUri, ShowsThePortOnlyWhenItIsNotTheDefault) {
  SilentListener listener;
  ClientHarness plain(false);
  ClientHarness secure(true);
  const struct {
    ClientHarness* harness;
    std::string url, expected;
  } cases[] = {
      {&plain, "ws://example.invalid:80/x", "ws://example.invalid/x"},
      {&plain, "ws://example.invalid:8443/x?y", "ws://example.invalid:8443/x?y"},
      {&secure, "wss://example.invalid:443/", "wss://example.invalid/"},
      {&secure, "wss://example.invalid:8443/", "wss://example.invalid:8443/"},
  };
  for (const auto& c : cases) {
    const IClient::Handle handle = c.harness->Connect(c.url);
    // The connection may already have failed to resolve and be gone.
    const std::string uri = c.harness->Client().GetUri(handle, c.expected);
    EXPECT_EQ(uri, c.expected);
  }
}

// Stop(false) lets Run go on while a connection is open: 200 ms pass without "run returned", and
// closing the connection ends the wait. The harness adds that line after Run returns, so it must
// be the last, with no callback behind it.
TEST(WebsocketClientLoop, AGracefulStopWaitsForTheOpenConnections) {
  WebsocketEchoServer server;
  ClientHarness harness(false);
  const IClient::Handle handle = harness.Connect(server.Url());
  ASSERT_TRUE(harness.WaitFor("open"));
  harness.Client().Stop(false);
  EXPECT_FALSE(harness.WaitFor("run returned", std::chrono::milliseconds(200)));
  EXPECT_TRUE(harness.Client().Close(handle, 1000, ""));
  EXPECT_TRUE(harness.WaitFor("run returned"));
  const auto lines = harness.Lines();
  EXPECT_EQ(lines.back(), "run returned");
}

TEST(WebsocketClientLoop, AHardStopEndsAtOnceAndStartServesAgain) {
  WebsocketEchoServer server;
  ClientHarness harness(false);
  harness.Connect(server.Url());
  ASSERT_TRUE(harness.WaitFor("open"));
  harness.Client().Stop(true);
  EXPECT_TRUE(harness.WaitFor("run returned"));
  // Start assigns a new std::thread to the member, and assigning over one that is still joinable
  // ends the process, so the old thread is joined first.
  harness.Join();
  harness.Start();
  const IClient::Handle again = harness.Connect(server.Url());
  testing_support::Eventually([&] { return harness.Lines().size() >= 3; });
  EXPECT_TRUE(harness.Client().SendText(again, "again"));
  EXPECT_TRUE(harness.WaitFor("text:again"));
}

// A task whose loop was held past its due time runs once when the loop is free again, and the
// next runs follow (the times in between are the rule below, checked on fixed time points).
TEST(WebsocketClientLoop, ALateTaskRunsOnceTheLoopIsFreeAndThenAgain) {
  ClientHarness harness(false);
  std::atomic<int> runs{0};
  std::atomic<bool> blocker_done{false};
  std::atomic<bool> ran_after_blocker{true};
  // ran_after_blocker starts true and can only fall: one run before the blocker is done leaves it
  // false for good. Runs 1 to 4 return true and keep the task going; the fifth returns false and
  // ends it.
  auto task = TaskManager::Task::Create(std::chrono::milliseconds(50), [&] {
    ran_after_blocker = ran_after_blocker && blocker_done;
    return ++runs < 5;
  });
  std::atomic<bool> finished{false};
  task->OnFinished = [&] { finished = true; };
  // Keeps the loop busy for several periods before the task's first expiry.
  auto blocker = TaskManager::Task::Create(std::chrono::milliseconds(10), [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    blocker_done = true;
    return false;
  });
  // The blocker falls due after 10 ms and holds the loop for 250, until about 260. The task, due
  // at 50, is then some 210 ms late, more than four periods.
  harness.Client().AddTask(TaskManager::TaskId{1}, blocker);
  harness.Client().AddTask(TaskManager::TaskId{2}, task);
  ASSERT_TRUE(testing_support::Eventually([&] { return finished.load(); }));
  EXPECT_EQ(runs, 5);
  EXPECT_TRUE(ran_after_blocker) << "the task ran while the loop was held";
  // A finished task keeps its place under its id until it is removed, so the first call still
  // finds it and the second doesn't.
  EXPECT_TRUE(harness.Client().RemoveTask(TaskManager::TaskId{2}));
  EXPECT_FALSE(harness.Client().RemoveTask(TaskManager::TaskId{2}));
}

// A run late by less than a period keeps the rhythm; a run late by more starts again from its
// end (the missed periods are not made up); the clock's end holds.
TEST(WebsocketClientLoop, TheNextRunIsAPeriodAfterTheLastDueTimeButNotBeforeNow) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const Clock::time_point due{std::chrono::hours(1)};
  const struct {
    const char* name;
    Clock::time_point now;
    Clock::time_point next;
  } cases[] = {
      {"on time", due, due + milliseconds(50)},
      {"a little late", due + milliseconds(20), due + milliseconds(50)},
      {"a whole period late", due + milliseconds(50), due + milliseconds(50)},
      {"several periods late", due + milliseconds(240), due + milliseconds(240)},
  };
  // The result is the later of due + period and now: 20 ms late gives due + 50, 240 ms late gives
  // due + 240, and at exactly 50 both agree.
  for (const auto& c : cases) {
    EXPECT_EQ(TaskManager::Task::NextDue(due, milliseconds(50), c.now), c.next) << c.name;
  }
  // One millisecond before the clock's end, adding 50 would overflow; the result stops at the
  // maximum instead of wrapping into the past.
  EXPECT_EQ(
      TaskManager::Task::NextDue(Clock::time_point::max() - milliseconds(1), milliseconds(50), due),
      Clock::time_point::max());
}

}  // namespace
}  // namespace quor::websocket
