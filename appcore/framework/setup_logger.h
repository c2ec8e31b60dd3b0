// Logger set-up: points the platform's logging at a directory and an application name, rebuilds
// the log pipeline and chooses the platform level of the framework's lower records.
//   appcore::SetupLogger(L"/var/tmp/work", L"web");  // logs go to
//   /var/tmp/work/logs/...web-events.log
#pragma once

#include <string>

namespace quor::appcore {

// Never throws; a failure is logged and the steps done before it stay in force. A log folder that
// must not be used (a planted link, another user's, open to others) is refused with one line on
// standard error, and records keep going where they went before.
void SetupLogger(const std::wstring& directory, std::wstring applicationName) noexcept;

}  // namespace quor::appcore
