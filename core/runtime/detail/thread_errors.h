// Internal errors of the thread, signal and process services: system failures with the C
// library's error text, formatted and thrown through the internal-error thrower.
#pragma once

#include <string>

#include "core/text/string_view.h"

namespace quor::detail {

// Formats `format` with one argument ("%1%") and throws it as an internal error (code -1).
[[noreturn]] void ThrowRuntimeError(StringView format, const std::wstring& arg1);
// The same with two arguments ("%1%", "%2%").
[[noreturn]] void ThrowRuntimeError(StringView format, const std::wstring& arg1,
                                    const std::wstring& arg2);
// Formats `format` with the current errno's text as "%1%" and throws it.
[[noreturn]] void ThrowRuntimeErrorWithErrno(StringView format);

}  // namespace quor::detail
