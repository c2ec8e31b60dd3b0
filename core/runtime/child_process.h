// quor::Process: the platform's one way to start another program, with optional pipes to its
// standard streams, and to learn how it ended.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/waitable.h"

namespace boost::posix_time {
class time_duration;
}  // namespace boost::posix_time

namespace quor {

// What to start and how. A path without "/" is looked up in the parent's PATH.
//   Process p = Process::Start(ProcessStartOptions(L"rpm", {L"-qa"}).SetFlags(kPipe));
struct ProcessStartOptions {
  enum Flag : int {
    // Output and error of the child are pipes read through StdOut/StdErr. Its input is
    // /dev/null unless kPipeStdIn is given too.
    kPipeStreams = 1,
    // Kept with the handle for the callers' own use.
    kCallerFlag4 = 4,
    // The pipes are non-blocking and the streams never throw.
    kNonBlockingPipes = 8,
    // Without kPipeStreams: the child keeps the parent's standard output instead of /dev/null.
    kInheritStdOut = 32,
    // With kPipeStreams: the child's input is a pipe written through StdIn and closed by
    // CloseStdIn (or when the handle ends).
    kPipeStdIn = 64,
  };

  ProcessStartOptions(std::wstring path, std::vector<std::wstring> arguments);
  // "/bin/sh" with "-c" and the command line.
  static ProcessStartOptions ShellCommand(std::wstring command_line);

  ProcessStartOptions& SetFlags(int value);
  ProcessStartOptions& SetNewProcessGroup(bool value);
  ProcessStartOptions& SetNewSession(bool value);
  ProcessStartOptions& SetArguments(std::vector<std::wstring> value);
  ProcessStartOptions& SetEnvironment(std::vector<std::wstring> value);
  ProcessStartOptions& SetWorkingDirectory(std::wstring value);

  std::wstring path;
  // argv[1] onward; argv[0] is the path. Arguments and environment entries are written as UTF-8,
  // each U+DC80..U+DCFF as its byte (a path's bytes, quor::PathBytesToWide).
  std::vector<std::wstring> arguments;
  // NAME=VALUE entries forming the child's whole environment; empty: the parent's.
  std::vector<std::wstring> environment;
  int flags = kPipeStreams;
  std::wstring working_directory;  // empty: no change
  bool new_process_group = false;
  // The child leads a session of its own (setsid): without a controlling terminal, as the leader
  // of its own process group (whatever new_process_group says).
  bool new_session = false;
  // Without kPipeStreams: open descriptors the child's standard output and error go to instead
  // of /dev/null (a file the caller follows, which outlives the caller's reading); -1: as the
  // flags say.
  int stdout_descriptor = -1;
  int stderr_descriptor = -1;
  // Open descriptors the child gets as 3, 4, ... in this order (dpkg's status pipe as 3); every
  // other descriptor above 2 is closed in the child.
  std::vector<int> inherited_descriptors;
  // Set: the child runs no program but this function, in a fork of its own, on the inherited
  // descriptors and what `forked_data` points at (its copy), and ends with the value it returns.
  // It must make async-signal-safe calls only (the fork copies one thread of a threaded process).
  int (*forked_main)(const void* data) = nullptr;
  const void* forked_data = nullptr;
  // Called on the starting thread once the child exists, with its pid and start time (as
  // ProcessStartTime tells them), while the run's commit point is still held: what a caller
  // registers here (a package tool, for a stop) is registered in the same act as the start. A
  // program that then fails to execute still makes Start throw. It must neither block nor take
  // a lock that SIGCHLD handling or the end's claim takes.
  std::function<void(int pid, std::uint64_t start_time)> on_started;
  // Called once with the child's wait status when it has ended, on the signal manager's thread
  // before the handle learns of it; it may claim the run's end (quick_exit.h) and set flags, and
  // must take no other lock.
  std::function<void(int status)> on_ended;
};

// The handle of a started child. Destroying it closes the pipes; the child is neither signalled
// nor waited for, and is still reaped when it ends.
// Every start passes the run's commit point (quick_exit.h): once another thread holds the end,
// nothing is started. No other code of the product forks or execs (scripts/check-process-starts).
class Process {
 public:
  class Impl;

  // Failures to start (a missing program, one without execute permission, a bad working
  // directory) throw an internal error with the reason. Once another thread holds the run's end,
  // starts nothing and blocks the calling thread until the process is gone.
  static Process Start(const ProcessStartOptions& options);
  // As Start, but tells instead of blocking: nothing when another thread holds the end, for a
  // caller that must first release a lock of its own.
  static std::optional<Process> StartUnlessEnding(const ProcessStartOptions& options);
  static Process Start(std::wstring path, std::vector<std::wstring> arguments, int flags,
                       std::wstring working_directory = {}, bool new_process_group = false);
  static Process Start(std::wstring path, std::vector<std::wstring> arguments,
                       std::vector<std::wstring> environment, int flags,
                       std::wstring working_directory = {}, bool new_process_group = false);
  static Process StartShell(std::wstring command_line, std::vector<std::wstring> environment,
                            int flags, std::wstring working_directory = {},
                            bool new_process_group = false);
  // Starts without pipes and lets the child run on its own; true only when a child process was
  // made. A program that cannot be started throws as Start does.
  static bool Run(std::wstring path, std::vector<std::wstring> arguments,
                  std::wstring working_directory = {});

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  // True while the child runs (a recycled pid does not count).
  bool IsRunning() const;
  // True once the child's end has been recorded (its exit code can then be read).
  bool HasEnded() const;
  // The exit status; 1000 + n when signal n ended the child; 10000 when it was reaped elsewhere.
  // Throws an internal error while the child has not ended.
  int ExitCode() const;
  bool WasSignalled() const;
  // True once the child has ended, false when the time ran out (the child goes on running).
  // Positive infinity waits without limit and then never returns false.
  bool Wait(const boost::posix_time::time_duration& timeout);
  bool Wait(WaitInterval timeout = kInfiniteWait);

  // The child's output and error; unopened streams (nothing to read) without kPipeStreams.
  // Reading to the end sets eof/fail but never throws.
  std::istream& StdOut();
  std::istream& StdErr();
  // The child's input with kPipeStdIn; an unopened stream otherwise.
  std::ostream& StdIn();
  // Flushes and closes the child's input, so it reads end of file.
  void CloseStdIn();
  // Closes the read ends under StdOut and StdErr (a process that still holds their other ends
  // then gets EPIPE); the streams find their end. For a reader that stops before the end.
  void CloseOutputs() noexcept;
  // The read ends under StdOut and StdErr, for callers that wait on them with poll; -1 without
  // pipes. Reading a descriptor directly bypasses its stream: use the one or the other.
  int StdOutDescriptor() const noexcept;
  int StdErrDescriptor() const noexcept;

  int Pid() const noexcept;
  // The start time the kernel gave the child (clock ticks after boot), read as it was started.
  std::uint64_t StartTime() const noexcept;
  bool IsStarted() const noexcept;
  int Flags() const noexcept;

 private:
  explicit Process(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

// Reaps `pid` when it is a child of this process that has ended and that no Process started:
// one the process adopted as a child subreaper. A Process's own child is left to its handle, so
// that it gets its own exit status. True when it was reaped.
bool ReapIfAdopted(int pid) noexcept;

// True while `pid` is a child that a Process started and whose end has not been collected.
bool IsStartedChild(int pid) noexcept;

}  // namespace quor
