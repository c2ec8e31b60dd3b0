// The one way the installer writes a line for the user on standard error: a run that fails says
// why there, since a run that ends is looked at on the terminal before anybody opens a log.
//   NoteRunFailure(L"the configuration was not found", 1);
//   ...
//   ReportRunEnd(2);
//   // stderr: "web-installer: the configuration was not found (error type 1); log: /h/.tmp/...log"
#pragma once

#include <cstdint>
#include <string>

#include "core/text/string_view.h"

namespace quor::shared::setup::web {
enum class ErrorTypes : std::uint32_t;
struct ErrorInfo;
}  // namespace quor::shared::setup::web

namespace web {

// The error type of a failure outside the installation's stages (the command line, the
// configuration, the application's start): the general installation error.
inline constexpr std::uint32_t kGeneralErrorType = 1;

// Writes the line and a line feed to standard error as UTF-8. Never throws; a write that fails is
// given up.
void ReportToStderr(quor::StringView line) noexcept;

// Keeps what made the run fail, for ReportRunEnd; a later note replaces an earlier one.
void NoteRunFailure(std::wstring what, std::uint32_t error_type) noexcept;
// The same for the error the pipeline showed on its error page.
void NoteRunFailure(const quor::shared::setup::web::ErrorInfo& error) noexcept;

// "web-installer: <what> (error type <type>); log: <log>", on one line: a line break inside
// `what` becomes a blank.
std::wstring RunFailureLine(const std::wstring& what, std::uint32_t error_type,
                            const std::string& log);

// For exit codes 1 and 2: the line of the failure noted last (or of an unnamed failure) with the
// path of the events log that the run was writing; nothing for any other code.
void ReportRunEnd(int exit_code) noexcept;

}  // namespace web
