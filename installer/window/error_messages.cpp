// The message catalogue and the error page's text.
#include "installer/window/error_messages.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "core/text/format.h"
#include "installer/startup/parse_config.h"
#include "installer/window/web_addresses.h"
#include "installer/window/window_text.h"

namespace quor::shared::setup::web::installer {

namespace {

// Turns an error into the texts of the error page. The catalogue is rebuilt for each lookup,
// because some of its sentences contain words chosen from the error and the configuration.
// ErrorPageMessage then lays the configuration's override for the same code over the entry found,
// field by field. ComposeErrorText takes the resulting message, translates it, fills in the
// arguments and the product name, and decides whether the technical text follows. Nothing is kept
// between calls.
constexpr char kAppNamePlaceholder[] = "$APP_NAME";

std::string Help(std::string_view path) { return std::string(kHelpSite) + std::string(path); }

// The template with its one word, formatted when the catalogue is built.
std::string WithWord(std::string_view text, const std::string& word) {
  // The word goes in before translation, so what ComposeErrorText later translates is the finished
  // sentence, not the template with its %1%.
  return Utf8FromWide(Format(WideFromUtf8(text), WideFromUtf8(word)));
}

// Any firmware type other than updater and uninstaller keeps the word for installation.
std::string ModeWord(const ParseConfig& config) {
  std::string word = "установка";
  if (config.WebSetupSettings.FirmwareType == ParseConfig::kUpdater) word = "обновление";
  if (config.WebSetupSettings.FirmwareType == ParseConfig::kUninstaller) word = "удаление";
  return word;
}

std::string ApplicationWord(const ErrorInfo& error, const ParseConfig& config) {
  // An error that names no application counts as one about the primary application. The
  // placeholder is therefore returned only with a non-empty name, which is also the condition
  // under which ComposeErrorText replaces it.
  if (!error.application.empty() &&
      WideFromUtf8(error.application) != config.WebSetupSettings.Primary) {
    return "служебной утилиты $APP_NAME";
  }
  return "приложения";
}

std::map<std::int32_t, ErrorMessage> Catalogue(const ErrorInfo& error, const ParseConfig& config) {
  const std::string mode = ModeWord(config);
  const std::string application = ApplicationWord(error, config);
  const std::string removeHelp = Help("/help/start/teh_terms/quorolnet/del_error");
  const ErrorMessage installLog{
      "", Help("/help/olnet/quor3olnet/install?tb=tab2"),
      "Во время установки возникли проблемы.\nС помощью [инструкции](url) скачайте и установите "
      "приложение вручную или обратитесь к вашему системному администратору",
      ""};
  // Each entry lists Title, Url, Info and Details in that order. Entries 8 and 9 keep %1% and %2%
  // for the error's arguments. Entries 11 and 19 get their word here because they are Details,
  // which is never formatted; entry 24 is Info, where a %1% left in place would take the error's
  // first argument instead of the mode.
  const std::pair<std::int32_t, ErrorMessage> entries[] = {
      {0, {}},
      {1, {"Ошибка установки", "", "", ""}},
      {5, {"", "", "Максимальная длина пути - 200 символов", ""}},
      {6,
       {"", "",
        "Название папки не должно содержать символы ;/*?\"<>|\nПереименуйте папку или выберите "
        "другую",
        ""}},
      {7, {"", "", "Выбранный диск недоступен или является сетевым.\nВыберите локальный диск", ""}},
      {8,
       {"", "",
        "Недостаточно места на диске (%1%). Очистите или выберите другой - необходимо не менее "
        "%2% МБ",
        ""}},
      {9,
       {"", "",
        "Недостаточно места на диске (%1%) для скачивания установочных пакетов. Очистите диск - "
        "необходимо не менее %2% МБ",
        ""}},
      {11,
       {"", removeHelp, "",
        WithWord("При установке возникли проблемы с удалением старой версии %1%. Для решения "
                 "проблемы воспользуйтесь [инструкцией](url).",
                 application)}},
      {18,
       {"Ваша ОС не поддерживается", Help("/help/olnet/quor3olnet/requirements"),
        "Вы можете продолжить установку, но мы не гарантируем корректную работу приложения. "
        "[Список поддерживаемых ОС](requirements)",
        ""}},
      {19,
       {"", removeHelp, "",
        WithWord("Не удалось удалить %1%. В реестре отсутствует информация об установке. "
                 "Обратитесь к системному администратору или воспользуйтесь [инструкцией](url).",
                 application)}},
      {20,
       {"Установлена актуальная версия", "",
        "При возникновении проблем в работе приложения вы можете его переустановить. "
        "Пользовательские файлы будут сохранены",
        ""}},
      {21,
       {"", kRegionalSite,
        "Не удалось получить актуальную версию.\nС помощью [инструкции](url) скачайте и "
        "установите приложение вручную или обратитесь к вашему системному администратору",
        ""}},
      {22, {"Ошибка установки", "", "Перезагрузите ПК и попробуйте снова.", ""}},
      {23,
       {"Ошибка установки", "",
        "Недостаточно прав для запуска. Войдите в систему как администратор или обратитесь к "
        "вашему системному администратору",
        ""}},
      {24,
       {"Ошибка установки", "", WithWord("В системе производится %1% других продуктов Zemo.", mode),
        ""}},
      {25,
       {"", "", "",
        "Произошла ошибка при попытке доступа к временной директории.\n- Убедитесь, что временная "
        "директория существует и доступна для записи (проверьте и измените переменные среды TEMP "
        "и TMP).\n- Проверьте имя пользователя на отсутствие специальных символов (запятых, "
        "кавычек и т.п.).\n- Проверьте целостность системы командой \"sfc /scannow\".\n\nЕсли "
        "ошибка осталась - обратитесь к вашему системному администратору или в сервисный центр."}},
      {102,
       {"", "", "",
        "Недостаточно прав для доступа к каталогу /usr/share. Войдите в систему как "
        "администратор или обратитесь к вашему системному администратору"}},
      {5001, installLog},
      {5002, installLog},
      {5003, installLog},
  };
  std::map<std::int32_t, ErrorMessage> catalogue;
  // emplace keeps the first entry of a code, so a second one with the same number would be dropped
  // without notice.
  for (const auto& [code, message] : entries) catalogue.emplace(code, message);
  return catalogue;
}

// The pointer leads into the configuration's own map, so it is good only while that map keeps the
// entry; null means the code has no override.
const ErrorDescription* OverrideOf(const ErrorInfo& error, const ParseConfig& config) {
  const auto& overrides = config.WebSetupSettings.ErrorsInfo;
  const auto found = overrides.find(static_cast<std::int32_t>(error.type));
  return found == overrides.end() ? nullptr : &found->second;
}

// The product name of the configured application the error names, else that name itself.
std::string ApplicationName(const ErrorInfo& error, const ParseConfig& config) {
  const std::wstring internal = WideFromUtf8(error.application);
  // The first application with a matching internal name wins, and its product name is returned
  // even when it is empty.
  for (const AppSettings& app : config.Apps) {
    if (app.InternalName == internal) return Utf8FromWide(app.ProductName);
  }
  return error.application;
}

}  // namespace

ErrorMessage GetErrorMessage(const ErrorInfo& error, const ParseConfig& config) {
  std::map<std::int32_t, ErrorMessage> catalogue = Catalogue(error, config);
  auto found = catalogue.find(static_cast<std::int32_t>(error.type));
  // Entry 1 must stay in the catalogue: the result of this second search is used without a check.
  // Code 0 has an entry of its own, so it yields empty texts and not the general error.
  if (found == catalogue.end()) found = catalogue.find(1);
  return found->second;
}

ErrorMessage GetErrorMessage(const ErrorInfo& error) {
  return GetErrorMessage(error, ParseConfig::Instance());
}

ErrorMessage ErrorPageMessage(const ErrorInfo& error, const ParseConfig& config) {
  ErrorMessage message = GetErrorMessage(error, config);
  if (const ErrorDescription* replacement = OverrideOf(error, config)) {
    // A text that is present but empty blanks the field, while an absent one leaves the
    // catalogue's. AppendDetails has no override and keeps the entry's value.
    const auto take = [](std::string& field, const std::optional<std::wstring>& text) {
      if (text) field = Utf8FromWide(*text);
    };
    take(message.Title, replacement->Title);
    take(message.Url, replacement->Url);
    take(message.Info, replacement->Info);
    take(message.Details, replacement->Details);
  }
  return message;
}

ErrorText ComposeErrorText(const ErrorInfo& error, const ErrorMessage& message,
                           const ParseConfig& config) {
  ErrorText text;
  // With Info "A", Details "B" and technical text "C", linked becomes "A\nB" and the separator
  // "\n\n", so Full() gives "A\nB\n\nC". Without Details it gives "A\nC", the line feed after Info
  // being the only break.
  if (!message.Info.empty()) text.linked = FormatTranslated(message.Info, error.arguments) + "\n";
  if (!message.Details.empty()) text.linked += TranslatedUtf8(message.Details);
  if (!error.application.empty()) {
    // The search runs on the translated text, so a translation has to keep the placeholder as it
    // is. The product name goes in after formatting, and a percent sequence in it stays literal.
    const std::size_t at = text.linked.find(kAppNamePlaceholder);
    if (at != std::string::npos) {
      text.linked.replace(at, std::string_view(kAppNamePlaceholder).size(),
                          ApplicationName(error, config));
    }
  }
  // A configured Details is the whole further text: the technical text does not follow it.
  const ErrorDescription* replacement = OverrideOf(error, config);
  // The message no longer shows where its Details came from, so the override is looked up again.
  // One with an empty Details counts as well: it removes the catalogue's Details and the technical
  // text with it.
  const bool detailsReplaced = replacement != nullptr && replacement->Details.has_value();
  if (!error.text.empty() && message.AppendDetails && !detailsReplaced) {
    text.technical = error.text;
    if (!message.Details.empty()) text.separator = "\n\n";
  }
  return text;
}

}  // namespace quor::shared::setup::web::installer
