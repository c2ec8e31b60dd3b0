// Stack strings: inline storage, the exact first spill, doubling afterwards and the move rules.
#include "core/text/stack_string.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

template <class S>
std::basic_string<typename S::value_type> Text(const S& s) {
  return {s.data(), s.size()};
}

TEST(StackString, FreshStringIsEmptyAndInline) {
  StackString<16> s;
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.capacity(), 16u);
  EXPECT_TRUE(s.is_inline());
  EXPECT_EQ(s.data()[0], L'\0');
}

TEST(StackString, FirstSpillIsExactThenGrowthDoubles) {
  StackString<16> s;
  for (int i = 0; i < 16; ++i) s.push_back(static_cast<wchar_t>(L'a' + i));
  EXPECT_TRUE(s.is_inline());
  EXPECT_EQ(s.capacity(), 16u);
  const wchar_t* inline_data = s.data();

  s.push_back(L'q');  // 17th character
  EXPECT_FALSE(s.is_inline());
  EXPECT_NE(s.data(), inline_data);
  EXPECT_EQ(s.capacity(), 17u);

  s.push_back(L'r');  // needs 18 with a heap block: twice the need
  EXPECT_EQ(s.capacity(), 36u);
  EXPECT_EQ(Text(s), L"abcdefghijklmnopqr");
  EXPECT_EQ(s.data()[18], L'\0');

  s.resize(5);
  EXPECT_EQ(s.capacity(), 36u);
  EXPECT_EQ(s.size(), 5u);
  EXPECT_EQ(s.data()[5], L'\0');
  EXPECT_FALSE(s.is_inline());  // never moves back
}

TEST(StackString, FillConstructionSpillsExactlyAtOnce) {
  BinaryStackString<24> s(30, 'x');
  EXPECT_EQ(s.capacity(), 30u);
  EXPECT_EQ(Text(s), std::string(30, 'x'));
  EXPECT_EQ(s.data()[30], '\0');
}

TEST(StackString, AppendAssignAndResizeKeepTheTerminator) {
  BinaryStackString<4> s("ab", 2);
  s.append("cd", 2);
  EXPECT_TRUE(s.is_inline());
  s.append("efg", 3);  // spills: exact 7
  EXPECT_EQ(s.capacity(), 7u);
  EXPECT_EQ(Text(s), "abcdefg");
  s.resize(9, '-');
  EXPECT_EQ(Text(s), "abcdefg--");
  EXPECT_EQ(s.capacity(), 18u);
  s.assign("z", 1);
  EXPECT_EQ(Text(s), "z");
  EXPECT_EQ(s.data()[1], '\0');
  EXPECT_EQ(s.capacity(), 18u);

  StackString<2> w;
  w.append(L"wide text");
  EXPECT_EQ(Text(w), L"wide text");
  w.append(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(Text(w), L"wide text");
  w.resize(11);
  EXPECT_EQ(w.data()[9], L'\0');
  EXPECT_EQ(w.data()[11], L'\0');
}

TEST(StackString, MoveHandsOverTheHeapBlock) {
  StackString<4> a(L"long enough", 11);
  const wchar_t* block = a.data();
  StackString<4> b(std::move(a));
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(Text(b), L"long enough");
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_TRUE(a.is_inline());
  EXPECT_EQ(a.data()[0], L'\0');

  // A moved-from string stays usable.
  a.append(L"again");
  EXPECT_EQ(Text(a), L"again");

  // Move-assign over a string with its own block frees that block and takes the source's.
  StackString<4> c(L"another long one", 16);
  c = std::move(b);
  EXPECT_EQ(c.data(), block);
  EXPECT_EQ(Text(c), L"long enough");
}

TEST(StackString, MoveFromInlineCopiesAndLeavesSourceIntact) {
  StackString<8> a(L"short", 5);
  StackString<8> b(std::move(a));
  EXPECT_EQ(Text(b), L"short");
  EXPECT_TRUE(b.is_inline());
  EXPECT_EQ(Text(a), L"short");

  StackString<8> c(L"0123456789", 10);  // on the heap
  const wchar_t* block = c.data();
  c = std::move(a);  // inline source: copied into the existing block
  EXPECT_EQ(c.data(), block);
  EXPECT_EQ(Text(c), L"short");

  c = std::move(c);  // self-move keeps the text
  EXPECT_EQ(Text(c), L"short");
}

TEST(StackString, ImpossibleSizeThrowsAndKeepsText) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's operator new ends the process instead of throwing bad_alloc";
#endif
  BinaryStackString<8> s("keep", 4);
  volatile std::size_t huge = static_cast<std::size_t>(-1);  // opaque to the optimiser
  EXPECT_THROW(s.resize(huge), std::bad_alloc);
  EXPECT_THROW(s.append("x", huge), std::bad_alloc);
  EXPECT_THROW(s.append("x", huge - 8), std::bad_alloc);
  EXPECT_EQ(Text(s), "keep");
}

}  // namespace
}  // namespace quor
