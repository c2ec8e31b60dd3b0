// Enumerators over containers: elements, string views, owned containers and moves.
#include "core/text/enumerator.h"

#include <set>
#include <string>
#include <vector>

#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace {

using quor::detail::GenericContainerEnumeratorImpl;
using quor::detail::StringContainerEnumeratorImpl;

// Works for both kinds of enumerator, since they report a missing value with the same exception
// and text.
template <class E>
void ExpectNoCurrent(const E& e) {
  try {
    e.Current();
    // FAIL returns from the enclosing function, which is why this helper must return void. It
    // throws nothing by default, so the handler below does not see it.
    FAIL() << "no exception";
  } catch (const quor::Exception& error) {
    EXPECT_EQ(error.Details(), L"No current value in container");
  }
}

TEST(ContainerEnumerator, EmptyContainer) {
  std::vector<std::wstring> empty;
  GenericContainerEnumeratorImpl<std::vector<std::wstring>> generic(empty);
  // An enumerator starts before the first element. Current() therefore throws until MoveNext() has
  // returned true, even for a container that has elements to give.
  ExpectNoCurrent(generic);
  EXPECT_FALSE(generic.MoveNext());
  ExpectNoCurrent(generic);
  StringContainerEnumeratorImpl<std::vector<std::wstring>> strings(empty);
  EXPECT_FALSE(strings.MoveNext());
  ExpectNoCurrent(strings);
}

TEST(ContainerEnumerator, TwoStringsThenTheEnd) {
  const std::vector<std::wstring> items = {L"one", L"two"};
  GenericContainerEnumeratorImpl<const std::vector<std::wstring>> generic(items);
  ASSERT_TRUE(generic.MoveNext());
  EXPECT_EQ(generic.Current(), L"one");
  ASSERT_TRUE(generic.MoveNext());
  EXPECT_EQ(generic.Current(), L"two");
  EXPECT_FALSE(generic.MoveNext());
  // Asking again after the end must stay false and not step past the end iterator.
  EXPECT_FALSE(generic.MoveNext());
  ExpectNoCurrent(generic);  // the generic kind has no current value past the end

  StringContainerEnumeratorImpl<const std::vector<std::wstring>> strings(items);
  ASSERT_TRUE(strings.MoveNext());
  // Comparing addresses, not text, proves that nothing was copied. The view is therefore only good
  // while the container's string lives unchanged.
  EXPECT_EQ(strings.Current().data(), items[0].data());  // a view into the container's string
  ASSERT_TRUE(strings.MoveNext());
  EXPECT_FALSE(strings.MoveNext());
  EXPECT_EQ(strings.Current(), quor::StringView(L"two"));  // the string kind keeps the last view
}

TEST(ContainerEnumerator, SetsComeInOrderAndNarrowStringsToo) {
  std::set<std::wstring> set = {L"b", L"c", L"a"};
  // A std::set iterates in sorted order, so b, c, a come out as "abc" whatever the order of
  // insertion.
  StringContainerEnumeratorImpl<std::set<std::wstring>> e(set);
  std::wstring seen;
  while (e.MoveNext()) seen += e.Current().str();
  EXPECT_EQ(seen, L"abc");

  std::vector<std::string> narrow = {"x", "yz"};
  StringContainerEnumeratorImpl<std::vector<std::string>> bytes(narrow);
  // The calls go through the base interface, which fixes the element type: narrow strings are
  // handed out as BinaryStringView.
  quor::IEnumerator<quor::BinaryStringView>& as_interface = bytes;
  ASSERT_TRUE(as_interface.MoveNext());
  ASSERT_TRUE(as_interface.MoveNext());
  EXPECT_EQ(as_interface.Current(), quor::BinaryStringView("yz"));
}

TEST(ContainerEnumerator, OwnedContainerSurvivesAMoveMidway) {
  // Given a temporary, the enumerator has to keep the container itself, because nothing else holds
  // the strings after this statement.
  StringContainerEnumeratorImpl<std::vector<std::wstring>> first(
      std::vector<std::wstring>{L"p", L"q", L"r"});
  ASSERT_TRUE(first.MoveNext());
  // Container and position have to travel together. After the move "p" is still current, and the
  // next step gives "q" without starting over.
  StringContainerEnumeratorImpl<std::vector<std::wstring>> moved(std::move(first));
  EXPECT_EQ(moved.Current(), quor::StringView(L"p"));
  ASSERT_TRUE(moved.MoveNext());
  EXPECT_EQ(moved.Current(), quor::StringView(L"q"));
  ASSERT_TRUE(moved.MoveNext());
  EXPECT_EQ(moved.Current(), quor::StringView(L"r"));
  EXPECT_FALSE(moved.MoveNext());
}

}  // namespace
