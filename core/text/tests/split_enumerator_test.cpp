// The split enumerator: separators as a string or a set, trimming and skipping, as a table.
#include "core/text/split_enumerator.h"

#include <string>
#include <vector>

#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace {

using quor::detail::SplitEnumerator;

// Runs the enumerator to its end and copies each piece into a string, so the result does not
// depend on the views.
std::vector<std::wstring> Pieces(const wchar_t* text, const wchar_t* separators,
                                 std::uint64_t flags) {
  SplitEnumerator<wchar_t> e(text, separators, flags);
  std::vector<std::wstring> pieces;
  while (e.MoveNext()) pieces.push_back(e.Current().str());
  EXPECT_FALSE(e.MoveNext());  // stays at the end
  return pieces;
}

TEST(SplitEnumerator, FlagTable) {
  using quor::kSplitSeparatorSet;
  using quor::kSplitSkipEmpty;
  using quor::kSplitTrim;
  // Without the set flag the separator matches only as a whole, so "x::y:z" is cut once; with it
  // each listed character cuts by itself, so ",;" leaves an empty piece between the two. Trimming
  // comes before the test for emptiness: " ; b" with both flags loses its first piece, which is
  // blank only until trimmed. A separator at the end adds an empty last piece, yet an empty text
  // gives no pieces at all.
  const struct {
    const wchar_t* text;
    const wchar_t* separators;
    std::uint64_t flags;
    std::vector<std::wstring> pieces;
  } cases[] = {
      {L"a|b||c", L"|", 0, {L"a", L"b", L"", L"c"}},
      {L"a|b||c", L"|", kSplitSkipEmpty, {L"a", L"b", L"c"}},
      {L"a|", L"|", 0, {L"a", L""}},
      {L"|", L"|", 0, {L"", L""}},
      {L"|", L"|", kSplitSkipEmpty, {}},
      {L"a,b,", L",;", kSplitSeparatorSet, {L"a", L"b", L""}},
      {L"a,b;c", L",;", kSplitSeparatorSet, {L"a", L"b", L"c"}},
      {L"a,;b", L",;", kSplitSeparatorSet | kSplitSkipEmpty, {L"a", L"b"}},
      {L" a ; b ", L";", kSplitTrim, {L"a", L"b"}},
      {L" ; b", L";", kSplitTrim, {L"", L"b"}},
      {L" ; b", L";", kSplitTrim | kSplitSkipEmpty, {L"b"}},
      {L" ; b", L";", kSplitSkipEmpty, {L" ", L" b"}},  // a blank is not empty untrimmed
      {L"x::y:z", L"::", 0, {L"x", L"y:z"}},
      {L"x::", L"::", 0, {L"x", L""}},
      {L"x:", L"::", 0, {L"x:"}},  // the tail shorter than the separator is one piece
      {L" whole ", L"", kSplitTrim, {L" whole "}},  // no separator: the text once, untrimmed
      {L"", L"|", 0, {}},
      {L"", L"", 0, {}},
      {L"abc", L"|", 0, {L"abc"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pieces(c.text, c.separators, c.flags), c.pieces)
        << '"' << c.text << "\" by \"" << c.separators << "\" flags " << c.flags;
}

TEST(SplitEnumerator, CurrentBeforeTheFirstStepAndAfterTheEnd) {
  SplitEnumerator<wchar_t> e(L"a|b", L"|", 0);
  try {
    // No piece exists before the first MoveNext, so Current throws instead of returning an empty
    // view.
    e.Current();
    FAIL() << "no exception";
  } catch (const quor::Exception& error) {
    EXPECT_EQ(error.Details(), L"Current value is not splitted out");
  }
  ASSERT_TRUE(e.MoveNext());
  ASSERT_TRUE(e.MoveNext());
  EXPECT_FALSE(e.MoveNext());
  // A MoveNext that returns false leaves the last piece in place, so Current still gives "b" and
  // does not throw as it did before the first step.
  EXPECT_EQ(e.Current(), quor::StringView(L"b"));

  // Pieces are views into the text.
  const std::wstring text = L"ab|cd";
  // The text is a named string because the pieces point into it and it must outlive them.
  SplitEnumerator<wchar_t> views(text, L"|", 0);
  ASSERT_TRUE(views.MoveNext());
  EXPECT_EQ(views.Current().data(), text.data());
  ASSERT_TRUE(views.MoveNext());
  // The second piece begins at index 3, behind "ab" and the separator; equal pointers prove that
  // nothing was copied.
  EXPECT_EQ(views.Current().data(), text.data() + 3);
}

}  // namespace
