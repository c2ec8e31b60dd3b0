// Proxy URLs into records and records into InternetProxy values: every edge of the splits,
// including bracketed IPv6 hosts.
#include "offline_shared/src/proxy-settings-lib/proxy_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::proxy_settings {
namespace {

struct ParseCase {
  std::wstring text;
  ProxyRecord expected;
};

// Fixes how odd input is split as well as the regular forms. Scheme names match in any letter
// case, unknown schemes such as ftp and socks4 become HTTP, and text behind the port is kept, so
// "3128/p" comes out as the port without any check that it is a number.
TEST(ProxyRecordTest, ParseProxyUrlTakesEveryFormApart) {
  const std::vector<ParseCase> cases = {
      {L"", {}},
      {L"10.0.0.1:3128", {HTTP, L"10.0.0.1", L"3128", L"", L""}},
      {L"SOCKS5://10.0.0.1:1080/", {SOCKS5, L"10.0.0.1", L"1080", L"", L""}},
      // Only one trailing slash goes.
      {L"socks5://10.0.0.1:1080//", {SOCKS5, L"10.0.0.1", L"1080/", L"", L""}},
      {L"http://10.0.0.1:3128/p", {HTTP, L"10.0.0.1", L"3128/p", L"", L""}},
      {L"socks5h://u:p@10.0.0.1:1080/", {SOCKS5_HOSTNAME, L"10.0.0.1", L"1080", L"u", L"p"}},
      {L"Socks5H://proxy.example", {SOCKS5_HOSTNAME, L"proxy.example", L"", L"", L""}},
      {L"https://u@h:8443", {HTTP, L"h", L"8443", L"u", L""}},
      // The first at sign ends the credentials, the first colon in them the login.
      {L"http://a:b:c@d@h:1", {HTTP, L"d@h", L"1", L"a", L"b:c"}},
      {L"ftp://h:21", {HTTP, L"h", L"21", L"", L""}},
      {L"socks4://h:1080", {HTTP, L"h", L"1080", L"", L""}},
      {L"host", {HTTP, L"host", L"", L"", L""}},
      {L"/", {HTTP, L"", L"", L"", L""}},
      {L"http://:3128", {HTTP, L"", L"3128", L"", L""}},
      // IPv6 literals keep their brackets.
      {L"[::1]:8080", {HTTP, L"[::1]", L"8080", L"", L""}},
      {L"socks5://u:p@[fe80::1%25eth0]:1080/", {SOCKS5, L"[fe80::1%25eth0]", L"1080", L"u", L"p"}},
      {L"http://[2001:db8::5]", {HTTP, L"[2001:db8::5]", L"", L"", L""}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text: " << std::string(c.text.begin(), c.text.end()));
    const ProxyRecord got = ParseProxyUrl(c.text);
    // The defaulted comparison covers every field, so a value that lands in the wrong field fails
    // the case.
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(got.autoconfig);
  }
  EXPECT_TRUE(ParseProxyUrl(L"").IsEmpty());
  // A port alone names no proxy: IsEmpty looks at the host, which lets detection move on to its
  // next source.
  EXPECT_TRUE(ParseProxyUrl(L"http://:3128").IsEmpty());
}

// A record without a host gives an empty address and not ":3128". For IPv6 the brackets stay, as
// they alone tell the colons of the address from the one before the port.
TEST(ProxyRecordTest, AddressAndInternetProxyNeverCarryAScheme) {
  struct Case {
    ProxyRecord record;
    std::wstring address;
  };
  const std::vector<Case> cases = {
      {{HTTP, L"10.0.0.1", L"", L"", L""}, L"10.0.0.1"},
      {{HTTP, L"", L"3128", L"", L""}, L""},
      {{HTTP, L"10.0.0.5", L"3128", L"", L""}, L"10.0.0.5:3128"},
      {{SOCKS5, L"10.0.0.6", L"1080", L"u", L"p"}, L"10.0.0.6:1080"},
      {{SOCKS5_HOSTNAME, L"[::1]", L"1080", L"", L""}, L"[::1]:1080"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record.Address(), c.address);
    const communication::InternetProxy proxy = ToInternetProxy(c.record);
    EXPECT_EQ(proxy.url, c.address);
    EXPECT_EQ(proxy.login, c.record.login);
    EXPECT_EQ(proxy.password, c.record.password);
    EXPECT_EQ(proxy.type, c.record.type);
  }
}

TEST(ProxyRecordTest, FromInternetProxyDropsSchemeAndCredentialsOfTheUrl) {
  struct Case {
    communication::InternetProxy proxy;
    ProxyRecord expected;
  };
  const std::vector<Case> cases = {
      {{L"http://10.0.0.5:3128", L"u", L"p", 0}, {HTTP, L"10.0.0.5", L"3128", L"u", L"p"}},
      {{L"10.0.0.6:1080", L"", L"", 5}, {SOCKS5, L"10.0.0.6", L"1080", L"", L""}},
      {{L"socks5h://x:y@h:1080", L"", L"", 7}, {SOCKS5_HOSTNAME, L"h", L"1080", L"", L""}},
      {{L"http://[::1]:8080", L"", L"", 0}, {HTTP, L"[::1]", L"8080", L"", L""}},
      {{L"", L"", L"", 0}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FromInternetProxy(c.proxy), c.expected);
}

// The flag matters only when the separator is missing: "abc" goes to the first half with true and
// to the second with false.
TEST(ProxyRecordTest, SplitsAtTheFirstSeparator) {
  using Pair = std::pair<std::wstring, std::wstring>;
  EXPECT_EQ(SplitOnce(L"a:b:c", L":", true), Pair(L"a", L"b:c"));
  EXPECT_EQ(SplitOnce(L"abc", L":", true), Pair(L"abc", L""));
  EXPECT_EQ(SplitOnce(L"abc", L":", false), Pair(L"", L"abc"));
  // An empty separator counts as found at position 0, so the first half is empty even though the
  // flag is true.
  EXPECT_EQ(SplitOnce(L"abc", L"", true), Pair(L"", L"abc"));
  EXPECT_EQ(SplitOnce(L"a://b://c", L"://", false), Pair(L"a", L"b://c"));
  EXPECT_EQ(StripScheme(L"http://h:1"), L"h:1");
  EXPECT_EQ(StripScheme(L"h:1"), L"h:1");
  EXPECT_EQ(HostFromUrl(L"http://h:1"), L"h");
  EXPECT_EQ(PortFromUrl(L"http://h:1"), L"1");
  EXPECT_EQ(PortFromUrl(L"http://h"), L"");
  // A bracket that is never closed is no IPv6 literal.
  EXPECT_EQ(HostFromUrl(L"[::1:80"), L"[");
  // Text after the closing bracket that does not begin with a colon stays with the host.
  EXPECT_EQ(HostFromUrl(L"[::1]/x"), L"[::1]/x");
}

TEST(ProxyRecordTest, TypesPrintAsTheDaemonReadsThem) {
  EXPECT_STREQ(ProxyTypeText(0), L"HTTP");
  EXPECT_STREQ(ProxyTypeText(5), L"SOCKS5");
  EXPECT_STREQ(ProxyTypeText(7), L"SOCKS5_HOSTNAME");
  // A number outside the enum prints as SOCKS5, whereas ParseProxyUrl turns an unknown scheme into
  // HTTP; the two defaults differ.
  EXPECT_STREQ(ProxyTypeText(4), L"SOCKS5");
}

}  // namespace
}  // namespace quor::proxy_settings
