// Session identifiers: the fixed tails, the guest session's configured random part and the random
// tail of other kinds.
#include "blcore/services/session_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blcore/tests/support/record_capture.h"
#include "core/config/config.h"

namespace quor::blcore {
namespace {

constexpr wchar_t kSessionGuestPartParameter[] = L"Аутентификация.Anonymous.SessionRandomPart";
// The marker %1% stands for the configured value, which the guest test puts in before comparing.
constexpr wchar_t kSessionGuestFormatError[] =
    L"Случайная часть гостевой сессии '%1%' не соответствует формату";

TEST(SessionIdTest, FixedKindsEndInZeros) {
  struct Case {
    std::uint32_t client, user, kind;
    std::wstring expected;
  };
  // An identifier is client, user, kind and tail in 8, 8, 4 and 16 hexadecimal digits, lowercase
  // and padded with zeros: client 0x1a becomes 0000001a. These four kinds get a tail of zeros.
  const std::vector<Case> cases = {
      {0x1a, 0x2b, 0xa, L"0000001a-0000002b-000a-0000000000000000"},
      {0, 0, 0xaa, L"00000000-00000000-00aa-0000000000000000"},
      {0xffffffff, 1, 0xec00, L"ffffffff-00000001-ec00-0000000000000000"},
      {0xabcdef12, 0x10, 0xecca, L"abcdef12-00000010-ecca-0000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeSessionId(c.client, c.user, c.kind), c.expected);
  }
  EXPECT_EQ(MakeAsyncSessionId(0x1a, 0x2b), L"0000001a-0000002b-000a-0000000000000000");
}

TEST(SessionIdTest, GuestSessionsTakeTheirConfiguredRandomPart) {
  struct Case {
    std::wstring configured;
    std::wstring tail;
    bool logged;
  };
  // Only the length is checked. 16 characters are used as they stand, even if they are not
  // hexadecimal. 15 or 17 give the tail of ones and a log record, while an empty value gives the
  // same tail silently.
  const std::vector<Case> cases = {
      {L"", L"1111111111111111", false},
      {L"ABCDEFGHIJKLMNOP", L"ABCDEFGHIJKLMNOP", false},  // used unchanged, not validated
      {L"123456789012345", L"1111111111111111", true},
      {L"12345678901234567", L"1111111111111111", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.configured));
    Config::Instance().Set(kSessionGuestPartParameter, c.configured, ConfigLayer::Runtime);
    testing::RecordCapture capture(4);
    // Kind 13 is the guest kind and is written in hexadecimal, as 000d.
    EXPECT_EQ(MakeSessionId(1, 2, 13), L"00000001-00000002-000d-" + c.tail);
    std::wstring error = kSessionGuestFormatError;
    error.replace(error.find(L"%1%"), 3, c.configured);
    const auto records = capture.WithText(error);
    EXPECT_EQ(records.size(), c.logged ? 1u : 0u);
    if (!records.empty()) {
      EXPECT_EQ(records[0].level, 1);
    }
  }
  // The configuration outlives the test, so the parameter goes back to empty for the tests that
  // follow.
  Config::Instance().Set(kSessionGuestPartParameter, L"", ConfigLayer::Runtime);
}

TEST(SessionIdTest, OtherKindsGetARandomTail) {
  const std::wstring first = MakeSessionId(3, 4, 5);
  const std::wstring second = MakeSessionId(3, 4, 5);
  // Three groups of 8, 8 and 4 digits, a tail of 16 and three dashes make 39. The tail starts at
  // position 23.
  ASSERT_EQ(first.size(), 39u);
  EXPECT_EQ(first.substr(0, 23), L"00000003-00000004-0005-");
  EXPECT_EQ(first.find_first_not_of(L"0123456789abcdef", 23), std::wstring::npos);
  // The arguments are the same, so the difference must come from the tail.
  EXPECT_NE(first, second);
}

TEST(SessionIdTest, AKindWiderThanItsGroupIsRefused) {
  // The kind group starts at position 18, after two groups of 8 and their dashes. 0xffff still
  // fits its four digits. 0x10000 would need five and is refused rather than cut to 0000, which
  // would name another kind.
  EXPECT_EQ(MakeSessionId(1, 1, 0xffff).substr(18, 5), L"ffff-");
  EXPECT_THROW(MakeSessionId(1, 1, 0x10000), Exception);
}

}  // namespace
}  // namespace quor::blcore
