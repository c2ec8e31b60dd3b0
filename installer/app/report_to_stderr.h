// The one way the installer writes a line for the user on standard error, for the failures that
// end a run before the user could look at a log (a command line that cannot be parsed).
//   ReportToStderr(L"Unable to parse options: ...");
#pragma once

#include "core/text/string_view.h"

namespace web {

// Writes the line and a line feed to standard error as UTF-8. Never throws; a write that fails is
// given up.
void ReportToStderr(quor::StringView line) noexcept;

}  // namespace web
