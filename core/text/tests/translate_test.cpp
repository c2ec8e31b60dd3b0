// The translator slot and the Translate entry points, with and without an installed translator.
#include "core/text/translate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/text/exception.h"

namespace {

// Answers with a tagged text that shows which operation ran and what it was given.
class FakeTranslator : public quor::lang::ITranslator {
 public:
  // The counter is only borrowed: the destructor writes through this pointer, so the integer must
  // outlive the translator.
  explicit FakeTranslator(int* destroyed) : destroyed_(destroyed) {}
  // The count shows the moment of destruction: 0 while the slot still owns the object, 1 once it
  // has been let go, 2 if it were destroyed twice.
  ~FakeTranslator() override { ++*destroyed_; }
  std::wstring Translate(quor::StringView text, quor::StringView context) override {
    return L"T[" + text.str() + L"|" + context.str() + L"]";
  }
  std::wstring TranslateTo(quor::StringView text, quor::StringView context,
                           quor::StringView language) override {
    return L"L[" + text.str() + L"|" + context.str() + L"|" + language.str() + L"]";
  }

 private:
  int* destroyed_;
};

class TranslateTest : public ::testing::Test {
 protected:
  // The slot outlives a single test, so it is emptied here. Tests that begin without a translator
  // depend on this, whatever order they run in.
  void TearDown() override { quor::lang::SetTranslator(nullptr); }
};

TEST_F(TranslateTest, WithoutTranslatorTextComesBackUnchanged) {
  // An assertion rather than an expectation, because the pass-through checks below mean nothing
  // while a translator is installed.
  ASSERT_FALSE(quor::lang::HasTranslator());
  const std::wstring text = L"Отмена";
  // The same text goes in as a string, a view and a literal, then with a context and a language,
  // so each overload must fall back to the source text.
  EXPECT_EQ(quor::lang::Translate(text), text);
  EXPECT_EQ(quor::lang::Translate(quor::StringView(text)), text);
  EXPECT_EQ(quor::lang::Translate(L"Отмена"), text);
  EXPECT_EQ(quor::lang::Translate(quor::StringView(text), L"ctx"), text);
  EXPECT_EQ(quor::lang::Translate(quor::StringView(text), L"ctx", L"en"), text);
  // A view that is not NUL-terminated is copied by its length.
  EXPECT_EQ(quor::lang::Translate(quor::StringView(text.data(), 3)), L"Отм");
}

TEST_F(TranslateTest, InstanceWithoutTranslatorThrowsFixedText) {
  try {
    // This call has to return a reference, so with an empty slot it cannot pass anything through
    // and throws instead.
    quor::lang::TranslatorInstance();
    FAIL() << "no exception";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(),
              L"Модуль интернационализации для перевода не установлен, функции перевода "
              L"отключены.");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
}

TEST_F(TranslateTest, EntryPointsReachTheRightOperation) {
  int destroyed = 0;
  quor::lang::SetTranslator(std::make_unique<FakeTranslator>(&destroyed));
  ASSERT_TRUE(quor::lang::HasTranslator());
  const std::wstring text = L"Да";
  // Nothing stands after the bar because the short forms hand the translator an empty context.
  EXPECT_EQ(quor::lang::Translate(text), L"T[Да|]");
  EXPECT_EQ(quor::lang::Translate(quor::StringView(text)), L"T[Да|]");
  EXPECT_EQ(quor::lang::Translate(L"Да"), L"T[Да|]");
  EXPECT_EQ(quor::lang::Translate(quor::StringView(text), L"Кнопка"), L"T[Да|Кнопка]");
  // Only the form with a language reaches TranslateTo, which the L tag shows; the others answer
  // with T.
  EXPECT_EQ(quor::lang::Translate(quor::StringView(text), L"Кнопка", L"en"), L"L[Да|Кнопка|en]");
  EXPECT_EQ(quor::lang::TranslatorInstance().Translate(L"x", L"y"), L"T[x|y]");
  EXPECT_EQ(destroyed, 0);
  // Uninstalled here, while the counter it reports to still lives.
  quor::lang::SetTranslator(nullptr);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(TranslateTest, SetTranslatorDestroysThePreviousAndEmptiesItsArgument) {
  int first_destroyed = 0;
  int second_destroyed = 0;
  std::unique_ptr<quor::lang::ITranslator> first =
      std::make_unique<FakeTranslator>(&first_destroyed);
  // Kept for comparing addresses only, since ownership moves into the slot on the next line.
  quor::lang::ITranslator* first_raw = first.get();
  quor::lang::SetTranslator(std::move(first));
  // A unique_ptr is null once its object has been moved out, so this shows that ownership really
  // passed to the slot.
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(&quor::lang::TranslatorInstance(), first_raw);

  std::unique_ptr<quor::lang::ITranslator> second =
      std::make_unique<FakeTranslator>(&second_destroyed);
  quor::lang::SetTranslator(std::move(second));
  // Installing the second translator ends the first one at once, while the second stays alive in
  // the slot.
  EXPECT_EQ(first_destroyed, 1);
  EXPECT_EQ(second_destroyed, 0);

  quor::lang::SetTranslator(nullptr);  // uninstalling destroys the second and restores pass-through
  EXPECT_EQ(second_destroyed, 1);
  EXPECT_FALSE(quor::lang::HasTranslator());
  EXPECT_EQ(quor::lang::Translate(L"Да"), L"Да");
}

}  // namespace
