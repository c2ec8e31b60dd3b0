// The shared throw helpers: the logging Exception::Throw and the internal-error thrower.
#include <string>

#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"

namespace quor {

void Exception::Throw(StringView details, const std::wstring& message, int code) {
  // Logged before anything else, so the details reach the log even when a handler later
  // swallows the exception or the copies below run out of memory.
  LogError(details);
  throw Exception(code, details.str(), std::wstring(message));
}

void ThrowInternalError(StringView details, int code) {
  const std::wstring message = lang::Translate(StringView(kInternalErrorMessage));
  Exception::Throw(details, message, code);
}

}  // namespace quor
