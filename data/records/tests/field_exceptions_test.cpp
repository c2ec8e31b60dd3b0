// The field exceptions: one family caught as FieldLogicException, code -1 and the fixed user
// sentence, one ERROR record per logged raise, none and the action prefix for a decorated one.
#include <gtest/gtest.h>

#include <functional>

#include "core/text/error_context.h"
#include "core/text/error_log.h"
#include "core/text/translate.h"
#include "data/records/field_data.h"
#include "data/records/field_exceptions.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::LogCapture;
using testing::NameOf;

constexpr wchar_t kUserText[] = L"An internal server error occurred.\nPlease try again later.";

// The type is kept as its typeid name, to be compared with the dynamic type of what was caught.
// The decorated mark selects which log expectation applies.
struct Raise {
  std::string type;
  std::function<void()> call;
  bool decorated;
};

// Wrapping the call in a lambda lets the compiler pick the overload from the arguments -1 and
// L"details". Raisers that take no code are written out by hand in the list and must still report
// code -1.
#define QUOR_RAISE(Class, Raiser, decorated) \
  Raise { NameOf<Class>(), [] { Raiser(-1, L"details"); }, decorated }

TEST(FieldExceptions, EveryClassIsOneFamilyWithOneRecordPerLoggedRaise) {
  const Raise raises[] = {
      QUOR_RAISE(FieldReadNullException, ThrowFieldReadNull, false),
      QUOR_RAISE(FieldNotWritableException, ThrowFieldNotWritable, false),
      QUOR_RAISE(FieldNotNullableException, ThrowFieldNotNullable, false),
      QUOR_RAISE(FieldUndefinedException, ThrowFieldUndefined, false),
      QUOR_RAISE(FieldDataInvalidException, ThrowFieldDataInvalid, false),
      QUOR_RAISE(FieldTypeMismatchException, ThrowFieldTypeMismatch, false),
      QUOR_RAISE(FieldNameNotFoundException, ThrowFieldNameNotFound, false),
      QUOR_RAISE(ValueIsOutOfRangeException, ThrowValueIsOutOfRangeInternal, false),
      QUOR_RAISE(InvalidCastFieldException, ThrowInvalidCastField, false),
      QUOR_RAISE(InterfaceNotInitializedException, ThrowInterfaceNotInitialized, false),
      QUOR_RAISE(InterfaceNoncopiableException, ThrowInterfaceNoncopiable, false),
      QUOR_RAISE(InvalidFieldTypeException, ThrowInvalidFieldType, false),
      QUOR_RAISE(UnexpectedNullArgumentException, ThrowUnexpectedNullArgument, false),
      QUOR_RAISE(FieldFormatInvalidTypeException, ThrowFieldFormatInvalidTypeDecorated, true),
      QUOR_RAISE(RecordMustOwnFormatException, ThrowRecordMustOwnFormat, true),
      {NameOf<FieldFormatInvalidTypeException>(), [] { ThrowFieldFormatInvalidType(L"details"); },
       false},
      {NameOf<InvalidFieldFlagException>(), [] { ThrowInvalidFieldFlag(L"details", 1); }, false},
  };
  // The expected sentence is the untranslated one, so no translator may be installed when this
  // test starts.
  ASSERT_FALSE(lang::HasTranslator());
  for (const Raise& r : raises) {
    SCOPED_TRACE(r.type);
    // A new capture for each raise, so that the record count belongs to that raise alone.
    LogCapture log;
    try {
      r.call();
      // Recording the failure does not leave the loop body, so the log checks below still run for
      // a raiser that returned.
      ADD_FAILURE() << "returned";
    } catch (const FieldLogicException& e) {
      // The catch is by reference to the family's base, and typeid on it gives the class actually
      // thrown. An exception outside the family is not caught here and fails the test.
      EXPECT_EQ(typeid(e).name(), r.type);
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.ErrorType(), kErrorTypeError);
      EXPECT_EQ(e.Details(), L"details");
      EXPECT_EQ(e.Message(), kUserText);
      // The first sentence has 34 characters, the line break is one and the second sentence has
      // 23, which makes 58.
      EXPECT_EQ(e.Message().size(), 58u);
      // No class adds anything to the platform's type chain.
      EXPECT_EQ(e.TypeHierarchy().size(), 1u);
    }
    if (r.decorated) {
      EXPECT_TRUE(log.records().empty());
    } else {
      // Has to be an ASSERT, because the next lines index the first record.
      ASSERT_EQ(log.records().size(), 1u);
      EXPECT_EQ(log.records()[0].first, kErrorRecordType);
      EXPECT_EQ(log.records()[0].second, L"details");
    }
  }
}

