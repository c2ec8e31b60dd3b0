// The shared throw helpers: the details are logged as one ERROR record before the exception leaves,
// and the thrown quor::Exception carries the code, the details and the (translated) user message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"
#include "core/text/tests/support/error_log_records.h"

namespace {

using Seen = quor::testing_support::ErrorLogRecord;
using quor::testing_support::CaptureErrorLog;
using quor::testing_support::ErrorLogRecords;

// Marks what it translates with "EN:", so a test can tell whether a text went through Translate.
// TranslateTo gives the text back unmarked, so a message that took that path would fail the same
// check.
class ToEnglish : public quor::lang::ITranslator {
 public:
  std::wstring Translate(quor::StringView text, quor::StringView) override {
    return L"EN:" + text.str();
  }
  std::wstring TranslateTo(quor::StringView text, quor::StringView, quor::StringView) override {
    return text.str();
  }
};

// Installs the capturing writer around each test and puts the earlier one back afterwards. The
// writer, the records and the translator are shared by the whole process, so a test that left one
// of them changed would alter the next.
class ThrowHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record list outlives a test. Without this the checks for exactly one record would also
    // count those of earlier tests.
    ErrorLogRecords().clear();
    previous_ = quor::SetErrorLogWriter(&CaptureErrorLog);
  }
  void TearDown() override {
    quor::SetErrorLogWriter(previous_);
    // Drops the translator that a test may have installed; the test of the fixed message relies on
    // there being none.
    quor::lang::SetTranslator(nullptr);
  }

 private:
  quor::ErrorLogWriter previous_ = nullptr;
};

// Runs the thrower and returns what it threw; fails the test when nothing or something else leaves.
template <class F>
quor::Exception Caught(F thrower) {
  try {
    thrower();
  } catch (const quor::Exception& e) {
    // Compares the exact type, because the handler also accepts classes derived from
    // quor::Exception.
    EXPECT_EQ(typeid(e), typeid(quor::Exception));
    // Returns a copy, since the caught object ends with the handler. An exception outside the
    // family is not caught here and goes on to the test framework.
    return e;
  }
  // A non-fatal failure, because the fatal macros cannot be used in a function that returns a
  // value. The empty exception only lets the caller go on.
  ADD_FAILURE() << "nothing thrown";
  return quor::Exception(L"");
}

TEST_F(ThrowHelpersTest, ThrowLogsThenThrowsWithCodeDetailsAndMessage) {
  const std::wstring details = L"Файл не найден: /tmp/x";
  const quor::Exception e =
      Caught([&] { quor::Exception::Throw(details, L"Попробуйте позже", 7); });
  EXPECT_EQ(e.ErrorCode(), 7);
  // The exception and the log number their types differently: an error is 0 here and 2 in the
  // record checked below.
  EXPECT_EQ(e.ErrorType(), 0);
  EXPECT_EQ(e.Details(), details);
  EXPECT_EQ(e.Message(), L"Попробуйте позже");
  EXPECT_TRUE(e.UserHint().empty());
  ASSERT_EQ(ErrorLogRecords().size(), 1u);
  EXPECT_EQ(ErrorLogRecords()[0].level, 1);
  EXPECT_EQ(ErrorLogRecords()[0].type, 2);
  EXPECT_EQ(ErrorLogRecords()[0].text, details);
}

// The view covers 3 of the 6 characters and no NUL follows them, so code that ignored the length
// would carry "abcdef" into the exception or the log.
TEST_F(ThrowHelpersTest, ThrowCopiesOnlyTheViewedPartOfTheDetails) {
  const std::wstring buffer = L"abcdef";
  const quor::Exception e =
      Caught([&] { quor::Exception::Throw(quor::StringView(buffer.data(), 3), L"", -1); });
  EXPECT_EQ(e.Details(), L"abc");
  ASSERT_EQ(ErrorLogRecords().size(), 1u);
  EXPECT_EQ(ErrorLogRecords()[0].text, L"abc");
}

TEST_F(ThrowHelpersTest, InternalErrorWithoutTranslatorKeepsTheFixedMessage) {
  const quor::Exception e = Caught([] { quor::ThrowInternalError(L"D", 42); });
  EXPECT_EQ(e.ErrorCode(), 42);
  EXPECT_EQ(e.Details(), L"D");
  EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
  EXPECT_STREQ(e.what(), "D");
  ASSERT_EQ(ErrorLogRecords().size(), 1u);
  EXPECT_EQ(ErrorLogRecords()[0].type, 2);
  EXPECT_EQ(ErrorLogRecords()[0].text, L"D");
}

TEST_F(ThrowHelpersTest, InternalErrorMessageGoesThroughTheTranslator) {
  // Must come before the throw, because the user message is translated while the exception is
  // being made. The details pass through untranslated.
  quor::lang::SetTranslator(std::make_unique<ToEnglish>());
  const quor::Exception e = Caught([] { quor::ThrowInternalError(L"сбой", -1); });
  EXPECT_EQ(e.ErrorCode(), -1);
  EXPECT_EQ(e.Details(), L"сбой");
  EXPECT_EQ(e.Message(), L"EN:An internal server error occurred.\nPlease try again later.");
  ASSERT_EQ(ErrorLogRecords().size(), 1u);
  EXPECT_EQ(ErrorLogRecords()[0].text, L"сбой");  // the log gets the technical text, never the translation
}

TEST_F(ThrowHelpersTest, ThrowWithoutWriterStillThrows) {
  // Replaces the fixture's writer for this test only; previous_ is not touched, so TearDown still
  // restores the right one.
  quor::SetErrorLogWriter(nullptr);
  const quor::Exception e = Caught([] { quor::ThrowInternalError(L"quiet", 1); });
  EXPECT_EQ(e.Details(), L"quiet");
  EXPECT_TRUE(ErrorLogRecords().empty());
}

}  // namespace
