// The typed proxy server and port check: names, addresses and bracketed IPv6 literals pass, any
// text that would make another address or none is refused.
#include "offline_shared/src/proxy-settings-lib/proxy_endpoint.h"

#include <gtest/gtest.h>

namespace quor::proxy_settings {
namespace {

TEST(ProxyEndpointTest, HostsAndPorts) {
  for (const char* host : {"proxy", "proxy.example", "a-b.c-d.example", "10.0.0.1", "[::1]",
                           "[2001:db8::5]", "xn--80ak6aa92e.example", "127.0.0.1"}) {
    EXPECT_TRUE(IsProxyHost(host)) << host;
  }
  for (const char* host :
       {"", "proxy example", "proxy:80", "-proxy", "proxy-.example", "a..b", "10.0.0.256", "1.2.3",
        "::1", "[::1", "[10.0.0.1]", "user@proxy", "proxy/x", "пример", "http://proxy", "a\nb",
        "a_b", "1.2.3.256", "-x."}) {
    EXPECT_FALSE(IsProxyHost(host)) << host;
  }
  for (const char* port : {"1", "80", "3128", "65535", "08080"})
    EXPECT_TRUE(IsProxyPort(port)) << port;
  for (const char* port : {"", "0", "-0", "65536", "99999", "-1", "+80", "80 ", " 80", "8o",
                           "443junk", "123456", "0x50", "4294967376"}) {
    EXPECT_FALSE(IsProxyPort(port)) << port;
  }
}

}  // namespace
}  // namespace quor::proxy_settings
