// The core internal-error operation: log the technical text, then throw it with the translated
// fixed user message. The convenience throwers are built on top of it.
#pragma once

#include "core/text/string_view.h"

namespace quor {

// The user message of every internal error, before translation.
inline constexpr wchar_t kInternalErrorMessage[] =
    L"An internal server error occurred.\nPlease try again later.";

// Writes the details as one ERROR record, then throws quor::Exception with the code, the details
// and the translated internal-error message (error type 0). Never returns.
//   ThrowInternalError(L"disk full", 42);  // caught: ErrorCode() == 42, Details() == L"disk full"
[[noreturn]] void ThrowInternalError(StringView details, int code);

}  // namespace quor
