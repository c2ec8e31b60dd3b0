// The flags mask: its text form, the tolerant reader with its three errors, and the streams.
#include "core/values/flags_mask.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/text/encoding.h"
#include "core/text/exception.h"

namespace quor {
namespace {

using States = FlagsMask::States;

// Checks the flags mask in its text form [[indexes],[states],mode], where indexes and states are
// paired by position. Parsing tolerates blanks, surrounding junk and lists of unequal length,
// while writing yields one canonical form that must parse back to an equal mask. The helpers turn
// a mask into text and a text into a fresh mask. A fresh one matters because FromString adds to
// the entries already there.
std::wstring Text(const FlagsMask& mask) {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  mask.ToString(window);
  return text;
}

FlagsMask ParseMask(const std::wstring& text) {
  FlagsMask mask;
  mask.FromString(text.data(), text.size());
  return mask;
}

TEST(FlagsMask, DefaultMaskRoundTrips) {
  const FlagsMask mask;
  EXPECT_EQ(mask.Mode(), 1);
  EXPECT_EQ(Text(mask), L"[[],[],true]");
  EXPECT_EQ(ParseMask(Text(mask)), mask);
}

TEST(FlagsMask, ReadsEntriesAndMode) {
  struct Case {
    std::wstring text;
    FlagsMask::Entries entries;
    int mode;
    std::wstring written;
  };
  // The three members stand for null, false and true, in that order.
  const States only_true{false, false, true};
  const States only_false{false, true, false};
  const States only_null{true, false, false};
  // A negative index inverts the state: -5 with false allows null and true, so it is stored under
  // 5 as {true, false, true} and written back as -5. Zero has no negative, so -0 with true stays a
  // plain true. Surplus indexes or states are dropped, and for a repeated index the first state
  // wins: [2,2] with [true,false] keeps true. The mode is 0 if the word false is found, even
  // inside xfalsex, and 1 otherwise, also when it is missing.
  const Case cases[] = {
      {L"[[3,-5],[true,false],true]",
       {{3, only_true}, {5, {true, false, true}}},
       1,
       L"[[3,-5],[true,false],true]"},
      {L"[[1],[true]]", {{1, only_true}}, 1, L"[[1],[true],true]"},
      {L"[[1, 2],[ false , null ],false]",
       {{1, only_false}, {2, only_null}},
       0,
       L"[[1,2],[false,null],false]"},
      {L"[[1,2,3],[true],true]", {{1, only_true}}, 1, L"[[1],[true],true]"},
      {L"[[1],[true,false],true]", {{1, only_true}}, 1, L"[[1],[true],true]"},
      {L"[[2,2],[true,false],true]", {{2, only_true}}, 1, L"[[2],[true],true]"},
      {L"[[-4],[true],true]", {{4, {true, true, false}}}, 1, L"[[-4],[true],true]"},
      {L"[[-4],[null],true]", {{4, {false, true, true}}}, 1, L"[[-4],[null],true]"},
      {L"[[-0],[true],true]", {{0, only_true}}, 1, L"[[0],[true],true]"},
      {L"[[1,],[true,],true]", {{1, only_true}}, 1, L"[[1],[true],true]"},
      {L"[[],[],xfalsex]", {}, 0, L"[[],[],false]"},
      {L"[[],[],fals]", {}, 1, L"[[],[],true]"},
      {L" junk [ [7] , [null] , true ] more", {{7, only_null}}, 1, L"[[7],[null],true]"},
  };
  for (const Case& c : cases) {
    const FlagsMask mask = ParseMask(c.text);
    EXPECT_EQ(mask.GetEntries(), c.entries) << c.text.size();
    EXPECT_EQ(mask.Mode(), c.mode);
    EXPECT_EQ(Text(mask), c.written);
    // The canonical text must lose nothing, even where the source text was irregular.
    EXPECT_EQ(ParseMask(c.written), mask);
  }
}

TEST(FlagsMask, MalformedTextThrowsTheInternalErrors) {
  struct Case {
    std::wstring text;
    std::wstring details;
  };
  // There is one error for a bad index, one for a bad state word and one for missing brackets or
  // lists. State words are case-sensitive, so TRUE is refused.
  const Case cases[] = {
      {L"[[x],[true],true]", L"Ошибка значения индекса флага в строке!"},
      {L"[[1x],[true],true]", L"Ошибка значения индекса флага в строке!"},
      {L"[[1],[TRUE],true]", L"Ошибка значения маски флага в строке!"},
      {L"[[1],[true]", L"Ошибка чтения маски флагов из строки!"},
      {L"", L"Ошибка чтения маски флагов из строки!"},
      {L"[1]", L"Ошибка чтения маски флагов из строки!"},
  };
  for (const Case& c : cases) {
    try {
      ParseMask(c.text);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), c.details);
      EXPECT_EQ(e.ErrorCode(), -1);
    }
  }
  // An empty state list pairs with nothing: no entry, no error.
  EXPECT_TRUE(ParseMask(L"[[1],[],true]").GetEntries().empty());
  // Entries read before a bad pair stay; the mask is added to, never cleared.
  FlagsMask mask;
  // The explicit lengths, 17 here and 23 below, are the full character counts of the literals.
  mask.FromString(L"[[9],[null],true]", 17);
  // The pair of 1 and true is stored before the word bad is reached, so the mask ends with entries
  // 9 and 1.
  EXPECT_THROW(mask.FromString(L"[[1,2],[true,bad],true]", 23), Exception);
  EXPECT_EQ(mask.GetEntries().size(), 2u);
  EXPECT_EQ(mask.GetEntries().count(1), 1u);
  EXPECT_EQ(mask.GetEntries().count(9), 1u);
}

TEST(FlagsMask, Streams) {
  const FlagsMask mask = ParseMask(L"[[3,-5],[true,false],false]");
  std::ostringstream out;
  out << mask;
  EXPECT_EQ(out.str(), "[[3,-5],[true,false],false]");

  // The text after the blank must not disturb the mask that was read.
  std::istringstream in("[[3,-5],[true,false],false] rest");
  FlagsMask read;
  in >> read;
  EXPECT_EQ(read, mask);
  std::wistringstream win(L"  [[3,-5],[true,false],false]");
  FlagsMask wide;
  win >> wide;
  EXPECT_EQ(wide, mask);
  // The bytes after "tru" are not ASCII, so the read ends in an EncodeException and not in the
  // error for a bad state word.
  std::istringstream not_ascii("[[1],[tru\xC3\xA9],true]");
  FlagsMask bad;
  EXPECT_THROW(not_ascii >> bad, EncodeException);
}

}  // namespace
}  // namespace quor
