// Stream output of views and string-plus-view concatenation.
#include "core/text/string_view_ops.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quor {
namespace {

// Checks that stream output and string-plus-view concatenation take their length from the view, so
// an embedded NUL neither ends the text nor gets lost.
TEST(StringViewOpsTest, StreamsWriteExactlyTheViewedCharacters) {
  const wchar_t text[] = L"abc\0def";
  std::wostringstream wide;
  // Seven characters including the NUL, then two, then none from the empty view: nine in all.
  wide << StringView(text, 7) << StringView(text, 2) << StringView();
  EXPECT_EQ(wide.str(), std::wstring(L"abc\0defab", 9));

  std::ostringstream narrow;
  narrow << BinaryStringView("xyz", 2) << BinaryStringView("\xD0\x96");
  EXPECT_EQ(narrow.str(), "xy\xD0\x96");
}

TEST(StringViewOpsTest, ConcatenationKeepsOrderAndEmbeddedNul) {
  const std::wstring head = L"Путь: ";
  EXPECT_EQ(head + StringView(L"/tmp/x"), L"Путь: /tmp/x");
  // Six characters of head plus three viewed ones make the nine expected.
  EXPECT_EQ(head + StringView(L"a\0b", 3), std::wstring(L"Путь: a\0b", 9));
  EXPECT_EQ(std::wstring() + StringView(), L"");
  EXPECT_EQ(head, L"Путь: ");  // the string itself is left alone
}

}  // namespace
}  // namespace quor
