// The bridge's CONNECT target reader over the number table (ports, signs, spaces, IPv6 literals
// in brackets) and the run's table of hosts, and the reason phrases of its 500 and 400 answers.
#include "desktop_settings/detail/http_to_socks5_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/http/url.h"
#include "rpc/tests/support/host_grammar_table.h"

namespace quor::shared::bridge_detail {
namespace {

// An accepted target is judged by the first byte of result.address and by result.port. The reasons
// show the order of the checks: "h" has no colon and misses its port, "h:" has one and its empty
// port is bad, and "::1:443" has an empty host yet is refused for its port ":1:443", so the port
// is judged before the empty host.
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
  // 65535 is the highest port that fits 16 bits and 65536 the first that does not. 4294967739
  // would come out as 443 if the digits were gathered in 32 bits unchecked. The name of 256 bytes
  // is one too long for SOCKS5, which sends a name's length in one byte.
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
      {std::string(256, 'h') + ":443", TargetError::kRefused, 0, 0,
       L"Invalid target format: host is longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HostPort result;
    // Fresh for each case, so the comparison with an empty c.why also shows that an accepted
    // target leaves no reason behind.
    std::wstring why;
    EXPECT_EQ(ParseHostPort(c.target, result, why), c.error);
    EXPECT_EQ(why, c.why);
    // The type and port of a refused case are placeholders and are not compared.
    if (c.error != TargetError::kNone) continue;
    ASSERT_FALSE(result.address.empty());
    EXPECT_EQ(result.address[0], c.type);
    EXPECT_EQ(result.port, c.port);
  }
  HostPort v6;
  std::wstring why;
  ASSERT_EQ(ParseHostPort("[::1]:443", v6, why), TargetError::kNone);
  // One type byte and sixteen address bytes make 17; ::1 is all zeros but for its last byte, at
  // index 16.
  std::vector<std::uint8_t> loopback(17, 0);
  loopback[0] = 4;
  loopback[16] = 1;
  EXPECT_EQ(v6.address, loopback);
}

// The run's one grammar of hosts as the bridge reads a CONNECT target: a host is taken exactly
// when IsHost takes it, a name as its own bytes, an IPv6 literal as its address.
TEST(ConnectTargetTest, AHostIsTakenExactlyWhereTheRunsGrammarTakesIt) {
  for (const setup::web::testing::HostGrammarCase& c : setup::web::testing::HostGrammarTable()) {
    SCOPED_TRACE(c.host);
    HostPort result;
    std::wstring why;
    // The port is fixed and good, so a refusal here can come from the host alone.
    const TargetError error = ParseHostPort(c.host + ":443", result, why);
    EXPECT_EQ(error == TargetError::kNone, c.taken) << std::string(why.begin(), why.end());
    EXPECT_EQ(communication::IsHost(std::string_view(c.host)), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(result.port, 443);
    if (c.host.front() == '[') {
      ASSERT_EQ(result.address.size(), 17u);
      EXPECT_EQ(result.address[0], 4);
    } else if (result.address[0] == 3) {
      // A name is laid out as type 3, a length byte, then its bytes: "h" gives 3, 1, 'h', so the
      // text starts at offset 2.
      EXPECT_EQ(std::string(result.address.begin() + 2, result.address.end()), c.host);
    } else {
      EXPECT_EQ(result.address[0], 1);
    }
  }
}

TEST(ConnectTargetTest, RefusalPhraseIsOnePrintableLine) {
  EXPECT_EQ(RefusalPhrase(L"SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5"),
            "SOCKS5: SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5");
  // The NUL is added as a string of its own because a literal would end at it. The space after
  // \x7f ends the hex escape, which would otherwise take the d as a digit. Without CR, LF, tab,
  // DEL, NUL and the two non-ASCII letters, "abc def" is left.
  const std::wstring mixed = L"a\r\nb\tc\x7f d" + std::wstring(1, L'\0') + L"e\u00e9f\u0416";
  EXPECT_EQ(RefusalPhrase(mixed), "SOCKS5: abc def");
  const std::string long_phrase = RefusalPhrase(std::wstring(500, L'x'));
  // The limit counts the prefix: "SOCKS5: " takes 8 of the 200, which leaves 192 for the text.
  EXPECT_EQ(long_phrase.size(), 200u);
  EXPECT_EQ(long_phrase.rfind("SOCKS5: x", 0), 0u);
  EXPECT_EQ(RefusalPhrase(L""), "SOCKS5: ");
  // A refused target's phrase names no SOCKS5 proxy: none was asked.
  EXPECT_EQ(BadTargetPhrase(L"Invalid target format: port is bad\r\n\u0416"),
            "Invalid target format: port is bad");
  EXPECT_EQ(BadTargetPhrase(std::wstring(500, L'x')).size(), 200u);
}

}  // namespace
}  // namespace quor::shared::bridge_detail
