// The framework's WebSocket connection with the real event bus and a logic queue drained by a
// thread of the test: the five events on that thread and in order, nothing once it is being
// destroyed, pings answered, the keep-alive and its ends, the pong timeout, handshake headers and
// the proxy's password kept out of the log.
#include "websocket/framework_connection.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/framework/tests/support/logic_thread.h"
#include "appcore/framework/tests/support/manual_task_clock.h"
#include "core/text/exception.h"
#include "websocket/tests/client/pool_owner.h"
#include "websocket/tests/support/websocket_servers.h"

namespace quor::appcore {
namespace {

using websocket::testing::PlainPool;
using websocket::testing::WebsocketEchoServer;

using TestLogicThread = testing::LogicThread;

class WebsocketFrameworkConnection : public testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    logic_ = std::make_unique<TestLogicThread>();
    logic_->Run([this] {
      connections_ = std::make_unique<ScopedConnections>(logic_->Bus());
      using C = QuorWebSocketConnection;
      Subscribe<C::Open>(*connections_, [this](const C::Open& e) { Add(e.connection, "open"); });
      Subscribe<C::Closed>(*connections_,
                           [this](const C::Closed& e) { Add(e.connection, "closed"); });
      Subscribe<C::MessageString>(*connections_, [this](const C::MessageString& e) {
        Add(e.connection, "text:" + e.message + "|" + e.id);
      });
      Subscribe<C::MessageBinary>(*connections_, [this](const C::MessageBinary& e) {
        Add(e.connection, "binary:" + std::string(e.data.begin(), e.data.end()) + "|" + e.id);
      });
      Subscribe<C::Error>(*connections_,
                          [this](const C::Error& e) { Add(e.connection, "error:" + e.message); });
    });
  }
  void TearDown() override {
    if (connection_) Destroy();
    logic_->Run([this] { connections_.reset(); });
    logic_.reset();
    LogCaptureTest::TearDown();
  }

