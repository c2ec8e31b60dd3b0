// Keeping the numbered name list.
#include "core/text/numbered_names.h"

#include "gtest/gtest.h"

namespace {

TEST(FindEntry, KeepsNumberOrderAndUniqueness) {
  quor::NumberedNames names = {{1, L"a"}, {3, L"c"}};
  quor::FindEntry(names, 2, L"b");
  EXPECT_EQ(names, (quor::NumberedNames{{1, L"a"}, {2, L"b"}, {3, L"c"}}));
  quor::FindEntry(names, 4, L"a");  // name taken
  quor::FindEntry(names, 3, L"x");  // number taken
  EXPECT_EQ(names.size(), 3u);
  quor::FindEntry(names, 0, L"z");
  quor::FindEntry(names, 9, L"");
  quor::FindEntry(names, 8, L"");  // the empty name is taken now
  EXPECT_EQ(names, (quor::NumberedNames{{0, L"z"}, {1, L"a"}, {2, L"b"}, {3, L"c"}, {9, L""}}));
}

}  // namespace
