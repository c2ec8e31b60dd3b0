// Bounds rules of the array and text views.
#include "core/text/string_view.h"

#include <gtest/gtest.h>

#include "core/text/exception.h"

namespace quor {
namespace {

// Pins down where the views' bounds lie and which error a breach raises. DetailsOf runs a callable
// and turns the Exception it throws into its details text, checking the code and the empty message
// on the way, so each test can compare the exact wording.
template <class F>
std::wstring DetailsOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_TRUE(e.Message().empty());
    return e.Details();
  }
  // Matches no expected text, so a call that fails to throw fails the comparison.
  return L"<no exception>";
}

TEST(StringViewTest, SubstrClampsCountAndRejectsPositionPastEnd) {
  const StringView v(L"abc");
  EXPECT_EQ(v.substr(1), L"bc");
  EXPECT_EQ(v.substr(1, 1), L"b");
  EXPECT_EQ(v.substr(1, 100), L"bc");
  EXPECT_TRUE(v.substr(3).empty());
  // A position equal to the size is valid: the empty result still points at the end of the source,
  // not at null.
  EXPECT_EQ(v.substr(3).data(), v.data() + 3);
  EXPECT_EQ(DetailsOf([&] { v.substr(4); }), L"StringView::substr: Index out of range");
  EXPECT_EQ(DetailsOf([&] { v.substr(4, 1); }), L"StringView::substr: Index out of range");

  const BinaryStringView b("xy");
  EXPECT_EQ(b.substr(1), "y");
  // The byte view reports under the StringView name too.
  EXPECT_EQ(DetailsOf([&] { b.substr(3); }), L"StringView::substr: Index out of range");
}

TEST(StringViewTest, ElementAccessIsBoundsTested) {
  const StringView empty;
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(DetailsOf([&] { empty.front(); }), L"ArrayView::front: data is empty");
  EXPECT_EQ(DetailsOf([&] { empty.back(); }), L"ArrayView::back: data is empty");
  const StringView v(L"ab");
  EXPECT_EQ(v.front(), L'a');
  EXPECT_EQ(v.back(), L'b');
  EXPECT_EQ(v[1], L'b');
  // Unlike substr, indexing rejects an index equal to the size.
  EXPECT_EQ(DetailsOf([&] { v[2]; }), L"ArrayView::operator[]: Index out of range");
}

TEST(StringViewTest, EqualityComparesCodeUnitsNotTermination) {
  const wchar_t raw[] = {L'a', L'b', L'c', L'd'};
  // No NUL follows the array, so the comparison must stop at the view's two characters.
  const StringView unterminated(raw, 2);
  EXPECT_EQ(unterminated, std::wstring(L"ab"));
  EXPECT_FALSE(unterminated == StringView(L"abc"));
  EXPECT_EQ(StringView(static_cast<const wchar_t*>(nullptr)).size(), 0u);
  constexpr StringLiteral literal(L"web");
  EXPECT_EQ(StringView(literal), L"web");
  EXPECT_EQ(literal.size(), 3u);
}

}  // namespace
}  // namespace quor
