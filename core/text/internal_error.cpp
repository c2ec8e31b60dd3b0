// The internal-error thrower family over the core thrower, the error-log seam and the translator.
#include "core/text/internal_error.h"

#include <stdexcept>

#include "core/text/encoding.h"
#include "core/text/error_context.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/translate.h"

namespace quor {

namespace {

std::wstring TranslatedMessage() { return lang::Translate(StringView(kInternalErrorMessage)); }

}  // namespace

// Needs no null check, since a std::wstring never has null data.
void ThrowInternalError(int code, const std::wstring& details) {
  ThrowInternalError(StringView(details), code);
}

void ThrowInternalError(int code, StringView details) {
  // The same refusal a std::wstring makes for (nullptr, n), before anything reaches the log.
  if (details.data() == nullptr && details.size() != 0)
    throw std::logic_error("basic_string: construction from null is not valid");
  // The view comes first here to pick the core thrower; (code, details) would call this overload
  // again without end.
  ThrowInternalError(details, code);
}

void ThrowInternalError(int code, const wchar_t* details) {
  ThrowInternalError(StringView(details), code);
}

// Goes through the overload above, so its null-data check applies here too.
void ThrowInternalError(StringView details) { ThrowInternalError(-1, details); }

void ThrowInternalError(const wchar_t* details) { ThrowInternalError(StringView(details), -1); }

void ThrowInternalErrorWithActions(int code, std::wstring& details) {
  // Replaced before the throw, so the log, the exception and the caller's string hold the same
  // text.
  details = DescribeActions(details);
  ThrowInternalError(StringView(details), code);
}

void ThrowInternalWarning(const std::wstring& details, int code) {
  // The argument is evaluated first, so a translation that throws leaves no warning record.
  ThrowInternalErrorWithMessage(details, TranslatedMessage(), code);
}

void ThrowInternalErrorWithMessage(const std::wstring& details, const std::wstring& message,
                                   int code) {
  LogWarning(details);
  Exception error(code, std::wstring(details), std::wstring(message));
  // Set before the throw, which initialises a separate exception object from error.
  error.SetErrorType(kErrorTypeWarning);
  throw error;
}

// Logs and translates by itself, because the core thrower throws quor::Exception, not this type.
void ThrowUnsupportedEncodingError(int code, const std::wstring& details) {
  LogError(details);
  throw UnsupportedEncodingException(code, std::wstring(details), TranslatedMessage());
}

}  // namespace quor
