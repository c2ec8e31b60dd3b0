// The message catalogue and the error page's text, with the configuration's overrides and the
// translator of a language whose texts are marked.
#include "installer/window/error_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/text/translate.h"
#include "installer/startup/parse_config.h"
#include "installer/window/tests/window_test_support.h"
#include "installer/window/window_text.h"

namespace quor::shared::setup::web::installer {
namespace {

// Marks every text it translates, so a test sees what went through the translator.
class MarkingTranslator final : public lang::ITranslator {
 public:
  std::wstring Translate(StringView text, StringView) override {
    return L"<" + std::wstring(text.begin(), text.end()) + L">";
  }
  // Drops its third argument and forwards to Translate, so both entry points leave the same marks.
  std::wstring TranslateTo(StringView text, StringView context, StringView) override {
    return Translate(text, context);
  }
};

// Installs the marking translator for the enclosing scope. Declare it after any expectation on
// unmarked text, because SetTranslator affects every later translation until this object is
// destroyed.
class ScopedMarkingTranslator {
 public:
  ScopedMarkingTranslator() {
    std::unique_ptr<lang::ITranslator> translator = std::make_unique<MarkingTranslator>();
    lang::SetTranslator(std::move(translator));
  }
  ~ScopedMarkingTranslator() {
    // Sets an empty translator instead of the one that was there before, so this suits tests that
    // start with no translator set.
    std::unique_ptr<lang::ITranslator> none;
    lang::SetTranslator(std::move(none));
  }
};

// Builds an error from only the parts a test cares about; the omitted ones stay empty, which
// stands for no technical text, no application and no arguments.
ErrorInfo Error(ErrorTypes type, std::string text = "", std::string application = "",
                std::vector<std::string> arguments = {}) {
  return ErrorInfo{type, std::move(text), std::move(application), std::move(arguments)};
}

TEST(ErrorCatalogueTest, WordsOfTheModeAndTheApplication) {
  ParseConfig config = window_testing::WindowConfig();
  struct Case {
    std::int32_t mode;
    std::string word;
  };
  // Mode 7 has no word of its own and gets the word of mode 0, so an unknown mode still gives a
  // complete sentence.
  const Case modes[] = {{0, "установка"}, {1, "обновление"}, {2, "удаление"}, {7, "установка"}};
  for (const Case& c : modes) {
    config.WebSetupSettings.FirmwareType = c.mode;
    EXPECT_EQ(GetErrorMessage(Error(ErrorTypes::UpdateLocked), config).Info,
              "В системе производится " + c.word + " других продуктов Zemo.");
  }
  struct AppCase {
    std::string application;
    std::string word;
  };
  // "wexor" and "Wexor" differ only in case yet give different words, so the name is compared
  // exactly. The $APP_NAME placeholder is still there at this step; ComposeErrorText fills it in
  // later.
  const AppCase apps[] = {{"", "приложения"},
                          {"wexor", "приложения"},
                          {"Wexor", "служебной утилиты $APP_NAME"},
                          {"toolbox", "служебной утилиты $APP_NAME"}};
  for (const AppCase& c : apps) {
    EXPECT_EQ(GetErrorMessage(Error(ErrorTypes::RemoveError, "", c.application), config).Details,
              "При установке возникли проблемы с удалением старой версии " + c.word +
                  ". Для решения проблемы воспользуйтесь [инструкцией](url).")
        << c.application;
    // Looks for one sentence instead of comparing the whole field, so this check holds whatever
    // else Details says. The full stop after the word makes sure that nothing was added to it.
    EXPECT_NE(GetErrorMessage(Error(ErrorTypes::RemoveNoInstallInfo, "", c.application), config)
                  .Details.find("Не удалось удалить " + c.word + "."),
              std::string::npos);
  }
}

TEST(ErrorCatalogueTest, EntriesAndTheFallBack) {
  const ParseConfig config = window_testing::WindowConfig();
  // Takes a raw number and casts it, so codes can be tried without naming an enumerator, including
  // ones that end in the fall-back.
  const auto get = [&](std::uint32_t code) {
    return GetErrorMessage(Error(static_cast<ErrorTypes>(code)), config);
  };
  EXPECT_EQ(get(0), ErrorMessage{});
  // The fall-back entry has a title and nothing else. Codes 4 and 26 both lead to it, as the
  // comparisons with code 1 show.
  EXPECT_EQ(get(4), (ErrorMessage{"Ошибка установки", "", "", ""}));
  EXPECT_EQ(get(4), get(1));
  EXPECT_EQ(get(26), get(1));
  // The three codes from 5001 to 5003 share one entry, so checking the Url of 5001 below covers
  // them all.
  EXPECT_EQ(get(5001), get(5002));
  EXPECT_EQ(get(5002), get(5003));
  EXPECT_EQ(get(5001).Url, "https://zemo.example/help/olnet/quor3olnet/install?tb=tab2");
  EXPECT_EQ(get(21).Url, "https://kavro.example/");
  EXPECT_EQ(get(18).Title, "Ваша ОС не поддерживается");
  EXPECT_EQ(get(18).Url, "https://zemo.example/help/olnet/quor3olnet/requirements");
  EXPECT_EQ(get(11).Url, "https://zemo.example/help/start/teh_terms/quorolnet/del_error");
  // No arguments were given, so %1% and %2% remain in the catalogue text; FormatTranslated
  // replaces them when the page's text is composed.
  EXPECT_EQ(get(8).Info,
            "Недостаточно места на диске (%1%). Очистите или выберите другой - необходимо не "
            "менее %2% МБ");
  EXPECT_EQ(get(6).Info,
            "Название папки не должно содержать символы ;/*?\"<>|\nПереименуйте папку или "
            "выберите другую");
  for (const std::uint32_t code :
       {0u, 1u, 5u, 6u, 7u, 8u, 9u, 11u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u, 102u, 5001u}) {
    EXPECT_TRUE(get(code).AppendDetails) << code;
    // Code 1 is the fall-back itself and code 0 the empty message, so neither is asked to differ
    // from it. The other listed codes must each have an entry of their own.
    if (code != 0 && code != 1) {
      EXPECT_NE(get(code), get(1)) << code;
    }
  }
}

// Substitution happens only when the number of arguments matches the placeholders: with three
// placeholders, three arguments fill them, while zero, one, two or four leave the text as written.
TEST(ErrorCatalogueTest, FormatTranslatedWithZeroToFourArguments) {
  const std::string text = "a %1% b %2% c %3%";
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;
  };
  const Case cases[] = {
      {{}, "a %1% b %2% c %3%"},
      // Fewer arguments than placeholders: the text as written, never a half-filled one.
      {{"x"}, "a %1% b %2% c %3%"},
      {{"x", "y"}, "a %1% b %2% c %3%"},
      {{"x", "y", "z"}, "a x b y c z"},
      {{"x", "y", "z", "w"}, "a %1% b %2% c %3%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTranslated(text, c.arguments), c.shown) << c.arguments.size();
  }
  // The number in the placeholder picks the argument, not its place in the text: %2% comes first
  // here and still takes "b".
  EXPECT_EQ(FormatTranslated("%2% then %1%", {"a", "b"}), "b then a");
  // Arguments are never formatted again, and a lone "%" shows the text as written.
  EXPECT_EQ(FormatTranslated("%1%", {"%2%"}), "%2%");
  // The argument count fits the one placeholder, but the lone percent sign before it is enough to
  // leave the whole text unformatted.
  EXPECT_EQ(FormatTranslated("100% %1%", {"x"}), "100% %1%");
  // From here on texts are marked. In the expected "<Диск />" the slash is the argument and the
  // ">" after it is the translator's closing mark.
  ScopedMarkingTranslator marked;
  EXPECT_EQ(FormatTranslated("Диск %1%", {"/"}), "<Диск />");
}

TEST(ErrorCatalogueTest, OverridesReplaceWholeFields) {
  ParseConfig config = window_testing::WindowConfig();
  // The fields stand in the order Title, Url, Info, Details. An absent one keeps the catalogue's
  // value, so this entry changes Info alone. The key is the numeric error code, here that of
  // NoRights.
  config.WebSetupSettings.ErrorsInfo[23] =
      ErrorDescription{std::nullopt, std::nullopt, L"Обратитесь к [нам](support)", std::nullopt};
  config.WebSetupSettings.ErrorsInfo[24] =
      ErrorDescription{L"Заголовок", L"https://x.example/", std::nullopt, L"Своё"};
  const ErrorMessage m23 = ErrorPageMessage(Error(ErrorTypes::NoRights), config);
  EXPECT_EQ(m23, (ErrorMessage{"Ошибка установки", "", "Обратитесь к [нам](support)", ""}));
  // Carries a technical text on purpose, so that its absence from the composed result below means
  // something.
  const ErrorInfo locked = Error(ErrorTypes::UpdateLocked, "lock held by 42");
  const ErrorMessage m24 = ErrorPageMessage(locked, config);
  EXPECT_EQ(m24.Title, "Заголовок");
  EXPECT_EQ(m24.Url, "https://x.example/");
  EXPECT_EQ(m24.Details, "Своё");
  // A configured Details is the whole further text: the technical text does not follow.
  EXPECT_EQ(ComposeErrorText(locked, m24, config).Full(),
            "В системе производится установка других продуктов Zemo.\nСвоё");
}

TEST(ErrorCatalogueTest, TheErrorTextJoinsInfoDetailsAndTheTechnicalText) {
  const ParseConfig config = window_testing::WindowConfig();
  // Runs both steps of building a page: ErrorPageMessage picks the message with its overrides,
  // then ComposeErrorText fills in and joins the parts.
  const auto shown = [&](const ErrorInfo& error) {
    return ComposeErrorText(error, ErrorPageMessage(error, config), config);
  };
  // Entry 24 has no Details: the technical text follows Info's line feed.
  ErrorText locked = shown(Error(ErrorTypes::UpdateLocked, "held"));
  // The line feed already belongs to the linked part, which is why the separator is empty; a
  // separator of its own would add a second break before the technical text.
  EXPECT_EQ(locked.linked, "В системе производится установка других продуктов Zemo.\n");
  EXPECT_EQ(locked.separator, "");
  EXPECT_EQ(locked.technical, "held");
  // Entry 11 for the helper application: its product name, then "\n\n" and the technical text.
  ErrorText removal = shown(Error(ErrorTypes::RemoveError, "[x](proxy) rpm said no", "toolbox"));
  EXPECT_EQ(removal.linked,
            "При установке возникли проблемы с удалением старой версии служебной утилиты Zemo "
            "Toolbox. Для решения проблемы воспользуйтесь [инструкцией](url).");
  EXPECT_EQ(removal.separator, "\n\n");
  // Tool output stays out of the linked text, so it can never make a live link.
  EXPECT_EQ(removal.technical, "[x](proxy) rpm said no");
  // An application that is not configured gives its own name.
  EXPECT_NE(shown(Error(ErrorTypes::RemoveError, "", "stranger")).linked.find("утилиты stranger."),
            std::string::npos);
  // Four arguments leave the placeholders; the second "$APP_NAME" stays.
  EXPECT_EQ(shown(Error(ErrorTypes::NotEnoughSpace, "", "", {"/", "1", "2", "3"})).linked,
            GetErrorMessage(Error(ErrorTypes::NotEnoughSpace), config).Info + "\n");
  // Works on a copy, so the override for code 22 does not reach the shared configuration used
  // above.
  ParseConfig twice = config;
  twice.WebSetupSettings.ErrorsInfo[22] =
      ErrorDescription{std::nullopt, std::nullopt, L"$APP_NAME и $APP_NAME", std::nullopt};
  const ErrorInfo failed = Error(ErrorTypes::SetupFailed, "", "toolbox");
  // Only the first $APP_NAME is replaced by the product name; the second one stays in the shown
  // text.
  EXPECT_EQ(ComposeErrorText(failed, ErrorPageMessage(failed, twice), twice).linked,
            "Zemo Toolbox и $APP_NAME\n");
}

TEST(ErrorCatalogueTest, TextsAreTranslatedBeforeAnythingIsAppended) {
  const ParseConfig config = window_testing::WindowConfig();
  ScopedMarkingTranslator marked;
  const ErrorInfo error = Error(ErrorTypes::StageException, "ENOSPC");
  const ErrorText text = ComposeErrorText(error, ErrorPageMessage(error, config), config);
  // With the marks as the outermost characters, nothing was joined to the linked text after
  // translation; the technical text below carries no marks at all.
  EXPECT_EQ(text.linked.front(), '<');
  EXPECT_EQ(text.linked.back(), '>');
  EXPECT_EQ(text.technical, "ENOSPC");
  const ErrorInfo space = Error(ErrorTypes::NotEnoughSpace, "", "", {"/", "9"});
  // The arguments "/" and "9" stand inside the marks, while the line feed stands outside them
  // because it is added after translation.
  EXPECT_EQ(ComposeErrorText(space, ErrorPageMessage(space, config), config).linked,
            "<Недостаточно места на диске (/). Очистите или выберите другой - необходимо не менее "
            "9 МБ>\n");
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
