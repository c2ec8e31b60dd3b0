// The internal-error throwers: the technical text is logged before the throw, and the thrown
// exception carries it as details with the fixed, translated user message.
#include "core/text/internal_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/error_context.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/internal_error_format.h"
#include "core/text/translate.h"

namespace quor {
namespace {

// Runs the internal-error throwers and checks both results of a call: the exception that arrives
// and the record that reached the log. The fixture installs Capture as the log writer, Capture
// appends to the list behind Records, and Catch runs a thrower and returns a copy of what it
// threw. That list is shared by the whole process and emptied in SetUp, so a test that counts
// records after several calls has to clear it in between.
constexpr wchar_t kShownUserMessage[] = L"An internal server error occurred.\nPlease try again later.";

struct Logged {
  int level;
  int type;
  std::wstring text;
};

std::vector<Logged>& Records() {
  static std::vector<Logged> records;
  return records;
}

void Capture(int level, int type, StringView text) {
  Records().push_back({level, type, text.str()});
}

// Answers every text with a marked copy, so a test sees that the message went through it.
class MarkingTranslator : public lang::ITranslator {
 public:
  // The two marks differ so that a test can tell which method supplied the text: [ru] from
  // Translate, [to] from TranslateTo.
  std::wstring Translate(StringView text, StringView) override { return L"[ru]" + text.str(); }
  std::wstring TranslateTo(StringView text, StringView, StringView) override {
    return L"[to]" + text.str();
  }
};

class InternalErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Records().clear();
    previous_ = SetErrorLogWriter(&Capture);
  }
  void TearDown() override {
    SetErrorLogWriter(previous_);
    // Removes a translator installed by the test, whose mark would otherwise show up in the
    // messages later tests compare.
    lang::SetTranslator(nullptr);
  }

  // Runs the thrower and returns what it threw; checks the one ERROR record written first.
  template <class E = Exception, class F>
  E Catch(F&& thrower) {
    // An exception that is not an E passes through this handler and fails the test as an uncaught
    // one.
    try {
      thrower();
    } catch (const E& e) {
      return e;
    }
    // FAIL would not compile here, as it returns without a value; ADD_FAILURE records the failure
    // and lets the empty exception below be returned.
    ADD_FAILURE() << "nothing thrown";
    return E(-1, L"", L"");
  }

 private:
  ErrorLogWriter previous_ = nullptr;
};

TEST_F(InternalErrorTest, PlainShapesLogThenThrowWithTheFixedMessage) {
  const std::wstring details = L"Недопустимое значение флага!";
  struct Shape {
    const char* name;
    std::function<void()> thrower;
    int code;
  };
  // A shape without a code must yield -1, as the view and C string rows expect; the last row gives
  // its code after the text and must yield 9.
  const Shape shapes[] = {
      {"code + wstring", [&] { ThrowInternalError(5, details); }, 5},
      {"code + view", [&] { ThrowInternalError(6, StringView(details)); }, 6},
      {"code + C string", [&] { ThrowInternalError(7, details.c_str()); }, 7},
      {"view", [&] { ThrowInternalError(StringView(details)); }, -1},
      {"C string", [&] { ThrowInternalError(details.c_str()); }, -1},
      {"details + code", [&] { ThrowInternalError(StringView(details), 9); }, 9},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // SetUp cleared the list once for the test, but the check for exactly one record is made per
    // shape.
    Records().clear();
    const Exception e = Catch(shape.thrower);
    EXPECT_EQ(e.ErrorCode(), shape.code);
    EXPECT_EQ(e.Details(), details);
    EXPECT_EQ(e.Message(), kShownUserMessage);
    EXPECT_EQ(e.ErrorType(), kErrorTypeError);
    EXPECT_TRUE(e.UserHint().empty());
    // ASSERT stops the test here if nothing was logged, before Records()[0] would index an empty
    // vector.
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].level, kErrorLogLevel);
    EXPECT_EQ(Records()[0].type, kErrorRecordType);
    EXPECT_EQ(Records()[0].text, details);
  }
}

TEST_F(InternalErrorTest, EmptyAndNullDetails) {
  Exception e = Catch([] { ThrowInternalError(StringView(L"", 0)); });
  EXPECT_TRUE(e.Details().empty());
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_TRUE(Records()[0].text.empty());

  // The cast selects the C string form; the null pointer counts as empty text.
  e = Catch([] { ThrowInternalError(static_cast<const wchar_t*>(nullptr)); });
  EXPECT_TRUE(e.Details().empty());
  EXPECT_EQ(e.ErrorCode(), -1);

  e = Catch([] { ThrowInternalError(StringView(nullptr, 0)); });
  EXPECT_TRUE(e.Details().empty());

  // A null view that claims characters is refused before anything is logged.
  Records().clear();
  try {
    // The length alone decides: the same null pointer with 0 characters was accepted above, with 3
    // it raises std::logic_error.
    ThrowInternalError(StringView(nullptr, 3));
    FAIL();
  } catch (const std::logic_error& error) {
    // This wording comes from libstdc++, so the check depends on that standard library.
    EXPECT_STREQ(error.what(), "basic_string: construction from null is not valid");
  }
  EXPECT_TRUE(Records().empty());
}

