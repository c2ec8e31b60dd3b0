// The exception of the date and time code and the thrower of its range warnings (code 32001).
#pragma once

#include <string>

#include "core/text/exception.h"
#include "core/text/string_view.h"

namespace quor {

// Error code of the warnings raised for a component out of range and for an invalid hour.
inline constexpr int kDateTimeRangeErrorCode = 32001;

class DateTimeWarning : public WarningException {
 public:
  DateTimeWarning(int code, StringView details, StringView message)
      : WarningException(code, details, message) {}
  // Code -1 and no user message.
  explicit DateTimeWarning(std::wstring&& details) : WarningException(-1, std::move(details)) {}

  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Fills "%1%".."%3%" of the message with the numbers, logs the result as a warning and throws
// DateTimeWarning(32001, details, translated message). Never returns.
//   ThrowDateTimeWarning(L"Задано неверное время, час задан числом %1%", 24);
[[noreturn]] void ThrowDateTimeWarning(const wchar_t* message, long long a);
[[noreturn]] void ThrowDateTimeWarning(const wchar_t* message, long long a, long long b,
                                       long long c);

}  // namespace quor
