// The date and time warning exception and its range-warning thrower.
#include "core/values/date_time_warning.h"

#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/translate.h"

namespace quor {

// Fills a range message with its numbers, logs it and throws it as a DateTimeWarning, whose type
// list extends that of WarningException.
std::vector<const std::type_info*> DateTimeWarning::TypeHierarchy() const {
  return AppendType<DateTimeWarning>(WarningException::TypeHierarchy());
}

namespace {

// The message also serves as the translation key. Both texts are filled from the same arguments,
// so a translation has to use the same placeholders.
template <class... Args>
[[noreturn]] void ThrowFilled(const wchar_t* message, const Args&... args) {
  std::wstring details = Format(message, args...);
  std::wstring user = Format(lang::Translate(message), args...);
  LogWarning(details);
  throw DateTimeWarning(kDateTimeRangeErrorCode, details, user);
}

}  // namespace

void ThrowDateTimeWarning(const wchar_t* message, long long a) { ThrowFilled(message, a); }

void ThrowDateTimeWarning(const wchar_t* message, long long a, long long b, long long c) {
  ThrowFilled(message, a, b, c);
}

}  // namespace quor
