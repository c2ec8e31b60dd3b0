// The strict reader of outside numbers: each text either is a number in range or is refused.
#include "core/text/digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quor {
namespace {

struct PortCase {
  const char* text;
  std::optional<std::uint16_t> port;
};

TEST(DigitsTest, APortIsDigitsOnlyFromOneTo65535) {
  const PortCase cases[] = {
      {"443", 443},  {"1", 1},        {"65535", 65535}, {"00080", 80},      {"0", {}},
      {"65536", {}}, {"", {}},        {"+443", {}},     {"-0", {}},         {" 443", {}},
      {"443 ", {}},  {"443junk", {}}, {"0x1BB", {}},    {"4294967739", {}}, {"1e3", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePort(std::string_view(c.text)), c.port);
    const std::string narrow(c.text);
    EXPECT_EQ(ParsePort(std::wstring(narrow.begin(), narrow.end())), c.port);
  }
  // A NUL inside the text is a character like any other, not an end.
  EXPECT_EQ(ParsePort(std::string_view("44\0"
                                       "3",
                                       4)),
            std::nullopt);
}

TEST(DigitsTest, ALengthTakesTheWholeUnsignedRangeAndNoMore) {
  EXPECT_EQ(ParseDigits<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseDigits<std::uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(ParseDigits<std::uint64_t>("99999999999999999999999"), std::nullopt);
  EXPECT_EQ(ParseDigits<std::uint64_t>("0"), 0u);
  EXPECT_EQ(ParseDigits<std::uint64_t>("-1"), std::nullopt);
  EXPECT_EQ(ParseDigits<std::uint32_t>("4294967296"), std::nullopt);
  EXPECT_EQ(ParseDigits<std::uint32_t>("12", 1, 10), std::nullopt);
  EXPECT_EQ(ParseDigits<std::uint8_t>("255"), 255);
  EXPECT_EQ(ParseDigits<std::uint8_t>("256"), std::nullopt);
}

}  // namespace
}  // namespace quor
