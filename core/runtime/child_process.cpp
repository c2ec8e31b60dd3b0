// Starting child processes with vfork and exec, their pipes, and learning of their end through
// the signal manager's SIGCHLD handling.
#include "core/runtime/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <istream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/runtime/descriptor.h"
#include "core/runtime/detail/fd_stream.h"
#include "core/runtime/detail/thread_errors.h"
#include "core/runtime/fork_handler.h"
#include "core/runtime/process_start_time.h"
#include "core/runtime/quick_exit.h"
#include "core/runtime/semaphore.h"
#include "core/runtime/signals_manager.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/internal_error.h"

extern char** environ;

namespace quor {

namespace {

constexpr wchar_t kPipeFailedText[] = L"Не удалось создать неименованный канал: %1%";
constexpr wchar_t kStatusPipeFailedText[] =
    L"Не удалось создать неименованный канал для получения информации о состоянии порожденного "
    L"процесса: %1%";
constexpr wchar_t kForkFailedText[] =
    L"Не удалось запустить дочерний процесс (pid == -1) [ %1% ]: %2%";
constexpr wchar_t kDevNullFailedText[] =
    L"Не удалось открыть /dev/null для перенаправления стандартных потоков ввода/вывода: ";
constexpr wchar_t kRedirectFailedText[] =
    L"Не удалось перенаправить стандартные потоки ввода/вывода дочернего потока: ";
constexpr wchar_t kChdirFailedText[] = L"Не удалось сменить рабочую директорию: ";
constexpr wchar_t kStartFailedPrefix[] = L"Не удалось запустить дочерний процесс [ ";
constexpr wchar_t kStartFailedInfix[] = L" ]: ";
constexpr wchar_t kUnknownStartErrorText[] =
    L"Возникла неизвестная ошибка при попытке запуска дочернего процесса";
constexpr wchar_t kNotEndedText[] =
    L"Запрошен код завершения дочернего процесса %1%, который ещё не завершился";
constexpr char kDevNull[] = "/dev/null";
constexpr char kShell[] = "/bin/sh";
// execvp's search path when PATH is not set.
constexpr char kDefaultSearchPath[] = "/bin:/usr/bin";

// What the child reports through the status pipe when it cannot go on: the failing step and
// errno. The parent turns it into the error text, so the child neither allocates nor logs.
enum class ChildStep : int { kRedirect = 1, kChdir = 2, kExec = 3 };
struct ChildReport {
  ChildStep step;
  int error;
};

// Everything the child needs, prepared by the parent before vfork.
struct ChildPlan {
  int stdin_fd = -1;
  int stdout_fd = -1;  // -1: keep the parent's standard output
  int stderr_fd = -1;
  const char* working_directory = nullptr;
  bool new_process_group = false;
  bool new_session = false;
  const char* const* candidates = nullptr;  // null-terminated exec paths to try in order
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  char** shell_argv = nullptr;  // "/bin/sh", <candidate>, arguments...: for scripts without "#!"
  int status_fd = -1;
  const int* inherited = nullptr;  // given as 3, 4, ...; each already above them
  std::size_t inherited_count = 0;
  int (*forked_main)(const void*) = nullptr;
  const void* forked_data = nullptr;
};

[[noreturn]] void ChildFail(const ChildPlan& plan, ChildStep step, int error) {
  const ChildReport report{step, error};
  ssize_t ignored = ::write(plan.status_fd, &report, sizeof report);
  (void)ignored;
  _exit(1);
}

void MarkAllCloseOnExec(unsigned first) {
  // Every descriptor from `first` on goes at exec, whatever the descriptor limit; the status pipe
  // is close-on-exec already and stays usable until then.
  if (syscall(SYS_close_range, first, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  rlim_t top = 1u << 20;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    top = limit.rlim_cur;
  }
  for (rlim_t fd = first; fd < top; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// Runs in the vfork child (a fork for a forked function): system calls only, on data the parent
// prepared.
[[noreturn]] [[gnu::noinline]] void RunChild(const ChildPlan& plan) {
  if (dup2(plan.stdin_fd, STDIN_FILENO) < 0) ChildFail(plan, ChildStep::kRedirect, errno);
  if (plan.stdout_fd >= 0 && dup2(plan.stdout_fd, STDOUT_FILENO) < 0) {
    ChildFail(plan, ChildStep::kRedirect, errno);
  }
  if (dup2(plan.stderr_fd, STDERR_FILENO) < 0) ChildFail(plan, ChildStep::kRedirect, errno);
  if (plan.working_directory != nullptr && chdir(plan.working_directory) != 0) {
    ChildFail(plan, ChildStep::kChdir, errno);
  }
  // A handler of the parent must not run in the child, which shares the parent's memory until
  // exec; SIGTERM, SIGCHLD and SIGPIPE start with the default disposition even when ignored (the
  // installer ignores SIGPIPE for itself, a child's pipelines expect it).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    if (signal == SIGTERM || signal == SIGCHLD || signal == SIGPIPE ||
        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
      sigaction(signal, &default_action, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A new session has no controlling terminal and leads its own process group; the vfork child
  // never leads a group already, so setsid cannot fail here.
  if (plan.new_session) {
    setsid();
  } else if (plan.new_process_group) {
    setpgid(0, 0);
  }
  // The inherited descriptors were placed above 3 + their count, so no dup2 overwrites another's
  // source.
  for (std::size_t i = 0; i < plan.inherited_count; ++i) {
    if (dup2(plan.inherited[i], static_cast<int>(3 + i)) < 0) {
      ChildFail(plan, ChildStep::kRedirect, errno);
    }
  }
  const auto first_closed = static_cast<unsigned>(3 + plan.inherited_count);
  if (plan.forked_main != nullptr) {
    // No exec closes them: the status pipe's end going tells the parent the child is on its way.
    if (syscall(SYS_close_range, first_closed, ~0u, 0) != 0) {
      ChildFail(plan, ChildStep::kRedirect, errno);
    }
    _exit(plan.forked_main(plan.forked_data));
  }
  MarkAllCloseOnExec(first_closed);

  // The search of execvp, over the candidates prepared from PATH.
  int error = ENOENT;
  bool denied = false;
  for (const char* const* candidate = plan.candidates; *candidate != nullptr; ++candidate) {
    execve(*candidate, plan.argv, plan.envp);
    error = errno;
    if (error == ENOEXEC) {
      plan.shell_argv[1] = const_cast<char*>(*candidate);
      execve(kShell, plan.shell_argv, plan.envp);
      error = errno;
      break;
    }
    if (error == EACCES) {
      denied = true;
      continue;
    }
    if (error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV ||
        error == ETIMEDOUT) {
      continue;
    }
    break;
  }
  if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
  ChildFail(plan, ChildStep::kExec, error);
}

std::wstring StartFailedText(const std::wstring& path, const std::wstring& reason) {
  return kStartFailedPrefix + PathForDisplay(path) + kStartFailedInfix + reason;
}

// Makes sure a descriptor the child will dup2 onto 0..2 (or onto an inherited descriptor's place
// below `floor`) is not itself one of those, so that the dup2 calls cannot overwrite each other's
// sources.
void MoveAbove(FileDescriptor& descriptor, int floor) {
  if (!descriptor.IsValid() || descriptor.Get() >= floor) return;
  const int moved = fcntl(descriptor.Get(), F_DUPFD_CLOEXEC, floor);
  if (moved < 0) detail::ThrowRuntimeErrorWithErrno(kPipeFailedText);
  descriptor = FileDescriptor(moved);
}

// A close-on-exec copy of the caller's descriptor at `floor` or above; invalid for -1.
FileDescriptor CopyAbove(int descriptor, int floor) {
  if (descriptor < 0) return FileDescriptor();
  const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, floor);
  if (copy < 0) detail::ThrowRuntimeErrorWithErrno(kPipeFailedText);
  return FileDescriptor(copy);
}

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

Pipe MakePipe(int flags, const wchar_t* error_text) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | flags) != 0) detail::ThrowRuntimeErrorWithErrno(error_text);
  return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// The children Processes started and whose end is not collected yet. A start holds `starting`
// shared from its fork until its pid is noted, and ReapIfAdopted holds it alone, so that a child
// just forked is never taken for an adopted one.
struct StartedChildren {
  std::shared_mutex starting;
  std::mutex mutex;
  std::unordered_set<int> pids;
};

StartedChildren& TheStartedChildren() {
  static auto* const children = new StartedChildren;  // used by the signal thread while ending
  return *children;
}

void NoteStarted(int pid) {
  StartedChildren& children = TheStartedChildren();
  std::lock_guard lock(children.mutex);
  children.pids.insert(pid);
}

void ForgetStarted(int pid) noexcept {
  StartedChildren& children = TheStartedChildren();
  std::lock_guard lock(children.mutex);
  children.pids.erase(pid);
}

// The record that the SIGCHLD handling fills when the child has ended. The status is stored
// before the ended flag, so a reader that sees the flag sees the status; the caller's on_ended
// hears of it first.
struct StatusRecord {
  std::atomic<int> status{0};
  std::atomic<bool> ended{false};
  int pid = -1;
  std::function<void(int)> on_ended;  // set before the child is watched
  std::atomic<bool> told{false};

  void Store(int value) {
    if (ended.load(std::memory_order_acquire)) return;
    if (!told.exchange(true)) {
      ForgetStarted(pid);
      if (on_ended) on_ended(value);
    }
    status.store(value, std::memory_order_relaxed);
    ended.store(true, std::memory_order_release);
  }
};

// What the child uses, all made before vfork: the program's path, the arguments and the
// variables as bytes with the arrays that point into them, and the places the program is looked
// for. Neither copied nor moved, so that the arrays stay true.
struct ChildArguments {
  explicit ChildArguments(const ProcessStartOptions& options);
  ChildArguments(const ChildArguments&) = delete;
  ChildArguments& operator=(const ChildArguments&) = delete;

  std::string path;
  std::string working_directory;
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<std::string> candidate_storage;
  std::vector<char*> argv;
  std::vector<char*> shell_argv;
  std::vector<char*> envp;
  std::vector<const char*> candidates;
};

ChildArguments::ChildArguments(const ProcessStartOptions& options) {
  try {
    // Paths are bytes, and arguments and variables may carry paths: each byte PathBytesToWide
    // kept as a character is that byte again.
    path = WideToPathBytes(options.path);
    working_directory = WideToPathBytes(options.working_directory);
    argv_storage.reserve(options.arguments.size() + 1);
    argv_storage.push_back(path);
    for (const std::wstring& argument : options.arguments) {
      argv_storage.push_back(WideToPathBytes(argument));
    }
    env_storage.reserve(options.environment.size());
    for (const std::wstring& entry : options.environment) {
      env_storage.push_back(WideToPathBytes(entry));
    }
  } catch (const Exception& e) {
    ThrowInternalError(-1, StartFailedText(options.path, e.Details()));
  } catch (const std::exception& e) {
    ThrowInternalError(-1, StartFailedText(options.path, FromUtf8(BinaryStringView(e.what()))));
  } catch (...) {
    ThrowInternalError(-1, kUnknownStartErrorText);
  }

  for (std::string& item : argv_storage) argv.push_back(item.data());
  argv.push_back(nullptr);
  shell_argv.push_back(const_cast<char*>(kShell));
  shell_argv.push_back(nullptr);  // the script, filled in by the child
  for (std::size_t i = 1; i < argv_storage.size(); ++i)
    shell_argv.push_back(argv_storage[i].data());
  shell_argv.push_back(nullptr);
  for (std::string& item : env_storage) envp.push_back(item.data());
  envp.push_back(nullptr);

  if (path.find('/') != std::string::npos) {
    candidate_storage.push_back(path);
  } else if (!path.empty()) {
    const char* search = std::getenv("PATH");
    const std::string dirs = search != nullptr ? search : kDefaultSearchPath;
    std::size_t begin = 0;
    for (;;) {
      const std::size_t end = dirs.find(':', begin);
      std::string dir = dirs.substr(begin, end == std::string::npos ? end : end - begin);
      candidate_storage.push_back(dir.empty() ? path : dir + "/" + path);
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  }
  for (const std::string& item : candidate_storage) candidates.push_back(item.c_str());
  candidates.push_back(nullptr);
}

// Why the child's start failed, from the step its report names.
std::wstring ChildFailureText(ChildStep step, int error, const std::wstring& path) {
  switch (step) {
    case ChildStep::kRedirect:
      return kRedirectFailedText + LastErrorText(error);
    case ChildStep::kChdir:
      return kChdirFailedText + LastErrorText(error);
    case ChildStep::kExec:
      return StartFailedText(path, LastErrorText(error));
    default:
      return kUnknownStartErrorText;
  }
}

}  // namespace

class Process::Impl {
 public:
  // With `wait_at_gate`, a start refused by the commit point blocks the calling thread until the
  // process is gone; without, Refused() says so.
  Impl(const ProcessStartOptions& options, bool wait_at_gate);
  ~Impl() = default;

  bool Refused() const noexcept { return refused_; }
  std::uint64_t StartTime() const noexcept { return start_time_; }

  bool IsRunning() const;
  bool HasEnded() const { return record_->ended.load(std::memory_order_acquire); }
  int ExitCode() const;
  bool WasSignalled() const;
  bool Wait(WaitInterval timeout);

  std::istream& StdOut() { return stdout_stream_; }
  std::istream& StdErr() { return stderr_stream_; }
  std::ostream& StdIn() { return stdin_stream_; }
  void CloseStdIn() {
    stdin_stream_.flush();
    if (stdin_buffer_) stdin_buffer_->Close();
  }
  void CloseOutputs() noexcept {
    if (stdout_buffer_) stdout_buffer_->Close();
    if (stderr_buffer_) stderr_buffer_->Close();
  }
  int Pid() const noexcept { return pid_; }
  int Flags() const noexcept { return flags_; }
  int StdOutDescriptor() const noexcept {
    return stdout_buffer_ ? stdout_buffer_->Descriptor() : -1;
  }
  int StdErrDescriptor() const noexcept {
    return stderr_buffer_ ? stderr_buffer_->Descriptor() : -1;
  }

 private:
  // The streams of a piped child's input (when it has one), output and error.
  void AttachStreams(FileDescriptor input, FileDescriptor output, FileDescriptor error);
  void RegisterStatusHandler();
  // Reaps the child on this thread: the way to wait when the signal manager cannot help.
  bool PollUntil(std::chrono::steady_clock::time_point deadline);
  bool WaitThroughSignalManager(WaitInterval timeout);

  std::unique_ptr<detail::FdOutputBuffer> stdin_buffer_;
  std::unique_ptr<detail::FdInputBuffer> stdout_buffer_;
  std::unique_ptr<detail::FdInputBuffer> stderr_buffer_;
  std::ostream stdin_stream_{nullptr};
  std::istream stdout_stream_{nullptr};
  std::istream stderr_stream_{nullptr};
  int flags_;
  std::uint64_t start_time_ = 0;
  int pid_ = -1;
  std::shared_ptr<StatusRecord> record_ = std::make_shared<StatusRecord>();
  // Whether the signal manager watches the child; when not, Wait reaps it itself.
  bool watched_ = false;
  bool refused_ = false;
};

namespace {

// Copies of the descriptors the child gets as 3, 4, ..., above those places, and the function a
// forked child runs instead of a program.
struct InheritedDescriptors {
  InheritedDescriptors(const ProcessStartOptions& options, int floor) {
    for (const int descriptor : options.inherited_descriptors) {
      copies.push_back(CopyAbove(descriptor, floor));
      numbers.push_back(copies.back().Get());
    }
  }
  void Plan(ChildPlan& plan, const ProcessStartOptions& options) const {
    plan.inherited = numbers.data();
    plan.inherited_count = numbers.size();
    plan.forked_main = options.forked_main;
    plan.forked_data = options.forked_data;
  }
  std::vector<FileDescriptor> copies;
  std::vector<int> numbers;
};

// What the child runs, where and in which group: all of it made before vfork.
void PlanProgram(ChildPlan& plan, ChildArguments& child, const ProcessStartOptions& options) {
  plan.working_directory =
      child.working_directory.empty() ? nullptr : child.working_directory.c_str();
  plan.new_process_group = options.new_process_group;
  plan.new_session = options.new_session;
  plan.candidates = child.candidates.data();
  plan.argv = child.argv.data();
  plan.envp = child.env_storage.empty() ? environ : child.envp.data();
  plan.shell_argv = child.shell_argv.data();
}

}  // namespace

Process::Impl::Impl(const ProcessStartOptions& options, bool wait_at_gate)
    : flags_(options.flags) {
  using Options = ProcessStartOptions;
  const bool piped = (flags_ & Options::kPipeStreams) != 0;
  const int pipe_flags = (flags_ & Options::kNonBlockingPipes) != 0 ? O_NONBLOCK : 0;

  // Everything the child uses is made here, before vfork.
  ChildArguments child(options);

  Pipe input, output, error;
  FileDescriptor dev_null;
  if (piped) {
    if ((flags_ & Options::kPipeStdIn) != 0) input = MakePipe(pipe_flags, kPipeFailedText);
    output = MakePipe(pipe_flags, kPipeFailedText);
    error = MakePipe(pipe_flags, kPipeFailedText);
  }
  if (!input.read.IsValid() || !output.write.IsValid()) {
    dev_null = FileDescriptor(::open(kDevNull, O_RDWR | O_CLOEXEC));
    if (!dev_null.IsValid()) ThrowInternalError(-1, kDevNullFailedText + LastErrorText());
  }
  Pipe status = MakePipe(0, kStatusPipeFailedText);
  const int floor = static_cast<int>(3 + options.inherited_descriptors.size());
  MoveAbove(input.read, floor);
  MoveAbove(output.write, floor);
  MoveAbove(error.write, floor);
  MoveAbove(dev_null, floor);
  MoveAbove(status.write, floor);
  // The caller's own descriptors stay the caller's: the child gets copies above 0..2 and 3...
  FileDescriptor given_out = CopyAbove(piped ? -1 : options.stdout_descriptor, floor);
  FileDescriptor given_err = CopyAbove(piped ? -1 : options.stderr_descriptor, floor);
  const InheritedDescriptors inherited(options, floor);

  ChildPlan plan;
  plan.stdin_fd = input.read.IsValid() ? input.read.Get() : dev_null.Get();
  if (piped) {
    plan.stdout_fd = output.write.Get();
    plan.stderr_fd = error.write.Get();
  } else {
    plan.stdout_fd = given_out.IsValid()                       ? given_out.Get()
                     : (flags_ & Options::kInheritStdOut) != 0 ? -1
                                                               : dev_null.Get();
    plan.stderr_fd = given_err.IsValid() ? given_err.Get() : dev_null.Get();
  }
  PlanProgram(plan, child, options);
  plan.status_fd = status.write.Get();
  inherited.Plan(plan, options);

  record_->on_ended = options.on_ended;

  // A child is an act outside the run: it starts only while no other thread holds the end, and
  // a claim of the end waits until it runs and the caller has registered it.
  std::optional<CommitPoint> commit(std::in_place, CommitPoint::NoWait{});
  if (commit->Refused()) {
    if (wait_at_gate) WaitForExit();
    refused_ = true;
    return;
  }
  ChildReport report{};
  ssize_t got;
  {
    std::shared_lock starting(TheStartedChildren().starting);
    // No signal handler may run in the child while it shares this process's memory; the child
    // resets the dispositions before it unblocks them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const ForkHandler::ExecOnlyFork exec_only;
    // A forked function needs a copy of the memory; a program only needs to exec.
    const pid_t pid = plan.forked_main != nullptr ? fork() : vfork();
    if (pid == 0) RunChild(plan);
    const int vfork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
      detail::ThrowRuntimeError(kForkFailedText, options.path, LastErrorText(vfork_error));
    }
    pid_ = pid;
    record_->pid = pid;
    NoteStarted(pid);
  }
  // Nobody reaps the child before it is watched: its start time is its own.
  start_time_ = ProcessStartTime(pid_);
  // The child exists: it is registered in the same act. Its exec's outcome is read after the
  // gate, which holds nothing that waits on another process.
  if (options.on_started) options.on_started(pid_, start_time_);
  commit.reset();

  status.write.Close();
  do {
    got = ::read(status.read.Get(), &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  status.read.Close();
  RegisterStatusHandler();
  if (got > 0) {
    ThrowInternalError(-1, ChildFailureText(got == sizeof report ? report.step : ChildStep{},
                                            report.error, options.path));
  }

  if (piped) AttachStreams(std::move(input.write), std::move(output.read), std::move(error.read));
  // The child's ends (input.read, output.write, error.write) close here.
}

void Process::Impl::AttachStreams(FileDescriptor input, FileDescriptor output,
                                  FileDescriptor error) {
  // Reading to the end is normal for a child's output: only a broken stream throws.
  const std::ios::iostate mask =
      (flags_ & ProcessStartOptions::kNonBlockingPipes) != 0 ? std::ios::goodbit : std::ios::badbit;
  if (input.IsValid()) {
    stdin_buffer_ = std::make_unique<detail::FdOutputBuffer>(std::move(input));
    stdin_stream_.rdbuf(stdin_buffer_.get());
    stdin_stream_.exceptions(mask);
  }
  stdout_buffer_ = std::make_unique<detail::FdInputBuffer>(std::move(output));
  stdout_stream_.rdbuf(stdout_buffer_.get());
  stdout_stream_.exceptions(mask);
  stderr_buffer_ = std::make_unique<detail::FdInputBuffer>(std::move(error));
  stderr_stream_.rdbuf(stderr_buffer_.get());
  stderr_stream_.exceptions(mask);
}

void Process::Impl::RegisterStatusHandler() {
  // The record outlives the handle until the child has ended: its end is still told and
  // forgotten among the started children.
  SigChldHandler handler(pid_, [record = record_](int, int status) { record->Store(status); });
  // The manager keeps the registration until the child has ended, even after this handle dies.
  watched_ = !SignalsManager::Instance().SetSigChldHandler(handler).expired();
}

bool Process::Impl::IsRunning() const {
  if (HasEnded() || pid_ <= 0) return false;
  if (kill(pid_, 0) != 0) return false;
  return ProcessStartTime(pid_) == start_time_;
}

int Process::Impl::ExitCode() const {
  if (!HasEnded()) detail::ThrowRuntimeError(kNotEndedText, std::to_wstring(pid_));
  const int status = record_->status.load(std::memory_order_relaxed);
  if ((status & 0x7f) == 0) return (status >> 8) & 0xff;
  if ((status & 0x7f) < 127) return 1000 + (status & 0x7f);
  return 10000;
}

bool Process::Impl::WasSignalled() const {
  return HasEnded() && (record_->status.load(std::memory_order_relaxed) & 0x7f) != 0;
}

bool Process::Impl::Wait(WaitInterval timeout) {
  if (HasEnded()) return true;
  const bool infinite = timeout == kInfiniteWait;
  if (watched_) {
    try {
      return WaitThroughSignalManager(timeout);
    } catch (...) {
      // Logged where it was thrown. A wait without limit must not return early: go on below.
      if (!infinite) return HasEnded();
    }
  }
  const auto deadline = infinite
                            ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() +
                                  std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  return PollUntil(deadline);
}

bool Process::Impl::WaitThroughSignalManager(WaitInterval timeout) {
  Semaphore ended = Semaphore::Create(0);
  Semaphore* ended_ptr = &ended;
  std::shared_ptr<StatusRecord> record = record_;
  // This handler stores the status itself before it wakes the waiter, whatever order the
  // manager calls the handlers of this pid in.
  SigChldHandler handler(pid_, [record, ended_ptr](int, int status) {
    record->Store(status);
    ended_ptr->Post();
  });
  SignalsManager& manager = SignalsManager::Instance();
  SignalsManager::SigChldHandle handle = manager.SetSigChldHandler(handler);
  if (handle.expired() && !HasEnded()) {
    throw std::runtime_error("the signal manager is stopped");
  }
  struct Unregister {
    SignalsManager& manager;
    SignalsManager::SigChldHandle& handle;
    ~Unregister() { manager.RemoveSigChldHandler(handle); }
  } unregister{manager, handle};
  if (HasEnded()) return true;
  std::uint32_t timeout_ms = Semaphore::kInfinite;
  if (timeout != kInfiniteWait) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    timeout_ms =
        ms <= 0 ? 0 : static_cast<std::uint32_t>(std::min<long long>(ms, Semaphore::kInfinite - 1));
  }
  return ended.Wait(timeout_ms) || HasEnded();
}

bool Process::Impl::PollUntil(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (HasEnded()) return true;
    int status = 0;
    const pid_t rc = waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
      ForgetStarted(pid_);
      record_->Store(status);
      return true;
    }
    if (rc < 0 && errno == ECHILD) {
      // Somebody else reaped it; the signal manager may be storing its status right now.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!HasEnded()) record_->Store(-1);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ProcessStartOptions::ProcessStartOptions(std::wstring path_value,
                                         std::vector<std::wstring> arguments_value)
    : path(std::move(path_value)), arguments(std::move(arguments_value)) {}

ProcessStartOptions ProcessStartOptions::ShellCommand(std::wstring command_line) {
  // The system's shell, not whatever "sh" comes first in $PATH.
  return ProcessStartOptions(FromUtf8(BinaryStringView(kShell)), {L"-c", std::move(command_line)});
}

ProcessStartOptions& ProcessStartOptions::SetFlags(int value) {
  flags = value;
  return *this;
}
ProcessStartOptions& ProcessStartOptions::SetNewProcessGroup(bool value) {
  new_process_group = value;
  return *this;
}
ProcessStartOptions& ProcessStartOptions::SetNewSession(bool value) {
  new_session = value;
  return *this;
}
ProcessStartOptions& ProcessStartOptions::SetArguments(std::vector<std::wstring> value) {
  arguments = std::move(value);
  return *this;
}
ProcessStartOptions& ProcessStartOptions::SetEnvironment(std::vector<std::wstring> value) {
  environment = std::move(value);
  return *this;
}
ProcessStartOptions& ProcessStartOptions::SetWorkingDirectory(std::wstring value) {
  working_directory = std::move(value);
  return *this;
}

Process::Process(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

Process Process::Start(const ProcessStartOptions& options) {
  return Process(std::make_unique<Impl>(options, true));
}

std::optional<Process> Process::StartUnlessEnding(const ProcessStartOptions& options) {
  auto impl = std::make_unique<Impl>(options, false);
  if (impl->Refused()) return std::nullopt;
  return Process(std::move(impl));
}

Process Process::Start(std::wstring path, std::vector<std::wstring> arguments, int flags,
                       std::wstring working_directory, bool new_process_group) {
  ProcessStartOptions options(std::move(path), std::move(arguments));
  options.SetFlags(flags).SetWorkingDirectory(std::move(working_directory));
  options.SetNewProcessGroup(new_process_group);
  return Start(options);
}

Process Process::Start(std::wstring path, std::vector<std::wstring> arguments,
                       std::vector<std::wstring> environment, int flags,
                       std::wstring working_directory, bool new_process_group) {
  ProcessStartOptions options(std::move(path), std::move(arguments));
  options.SetFlags(flags).SetWorkingDirectory(std::move(working_directory));
  options.SetEnvironment(std::move(environment)).SetNewProcessGroup(new_process_group);
  return Start(options);
}

Process Process::StartShell(std::wstring command_line, std::vector<std::wstring> environment,
                            int flags, std::wstring working_directory, bool new_process_group) {
  ProcessStartOptions options = ProcessStartOptions::ShellCommand(std::move(command_line));
  options.SetFlags(flags).SetWorkingDirectory(std::move(working_directory));
  options.SetEnvironment(std::move(environment)).SetNewProcessGroup(new_process_group);
  return Start(options);
}

bool Process::Run(std::wstring path, std::vector<std::wstring> arguments,
                  std::wstring working_directory) {
  Process process = Start(std::move(path), std::move(arguments), 0, std::move(working_directory));
  return process.Pid() > 0;
}

bool Process::IsRunning() const { return impl_ && impl_->IsRunning(); }
bool Process::HasEnded() const { return impl_ && impl_->HasEnded(); }
int Process::ExitCode() const {
  if (!impl_) return 0;
  return impl_->ExitCode();
}
bool Process::WasSignalled() const { return impl_ && impl_->WasSignalled(); }

bool Process::Wait(const boost::posix_time::time_duration& timeout) {
  if (timeout.is_pos_infinity()) return Wait(kInfiniteWait);
  if (timeout.is_special()) return Wait(WaitInterval::zero());
  return Wait(std::chrono::milliseconds(timeout.total_milliseconds()));
}

bool Process::Wait(WaitInterval timeout) { return !impl_ || impl_->Wait(timeout); }

std::istream& Process::StdOut() { return impl_->StdOut(); }
std::istream& Process::StdErr() { return impl_->StdErr(); }
std::ostream& Process::StdIn() { return impl_->StdIn(); }
void Process::CloseStdIn() { impl_->CloseStdIn(); }
void Process::CloseOutputs() noexcept {
  if (impl_) impl_->CloseOutputs();
}
int Process::StdOutDescriptor() const noexcept { return impl_ ? impl_->StdOutDescriptor() : -1; }
int Process::StdErrDescriptor() const noexcept { return impl_ ? impl_->StdErrDescriptor() : -1; }
int Process::Pid() const noexcept { return impl_ ? impl_->Pid() : 0; }
std::uint64_t Process::StartTime() const noexcept { return impl_ ? impl_->StartTime() : 0; }
bool Process::IsStarted() const noexcept { return Pid() != 0; }
int Process::Flags() const noexcept { return impl_ ? impl_->Flags() : 0; }

bool ReapIfAdopted(int pid) noexcept {
  if (pid <= 0) return false;
  StartedChildren& children = TheStartedChildren();
  std::unique_lock starting(children.starting);
  {
    std::lock_guard lock(children.mutex);
    if (children.pids.count(pid) != 0) return false;
  }
  return waitpid(pid, nullptr, WNOHANG) == pid;
}

bool IsStartedChild(int pid) noexcept {
  StartedChildren& children = TheStartedChildren();
  std::lock_guard lock(children.mutex);
  return children.pids.count(pid) != 0;
}

}  // namespace quor
