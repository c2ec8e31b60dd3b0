// The installer's message catalogue and the error page's text. The catalogue keeps the Russian
// source texts, which are also the translator's keys: texts are translated when shown.
//   ErrorMessage m = GetErrorMessage(ErrorInfo{ErrorTypes::NotEnoughSpace, "", "", {"/", "2"}});
//   std::string warning = FormatTranslated(m.Info, {"/", "2"});
//   ErrorText text = ComposeErrorText(error, ErrorPageMessage(error), config);
#pragma once

#include <string>

#include "installer/stages/error_info.h"

namespace quor::shared::setup::web {
class ParseConfig;
}

namespace quor::shared::setup::web::installer {

// One catalogue entry, UTF-8. Links in the texts are "[label](key)".
struct ErrorMessage {
  std::string Title;
  // What the key "url" opens; empty when the entry has no help page.
  std::string Url;
  // Its "%1%" to "%3%" are filled from the error's arguments when shown.
  std::string Info;
  // Shown after the main text, never formatted.
  std::string Details;
  // The error's technical text may follow the entry's texts.
  bool AppendDetails = true;

  friend bool operator==(const ErrorMessage&, const ErrorMessage&) = default;
};

// The entry of the error's code, or of code 1 for a code the catalogue lacks. Two words depend
// on the run: the mode ("установка", "обновление", "удаление") and the application
// ("приложения", or "служебной утилиты $APP_NAME" for an application other than the primary one).
ErrorMessage GetErrorMessage(const ErrorInfo& error, const ParseConfig& config);
ErrorMessage GetErrorMessage(const ErrorInfo& error);

// The catalogue entry with the configuration's override for the code: each text the override
// has replaces the entry's whole field.
ErrorMessage ErrorPageMessage(const ErrorInfo& error, const ParseConfig& config);

// The error page's text, composed anew for every frame.
struct ErrorText {
  // The entry's texts, translated, "$APP_NAME" replaced: drawn with their links.
  std::string linked;
  // The error's technical text (tool or server output): drawn as plain text, never as links.
  std::string technical;
  // Between the two: "\n\n" after a non-empty Details, else nothing (Info ends with "\n").
  std::string separator;

  std::string Full() const { return linked + separator + technical; }
};

// Info formatted with the error's arguments and a line feed (when not empty), then Details; the
// first "$APP_NAME" becomes the product name of the configured application the error names (its
// own name when none matches). The technical text follows when the entry allows it and no
// override replaced Details.
ErrorText ComposeErrorText(const ErrorInfo& error, const ErrorMessage& message,
                           const ParseConfig& config);

}  // namespace quor::shared::setup::web::installer