  void Make(const std::string& url, std::optional<communication::InternetProxy> proxy = {},
            const QuorWebSocketConnection::Headers& headers = {},
            const QuorWebSocketKeepAlive& keep_alive = {}) {
    logic_->Run([&] {
      connection_ = std::make_unique<QuorWebSocketConnection>(logic_->Context(), url, proxy,
                                                              headers, keep_alive);
    });
  }
  void Destroy() {
    logic_->Run([this] { connection_.reset(); });
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void ForgetEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  bool WaitForEvent(const std::string& event) {
    return testing_support::Eventually([&] {
      for (const std::string& seen : Events()) {
        if (seen == event) return true;
      }
      return false;
    });
  }
  std::vector<std::wstring> Lines(const std::wstring& fragment) {
    std::vector<std::wstring> found;
    for (auto& line : Log().Lines()) {
      if (line.text.find(fragment) != std::wstring::npos) found.push_back(line.text);
    }
    return found;
  }
  static std::size_t Count(const std::vector<std::string>& payloads, const std::string& payload) {
    return static_cast<std::size_t>(std::count(payloads.begin(), payloads.end(), payload));
  }

  // Moves the keep-alive clock; returns once the logic thread has run what became due (the
  // second empty run comes after the batch that held the due tasks).
  void AdvanceKeepAliveClock(std::chrono::nanoseconds by) {
    keep_alive_clock_.Advance(by);
    logic_->Run([] {});
    logic_->Run([] {});
  }

  // Declared before the logic thread: the keep-alive tasks it holds read the clock.
  testing::ManualTaskClock keep_alive_clock_;
  std::unique_ptr<TestLogicThread> logic_;
  std::unique_ptr<QuorWebSocketConnection> connection_;
  bool offLogicThread_ = false;
  bool foreignConnection_ = false;

 private:
  void Add(QuorWebSocketConnection* from, const std::string& event) {
    std::lock_guard lock(mutex_);
    offLogicThread_ = offLogicThread_ || std::this_thread::get_id() != logic_->Id();
    foreignConnection_ = foreignConnection_ || from != connection_.get();
    events_.push_back(event);
  }

  std::unique_ptr<ScopedConnections> connections_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(WebsocketFrameworkConnection, OpenMessagesAndCloseArriveOnTheLogicThreadInOrder) {
  WebsocketEchoServer server;
  Make(server.Url());
  ASSERT_TRUE(WaitForEvent("open"));
  const std::string id = connection_->GetId();
  EXPECT_EQ(id.size(), 36u);
  connection_->Send("abc");
  ASSERT_TRUE(WaitForEvent("text:abc|" + id));
  server.SendToAll("raw bytes", true);
  ASSERT_TRUE(WaitForEvent("binary:raw bytes|" + id));
  server.CloseAll(1000, "done");
  ASSERT_TRUE(WaitForEvent("closed"));
  EXPECT_EQ(Events(), (std::vector<std::string>{"open", "text:abc|" + id, "binary:raw bytes|" + id,
                                                "closed"}));
  EXPECT_FALSE(offLogicThread_);
  EXPECT_FALSE(foreignConnection_);
  EXPECT_EQ(Lines(L"INFO <QuorWebSocketConnection::QuorWebSocketConnection> Create quor websocket "
                  L"connection")
                .size(),
            1u);
  EXPECT_EQ(Lines(L"DEBUG <QuorWebSocketConnection::QuorWebSocketConnection> address " +
                  FromUtf8(server.Url()))
                .size(),
            1u);
  EXPECT_EQ(Lines(L"Connecting [" + FromUtf8(id) + L"]").size(), 1u);
  Destroy();
  EXPECT_EQ(Lines(L"INFO <QuorWebSocketConnection::~QuorWebSocketConnection> Close quor websocket "
                  L"connection")
                .size(),
            1u);
}

TEST_F(WebsocketFrameworkConnection, AMessageArrivingWhileItIsDestroyedEmitsNothing) {
  WebsocketEchoServer server;
  Make(server.Url());
  ASSERT_TRUE(WaitForEvent("open"));
  // The echo's event task is queued while the logic thread is still busy, and its owner is gone
  // by the time its turn comes.
  bool queued = false;
  logic_->Run([&] {
    connection_->Send("late");
    queued = testing_support::Eventually([&] { return !logic_->Queue().IsEmpty(); });
    connection_.reset();
  });
  EXPECT_TRUE(queued);
  logic_->Run([] {});
  EXPECT_EQ(Events(), std::vector<std::string>{"open"});
}

TEST_F(WebsocketFrameworkConnection, APingOfThePeerIsTracedAndAnsweredWithAPingAndAPong) {
  WebsocketEchoServer server;
  Make(server.Url());
  ASSERT_TRUE(WaitForEvent("open"));
  // The server's side of the upgrade may still be on its way.
  ASSERT_TRUE(testing_support::Eventually([&] { return server.OpenConnections() == 1; }));
  server.PingAll("P");
  // Answered with a ping of the same payload and the automatic pong; the server's pong to that
  // ping is answered with one more pong.
  ASSERT_TRUE(testing_support::Eventually([&] { return Count(server.Pings(), "P") == 1; }));
  ASSERT_TRUE(testing_support::Eventually([&] { return Count(server.Pongs(), "P") == 2; }))
      << ::testing::PrintToString(server.Pongs());
  EXPECT_EQ(Lines(L"TRACE <(anonymous class)::operator()> Ping [" + FromUtf8(connection_->GetId()) +
                  L"] data:[P]")
                .size(),
            1u);
  EXPECT_EQ(Lines(L"TRACE <(anonymous class)::operator()> [" + FromUtf8(connection_->GetId()) +
                  L"] Pong data:[P]")
                .size(),
            1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.Pings().size(), 1u);
  EXPECT_EQ(server.Pongs().size(), 2u);
}

// How a keep-alive ends in the table of the test below.
enum class KeepAliveEnd { kClosed, kError, kDestroyed };

// The keep-alive runs on a clock of the test's: the pings come when it has moved a period, not
// before (a message sent after the clock stopped short of the period comes back before any ping,
// and a ping sent earlier would have reached the server first), and none after the end.
TEST_F(WebsocketFrameworkConnection, TheKeepAlivePingsWhileOpenAndStopsWithEveryEnd) {
  constexpr std::chrono::nanoseconds kPeriod = std::chrono::milliseconds(200);
  const QuorWebSocketKeepAlive keep_alive{kPeriod, &keep_alive_clock_};
  for (const KeepAliveEnd end :
       {KeepAliveEnd::kClosed, KeepAliveEnd::kError, KeepAliveEnd::kDestroyed}) {
    SCOPED_TRACE(static_cast<int>(end));
    ForgetEvents();
    WebsocketEchoServer server;
    Make(server.Url(), std::nullopt, {}, keep_alive);
    ASSERT_TRUE(WaitForEvent("open"));
    // The keep-alive starts on the service thread as the connection opens, before that thread
    // hands on the echo of a first message.
    connection_->Send("opened");
    ASSERT_TRUE(WaitForEvent("text:opened|" + connection_->GetId()));
    AdvanceKeepAliveClock(kPeriod - std::chrono::nanoseconds(1));
    connection_->Send("short of the period");
    ASSERT_TRUE(WaitForEvent("text:short of the period|" + connection_->GetId()));
    EXPECT_EQ(Count(server.Pings(), "kek"), 0u);
    AdvanceKeepAliveClock(std::chrono::nanoseconds(1));
    ASSERT_TRUE(testing_support::Eventually([&] { return Count(server.Pings(), "kek") == 1; }));
    AdvanceKeepAliveClock(kPeriod);
    ASSERT_TRUE(testing_support::Eventually([&] { return Count(server.Pings(), "kek") == 2; }));
    switch (end) {
      case KeepAliveEnd::kClosed:
        server.CloseAll(1000, "done");
        ASSERT_TRUE(WaitForEvent("closed"));
        break;
      case KeepAliveEnd::kError: {
        auto thrown = std::make_shared<std::atomic<bool>>(false);
        PlainPool().AddLoopTask(
            websocket::TaskManager::TaskId{0x68, 1},
            websocket::TaskManager::Task::Create(std::chrono::milliseconds(1), [thrown] {
              if (!thrown->exchange(true)) {
                throw Exception(-1, L"keep-alive drop");
              }
              return false;
            }));
        ASSERT_TRUE(WaitForEvent(
            "error:Соединение разорвано: Исключение в потоке обслуживания клиентов websocket: "
            "keep-alive drop"));
        break;
      }
      case KeepAliveEnd::kDestroyed:
        Destroy();
        break;
    }
    const std::size_t pings = Count(server.Pings(), "kek");
    AdvanceKeepAliveClock(10 * kPeriod);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Count(server.Pings(), "kek"), pings);
    if (connection_) Destroy();
  }
}

TEST_F(WebsocketFrameworkConnection, APeerThatAnswersNoPingIsReportedAndEnded) {
  // The period longer than the pong wait: the library's next ping would restart the wait.
  QuorWebSocketKeepAlive keep_alive;
  keep_alive.period = std::chrono::milliseconds(500);
  keep_alive.pong_timeout_ms = 300;
  websocket::testing::EchoServerOptions options;
  options.answer_pings = false;
  WebsocketEchoServer server(options);
  Make(server.Url(), std::nullopt, {}, keep_alive);
  ASSERT_TRUE(WaitForEvent("closed"))
      << ::testing::PrintToString(Events()) << ::testing::PrintToString(server.Pings());
  EXPECT_EQ(Events(), (std::vector<std::string>{"open", "error:kek", "closed"}));
  EXPECT_EQ(Lines(L"WARNING <(anonymous class)::operator()> WEBSOCKET PONG TIMEOUT: kek").size(),
            1u);
  EXPECT_TRUE(testing_support::Eventually([&] { return server.OpenConnections() == 0; }));
}

TEST_F(WebsocketFrameworkConnection, HandshakeHeadersGoOutAndTheServersAnswerIsKept) {
  websocket::testing::EchoServerOptions options;
  options.response_headers = {{"X-Connection-Proof", "0123abcd"}};
  WebsocketEchoServer server(options);
  Make(server.Url(), std::nullopt, {{L"X-Connection-Nonce", L"n0nce"}});
  ASSERT_TRUE(WaitForEvent("open"));
  EXPECT_EQ(connection_->ResponseHeader("x-connection-proof"), "0123abcd");
  EXPECT_EQ(connection_->ResponseHeader("X-Missing"), "");
  const auto handshakes = server.Handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  // Header names are not case-sensitive; the headers pack sends them in capitals.
  std::string nonce;
  for (const auto& [name, value] : handshakes[0]) {
    if (strcasecmp(name.c_str(), "X-Connection-Nonce") == 0) nonce = value;
  }
  EXPECT_EQ(nonce, "n0nce");
}

TEST_F(WebsocketFrameworkConnection, AFailureBecomesAnErrorEventAndTheProxysPasswordIsNeverLogged) {
  // A proxy port nobody listens on any more: the attempt fails at once.
  int port = 0;
  {
    websocket::testing::SilentListener gone;
    port = gone.Port();
  }
  const communication::InternetProxy proxy{L"http://127.0.0.1:" + std::to_wstring(port),
                                           L"proxy-user", L"pr0xy-Secret", 0};
  Make("ws://127.0.0.1:9/", proxy);
  ASSERT_TRUE(testing_support::Eventually([&] { return !Events().empty(); }));
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].rfind("error:", 0), 0u) << Events()[0];
  EXPECT_EQ(Lines(L"proxy Url: http://127.0.0.1:" + std::to_wstring(port) + L", Login: proxy-user")
                .size(),
            1u);
  EXPECT_EQ(Lines(L"WARNING <(anonymous class)::operator()> WEBSOCKET ERROR: ").size(), 1u);
  EXPECT_TRUE(Lines(L"pr0xy-Secret").empty());
}

TEST_F(WebsocketFrameworkConnection, AConnectFailureLeavesTheConstructorAfterItsTwoLines) {
  std::string caught;
  logic_->Run([&] {
    try {
      QuorWebSocketConnection connection(logic_->Context(), "ws://[not a url", std::nullopt);
    } catch (const Exception& e) {
      caught = ToUtf8(e.Details());
    }
  });
  EXPECT_NE(caught.find("Клиент WebSocket не может установить соединение"), std::string::npos)
      << caught;
  EXPECT_EQ(Lines(L"Create quor websocket connection").size(), 1u);
  EXPECT_EQ(Lines(L"address ws://[not a url").size(), 1u);
  EXPECT_TRUE(Lines(L"Connecting [").empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace quor::appcore
