// The least error-log seam of the text layer: LogError/LogWarning hand one record to whatever
// record writer the logging layer has installed, so the bottom layer can log without depending on
// it.
#pragma once

#include <string>

#include "core/text/string_view.h"

namespace quor {

// Level and record-type numbers of the records this seam writes, as the logging layer counts them.
inline constexpr int kErrorLogLevel = 1;  // "минимальный": written at every level but "off"
inline constexpr int kWarningRecordType = 1;  // WARNING
inline constexpr int kErrorRecordType = 2;    // ERROR

// The logging layer's entry for one record: its level, its record type and its text (the second
// text of such records is always empty). A writer may throw; the seam swallows it.
using ErrorLogWriter = void (*)(int level, int type, StringView text);

// Installs the writer that LogError and LogWarning use and returns the one it replaces;
// nullptr switches the seam off again. Until a writer is installed nothing is written.
//   auto previous = SetErrorLogWriter(&MyWriter);  ...  SetErrorLogWriter(previous);
ErrorLogWriter SetErrorLogWriter(ErrorLogWriter writer) noexcept;

// Writes one ERROR record at level 1 with the text. Never throws.
void LogError(StringView text) noexcept;

// Writes one WARNING record at level 1 with the text. Never throws.
void LogWarning(const std::wstring& text) noexcept;

}  // namespace quor
