// The two ends of the elevated re-launch's private channel and the elevated copy's own files.
//
// The launching instance writes the secrets (hidden options, the user's HTTP_PROXY) as one JSON
// line to pkexec's standard input, which the copy inherits; nothing secret is on a command line
// or in an environment. The copy reads that line before it starts a thread, then answers on its
// standard output, still a pipe to the launching instance, with the start line:
//   launcher: SecretsLine(secrets) -> pkexec's stdin;        waits for kStartLine on its stdout
//   copy:     ReadSecretsLine(0, ...) ... log set up ... ReportStarted(folder);
//             ... at its end: ReportLogsEnd(why its logs stayed, or nothing)
// As root on behalf of a desktop user (PKEXEC_UID) the copy works in a folder of its own under
// /var/tmp and at its end hands its logs to the user (HandLogsBack).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::appcore::elevation {

constexpr char kStartLine[] = "started\n";
constexpr char kFolderPrefix[] = "folder ";
// Instead of the start line, a copy that ends before it started writes
// "failed <exit code> <what failed>\n" (one line, UTF-8).
constexpr char kFailedPrefix[] = "failed ";
// The most the copy reads of the line, and how long it waits for it.
constexpr std::size_t kSecretsLineLimit = 64 * 1024;
constexpr std::chrono::milliseconds kSecretsLineWait{5000};

struct ElevationSecrets {
  // Hidden options: name and value.
  std::vector<std::pair<std::wstring, std::wstring>> options;
  std::optional<std::wstring> http_proxy;
};

// One JSON object ended by a line feed: {"HTTP_PROXY":"...","options":{"proxy_login":"..."}}.
std::string SecretsLine(const ElevationSecrets& secrets);

// Reads the line from the descriptor: at most `limit` bytes up to its line feed, within `wait`.
// Empty with `error` set when no complete, well-formed line came. Logs nothing and starts no
// thread, so the copy may call it before anything else.
std::optional<ElevationSecrets> ReadSecretsLine(int fd, std::size_t limit,
                                                std::chrono::milliseconds wait,
                                                std::wstring& error);

// True when the descriptor is a pipe (the copy's standard streams as Up sets them up).
bool IsPipe(int fd) noexcept;

// Writes kStartLine to standard output when it is a pipe (and no failure line went there), then
// points standard output at /dev/null, so the launching instance sees the end of the stream.
// A private folder, when given, follows in the same write as "folder <path>\n", so that the
// launching instance can name where the copy's logs stay; the pipe is then kept for the end line
// (ReportLogsEnd). True when the line was written.
bool ReportStarted(const std::string& folder = {}) noexcept;

// A copy that named its folder keeps the pipe open until it ends; at its end it writes
// "handed back\n" there once its logs were handed back (and the folder removed), or
// "kept <why>\n" when they stayed in the folder. A copy that ends without either (killed) left
// them there too. The most the line holds is kEndLineLimit bytes.
constexpr char kHandedBackLine[] = "handed back";
constexpr char kKeptPrefix[] = "kept ";
constexpr std::size_t kEndLineLimit = 4096;
// Ends what ReportStarted began with a folder: writes the end line, the kept one when
// `kept_reason` is not empty (line breaks become blanks), then closes the pipe. Nothing without a
// kept pipe.
void ReportLogsEnd(const std::string& kept_reason) noexcept;

// Writes "failed <exit code> <line>\n" to standard output when it is a pipe and neither this nor
// the start line was written yet (line breaks in `line` become blanks), then points standard
// output at /dev/null. True when the line was written.
bool ReportFailedStart(int exit_code, const std::string& line) noexcept;

// The exit code and the text of a failure line without its line feed; empty when it is none.
std::optional<std::pair<int, std::string>> ParseFailedStartLine(const std::string& line);

// The desktop user the process acts for: PKEXEC_UID (a decimal user id that pkexec sets) while
// the process is root; empty otherwise.
std::optional<uid_t> PkexecUser();

// A fresh folder "<parent>/<prefix>XXXXXX" (mkdtemp), owned by this process's user with mode
// 0700; empty with `error` set when it cannot be made or is not what was asked for.
std::optional<std::string> MakePrivateFolder(const std::string& parent, const std::string& prefix,
                                             std::wstring& error);

// Copies every regular file under `from` whose name ends in ".log" (links are not followed) into
// the folder `to`, as "<prefix><file name>", created new (O_EXCL|O_NOFOLLOW), mode 0600, owned by
// `user` and `group`. `to` must be a real folder owned by `user`; nothing is written otherwise.
// Returns the number of files copied; `error` says what went wrong (the first failure).
std::size_t HandLogsBack(const std::string& from, const std::string& to, uid_t user, gid_t group,
                         const std::string& prefix, std::string& error);

}  // namespace quor::appcore::elevation
