// Formatting and throwing of the runtime services' internal errors.
#include "core/runtime/detail/thread_errors.h"

#include <cerrno>

#include "core/text/exception.h"
#include "core/text/internal_error.h"

namespace quor::detail {

namespace {

// STOP-GAP until the positional formatter lands: replaces "%1%" and "%2%".
std::wstring FormatArgs(StringView format, const std::wstring* args, int count) {
  std::wstring out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 2 < format.size() && format[i + 2] == L'%' &&
        format[i + 1] >= L'1' && format[i + 1] < L'1' + count) {
      out += args[format[i + 1] - L'1'];
      i += 2;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

}  // namespace

void ThrowRuntimeError(StringView format, const std::wstring& arg1) {
  ThrowInternalError(-1, FormatArgs(format, &arg1, 1));
}

void ThrowRuntimeError(StringView format, const std::wstring& arg1, const std::wstring& arg2) {
  const std::wstring args[] = {arg1, arg2};
  ThrowInternalError(-1, FormatArgs(format, args, 2));
}

void ThrowRuntimeErrorWithErrno(StringView format) {
  ThrowRuntimeError(format, LastErrorText());
}

}  // namespace quor::detail
