// Internal-error throwers that format their technical text from a positional "%1%" format and
// arguments first; kept apart from internal_error.h so that header stays free of the formatter.
#pragma once

#include <string>
#include <utility>

#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "core/text/string_view.h"

namespace quor {

// Formats the details and throws the plain internal error; a malformed format raises the
// formatter's own error and nothing is logged.
//   ThrowInternalErrorFormat(7, L"Файл %1% не найден", path);  // ErrorCode() == 7
template <class... Args>
[[noreturn]] void ThrowInternalErrorFormat(int code, StringView format, const Args&... args) {
  ThrowInternalError(code, Format(format, args...));
}
template <class... Args>
[[noreturn]] void ThrowInternalErrorFormat(int code, const wchar_t* format, const Args&... args) {
  ThrowInternalError(code, Format(StringView(format), args...));
}

// Code -1.
template <class... Args>
[[noreturn]] void ThrowInternalErrorFormat(StringView format, const Args&... args) {
  ThrowInternalError(-1, Format(format, args...));
}
template <class... Args>
[[noreturn]] void ThrowInternalErrorFormat(const wchar_t* format, const Args&... args) {
  ThrowInternalError(-1, Format(StringView(format), args...));
}

// As above, throwing quor::UnsupportedEncodingException.
template <class... Args>
[[noreturn]] void ThrowUnsupportedEncodingErrorFormat(int code, StringView format,
                                                      const Args&... args) {
  ThrowUnsupportedEncodingError(code, Format(format, args...));
}

}  // namespace quor
