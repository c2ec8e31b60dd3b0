// The one way the installer writes a line for the user on standard error: a run that fails says
// why there, since a run that ends is looked at on the terminal before anybody opens a log.
//   NoteRunFailure(L"the configuration was not found", 1);
//   ...
//   ReportRunEnd(2);
//   // stderr: "web-installer: the configuration was not found (error type 1); log: /h/.tmp/...log"
// A run the user ended says so instead ("web-installer: cancelled by the user; log: ..."), and a
// run that finished its work says nothing, however the user closed it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/string_view.h"

namespace quor::remotehelper {
struct LeftProcess;
}  // namespace quor::remotehelper

namespace quor::shared::setup::web {
enum class ErrorTypes : std::uint32_t;
struct ErrorInfo;
}  // namespace quor::shared::setup::web

namespace web {

// The error type of a failure outside the installation's stages (the command line, the
// configuration, the application's start): the general installation error.
inline constexpr std::uint32_t kGeneralErrorType = 1;
// The most characters of a cause the line shows.
inline constexpr std::size_t kCauseLimit = 200;
// What the line names in place of a log when the run could write none.
inline constexpr wchar_t kNoLog[] = L"no log could be written";

// Writes the line and a line feed to standard error as UTF-8. Never throws; a write that fails is
// given up.
void ReportToStderr(quor::StringView line) noexcept;

// Keeps what made the run fail, for ReportRunEnd; a later note replaces an earlier one.
void NoteRunFailure(std::wstring what, std::uint32_t error_type) noexcept;
// The same for the error the pipeline showed on its error page: the error's own text, else the
// text of the run's last ERROR record, else a few words for its type. The line names no code:
// neither the scope of a record nor a tag at its start ("[DownloadFile] ").
void NoteRunFailure(const quor::shared::setup::web::ErrorInfo& error) noexcept;
// Forgets the last recorded cause, so that NoteRunFailureWithCause names only one recorded after.
void ForgetRecordedCause() noexcept;
// NoteRunFailure with `what`, then ": " and the last ERROR record's text when one was recorded
// since ForgetRecordedCause:
//   "the configuration 'c.json' could not be had: cannot read config ..." (the reason after the
//   colon in the words of the sentence)
void NoteRunFailureWithCause(std::wstring what, std::uint32_t error_type) noexcept;
// The run did its work (its finish page or answer came): a later ending is no failure.
void NoteRunSucceeded() noexcept;
// The user ended the run: "closed by the user", "cancelled by the user", "update postponed".
void NoteUserEnding(std::wstring words) noexcept;
// The events log the start-up wrote, named by the line when the run's own log does not exist.
void NoteStartupLog() noexcept;

// A piece of a line's cause. Its words are always kept whole; the paths and addresses a piece
// that `shortens` names may lose their middles (an address keeps its scheme, host and port),
// those of any other piece (a folder the user must find) stay whole too.
struct LinePart {
  std::wstring text;
  bool shortens = true;
};

// The most characters of a cause that no fitting reaches: a longer text (a server's or a tool's
// runaway words) is cut there, before its last word that does not fit, and "…" marks the cut.
inline constexpr std::size_t kLongestCause = 5 * kCauseLimit;

// The parts, joined, within `limit` characters as far as their paths and addresses allow: the
// paths they name lose their middles ("/home/a…/b.zip") down to 24 characters, a path the text
// already showed (the reason naming an address's path again) before the others, then the
// longest; an address loses only its path's middle, never its scheme, host or port. The words
// that say what happened and why stay whole in any language, so the text may stay longer than
// `limit`, up to kLongestCause.
//   FitCause(L"cannot write /home/ann/" + std::wstring(300, L'x') + L"/f: Read-only", 60)
//   == L"cannot write /home/ann/x…" + std::wstring(22, L'x') + L"/f: Read-only"  // 60 long
//   FitCause(L"the transaction was stopped: no space left", 20)  // stays whole
std::wstring FitCause(const std::vector<LinePart>& parts, std::size_t limit);
std::wstring FitCause(std::wstring text, std::size_t limit);

// "web-installer: <cause> (error type <type>); log: <log>", on one line: the cause is the parts
// joined, a line break in them a blank, secrets masked, fitted to kCauseLimit characters
// (FitCause).
std::wstring RunFailureLine(const std::vector<LinePart>& cause, std::uint32_t error_type,
                            const std::wstring& log);
std::wstring RunFailureLine(const std::wstring& what, std::uint32_t error_type,
                            const std::wstring& log);

// Waits for the end of the elevated copy this run launched (appcore's AwaitElevatedCopyEnd) and
// notes the folder its logs stayed in when they could not be handed back: ReportRunEnd then
// writes its line whatever the exit code, with "the elevated run's logs stayed in <folder>".
void AwaitElevatedCopy() noexcept;

// Keeps the text of an ERROR record as the run's last recorded cause (the error page's own
// "Error type: N" record names none); its scope names code, not a cause, and is left out. Set as
// the framework log's error listener.
void NoteErrorRecord(std::string_view scope, quor::StringView text) noexcept;

// For exit codes 1 and 2: the line of the failure noted last (or of an unnamed failure); for a
// user's ending (codes 1 and 3), the line of that ending; nothing after a finished run or for any
// other code. An elevated copy's logs that stayed in its folder are named in any case. The log
// named is the events log the run was writing when that file exists, else the start-up log when
// that exists, else kNoLog.
void ReportRunEnd(int exit_code) noexcept;

// The line of a stop that ended the run while the package's processes still ran:
// "web-installer: stopped by signal N; the package's processes P1, P2 still run (error type 22);
// log: ...", at most kShownProcesses pids and how many more. A package manager's tool that still
// runs (first in `left`) is named after the signal with its command, whose paths may lose their
// middles: "stopped by signal 15; /usr/bin/dpkg ... -i /tmp/…/app.deb (pid 7) still runs; ...".
inline constexpr std::size_t kShownProcesses = 8;
std::wstring StopLine(int signal, const std::vector<quor::remotehelper::LeftProcess>& left,
                      const std::wstring& log);
// Writes the StopLine naming the run's log (set as the stop report, stop_signals.h).
void ReportStopWithLeftProcesses(int signal,
                                 const std::vector<quor::remotehelper::LeftProcess>& left) noexcept;

// Test support only: forgets every note, as at the start of a run.
void ResetRunEndForTesting() noexcept;

}  // namespace web