// Appends its phrase to the text it is given; the context pointer is not used, and the entry below
// passes null for it.
void DescribeLoading(std::wstring& text, const void*) { text += L"загрузка записи"; }

TEST(FieldExceptions, DecoratedRaisesCarryTheActionPrefix) {
  static const ActionEntry kLoading{&DescribeLoading, nullptr};
  // The action stays active to the end of the test, so the last raise also runs under it and still
  // has to come out without the prefix.
  ScopedAction action(kLoading);
  // Built by DescribeActions while the action is active, so the test does not depend on how the
  // prefix is laid out.
  const std::wstring expected =
      DescribeActions(L"Запись должна иметь собственный формат для добавления записей!");
  // Shows that the action really changes the text. If it did not, the comparison below would hold
  // even for an undecorated raise.
  ASSERT_NE(expected, L"Запись должна иметь собственный формат для добавления записей!");
  LogCapture log;
  try {
    ThrowRecordMustOwnFormat(-1, L"Запись должна иметь собственный формат для добавления записей!");
  } catch (const RecordMustOwnFormatException& e) {
    EXPECT_EQ(e.Details(), expected);
  }
  try {
    ThrowFieldFormatInvalidTypeDecorated(-1, kFieldFormatInvalidTypeText);
  } catch (const FieldFormatInvalidTypeException& e) {
    EXPECT_NE(e.Details().find(L"загрузка записи"), std::wstring::npos);
  }
  EXPECT_TRUE(log.records().empty());
  // The logged raise of the same class is not decorated.
  try {
    ThrowFieldFormatInvalidType(kFieldFormatInvalidTypeText);
  } catch (const FieldFormatInvalidTypeException& e) {
    EXPECT_EQ(e.Details(), kFieldFormatInvalidTypeText);
  }
  // The capture spans all three raises, so a total of one means that only the last of them was
  // logged.
  EXPECT_EQ(log.records().size(), 1u);
}

// The exception class is named by the caller and the callable's type is deduced. A call that
// throws nothing yields "(returned)", which matches no expected text; an exception of another
// class passes through and fails the test.
template <class E, class Call>
std::wstring DetailsOf(Call&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.Details();
  }
  return L"(returned)";
}

TEST(FieldExceptions, FormattedTexts) {
  // The raises run while this array is being initialised, so all of them are done before the first
  // comparison.
  const struct {
    std::wstring details;
    std::wstring expected;
  } cases[] = {
      {DetailsOf<FieldTypeMismatchException>([] {
         // The arguments after the text fill the numbered placeholders in order, %1% to %4%, and
         // may mix std::wstring with plain wide literals.
         ThrowFieldTypeMismatch(
             L"Ошибка! Поле \"%1%\" имеет тип %2% отличный от типа \"%3%\" и типа \"%4%\"! Вы "
             L"пытаетесь работать с неправильным типом поля!",
             std::wstring(L"A"), L"строка", L"число целое 32 бит", L"число целое 64 бит");
       }),
       L"Ошибка! Поле \"A\" имеет тип строка отличный от типа \"число целое 32 бит\" и типа "
       L"\"число целое 64 бит\"! Вы пытаетесь работать с неправильным типом поля!"},
      {DetailsOf<InvalidFieldFlagException>([] {
         ThrowInvalidFieldFlag(L"Недопустимый пользовательский флаг поля (%1%)!", 8);
       }),
       L"Недопустимый пользовательский флаг поля (8)!"},
      {DetailsOf<ValueIsOutOfRangeException>([] {
         ThrowValueIsOutOfRange(L"Индекс %1% выходит за пределы количества полей записи: %2%",
                                7ul, 3ul);
       }),
       L"Индекс 7 выходит за пределы количества полей записи: 3"},
      {DetailsOf<InvalidCastFieldException>([] {
         // The last argument is a FieldType and prints as its number, so FieldType::Int8 appears
         // as 3 in the expected text.
         ThrowInvalidCastField(
             L"Невозможно проинициализировать значением %1% типа %2% поле \"%3%\" с типом данных "
             L"%4%",
             -1.5, L"double", std::wstring(L"Сумма"), FieldType(FieldType::Int8));
       }),
       L"Невозможно проинициализировать значением -1.5 типа double поле \"Сумма\" с типом "
       L"данных 3"},
      {DetailsOf<FieldNotNullableException>([] {
         // A doubled percent sign stands for one literal percent, so "100%%" comes out as "100%"
         // while %1% is still replaced.
         ThrowFieldNotNullable(L"100%% \"%1%\"", std::wstring(L"поле без имени"));
       }),
       L"100% \"поле без имени\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.details, c.expected);
}

}  // namespace
}  // namespace quor
