// The client's limits as the endpoint and its new connections hold them after Start.
#include <gtest/gtest.h>

#include "websocket/client_impl.h"

namespace quor::websocket {
namespace {

// Plain numbers in a fixed order (resolve, connect, post-init, shutdown), so an expected row such
// as {100, 200, 0, 700} can be brace-initialised and compared whole.
struct HeldLimits {
  long resolve, connect, postInit, shutdown;
  friend bool operator==(const HeldLimits& a, const HeldLimits& b) {
    return a.resolve == b.resolve && a.connect == b.connect && a.postInit == b.postInit &&
           a.shutdown == b.shutdown;
  }
};

// Starts the client again with the given limits, then reads them back: the resolve and connect
// limits from the endpoint itself, the post-init and shutdown limits from a connection the
// endpoint has just created.
HeldLimits LimitsAfterStart(ClientImpl<PlainClient>& client, const IClient::Timeouts& timeouts) {
  IClient::Handlers handlers;
  handlers.OnMessage = [](IClient::Handle, const std::string&, bool) {};
  client.Start(handlers, timeouts);
  auto& endpoint = *client.GetEndpoint();
  websocketpp::lib::error_code ec;
  // get_connection only builds the connection object and nothing is dialled, so no server has to
  // listen on that port.
  auto connection = endpoint.get_connection("ws://127.0.0.1:1/", ec);
  EXPECT_FALSE(ec) << ec.message();
  // The endpoint's own values, and the ones it copied into a new connection.
  EXPECT_EQ(connection->get_socket_post_init_timeout(), endpoint.get_socket_post_init_timeout());
  EXPECT_EQ(connection->get_socket_shutdown_timeout(), endpoint.get_socket_shutdown_timeout());
  return {endpoint.get_dns_resolve_timeout(), endpoint.get_tcp_connect_timeout(),
          connection->get_socket_post_init_timeout(), connection->get_socket_shutdown_timeout()};
}

TEST(WebsocketClientTimeouts, MinusOneLeavesTheDefaultsAndOtherValuesReplaceThem) {
  ClientImpl<PlainClient> client({});
  EXPECT_EQ(LimitsAfterStart(client, IClient::Timeouts{}), (HeldLimits{5000, 5000, 5000, 5000}));
  IClient::Timeouts given;
  given.DnsResolve = 100;
  given.TcpConnect = 200;
  // Zero is a real value here, distinct from the -1 that keeps a default: the expected post-init
  // limit is 0, not 5000.
  given.SocketPostInit = 0;
  // Each field gets a different number, so a limit handed to the wrong setter shows up in the
  // result, for instance 500 where 200 belongs.
  given.Proxy = 400;
  given.OpenHandshake = 500;
  given.CloseHandshake = 600;
  given.SocketShutdown = 700;
  given.Pong = 800;
  EXPECT_EQ(LimitsAfterStart(client, given), (HeldLimits{100, 200, 0, 700}));
  // Every Start makes a new endpoint: -1 finds the defaults again.
  EXPECT_EQ(LimitsAfterStart(client, IClient::Timeouts{}), (HeldLimits{5000, 5000, 5000, 5000}));
  client.Stop(true);
}

TEST(WebsocketClientTimeouts, TheProxyLimitComesFromTheConnectionThenTheClient) {
  // The connection's own limit wins unless it is -1, then the client's applies, and 5000 remains
  // when both are -1. With 1500 and 2000 the result is 1500; with -1 and 2000 it is 2000.
  const struct {
    std::int64_t connection, client;
    long expected;
  } cases[] = {{-1, 2000, 2000}, {-1, -1, 5000}, {1500, 2000, 1500}, {1500, -1, 1500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.connection) + " " + std::to_string(c.client));
    ClientImpl<PlainClient> client({});
    IClient::Handlers handlers;
    handlers.OnMessage = [](IClient::Handle, const std::string&, bool) {};
    IClient::Timeouts timeouts;
    timeouts.Proxy = c.client;
    client.Start(handlers, timeouts);
    detail::PreparedConnection prepared;
    prepared.url = "ws://127.0.0.1:1/";
    prepared.hasProxy = true;
    prepared.proxyUrl = "http://127.0.0.1:1";
    prepared.proxyTimeout = c.connection;
    // The limit is read off the connection object instead of being timed, so the test needs no
    // working proxy.
    const IClient::Handle handle = client.Connect(prepared, nullptr);
    {
      // Released before the client: a connection must not outlive its endpoint's loop.
      auto connection = client.GetEndpoint()->get_con_from_hdl(handle);
      EXPECT_EQ(connection->get_proxy_timeout(), c.expected);
    }
    client.Stop(true);
  }
}

TEST(WebsocketClientTimeouts, AClientNeverStartedConnectsNothing) {
  ClientImpl<PlainClient> client({});
  detail::PreparedConnection prepared;
  prepared.wideUrl = L"ws://127.0.0.1:1/";
  prepared.url = "ws://127.0.0.1:1/";
  EXPECT_ANY_THROW(client.Connect(prepared, nullptr));
  client.Run();  // returns at once
  // An empty handle names no connection: Close answers false, and GetUri hands back the fallback
  // passed as its second argument.
  EXPECT_FALSE(client.Close({}, 1000, ""));
  EXPECT_EQ(client.GetUri({}, "none"), "none");
}

}  // namespace
}  // namespace quor::websocket
