// The bridge's CONNECT target reader over the number table (ports, signs, spaces, IPv6 literals
// in brackets), and the reason phrase of its 500 answer.
#include "desktop_settings/detail/http_to_socks5_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::shared::bridge_detail {
namespace {

TEST(ConnectTargetTest, NumberTable) {
  struct Case {
    std::string target;
    TargetError error;
    std::uint8_t type;   // ATYP when accepted
    std::uint16_t port;  // when accepted
    std::wstring why;    // when refused
  };
  const std::wstring bad_port = L"Invalid target format: port is bad";
  const std::wstring missing = L"Invalid target format: missing port.";
  const std::wstring literal = L"Invalid target format: not an IPv6 literal in brackets";
  const std::vector<Case> cases = {
      {"h:443", TargetError::kNone, 3, 443, L""},
      {"h:1", TargetError::kNone, 3, 1, L""},
      {"h:65535", TargetError::kNone, 3, 65535, L""},
      {"h:00443", TargetError::kNone, 3, 443, L""},  // leading zeros are digits
      {"10.0.0.1:80", TargetError::kNone, 1, 80, L""},
      {"[::1]:443", TargetError::kNone, 4, 443, L""},
      {"[2001:db8::7]:8080", TargetError::kNone, 4, 8080, L""},
      {":443", TargetError::kRefused, 0, 0, L"Invalid target format: missing host."},
      {":80", TargetError::kRefused, 0, 0, L"Invalid target format: missing host."},
      {"h:0", TargetError::kRefused, 0, 0, bad_port},
      {"h:-0", TargetError::kRefused, 0, 0, bad_port},
      {"h:65536", TargetError::kRefused, 0, 0, bad_port},
      {"h:4294967739", TargetError::kRefused, 0, 0, bad_port},  // 443 + 2^32
      {"h:443junk", TargetError::kRefused, 0, 0, bad_port},
      {"h:+443", TargetError::kRefused, 0, 0, bad_port},
      {"h: 443", TargetError::kRefused, 0, 0, bad_port},
      {"h:443 ", TargetError::kRefused, 0, 0, bad_port},
      {"h:0x1BB", TargetError::kRefused, 0, 0, bad_port},
      {"h:", TargetError::kRefused, 0, 0, bad_port},
      {"h:https", TargetError::kRefused, 0, 0, bad_port},
      {"::1:443", TargetError::kRefused, 0, 0, bad_port},  // without brackets: split at the first
      {"h", TargetError::kRefused, 0, 0, missing},
      {"", TargetError::kRefused, 0, 0, missing},
      {"[::1]", TargetError::kRefused, 0, 0, missing},
      {"[::1]443", TargetError::kRefused, 0, 0, missing},
      {"[::1]:", TargetError::kRefused, 0, 0, bad_port},
      {"[::1:443", TargetError::kRefused, 0, 0, literal},
      {"[h]:443", TargetError::kRefused, 0, 0, literal},
      {"[10.0.0.1]:443", TargetError::kRefused, 0, 0, literal},
      {"[]:443", TargetError::kRefused, 0, 0, literal},
      {std::string(256, 'h') + ":443", TargetError::kTooLong, 0, 0,
       L"Invalid target format: host is longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HostPort result;
    std::wstring why;
    EXPECT_EQ(ParseHostPort(c.target, result, why), c.error);
    EXPECT_EQ(why, c.why);
    if (c.error != TargetError::kNone) continue;
    ASSERT_FALSE(result.address.empty());
    EXPECT_EQ(result.address[0], c.type);
    EXPECT_EQ(result.port, c.port);
  }
  HostPort v6;
  std::wstring why;
  ASSERT_EQ(ParseHostPort("[::1]:443", v6, why), TargetError::kNone);
  std::vector<std::uint8_t> loopback(17, 0);
  loopback[0] = 4;
  loopback[16] = 1;
  EXPECT_EQ(v6.address, loopback);
}

TEST(ConnectTargetTest, RefusalPhraseIsOnePrintableLine) {
  EXPECT_EQ(RefusalPhrase(L"SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5"),
            "SOCKS5: SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5");
  const std::wstring mixed = L"a\r\nb\tc\x7f d" + std::wstring(1, L'\0') + L"e\u00e9f\u0416";
  EXPECT_EQ(RefusalPhrase(mixed), "SOCKS5: abc def");
  const std::string long_phrase = RefusalPhrase(std::wstring(500, L'x'));
  EXPECT_EQ(long_phrase.size(), 200u);
  EXPECT_EQ(long_phrase.rfind("SOCKS5: x", 0), 0u);
  EXPECT_EQ(RefusalPhrase(L""), "SOCKS5: ");
}

}  // namespace
}  // namespace quor::shared::bridge_detail
