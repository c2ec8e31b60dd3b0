// The failure line's maker: the pattern in the run's language, reasons after a colon in the words
// of the sentence, and nothing else of a value touched.
#include "core/text/failure_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/text/translate.h"

namespace quor {
namespace {

// A translator that knows one pattern of the failure texts, in Russian.
class FailureTextRussian : public lang::ITranslator {
 public:
  std::wstring Translate(StringView text, StringView context) override {
    if (context.sv() == std::wstring_view(kFailureTextContext) &&
        text.sv() == L"The file %1% cannot be read: %2%") {
      return L"Файл %1% не удаётся прочитать: %2%";
    }
    return text.str();
  }
  std::wstring TranslateTo(StringView text, StringView context, StringView) override {
    return Translate(text, context);
  }
};

class FailureTextTest : public ::testing::Test {
 protected:
  void TearDown() override { lang::SetTranslator(nullptr); }
};

TEST_F(FailureTextTest, AReasonAfterAColonReadsInTheWordsOfTheSentence) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"Read-only file system", L"read-only file system"},
      {L"No space left on device", L"no space left on device"},
      {L"Cannot read config '/x': No such file", L"cannot read config '/x': No such file"},
      {L"Нет места на устройстве", L"нет места на устройстве"},
      // An abbreviation, a name with a digit or a sign keep their capitals.
      {L"I/O error", L"I/O error"},
      {L"SSL server verification failed", L"SSL server verification failed"},
      {L"HTTP status 404", L"HTTP status 404"},
      {L"SOCKS5 proxy refused", L"SOCKS5 proxy refused"},
      {L"/Home/ann", L"/Home/ann"},
      {L"A", L"A"},
      {L"", L""},
  };
  for (const auto& [reason, words] : cases) EXPECT_EQ(InSentence(reason), words) << reason;
  EXPECT_EQ(FailureText(L"The file %1% cannot be read: %2%", L"/Data/A.txt", L"Permission denied"),
            L"The file /Data/A.txt cannot be read: permission denied");
  // A value that is no reason is never touched, nor is a number.
  EXPECT_EQ(FailureText(L"%1% failed at line %2%", L"Kavro Desktop", 7),
            L"Kavro Desktop failed at line 7");
  EXPECT_EQ(FailureText(L"%1%: %2%", std::string("Upd \xFF"), L"Bad"), L"Upd ?: bad");
}

TEST_F(FailureTextTest, ThePatternIsTranslatedAndItsReasonLoweredWhereTheTranslationPutsIt) {
  EXPECT_EQ(FailureText(L"The file %1% cannot be read: %2%", L"/a", L"Permission denied"),
            L"The file /a cannot be read: permission denied");
  lang::SetTranslator(std::make_unique<FailureTextRussian>());
  EXPECT_EQ(FailureText(L"The file %1% cannot be read: %2%", L"/a", L"Отказано в доступе"),
            L"Файл /a не удаётся прочитать: отказано в доступе");
  // Values put in are text, not patterns.
  EXPECT_EQ(FailureText(L"The file %1% cannot be read: %2%", L"/%2%", L"100%"),
            L"Файл /%2% не удаётся прочитать: 100%");
  // A pattern nobody translates stays as it is written.
  EXPECT_EQ(FailureText(L"%1% is gone", L"/a"), L"/a is gone");
}

}  // namespace
}  // namespace quor
