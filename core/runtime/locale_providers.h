// The locale services found through the factory (language provider, country provider, language
// settings, language context storage) and the application's language and locale codes built on
// them.
#pragma once

#include <string>

#include "core/runtime/factory.h"

namespace quor {

// Where the application's language comes from when no language is stored in the context.
class IAppLanguageProvider : public Factory::BaseFactoryObject<IAppLanguageProvider> {
 public:
  // Reserved; no caller invokes it.
  virtual void Reserved() {}
  // A language code such as "ru-RU".
  virtual std::wstring GetLanguage() const = 0;
};

// Answers "ru-RU".
class EmptyLanguageProvider : public IAppLanguageProvider {
 public:
  std::wstring GetLanguage() const override;
};

// Where the application's country comes from.
class IAppCountryProvider : public Factory::BaseFactoryObject<IAppCountryProvider> {
 public:
  // Reserved; no caller invokes it.
  virtual void Reserved() {}
  // A country code such as "RU".
  virtual std::wstring GetCountry() const = 0;
};

// Answers "RU". (The name is the platform's own, misspelling included.)
class EmptryCountryProvider : public IAppCountryProvider {
 public:
  std::wstring GetCountry() const override;
};

// Where the application's language is kept once start-up has chosen it.
class ILanguageContextStorage : public Factory::BaseFactoryObject<ILanguageContextStorage> {
 public:
  virtual bool HasLanguage() const = 0;
  virtual std::wstring GetLanguage() const = 0;
  virtual void SetLanguage(const std::wstring& language) = 0;
  virtual void ResetLanguage() = 0;
};

// One process-wide text, empty at first; no lock: it is set during start-up.
class GlobalContextStorage : public ILanguageContextStorage {
 public:
  bool HasLanguage() const override;
  std::wstring GetLanguage() const override;
  void SetLanguage(const std::wstring& language) override;
  void ResetLanguage() override;

 private:
  std::wstring language_;
};

namespace lang {

// Turns the provider's language into the language in force.
class IAppLanguageSettings : public Factory::BaseFactoryObject<IAppLanguageSettings> {
 public:
  // The language in force, given the provider's language.
  virtual std::wstring GetLanguage(std::wstring provider_language) const = 0;
  virtual std::wstring MapLanguage(std::wstring language) const = 0;
};

// Passes the provider's language through unchanged.
class EmptyLanguageSettings : public IAppLanguageSettings {
 public:
  std::wstring GetLanguage(std::wstring provider_language) const override;
  std::wstring MapLanguage(std::wstring language) const override;
};

}  // namespace lang

template <>
struct FactoryDefault<IAppLanguageProvider> {
  using type = EmptyLanguageProvider;
};
template <>
struct FactoryDefault<IAppCountryProvider> {
  using type = EmptryCountryProvider;
};
template <>
struct FactoryDefault<ILanguageContextStorage> {
  using type = GlobalContextStorage;
};
template <>
struct FactoryDefault<lang::IAppLanguageSettings> {
  using type = lang::EmptyLanguageSettings;
};

// The application language as two characters: the stored context language when there is one,
// otherwise the provider's language through the language settings; a longer code is cut to two
// characters, a shorter one is returned whole.
//   GetAppLanguage() == L"ru"                    // defaults: "ru-RU"
//   SetLanguageContext(L"en-us"); GetAppLanguage() == L"en"
// A provider that asks for the application language again on the same thread makes the outer
// call throw quor::Exception "Обнаружено зацикливание внутри провайдера языка".
std::wstring GetAppLanguage();

// The head country provider's country, "RU" by default.
std::wstring GetAppCountryCode();

// "<language>-<country>", such as "ru-RU".
std::wstring GetAppLocaleCode();

// Stores the language in the head language context storage.
void SetLanguageContext(const std::wstring& language);

}  // namespace quor
