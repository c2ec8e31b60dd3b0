// The supported language codes.
#include "core/locale/languages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace quor::lang {
namespace {

// Checks the size of the list, the shape of its codes and a few expected members, then compares a
// second call with the first.
TEST(LanguagesTest, ThirtyFiveTwoLetterCodesTheSameOnEveryCall) {
  const std::vector<std::wstring> codes = SupportedLanguageCodes();
  EXPECT_EQ(codes.size(), 35u);
  for (const std::wstring& code : codes) {
    // Stops here on a shorter code, because the next line reads code[1].
    ASSERT_EQ(code.size(), 2u) << code;
    EXPECT_TRUE(code[0] >= L'a' && code[0] <= L'z' && code[1] >= L'a' && code[1] <= L'z');
  }
  // Duplicates collapse in a set, so 35 here means no code repeats.
  const std::set<std::wstring> first(codes.begin(), codes.end());
  EXPECT_EQ(first.size(), 35u);
  for (const wchar_t* code : {L"ru", L"en", L"kk", L"tk", L"he", L"fa", L"zh", L"ja", L"be"}) {
    EXPECT_TRUE(first.count(code)) << code;
  }
  const std::vector<std::wstring> again = SupportedLanguageCodes();
  EXPECT_EQ(std::set<std::wstring>(again.begin(), again.end()), first);
}

}  // namespace
}  // namespace quor::lang
