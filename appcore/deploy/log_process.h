// The output pumps of a package-tool child: its standard output and standard error are read line
// by line, each on a thread of its own, and every line goes to the install log, to the trace log
// and (standard output only) to a line callback that turns the tool's progress lines into
// percentages.
//
// Install log records, one a line, in UTF-8:
//   "2024-03-05 07:08:09.120 [4711][4713] o: %% 52.985073\n"
// the universal date and time (".fff" or ".ffffff" only when the second has a fraction), the
// installer's process id, the kernel id of the pump thread, "o" or "e" for the stream ("s" for
// dpkg's status lines, which have a pipe of their own), and the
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
#include <memory>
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

// The channel of a package manager's tool (rpm, rpmdb, dpkg): pipes for its standard output and
// error and, where asked, one more that only dpkg's status lines use (descriptor 3 in the tool).
// Besides the run, a small reader process holds the pipes' reading ends, in a session of its own:
// it reads nothing while the run follows them; once the run has ended (however: SIGKILL included)
// or stopped following, it reads and drops. So every write of the tool's succeeds or waits, as
// into any pipe, whatever happens to the run; the pipes hold at most their kernel buffers and
// nothing is left of them on any ending. The reader ends when every writer is gone, or the tail
// limit after the tool's end: a process the tool left behind then meets a closed pipe.
//   ToolOutput output(ToolOutput::kStatusPipe, tail_limit);  // before the start
//   output.Give(options);       // the tool's standard output and error (and descriptor 3)
//   Process tool = Process::Start(options);
//   FollowToolOutput(tool, output, log, callback, tail_limit);
class ToolOutput {
 public:
  static constexpr bool kStatusPipe = true;
  // The descriptor the tool has the status pipe as ("--status-fd=3").
  static constexpr int kStatusDescriptor = 3;

  // Makes the pipes and starts the reader. Throws std::system_error when a pipe or the reader
  // cannot be made (the run's own failure, never the package's).
  explicit ToolOutput(bool status_pipe = false,
                      std::chrono::milliseconds tail_limit = kOutputTailLimit);
  // Stops following (Close) when that has not happened yet.
  ~ToolOutput();
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;

  // Points the child's standard output and error at the pipes, and the status pipe at
  // descriptor 3 (pipes of the child's own are not made then).
  void Give(ProcessStartOptions& options) const;
  // The tool has started (or never will: null): the run's writing ends are closed, so that only
  // the tool and what it starts hold them, and the reader learns which process the tool is.
  void Started(const Process* tool) noexcept;
  // The run stops following: the reader ends at once and the run's reading ends close, so a
  // process still holding a writing end meets a closed pipe.
  void Close() noexcept;

  // The run's reading ends (-1 when absent or closed) and the reader's pid.
  int OutDescriptor() const noexcept { return out_.Get(); }
  int ErrDescriptor() const noexcept { return err_.Get(); }
  int StatusDescriptor() const noexcept { return status_.Get(); }
  int ToolEndDescriptor() const noexcept { return tool_end_.Get(); }
  int ReaderPid() const noexcept;

 private:
  FileDescriptor out_, err_, status_;
  FileDescriptor out_writer_, err_writer_, status_writer_;
  // The run's end of the reader's lifeline, and a descriptor that is readable once the tool has
  // ended (a pidfd).
  FileDescriptor lifeline_;
  FileDescriptor tool_end_;
  std::unique_ptr<Process> reader_;
};

// Follows the tool's pipes (given with ToolOutput) as LogProcess pumps a child's: every line to
// the install log, the trace log and the callback (the status lines' when there is a status pipe,
// else standard output's), with the same limits and records; status lines go into the install
// log with marker "s". Returns when the child has ended and the pipes are read to their end: at
// once when no process holds them any more, else at the latest `tail_limit` after the child's
// end, having read what they held then (a daemon a package script started may hold them for
// ever; a WARNING then says so). The channel is closed then. A run that ends while following
// still says what its limits left out, and that the rest of the output is not in the install
// log. The caller reads the child's exit code.
void FollowToolOutput(Process& child, ToolOutput& output, const InstallLog& log,
                      LineCallback callback,
                      std::chrono::milliseconds tail_limit = kOutputTailLimit);

}  // namespace quor::remotehelper
