// The locale services: defaults, the stored context language, registrations in front of the
// defaults, and the guard against a provider that asks for the language while answering.
#include "core/runtime/locale_providers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text/exception.h"

namespace {

// Checks how the application's language, country and locale code are worked out. A language stored
// in the context decides first; otherwise the front provider answers and the settings map its
// answer. Tests put their own services in front of the defaults with scoped TemplateItem objects,
// whose destruction brings the earlier service back. The stored language is state shared between
// tests, so the fixture clears it both before and after each one.
class LocaleProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override { Storage().ResetLanguage(); }
  void TearDown() override { Storage().ResetLanguage(); }
  static quor::ILanguageContextStorage& Storage() {
    return *quor::Factory::Find<quor::ILanguageContextStorage>();
  }
};

TEST_F(LocaleProvidersTest, DefaultsGiveRussian) {
  EXPECT_EQ(quor::GetAppLanguage(), L"ru");
  EXPECT_EQ(quor::GetAppCountryCode(), L"RU");
  EXPECT_EQ(quor::GetAppLocaleCode(), L"ru-RU");
  EXPECT_FALSE(Storage().HasLanguage());
}

// The storage keeps the tag as given, while the application language is the part before the first
// hyphen: "uk-UA-x" gives "uk", and "k" has no hyphen and stays whole.
TEST_F(LocaleProvidersTest, StoredLanguageDecides) {
  struct Case {
    const wchar_t* stored;
    const wchar_t* language;
  };
  const Case cases[] = {
      {L"en-us", L"en"},
      {L"de", L"de"},
      {L"k", L"k"},
      {L"uk-UA-x", L"uk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored);
    quor::SetLanguageContext(c.stored);
    EXPECT_TRUE(Storage().HasLanguage());
    EXPECT_EQ(Storage().GetLanguage(), c.stored);
    EXPECT_EQ(quor::GetAppLanguage(), c.language);
    // The region inside the stored tag plays no part: "en-us" gives "en-RU", because the country
    // comes from its own provider.
    EXPECT_EQ(quor::GetAppLocaleCode(), std::wstring(c.language) + L"-RU");
  }
  Storage().ResetLanguage();
  EXPECT_EQ(quor::GetAppLanguage(), L"ru");
}

class TestCountry : public quor::IAppCountryProvider {
 public:
  explicit TestCountry(std::wstring country) : country_(std::move(country)) {}
  std::wstring GetCountry() const override { return country_; }

 private:
  std::wstring country_;
};

// The newest registration answers first, so the inner block sees BY and then KZ again once that
// item is destroyed. The items must go in reverse order of creation, which the nested blocks
// ensure.
TEST_F(LocaleProvidersTest, CountryRegistrationsStackAndUnwind) {
  using Item = quor::Factory::TemplateItem<quor::IAppCountryProvider, TestCountry>;
  quor::SetLanguageContext(L"en-us");
  {
    Item kz(quor::Factory::GetList<quor::IAppCountryProvider>(), std::wstring(L"KZ"));
    EXPECT_EQ(quor::GetAppLocaleCode(), L"en-KZ");
    {
      // This item names no list, yet it lands in front of the KZ item that was given the list
      // explicitly, so both forms reach the same registrations.
      Item by(std::wstring(L"BY"));
      EXPECT_EQ(quor::GetAppCountryCode(), L"BY");
    }
    EXPECT_EQ(quor::GetAppCountryCode(), L"KZ");
  }
  EXPECT_EQ(quor::GetAppCountryCode(), L"RU");
}

// Maps every language to a fixed one, to show the settings sit between provider and result.
class FixedSettings : public quor::lang::IAppLanguageSettings {
 public:
  std::wstring GetLanguage(std::wstring provider_language) const override {
    // The provider's answer is dropped by MapLanguage, so a result of "be" can only have come
    // through these settings.
    return MapLanguage(std::move(provider_language));
  }
  std::wstring MapLanguage(std::wstring) const override { return L"be-BY"; }
};

class EnglishProvider : public quor::IAppLanguageProvider {
 public:
  std::wstring GetLanguage() const override { return L"en-GB"; }
};

TEST_F(LocaleProvidersTest, ProviderAnswersThroughTheSettingsUnlessAContextIsStored) {
  quor::Factory::TemplateItem<quor::IAppLanguageProvider, EnglishProvider> provider;
  // No language is stored here, so the provider's "en-GB" passes through the default settings and
  // is cut to "en".
  EXPECT_EQ(quor::GetAppLanguage(), L"en");
  {
    quor::Factory::TemplateItem<quor::lang::IAppLanguageSettings, FixedSettings> settings;
    EXPECT_EQ(quor::GetAppLanguage(), L"be");
    quor::SetLanguageContext(L"fr-fr");
    EXPECT_EQ(quor::GetAppLanguage(), L"fr");  // the stored language skips provider and settings
  }
  const quor::lang::EmptyLanguageSettings pass_through;
  // The empty settings return the tag whole; cutting it at the hyphen happens later, in
  // GetAppLanguage.
  EXPECT_EQ(pass_through.GetLanguage(L"xx-YY"), L"xx-YY");
}

// Asks for the application language while answering it.
class LoopingProvider : public quor::IAppLanguageProvider {
 public:
  std::wstring GetLanguage() const override {
    try {
      // This call re-enters GetAppLanguage on the same thread while the outer call is still
      // waiting for the provider. Without the guard it would recurse without end.
      return quor::GetAppLanguage();
    } catch (const quor::Exception& e) {
      inner_error = e.Details();
      // Rethrowing lets the same exception travel on through the outer GetAppLanguage to the test.
      throw;
    }
  }
  // Mutable because GetLanguage is const but has to record what it caught.
  mutable std::optional<std::wstring> inner_error;
};

TEST_F(LocaleProvidersTest, LoopingProviderFailsAndTheThreadRecovers) {
  {
    quor::Factory::TemplateItem<quor::IAppLanguageProvider, LoopingProvider> looping;
    try {
      quor::GetAppLanguage();
      FAIL() << "no exception";
    } catch (const quor::Exception& e) {
      EXPECT_EQ(e.Details(), L"Обнаружено зацикливание внутри провайдера языка");
      EXPECT_EQ(e.ErrorCode(), -1);
    }
    // A recorded text proves that the nested call was the one that failed. The assert stops the
    // test before an empty optional could be dereferenced.
    ASSERT_TRUE(looping.Object().inner_error.has_value());
    EXPECT_EQ(*looping.Object().inner_error, L"Обнаружено зацикливание внутри провайдера языка");
  }
  // The guard was cleared on the way out: the same thread works the language out again.
  EXPECT_EQ(quor::GetAppLanguage(), L"ru");
  // The second call shows that a successful answer clears the guard too, not just a failed one.
  EXPECT_EQ(quor::GetAppLanguage(), L"ru");
}

}  // namespace
