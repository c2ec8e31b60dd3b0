// Formatting and throwing of the runtime services' internal errors.
#include "core/runtime/detail/thread_errors.h"

#include <cerrno>

#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"

namespace quor::detail {

// Puts the arguments into the wide format text and leaves through ThrowInternalError. The errno
// form takes the error text as its first step, so call it before anything else can change errno.
void ThrowRuntimeError(StringView format, const std::wstring& arg1) {
  ThrowInternalError(-1, Format(format, arg1));
}

void ThrowRuntimeError(StringView format, const std::wstring& arg1, const std::wstring& arg2) {
  ThrowInternalError(-1, Format(format, arg1, arg2));
}

void ThrowRuntimeErrorWithErrno(StringView format) { ThrowRuntimeError(format, LastErrorText()); }

}  // namespace quor::detail