TEST_F(InternalErrorTest, MessageIsTranslatedAtTheThrow) {
  lang::SetTranslator(std::make_unique<MarkingTranslator>());
  const Exception e = Catch([] { ThrowInternalError(L"x"); });
  EXPECT_EQ(e.Message(), std::wstring(L"[ru]") + kShownUserMessage);
  EXPECT_EQ(e.Details(), L"x");  // the technical text is never translated
}

TEST_F(InternalErrorTest, FormattingFrontEnds) {
  Exception e = Catch([] {
    ThrowInternalErrorFormat(4, L"Файл %1% из %2%", std::wstring(L"a"), std::wstring(L"b"));
  });
  EXPECT_EQ(e.ErrorCode(), 4);
  EXPECT_EQ(e.Details(), L"Файл a из b");
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].text, L"Файл a из b");

  // The second argument is 2^64 - 1, the largest 64-bit unsigned value, which a signed conversion
  // would print as -1.
  e = Catch([] { ThrowInternalErrorFormat(L"%1%..%2%", 1ul, 18446744073709551615ul); });
  EXPECT_EQ(e.ErrorCode(), -1);
  EXPECT_EQ(e.Details(), L"1..18446744073709551615");

  e = Catch([] { ThrowInternalErrorFormat(StringView(L"[%1%]"), -42L); });
  EXPECT_EQ(e.Details(), L"[-42]");

  e = Catch([] {
    ThrowInternalErrorFormat(L"%1%: %2% %3%", StringView(L"v"), std::wstring(L"w1"),
                             std::wstring(L"w2"));
  });
  EXPECT_EQ(e.Details(), L"v: w1 w2");
}

TEST_F(InternalErrorTest, MalformedFormatRaisesTheFormatterErrorAndLogsNothing) {
  Records().clear();
  try {
    // The format asks for a second argument that is not given, so formatting fails before there is
    // a text to log.
    ThrowInternalErrorFormat(L"%2%", std::wstring(L"only one"));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message(), kShownUserMessage);  // not an internal error
  }
  EXPECT_TRUE(Records().empty());
}

void DescribeUnpacking(std::wstring& text, const void*) { text += L"Распаковка архива"; }

TEST_F(InternalErrorTest, DecoratedFlavourWrapsTheDescribedActions) {
  std::wstring details = L"сбой";
  Exception e = Catch([&] { ThrowInternalErrorWithActions(3, details); });
  EXPECT_EQ(e.Details(), L"сбой");  // nothing described: unchanged

  static const ActionEntry kUnpacking{&DescribeUnpacking, nullptr};
  // The action stays in effect until the end of the test, so both later calls run under it.
  ScopedAction action(kUnpacking);
  Records().clear();
  details = L"сбой";
  e = Catch([&] { ThrowInternalErrorWithActions(3, details); });
  EXPECT_EQ(details, DescribeActions(std::wstring(L"сбой")));  // replaced in place
  EXPECT_EQ(e.Details(), details);
  // Searching backwards from position 0 can match at 0 alone, which makes this a prefix check.
  EXPECT_EQ(e.Details().rfind(L"При выполнении следующей последовательности действий:", 0), 0u);
  EXPECT_NE(e.Details().find(L"Распаковка архива"), std::wstring::npos);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].text, details);  // the decorated text is what is logged

  // A text that is already decorated is not decorated twice.
  const std::wstring decorated = details;
  e = Catch([&] { ThrowInternalErrorWithActions(3, details); });
  EXPECT_EQ(e.Details(), decorated);
}

TEST_F(InternalErrorTest, WarningFlavour) {
  const Exception e = Catch([] { ThrowInternalWarning(L"осторожно", 11); });
  EXPECT_EQ(e.ErrorType(), kErrorTypeWarning);
  EXPECT_EQ(e.ErrorCode(), 11);
  EXPECT_EQ(e.Details(), L"осторожно");
  EXPECT_EQ(e.Message(), kShownUserMessage);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].type, kWarningRecordType);
  // A warning differs from an error in its record type, not in its level.
  EXPECT_EQ(Records()[0].level, kErrorLogLevel);
  EXPECT_EQ(Records()[0].text, L"осторожно");
}

TEST_F(InternalErrorTest, UnsupportedEncodingFlavour) {
  // With the type named, Catch accepts an UnsupportedEncodingException; an unrelated exception
  // type would escape it and fail the test.
  const auto e = Catch<UnsupportedEncodingException>(
      [] { ThrowUnsupportedEncodingErrorFormat(2, L"Кодировка %1% не поддерживается", 42L); });
  EXPECT_EQ(e.ErrorCode(), 2);
  EXPECT_EQ(e.Details(), L"Кодировка 42 не поддерживается");
  EXPECT_EQ(e.Message(), kShownUserMessage);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].type, kErrorRecordType);
}

}  // namespace
}  // namespace quor
