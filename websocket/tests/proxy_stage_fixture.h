// A fixture for running the proxy stage on real sockets: a test transport configuration, loggers
// whose sinks keep every line, an echo server as the target, and the exchange run on one loop.
#pragma once

#include <gtest/gtest.h>
#include <websocketpp/concurrency/basic.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "websocket/logger.h"
#include "websocket/proxy/stage.h"
#include "websocket/tests/proxy_test_servers.h"

namespace quor::websocket::testing {

namespace proxy = websocketpp::proxy;
using tcp = boost::asio::ip::tcp;

struct TestTransportConfig {
  using concurrency_type = websocketpp::concurrency::basic;
  using alog_type = Logger<concurrency_type>;
  using elog_type = Logger<concurrency_type>;
  using request_type = websocketpp::http::parser::request;
  using response_type = websocketpp::http::parser::response;
};
using Stage = proxy::stage<TestTransportConfig>;

// Holds what one test shares: the echo server as target, one loop, and two loggers that write into
// lines_. The loop does not turn by itself; Exchange, or the test, runs it on the test's thread.
// The log sinks capture `this`, so no stage may log through them once the fixture is gone.
class ProxyStageFixture : public ::testing::Test {
 protected:
  // The two fields are read together: a stage that never finished leaves callbacks at 0 and ec
  // without an error, which ec alone would show as success.
  struct Result {
    int callbacks = 0;
    boost::system::error_code ec;
  };

  ProxyStageFixture() {
    for (auto* log : {&alog_, &elog_}) {
      const bool access = log == &alog_;
      *log = std::make_shared<Logger<websocketpp::concurrency::basic>>(
          access ? +websocketpp::log::channel_type_hint::access
                 : +websocketpp::log::channel_type_hint::error);
      (*log)->set_channels(0xffffffff);
      (*log)->set_sink([this](int level, BinaryStringView text) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The level goes in front of the text, so a test can look for "3 Proxy connection error:
        // ..." and check the level with the message.
        lines_.push_back(std::to_string(level) + " " + text.str());
      });
    }
  }

  std::unique_ptr<Stage> NewStage(int proxyPort, bool credentials = true,
                                  const std::string& user = "user",
                                  const std::string& password = "pass") {
    // set_proxy has to come first, because a stage without a proxy refuses both credentials and a
    // timeout.
    auto stage = std::make_unique<Stage>(alog_, elog_);
    stage->set_proxy("http://127.0.0.1:" + std::to_string(proxyPort));
    if (credentials) stage->set_proxy_basic_auth(user, password);
    stage->set_proxy_timeout(3000);
    return stage;
  }

  // The connect step, the TCP connect to the proxy and the exchange, on this test's loop.
  Result Exchange(Stage& stage, const std::string& server, tcp::socket& socket) {
    Result result;
    std::string host, port;
    // The step hands back the address of the proxy, not of the server. If it fails, no connection
    // is made and callbacks stays 0.
    result.ec = stage.connect_step(websocketpp::uri(server), host, port);
    if (result.ec) return result;
    socket.connect(tcp::endpoint(boost::asio::ip::make_address(host),
                                 static_cast<unsigned short>(std::stoi(port))));
    // The handler writes to a local by reference, so it has to run before this method returns. The
    // stage's limit, 3 s from NewStage or 5 s by default, lies inside the 10 s given to the loop.
    stage.run(socket, strand_, [&result](const boost::system::error_code& ec) {
      ++result.callbacks;
      result.ec = ec;
    });
    // A loop that ran out of work stays stopped; without the restart a second Exchange in the same
    // test would return at once with no callback.
    io_.restart();
    io_.run_for(std::chrono::seconds(10));
    return result;
  }

  std::string Server() const { return "ws://127.0.0.1:" + std::to_string(echo_.Port()) + "/chat"; }
  std::string Authority() const { return "127.0.0.1:" + std::to_string(echo_.Port()); }
  std::string Connect(const std::string& authorization = "") const {
    return "CONNECT " + Authority() + " HTTP/1.1\r\nHost: " + Authority() + "\r\n" +
           (authorization.empty() ? "" : "Proxy-Authorization: " + authorization + "\r\n") +
           "\r\n";
  }

  // Uses blocking calls, so the loop need not run. The read takes exactly as many bytes as were
  // sent, so a byte of the proxy's answer left unread on the socket would shift the text and fail
  // the comparison.
  static void ExpectEcho(tcp::socket& socket) {
    const std::string sent = "through the tunnel";
    boost::asio::write(socket, boost::asio::buffer(sent));
    std::string received(sent.size(), '\0');
    boost::asio::read(socket, boost::asio::buffer(received.data(), received.size()));
    EXPECT_EQ(received, sent);
  }

  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

  EchoServer echo_;
  boost::asio::io_context io_;
  // Built from io_, so it must be declared after it.
  boost::asio::io_context::strand strand_{io_};
  std::shared_ptr<Logger<websocketpp::concurrency::basic>> alog_, elog_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quor::websocket::testing
