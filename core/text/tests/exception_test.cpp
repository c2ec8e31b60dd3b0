// Fields, type lists and text forms of the exception family.
#include "core/text/exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace quor {
namespace {

// The two empty tags only make the ErrorInfo types below differ. FindErrorInfo looks an item up by
// its whole type, so an int under TagA and a wide string under TagB never answer for each other.
struct TagA {};
struct TagB {};
using IntItem = ErrorInfo<TagA, int>;
using TextItem = ErrorInfo<TagB, std::wstring>;

TEST(ExceptionTest, ConstructorsFillCodeTypeAndTexts) {
  const Exception details_only(L"d");
  EXPECT_EQ(details_only.ErrorCode(), -1);
  EXPECT_EQ(details_only.ErrorType(), kErrorTypeError);
  EXPECT_EQ(details_only.Details(), L"d");
  EXPECT_TRUE(details_only.Message().empty());
  EXPECT_TRUE(details_only.UserHint().empty());
  // With nothing attached the item list is null, not an empty list, so a caller has to test it
  // before use.
  EXPECT_EQ(details_only.ErrorInfoItems(), nullptr);

  const Exception full(42, L"d", L"m");
  EXPECT_EQ(full.ErrorCode(), 42);
  EXPECT_EQ(full.Message(), L"m");

  const WarningException warning(7, StringView(L"d"), StringView(L"m"));
  EXPECT_EQ(warning.ErrorType(), kErrorTypeWarning);
  EXPECT_EQ(warning.ErrorCode(), 7);
  EXPECT_EQ(warning.Message(), L"m");
  // The size-limit exception is a warning by type, yet with details alone it keeps the default
  // code -1.
  EXPECT_EQ(SizeLimitExceededException(L"x").ErrorType(), kErrorTypeWarning);
  EXPECT_EQ(SizeLimitExceededException(L"x").ErrorCode(), -1);
}

// A family member that does not override the type list reports its base's list.
class NotOverriding : public WarningException {
 public:
  using WarningException::WarningException;
};

// Each list runs from the base class down and is read through a base pointer, so it is the
// object's own override that answers. NotOverriding shows the limit: its dynamic type is missing
// and the list ends at WarningException.
TEST(ExceptionTest, TypeHierarchyRunsFromBaseToMostDerivedOverride) {
  struct Case {
    std::unique_ptr<Exception> e;
    std::vector<const std::type_info*> expected;
  };
  Case cases[] = {
      {std::make_unique<Exception>(L"x"), {&typeid(Exception)}},
      {std::make_unique<WarningException>(L"x"), {&typeid(Exception), &typeid(WarningException)}},
      {std::make_unique<SizeLimitExceededException>(L"x"),
       {&typeid(Exception), &typeid(WarningException), &typeid(SizeLimitExceededException)}},
      {std::make_unique<BadVariantAccess>(L"x"), {&typeid(Exception), &typeid(BadVariantAccess)}},
      {std::make_unique<NotOverriding>(L"x"), {&typeid(Exception), &typeid(WarningException)}},
  };
  for (const auto& c : cases) {
    const auto list = c.e->TypeHierarchy();
    // A fatal check, because the loop below indexes the expected list by the size of the actual
    // one and would run past its end if that were longer.
    ASSERT_EQ(list.size(), c.expected.size()) << typeid(*c.e).name();
    // The type_info objects are compared by value, since the language does not promise one address
    // for each type.
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(*list[i], *c.expected[i]);
  }
}

TEST(ExceptionTest, WhatIsUtf8OfDetailsWithQuestionMarkForUnencodable) {
  // 0xD800 is half of a surrogate pair and has no UTF-8 form, so it becomes a single '?'. U+1F600
  // is a full code point outside the basic plane and takes the four bytes F0 9F 98 80.
  Exception e(std::wstring(L"Ошибка ") + wchar_t(0xD800) + L" \U0001F600");
  EXPECT_STREQ(e.what(), "Ошибка ? \xF0\x9F\x98\x80");
  // what() has already been called here, so a narrow text kept from the old details would show up
  // in the next check.
  e.SetDetails(L"new");
  EXPECT_STREQ(e.what(), "new");
  EXPECT_EQ(e.ErrorCode(), -1);
}

// std::exception's contract: the text stays valid until the object is destroyed or changed, so a
// second call must not free what the first one returned.
TEST(ExceptionTest, WhatOfAnUnchangedExceptionStaysValid) {
  const Exception e(L"Ошибка разбора");
  const char* first = e.what();
  const char* second = e.what();
  // Compares the pointers, not the characters: an equal text in a new buffer would still break the
  // promise to whoever holds the first pointer.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "Ошибка разбора");
}

TEST(ExceptionTest, ErrorInfoKeepsFirstItemOfATypeAndIsSharedByLaterCopies) {
  Exception e(L"x");
  EXPECT_EQ(e.FindErrorInfo<IntItem>(), nullptr);
  e.AttachErrorInfo(ErrorInfo<TagA, int>(1));
  // The second item has the same type as the first and is dropped, so the lookup below gives 1,
  // not 2.
  e.AttachErrorInfo(ErrorInfo<TagA, int>(2));
  e.AttachErrorInfo(ErrorInfo<TagB, std::wstring>(L"b"));
  ASSERT_NE(e.FindErrorInfo<IntItem>(), nullptr);
  EXPECT_EQ(e.FindErrorInfo<IntItem>()->Value(), 1);
  EXPECT_EQ(e.FindErrorInfo<TextItem>()->Value(), L"b");
  const Exception copy = e;
  // Equality here means that the copy refers to the same items and did not build its own set.
  EXPECT_EQ(copy.ErrorInfoItems(), e.ErrorInfoItems());
}

TEST(ExceptionTest, TextForms) {
  EXPECT_STREQ(ErrorTypeName(0), L"error");
  EXPECT_STREQ(ErrorTypeName(1), L"warning");
  // A type number other than 0 and 1 gives an empty text, not a null pointer.
  EXPECT_STREQ(ErrorTypeName(2), L"");
  EXPECT_EQ(IsWarningTypeName(L"warning"), 1);
  EXPECT_EQ(IsWarningTypeName(L"Warning"), 0);
  EXPECT_EQ(IsWarningTypeName(L"error"), 0);
  EXPECT_EQ(IsWarningTypeName(nullptr), 0);

  EXPECT_EQ(FormatExceptionForLog(Exception(L"disk full")), L" : error -1 disk full");
  // The code is left out only when it is 0: the line above prints -1 and the one below prints 5.
  // Empty details are replaced by a fixed phrase.
  EXPECT_EQ(FormatExceptionForLog(Exception(0, L"")), L" : error no error info specified");
  EXPECT_EQ(FormatExceptionForLog(Exception(5, L"")), L" : error 5 no error info specified");
}

TEST(ExceptionTest, LastErrorText) {
  // errno is set by hand before each call without an argument, because any library call in between
  // may have changed it.
  errno = 0;
  EXPECT_EQ(LastErrorText(), L"");
  errno = ENOENT;
  EXPECT_EQ(LastErrorText(), L"No such file or directory");
  // A number kept earlier gives the same text and leaves errno alone.
  errno = EACCES;
  EXPECT_EQ(LastErrorText(ELOOP), L"Too many levels of symbolic links");
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(LastErrorText(0), L"");
  EXPECT_EQ(LastErrorText(9999), L"Unknown error 9999");
}

// After a colon the reason reads as part of the sentence; an abbreviation keeps its capitals.
TEST(ExceptionTest, ErrorReasonTextLowersOnlyAWordsCapital) {
  const std::pair<int, const wchar_t*> cases[] = {
      {ELOOP, L"too many levels of symbolic links"},
      {EROFS, L"read-only file system"},
      {ENOTDIR, L"not a directory"},
      {EIO, L"input/output error"},
      {0, L""},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(ErrorReasonText(error), text) << error;
  EXPECT_EQ(ErrorReasonText(9999), L"unknown error 9999");
}

}  // namespace
}  // namespace quor
