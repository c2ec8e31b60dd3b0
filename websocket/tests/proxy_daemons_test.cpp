// The proxy stage through real proxies started on loopback ports with private configurations:
// tinyproxy (a 407 that closes the connection) and squid (a 407 on a kept connection; Basic,
// Digest and NTLM).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "rpc/tests/support/test_servers.h"
#include "websocket/tests/proxy_stage_fixture.h"

namespace quor::websocket {
namespace {

using quor::shared::setup::web::testing::Squid;
using quor::shared::setup::web::testing::Tinyproxy;
using testing::Stage;
namespace proxy = websocketpp::proxy;
using tcp = boost::asio::ip::tcp;

const std::string kUser = "tester";
const std::string kPassword = "s3cret-Pw";
// The Base64 form of "tester:s3cret-Pw", which no log may hold either.
const std::string kEncoded = "dGVzdGVyOnMzY3JldC1Qdw==";

// Lines of a log that hold the fragment, once there are `expected` of them or 5 s have passed: a
// proxy writes a tunnel's line when the tunnel ends.
template <class ReadLog>
int CountLines(const ReadLog& read, const std::string& fragment, int expected) {
  int count = 0;
  for (int i = 0; i < 250; ++i) {
    // The whole log is read again on each turn, so the count starts from zero; otherwise a line
    // seen on two turns would count twice.
    count = 0;
    const std::string log = read();
    for (std::size_t at = log.find(fragment); at != std::string::npos;
         at = log.find(fragment, at + 1)) {
      ++count;
    }
    // With `expected` 0 this ends the first turn, so the call is a single look at the log with no
    // wait. When the time runs out the smaller count is returned, and the caller has to compare
    // it.
    if (count >= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return count;
}

// Adds a check after each test that the client's own log, written with every channel bit set,
// holds the password neither plain nor encoded. Googletest calls TearDown after a failed ASSERT
// too, so exchanges that fail are covered as well.
class ProxyDaemonsTest : public testing::ProxyStageFixture {
 protected:
  void TearDown() override {
    const std::string log = Log();
    EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
    EXPECT_EQ(log.find(kEncoded), std::string::npos) << log;
  }
};

// The proxy closes after its 407, so the answer needs a second socket and a second stage. Only the
// processor passes between them: it carries the proxy's address, the credentials and the
// authenticator's wish to try again.
TEST_F(ProxyDaemonsTest, TinyproxyClosesAfterItsChallengeAndTheRetryGetsThrough) {
  Tinyproxy tinyproxy(kUser, kPassword);
  ASSERT_TRUE(tinyproxy.Started());
  auto stage = NewStage(tinyproxy.Port(), true, kUser, kPassword);
  tcp::socket first(io_);
  const Result refused = Exchange(*stage, Server(), first);
  EXPECT_EQ(refused.callbacks, 1);
  ASSERT_EQ(refused.ec, proxy::error::authentication_required) << refused.ec.message();
  auto processor = stage->take_proxy_processor();
  ASSERT_TRUE(processor->get_authenticator()->needs_retry());

  Stage retry(alog_, elog_);
  retry.set_proxy_processor(processor);
  tcp::socket second(io_);
  const Result result = Exchange(retry, Server(), second);
  EXPECT_EQ(result.callbacks, 1);
  ASSERT_FALSE(result.ec) << result.ec.message() << "\n" << Log();
  ExpectEcho(second);
  second.close();
  EXPECT_GE(CountLines([&] { return tinyproxy.Log(); }, "Established connection to host \"127.0.0.1\"", 1), 1)
      << tinyproxy.Log();
}

TEST_F(ProxyDaemonsTest, TinyproxyRefusesAWrongPasswordWithAnotherStatus) {
  Tinyproxy tinyproxy(kUser, kPassword);
  ASSERT_TRUE(tinyproxy.Started());
  auto stage = NewStage(tinyproxy.Port(), true, kUser, "wrong");
  tcp::socket first(io_);
  // The first CONNECT carries no credentials, so a wrong password gets the same 407 here as a
  // right one; the difference shows only on the retry.
  ASSERT_EQ(Exchange(*stage, Server(), first).ec, proxy::error::authentication_required);
  Stage retry(alog_, elog_);
  retry.set_proxy_processor(stage->take_proxy_processor());
  tcp::socket second(io_);
  const Result result = Exchange(retry, Server(), second);
  EXPECT_EQ(result.callbacks, 1);
  // tinyproxy answers wrong credentials with 401, not with another challenge.
  EXPECT_EQ(result.ec, proxy::error::connection_failed) << result.ec.message();
  EXPECT_NE(Log().find("3 Proxy connection error: 401 (Unauthorized)\n"), std::string::npos)
      << Log();
  // No further attempt is wanted, so a caller that goes by needs_retry() stops here instead of
  // offering the same password again.
  EXPECT_FALSE(retry.get_proxy_processor()->get_authenticator()->needs_retry());
  EXPECT_EQ(echo_.Accepted(), 0);
}

TEST_F(ProxyDaemonsTest, SquidAnswersTheChallengeOnTheSameConnection) {
  Squid squid(Squid::Scheme::kBasic, kUser, kPassword);
  ASSERT_TRUE(squid.Started());
  auto stage = NewStage(squid.Port(), true, kUser, kPassword);
  tcp::socket socket(io_);
  // One Exchange covers both CONNECTs: the bare one that squid refuses with 407 and the one with
  // credentials, sent on the same socket. The caller sees a single callback, for the final
  // outcome.
  const Result result = Exchange(*stage, Server(), socket);
  EXPECT_EQ(result.callbacks, 1);
  ASSERT_FALSE(result.ec) << result.ec.message() << "\n" << Log();
  ExpectEcho(socket);
  ExpectEcho(socket);
  socket.close();
  EXPECT_EQ(echo_.Accepted(), 1);
  const auto log = [&] { return squid.AccessLog(); };
  EXPECT_EQ(CountLines(log, "TCP_TUNNEL/200", 1), 1) << squid.AccessLog();
  EXPECT_EQ(CountLines(log, "CONNECT " + Authority() + " " + kUser, 1), 1) << squid.AccessLog();
  EXPECT_EQ(CountLines(log, "TCP_DENIED/407", 1), 1) << squid.AccessLog();
}

TEST_F(ProxyDaemonsTest, SquidRefusalsEndWithTheProxyErrorAndNoExtraRequest) {
  // With Basic, the bare CONNECT and the one with the wrong password are each refused, which makes
  // 2. Digest and NTLM get 1 even with the right password, because no second CONNECT is sent for
  // them.
  const struct {
    const char* name;
    Squid::Scheme scheme;
    std::string password;
    int denied;  // the 407s squid logs: the CONNECTs sent
  } cases[] = {
      {"Basic, wrong password", Squid::Scheme::kBasic, "wrong", 2},
      {"Digest only", Squid::Scheme::kDigest, kPassword, 1},
      {"NTLM only", Squid::Scheme::kNtlm, kPassword, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Squid squid(c.scheme, kUser, kPassword);
    ASSERT_TRUE(squid.Started());
    auto stage = NewStage(squid.Port(), true, kUser, c.password);
    tcp::socket socket(io_);
    const Result result = Exchange(*stage, Server(), socket);
    EXPECT_EQ(result.callbacks, 1);
    EXPECT_EQ(result.ec, proxy::error::authentication_required) << result.ec.message();
    EXPECT_FALSE(stage->get_proxy_processor()->get_authenticator()->needs_retry());
    socket.close();
    const auto log = [&] { return squid.AccessLog(); };
    EXPECT_EQ(CountLines(log, "TCP_DENIED/407", c.denied), c.denied) << squid.AccessLog();
    // Nothing more arrives after a short while.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // An `expected` of 0 reads the log once after the pause, so a late CONNECT would show as a
    // count above c.denied.
    EXPECT_EQ(CountLines(log, "TCP_DENIED/407", 0), c.denied) << squid.AccessLog();
    EXPECT_EQ(squid.AccessLog().find("TCP_TUNNEL"), std::string::npos);
  }
  EXPECT_EQ(echo_.Accepted(), 0);
}

}  // namespace
}  // namespace quor::websocket
