// The output pumps of a package-tool child: its standard output and standard error are read line
// by line, each on a thread of its own, and every line goes to the install log, to the trace log
// and (standard output only) to a line callback that turns the tool's progress lines into
// percentages.
//
// Install log records, one a line, in UTF-8:
//   "2024-03-05 07:08:09.120 [4711][4713] o: %% 52.985073\n"
// the universal date and time (".fff" or ".ffffff" only when the second has a fraction), the
// installer's process id, the kernel id of the pump thread, "o" or "e" for the stream, and the
// line as read without its line feed (a carriage return stays, invalid UTF-8 becomes "?").
// A run whose records would pass kInstallLogLimit bytes leaves the rest of its lines out of the
// file (the callback still gets every one) and ends with one record of marker "i" saying how many
// bytes and lines were left out. At a level that writes TRACE, a run's lines go to the events
// log as TRACE records until those records' lines (as the log writes them) would pass
// kEventsLogLimit bytes, then one WARNING says how many bytes and lines of output it left out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/runtime/descriptor.h"

namespace quor {
class Process;
struct ProcessStartOptions;
}  // namespace quor

namespace quor::remotehelper {

// Called with the count of standard-output lines so far (1 for the first) and the line.
using LineCallback = std::function<void(int line_number, const std::wstring& line)>;

// Lines longer than this are handed on in chunks of at most this many bytes.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;
// The most one tool run writes into its install log: a package that prints without end must not
// fill the disk with it.
inline constexpr std::uint64_t kInstallLogLimit = std::uint64_t{64} << 20;
// The most one tool run's TRACE records write into the events log, counted as written (an empty
// output line costs its whole record line): a package that prints without end must not rotate
// the run's own records away. The install log keeps its own, larger limit.
inline constexpr std::uint64_t kEventsLogLimit = std::uint64_t{1} << 20;
// How long the pumps read on after the child's end (tests pass a shorter one).
inline constexpr std::chrono::milliseconds kOutputTailLimit{2000};

// The install log of one tool run: opened once (created 0600, never through a symbolic link,
// only a regular file) and shared by both pumps, one write per record, so a record is in the
// file as soon as its line was read and records never interleave. Its missing parent folders are
// made first (0700); a folder that cannot be read or made throws
// std::filesystem::filesystem_error. A file that cannot be opened costs its records only (one
// WARNING says so). No path: no install log. The runs that share it share its limit of `limit`
// bytes.
class InstallLog {
 public:
  explicit InstallLog(const std::optional<std::filesystem::path>& path,
                      std::uint64_t limit = kInstallLogLimit);

  // -1 when there is no file to write.
  int Descriptor() const noexcept { return file_.Get(); }
  // Takes `bytes` of the limit; false once a record would pass it (and for every later one).
  bool Admit(std::size_t bytes) const noexcept;
  std::uint64_t Limit() const noexcept { return limit_; }

 private:
  FileDescriptor file_;
  std::uint64_t limit_;
  mutable std::atomic<std::uint64_t> offered_{0};
};

// Pumps both streams of the child (started with pipes) and returns when the child has ended and
// both pumps have stopped: at the end of their streams, or at the latest `tail_limit` after
// the child's end (having read what the pipes held then), for a process the child left behind may
// hold the pipes open for ever. A pump stopped so logs a WARNING with the bytes it left unread,
// and the pipes' read ends are then closed. The caller reads the child's exit code. A callback
// that throws is reported to the error sink ("[LogProcess] LogProcess exception: ...") and not
// called again; the lines still go to both logs.
void LogProcess(Process& child, const InstallLog& log, LineCallback callback,
                std::chrono::milliseconds tail_limit = kOutputTailLimit);
// The same with the install log opened here, after the child has started: a folder that cannot
// be made throws before anything is read.
void LogProcess(Process& child, const std::optional<std::filesystem::path>& log_path,
                LineCallback callback, std::chrono::milliseconds tail_limit = kOutputTailLimit);

// The unnamed files a package manager's tool writes its standard output and error into (dpkg's
// status lines included): the tool and what it starts hold them for as long as they live, so no
// write of theirs can fail or end them however the run ends (a pipe whose only reader is gone
// kills its writer with SIGPIPE). The run follows them with its own offset and frees what it has
// read (a hole punched in the file), so a chatty tool does not fill the disk; they are gone with
// the last process that holds them, and nothing of them is left behind on any ending.
//   ToolOutput output;                  // before the start
//   output.Give(options);               // the tool's standard output and error
//   Process tool = Process::Start(options);
//   output.Started();                   // the run keeps only its reading ends
//   FollowToolOutput(tool, output, log, callback);
class ToolOutput {
 public:
  // Made in `folder` (O_TMPFILE; where its file system refuses that, a file made with a name of
  // this program's and unlinked at once). Throws std::system_error when it cannot be made.
  explicit ToolOutput(const std::filesystem::path& folder = DefaultFolder());
  ~ToolOutput();
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;

  // The run's temporary folder ($TMPDIR, else /tmp).
  static std::filesystem::path DefaultFolder();
  // Points the child's standard output and error at the files (pipes are not made then).
  void Give(ProcessStartOptions& options) const;
  // The child has its own ends now (or was never started): the run's copies are closed, so that
  // only the child and what it starts hold the files for writing.
  void Started() noexcept;
  // True while any process still holds one of the files for writing.
  bool Held() const noexcept;

  // One file: the run's reading end with its offset, and the end given to the child (its
  // description carries a lock that tells whether anyone still holds it).
  struct File {
    FileDescriptor reader;
    FileDescriptor writer;
    std::uint64_t offset = 0;
    std::uint64_t freed = 0;
  };
  File& Out() noexcept { return out_; }
  File& Err() noexcept { return err_; }

 private:
  File out_;
  File err_;
};

// Follows the child's files (given with ToolOutput) as LogProcess pumps its pipes: every line to
// the install log, the trace log and (standard output only) the callback, with the same limits
// and records. Returns when the child has ended and the files are read to their end: at once
// when no process holds them any more, else at the latest `tail_limit` after the child's end,
// having read what they held then (a daemon a package script started may hold them for ever; a
// WARNING then says so). The caller reads the child's exit code.
void FollowToolOutput(Process& child, ToolOutput& output, const InstallLog& log,
                      LineCallback callback,
                      std::chrono::milliseconds tail_limit = kOutputTailLimit);

}  // namespace quor::remotehelper
