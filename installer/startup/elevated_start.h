// The start of the installer's elevated copy, the one that Up re-launched through pkexec with
// force_use_uac_privilege: it takes its secrets from standard input, works as root in a private
// folder instead of the user's, tells the launching instance it has started, and hands its logs
// to the user at its end; its private folder is removed then, once the logs were handed back.
// Logs that could not be handed back stay there; the start line names the folder to the
// launching instance, which logs it.
//   ElevatedStart start = BeginElevatedStart(options);   // before any thread, before logging
//   ... start-up log set up, options logged ...
//   FinishElevatedStart(start);                           // says "started"
//   ... configuration read ...
//   AimLogsAtUser(start, config.PrimaryAppSettings());
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "installer/startup/app_settings.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {

struct ElevatedStart {
  // force_use_uac_privilege was given.
  bool elevated = false;
  // Why the secrets line was not taken; empty when it was, or when there was none to read.
  std::wstring secretsError;
  // The names of the secrets taken from the line, ", " between them.
  std::wstring secretNames;
  // As root on behalf of a desktop user: that user, the folder the run works and logs in
  // (log_path now names it), and the user's own log base (the given log_path, or the home).
  std::optional<uid_t> user;
  gid_t group = static_cast<gid_t>(-1);
  std::string privateFolder;
  std::string userLogBase;
  std::wstring folderError;
};

// Reads the secrets line (with force_use_uac_privilege and a pipe on standard input) into the
// hidden options and HTTP_PROXY, then gives standard input /dev/null; as root with PKEXEC_UID
// makes the private folder under /var/tmp and points log_path at it. Logs nothing and starts no
// thread: it runs while the process has one thread, so setting HTTP_PROXY races nothing.
ElevatedStart BeginElevatedStart(ProgramOptions& options);

// Logs what BeginElevatedStart found, writes the start line for the launching instance and, in a
// private folder, arranges for the logs to be handed to the user when the process ends (into
// the user's start-up work folder until AimLogsAtUser names the application's log folder).
void FinishElevatedStart(const ElevatedStart& start);

// A copy whose command line cannot be parsed (so its options say nothing) but that was started
// as an elevated copy (the parser's ElevatedCopy) tells the launching instance the exit code and
// what failed, instead of the start line.
void ReportFailedElevatedStart(bool elevatedCopy, int exitCode, const std::wstring& what);

// The user's log folder of the configured application, when it is there at the end, is where the
// logs go.
void AimLogsAtUser(const ElevatedStart& start, const AppSettings& settings);

}  // namespace quor::shared::setup::web
