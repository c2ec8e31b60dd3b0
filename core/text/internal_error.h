// The internal-error throwers: each logs the technical text first, then throws it as details with
// the fixed user message "An internal server error occurred.\nPlease try again later." translated
// into the current language.
#pragma once

#include <string>

#include "core/text/internal_error_core.h"
#include "core/text/string_view.h"

namespace quor {

// The plain flavour: throws quor::Exception (code, details, translated message), error type 0.
// A view with no data but a non-zero size throws std::logic_error and logs nothing.
//   ThrowInternalError(5, L"broken index");  // ErrorCode() == 5, Details() == L"broken index"
[[noreturn]] void ThrowInternalError(int code, const std::wstring& details);
[[noreturn]] void ThrowInternalError(int code, StringView details);
[[noreturn]] void ThrowInternalError(int code, const wchar_t* details);
// Code -1.
[[noreturn]] void ThrowInternalError(StringView details);
// Code -1; a null pointer gives empty details.
[[noreturn]] void ThrowInternalError(const wchar_t* details);

// The decorated flavour: details is replaced in place by its form with the thread's described
// actions around it, then logged and thrown.
[[noreturn]] void ThrowInternalErrorWithActions(int code, std::wstring& details);

// The warning flavour: a WARNING record, then quor::Exception with error type 1.
[[noreturn]] void ThrowInternalWarning(const std::wstring& details, int code);
// Writes details as a WARNING record and throws (code, details, message) with error type 1.
[[noreturn]] void ThrowInternalErrorWithMessage(const std::wstring& details,
                                                const std::wstring& message, int code);

// As the plain flavour, throwing quor::UnsupportedEncodingException.
[[noreturn]] void ThrowUnsupportedEncodingError(int code, const std::wstring& details);

}  // namespace quor
