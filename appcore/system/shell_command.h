// Small helpers for desktop tools driven through a shell command line whose standard output
// carries the answer (the native file dialogs): quoting a text as one shell word, running a line
// and collecting its output and exit status, and trimming a path answer. All work on narrow
// (UTF-8) text.
//   std::int32_t status = 0;
//   std::string out =
//       ReadCommandOutput(("printf %s " + ShellQuote(name)).c_str(), 4096, 10s, &status);
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace quor::appcore {

// One shell word whose value is the text, whatever characters it holds: every single quote
// becomes '\'' and the whole is put in single quotes.
//   ShellQuote("it's") == "'it'\\''s'";  ShellQuote("") == "''"
std::string ShellQuote(std::string_view text);

// Runs the command line through /bin/sh -c and returns its whole standard output, byte for byte
// (NUL bytes too); its standard error is read away, its input is /dev/null. The line itself goes
// to the shell as UTF-8: a byte sequence that is not UTF-8 reaches it as "?". Blocks until the
// command has closed its output and ended. The status, when asked for, is the exit code; 128 + n
// for a command ended by signal n (as the shell reports it, never 0); -1 with empty output when
// the shell cannot be started; 255 when the end of the command could not be learnt. The command
// runs in a process group of its own: one that writes more than `bound` bytes (both streams
// together), or has not closed its output `limit` after it started, is killed with everything it
// started there, gives no output and status 128 + 9, and a WARNING names the bound or the limit.
std::string ReadCommandOutput(const char* command_line, std::uint64_t bound,
                              std::chrono::milliseconds limit, std::int32_t* status = nullptr);

// Lets another thread end a command that ReadCommandOutput runs, with everything it started: a
// dialog program otherwise holds its caller until the user closes it.
class CommandCanceller {
 public:
  // Kills the running command's process group; every later run returns at once with status -1
  // and no output. Any thread.
  void Cancel() noexcept;
  bool IsCancelled() const noexcept;

  // For ReadCommandOutput: false (the command is then ended at once) after a cancel.
  bool Attach(int process_group) noexcept;
  void Detach() noexcept;

 private:
  mutable std::mutex mutex_;
  int process_group_ = 0;
  bool cancelled_ = false;
};

// The same, with a canceller that may end the command's process group (the status is then
// 128 + 9). A run that was cancelled before it returned gives no output and never
// status 0: -1 when the command had ended by itself before the cancel reached it.
std::string ReadCommandOutput(const char* command_line, std::uint64_t bound,
                              std::chrono::milliseconds limit, std::int32_t* status,
                              CommandCanceller* canceller);

// Removes the line feeds and slashes at the end of the text, in place, and returns it. A slash
// that is the text's first character stays: the root folder "/" is a path of its own.
//   "/home/user/\n" -> "/home/user";  "/\n" -> "/";  "a/b\n/" -> "a/b"
std::string& StripTrailingSlashesAndNewlines(std::string& text);

}  // namespace quor::appcore
