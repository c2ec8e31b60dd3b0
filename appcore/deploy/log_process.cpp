// The output pumps of package-tool children and the install log they share.
#include "appcore/deploy/log_process.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <istream>
#include <optional>
#include <streambuf>
#include <system_error>
#include <thread>

#include "appcore/deploy/error_sink.h"
#include "appcore/framework/generic_log.h"
#include "core/log/log.h"
#include "core/log/log_level.h"
#include "core/log/log_line.h"
#include "core/log/log_pipeline.h"
#include "core/runtime/child_process.h"
#include "core/runtime/descriptor.h"
#include "core/runtime/pipe_event.h"
#include "core/runtime/process_info.h"
#include "core/runtime/thread.h"
#include "core/text/allocator.h"
#include "core/text/encoding.h"
#include "core/values/date_time.h"

namespace quor::remotehelper {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;
using deployers::ReportCurrentException;

constexpr char kPumpScope[] = "LogProcess";
constexpr char kTraceScope[] = "(anonymous class)::operator()";
constexpr mode_t kLogFolderMode = 0700;
constexpr mode_t kLogFileMode = 0600;

// Each missing level of the folder is made private to its owner; an existing folder (or a link
// to one) is used as it is.
void MakeFolder(const std::filesystem::path& folder) {
  std::error_code error;
  const bool exists = std::filesystem::exists(folder, error);
  if (error)
    throw std::filesystem::filesystem_error("cannot read the install log folder", folder, error);
  if (exists) return;
  std::filesystem::path level;
  for (const std::filesystem::path& name : folder) {
    level /= name;
    if (::mkdir(level.c_str(), kLogFolderMode) != 0 && errno != EEXIST) {
      throw std::filesystem::filesystem_error("cannot make the install log folder", level,
                                              std::error_code(errno, std::generic_category()));
    }
  }
  if (!std::filesystem::is_directory(folder, error)) {
    if (!error) error = std::make_error_code(std::errc::not_a_directory);
    throw std::filesystem::filesystem_error("cannot make the install log folder", folder, error);
  }
}

// The log file for appending, made 0600 when missing; never a file reached through a link at its
// name, nor anything but a regular file. Invalid when it cannot be had (one WARNING).
FileDescriptor OpenInstallLog(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) MakeFolder(folder);
  // Non-blocking only so that a FIFO planted at the name cannot hold the open.
  FileDescriptor file(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
      kLogFileMode));
  int error = errno;
  struct stat st {};
  if (file.IsValid() && (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    file.Close();
    error = EINVAL;
  }
  if (!file.IsValid()) {
    LogFormatted(GenericLogLevel::kWarning, kPumpScope, L"Unable to open install log %1%: %2%",
                 path.string(), std::generic_category().message(error));
  }
  return file;
}

// "[<pid>][<tid>] <marker>: ", the calling thread's part of a record's head.
std::string RecordIds(wchar_t marker) {
  return "[" + std::to_string(GetPid()) + "][" + std::to_string(GetTid()) + "] " +
         static_cast<char>(marker) + ": ";
}

// "<time> <ids><text>\n" into `record`.
void MakeRecord(const std::string& ids, const std::string& text, std::string& record) {
  wchar_t time[40];
  const StringView time_text = DateTime::Now().ToIsoString(time, std::size(time));
  record.clear();
  for (const wchar_t c : time_text) record.push_back(static_cast<char>(c));
  record += ' ';
  record += ids;
  record += text;
  record += '\n';
}

// How often a pump that runs on the calling thread looks whether the child has ended.
constexpr int kSelfWatchMs = 100;
constexpr std::size_t kReadBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

// The child's end as the pumps see it: once it is known, the time they stop at, and an event
// that wakes a pump waiting on its pipe.
class EndWatch {
 public:
  // When the child has ended, the pumps read on for the tail of its output for `tail_limit`: a
  // process the child left behind (a daemon started by a package script) may hold the pipes for
  // ever. Without a pipe for the event the pumps look at the deadline every kSelfWatchMs instead.
  explicit EndWatch(std::chrono::milliseconds tail_limit) : tail_limit_(tail_limit) {
    try {
      event_ = MakePipeEvent();
    } catch (...) {
    }
  }

  void End() {
    Clock::rep expected = 0;
    deadline_.compare_exchange_strong(expected,
                                      (Clock::now() + tail_limit_).time_since_epoch().count());
    if (event_) event_->Set();
  }
  std::optional<Clock::time_point> Deadline() const {
    const Clock::rep deadline = deadline_.load();
    if (deadline == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(deadline));
  }
  int Descriptor() { return event_ ? event_->NativeHandle().value_or(-1) : -1; }

 private:
  const std::chrono::milliseconds tail_limit_;
  std::shared_ptr<EventImpl> event_;
  std::atomic<Clock::rep> deadline_{0};
};

// What one tool run's pumps may still write into the events log, and what they left out of it.
class TraceBudget {
 public:
  // Takes a record whose line takes `written` bytes in the log, for an output line of `consumed`
  // bytes; false (and the output line counted) once the run's records would pass the limit.
  // Only grows, so once one record is refused every later one is too.
  bool Admit(std::uint64_t written, std::uint64_t consumed) noexcept {
    if (offered_.fetch_add(written) + written <= kEventsLogLimit) return true;
    left_out_bytes_ += consumed;
    ++left_out_lines_;
    return false;
  }
  // One WARNING when lines were left out.
  void Report() const {
    if (left_out_lines_ == 0) return;
    LogFormatted(GenericLogLevel::kWarning, kPumpScope,
                 L"The events log's limit of %1% bytes for one tool run was reached: %2% bytes in "
                 L"%3% lines of the output were left out of it",
                 kEventsLogLimit, left_out_bytes_.load(), left_out_lines_.load());
  }

 private:
  std::atomic<std::uint64_t> offered_{0};
  std::atomic<std::uint64_t> left_out_bytes_{0};
  std::atomic<std::uint64_t> left_out_lines_{0};
};

// One stream's pump: every line to the install log, the trace log and the callback.
class Pump {
 public:
  Pump(int stream, const InstallLog& log, TraceBudget& trace, wchar_t marker, LineCallback callback)
      : stream_(stream),
        log_(log),
        trace_budget_(trace),
        marker_(marker),
        callback_(std::move(callback)) {}

  // Reads until the end of the stream or, once the child has ended, until the tail limit. With
  // `child` the pump itself looks for the child's end (it runs on the thread that would wait).
  void Run(EndWatch& watch, Process* child) noexcept {
    if (stream_ < 0) return;
    Begin();
    std::vector<char> buffer(kReadBytes);
    for (;;) {
      int timeout = -1;
      const std::optional<Clock::time_point> deadline = watch.Deadline();
      if (deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return DrainQueuedThenStop(buffer);
        timeout = static_cast<int>(left);
      } else if (child != nullptr || watch.Descriptor() < 0) {
        timeout = kSelfWatchMs;
      }
      pollfd items[2] = {{stream_, POLLIN, 0}, {watch.Descriptor(), POLLIN, 0}};
      const int ready = ::poll(items, deadline || items[1].fd < 0 ? 1 : 2, timeout);
      if (ready < 0 && errno != EINTR) {
        LogFormatted(GenericLogLevel::kError, kPumpScope, L"Unable to wait for the output: %1%",
                     std::generic_category().message(errno));
        return Finish();
      }
      if (!deadline && child != nullptr && child->Wait(WaitInterval::zero())) watch.End();
      if (ready <= 0 || items[0].revents == 0) continue;
      const ssize_t got = ::read(stream_, buffer.data(), buffer.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return Finish();
      Feed(buffer.data(), static_cast<std::size_t>(got));
    }
  }

  // On the thread that writes the pump's records.
  void Begin() { ids_ = RecordIds(marker_); }

  // True when the pump stopped at the tail limit while the stream was still open.
  bool Stopped() const noexcept { return stopped_; }
  // The output whose records the install log's limit kept out of the file.
  std::uint64_t LeftOutBytes() const noexcept { return left_out_bytes_; }
  std::uint64_t LeftOutLines() const noexcept { return left_out_lines_; }

  // Hands on every complete line; a line longer than kMaxLineBytes goes in chunks, each ending
  // before a character (at most 3 bytes later).
  void Feed(const char* data, std::size_t size) {
    pending_.append(data, size);
    std::size_t start = 0;
    for (;;) {
      const std::size_t newline = pending_.find('\n', start);
      if (newline != std::string::npos && newline - start <= kMaxLineBytes) {
        HandleGuarded(pending_.substr(start, newline - start), newline - start + 1);
        start = newline + 1;
        continue;
      }
      std::size_t end = start + kMaxLineBytes;
      bool cut = false;
      for (; end < pending_.size(); ++end) {
        const char c = pending_[end];
        if (c == '\n') {
          HandleGuarded(pending_.substr(start, end - start), end - start + 1);
          start = end + 1;
          cut = true;
          break;
        }
        if ((c & 0xC0) != 0x80 || end - start >= kMaxLineBytes + 3) {
          HandleGuarded(pending_.substr(start, end - start), end - start);
          start = end;
          cut = true;
          break;
        }
      }
      if (!cut) break;
    }
    pending_.erase(0, start);
  }

  // The end of the stream: an unfinished last line still counts.
  void Finish() noexcept {
    if (!pending_.empty()) HandleGuarded(pending_, pending_.size());
    pending_.clear();
  }

  // What a process left behind still writes is not read, and said so: `held` bytes of it.
  void Stop(std::uint64_t held) noexcept {
    Finish();
    stopped_ = true;
    try {
      LogFormatted(GenericLogLevel::kWarning, kPumpScope,
                   L"The child has ended but a process it left still holds its %1%; the pump "
                   L"stops with %2% bytes unread",
                   std::string_view(marker_ == L'o' ? "standard output" : "standard error"), held);
    } catch (...) {
    }
  }

 private:
  // At the tail limit: what the stream already holds was written by then, the ended child's own
  // output among it, so it is handed on before the pump stops (a pump kept from running by a busy
  // machine must not lose it). A process left behind that writes on cannot keep the pump longer.
  void DrainQueuedThenStop(std::vector<char>& buffer) noexcept {
    int queued = 0;
    if (::ioctl(stream_, FIONREAD, &queued) != 0) queued = 0;
    while (queued > 0) {
      const ssize_t got =
          ::read(stream_, buffer.data(), std::min(buffer.size(), static_cast<std::size_t>(queued)));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      Feed(buffer.data(), static_cast<std::size_t>(got));
      queued -= static_cast<int>(got);
    }
    // Every writer gone and nothing left: the stream has ended after all.
    pollfd item{stream_, POLLIN, 0};
    if (::poll(&item, 1, 0) == 1 && (item.revents & POLLHUP) != 0 &&
        ::ioctl(stream_, FIONREAD, &queued) == 0 && queued == 0) {
      return Finish();
    }
    int held = 0;
    if (::ioctl(stream_, FIONREAD, &held) != 0) held = 0;
    Stop(static_cast<std::uint64_t>(std::max(held, 0)));
  }

  // `consumed`: the line's bytes in the stream, its line feed included.
  void HandleGuarded(const std::string& bytes, std::size_t consumed) noexcept {
    try {
      Handle(bytes, consumed);
    } catch (...) {
      ReportCurrentException(kPumpScope);
    }
  }

  void Handle(const std::string& bytes, std::size_t consumed) {
    line_ = DecodeToString<Encoding::Utf8>(bytes, quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
    if (log_.Descriptor() >= 0) WriteRecord(consumed);
    WriteTrace(consumed);
    if (callback_) {
      ++count_;
      try {
        callback_(count_, line_);
      } catch (...) {
        callback_ = nullptr;
        ReportCurrentException(kPumpScope);
      }
    }
  }

  // The line's TRACE record, as Log writes it, when the level writes TRACE and the budget takes
  // what the record's line costs in the events log (the log's own layout and line feed).
  void WriteTrace(std::size_t consumed) {
    const std::int32_t level = appcore::generic::logging::ThreadPlatformLevel();
    if (!log::IsLevelEnabled(level)) return;
    trace_.assign(1, marker_);
    trace_ += L"-> ";
    trace_ += line_;
    log::LogRecordPtr record;
    log::Log(record, level,
             appcore::generic::logging::FormatRecord(GenericLogLevel::kTrace, kTraceScope, trace_));
    if (!record) return;
    trace_line_.clear();
    {
      StlContainerAllocator<std::string> out(trace_line_, 0);
      log::FormatLineUtf8(out, record.get());
      out.Fit();
    }
    if (trace_budget_.Admit(trace_line_.size() + 1, consumed)) log::WriteRecord(std::move(record));
  }

  // One write, so that the other pump's records never land inside this one.
  void WriteRecord(std::size_t consumed) {
    MakeRecord(ids_, ToUtf8(line_), record_);
    if (!log_.Admit(record_.size())) {
      left_out_bytes_ += consumed;
      ++left_out_lines_;
      return;
    }
    WriteAll(log_.Descriptor(), record_.data(), record_.size());
  }

  const int stream_;
  const InstallLog& log_;
  TraceBudget& trace_budget_;
  const wchar_t marker_;
  LineCallback callback_;
  int count_ = 0;
  bool stopped_ = false;
  std::uint64_t left_out_bytes_ = 0;
  std::uint64_t left_out_lines_ = 0;
  std::string ids_;
  std::string pending_;
  std::wstring line_;
  std::wstring trace_;
  std::string trace_line_;
  std::string record_;
};

// The end of one tool run's pumping: what the events log's and the install log's limits left
// out, said once each.
void ReportLeftOut(const InstallLog& log, const TraceBudget& trace, const Pump& out,
                   const Pump& err) {
  trace.Report();
  const std::uint64_t lines = out.LeftOutLines() + err.LeftOutLines();
  if (lines == 0) return;
  std::string note;
  MakeRecord(RecordIds(L'i'),
             "The install log's limit of " + std::to_string(log.Limit()) +
                 " bytes was reached: " + std::to_string(out.LeftOutBytes() + err.LeftOutBytes()) +
                 " bytes in " + std::to_string(lines) + " lines of the output were left out",
             note);
  WriteAll(log.Descriptor(), note.data(), note.size());
}

constexpr char kOutputFilePattern[] = "quor-tool-output-XXXXXX";
// How often a followed file is looked at while its tool runs, and after its end while a process
// it left still holds the file.
constexpr std::chrono::milliseconds kFollowLook{50};

// The whole file as one lock's range.
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// A fresh unnamed file in the folder, its reading end and, as a description of its own, the end
// the child writes at (appending): the write lock on that description lasts as long as any
// process holds it, which is how the run learns that every writer is gone.
ToolOutput::File MakeOutputFile(const std::filesystem::path& folder) {
  ToolOutput::File file;
  const auto fail = [](const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
  };
  file.reader = FileDescriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.reader.IsValid()) {
    const std::string again = "/proc/self/fd/" + std::to_string(file.reader.Get());
    file.writer = FileDescriptor(::open(again.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  } else {
    // Named only between these calls, by a name of this program's that nobody else uses.
    std::string name = (folder / kOutputFilePattern).string();
    file.reader = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.reader.IsValid()) fail("cannot make the tool's output file in " + folder.string());
    file.writer =
        FileDescriptor(::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    ::unlink(name.c_str());
  }
  if (!file.writer.IsValid()) fail("cannot open the tool's output file for writing");
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(file.writer.Get(), F_OFD_SETLK, &lock) != 0) fail("cannot lock the tool's output");
  return file;
}

// True while a process holds the file's writing end.
bool Written(const ToolOutput::File& file) noexcept {
  if (!file.reader.IsValid()) return false;
  struct flock lock = WholeFile(F_RDLCK);
  // Unknown counts as held: the tail limit still ends the wait.
  if (::fcntl(file.reader.Get(), F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

// Hands what the file holds past the pump's offset to the pump, then frees the whole blocks it
// has read.
void ReadOn(ToolOutput::File& file, Pump& pump, std::vector<char>& buffer) noexcept {
  for (;;) {
    const ssize_t got =
        ::pread(file.reader.Get(), buffer.data(), buffer.size(), static_cast<off_t>(file.offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    file.offset += static_cast<std::uint64_t>(got);
    pump.Feed(buffer.data(), static_cast<std::size_t>(got));
  }
  constexpr std::uint64_t kBlock = 4096;
  const std::uint64_t read = file.offset / kBlock * kBlock;
  if (read > file.freed &&
      ::fallocate(file.reader.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                  static_cast<off_t>(file.freed), static_cast<off_t>(read - file.freed)) == 0) {
    file.freed = read;
  }
}

// What a file holds past the pump's offset.
std::uint64_t Unread(const ToolOutput::File& file) noexcept {
  struct stat st {};
  if (::fstat(file.reader.Get(), &st) != 0) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return size > file.offset ? size - file.offset : 0;
}

// Reads the child's files until its end and then to their end: at once when no process holds
// them any more, else until the tail limit; every line through the pumps.
void Follow(Process& child, ToolOutput& output, Pump& out, Pump& err,
            std::chrono::milliseconds tail_limit) noexcept {
  out.Begin();
  err.Begin();
  std::vector<char> buffer(kReadBytes);
  std::optional<Clock::time_point> deadline;
  for (;;) {
    // The end is seen before the reading, so what the child wrote before it is read now.
    const bool ended = deadline || child.Wait(kFollowLook);
    ReadOn(output.Out(), out, buffer);
    ReadOn(output.Err(), err, buffer);
    if (!ended) continue;
    if (!deadline) deadline = Clock::now() + tail_limit;
    if (!output.Held()) {
      // Every writer gone: what they wrote is all there.
      ReadOn(output.Out(), out, buffer);
      ReadOn(output.Err(), err, buffer);
      out.Finish();
      err.Finish();
      return;
    }
    if (Clock::now() >= *deadline) {
      out.Stop(Unread(output.Out()));
      err.Stop(Unread(output.Err()));
      return;
    }
    std::this_thread::sleep_for(kFollowLook);
  }
}

}  // namespace

ToolOutput::ToolOutput(const std::filesystem::path& folder)
    : out_(MakeOutputFile(folder)), err_(MakeOutputFile(folder)) {}

ToolOutput::~ToolOutput() = default;

std::filesystem::path ToolOutput::DefaultFolder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

void ToolOutput::Give(ProcessStartOptions& options) const {
  options.flags &= ~ProcessStartOptions::kPipeStreams;
  options.stdout_descriptor = out_.writer.Get();
  options.stderr_descriptor = err_.writer.Get();
}

void ToolOutput::Started() noexcept {
  out_.writer.Close();
  err_.writer.Close();
}

bool ToolOutput::Held() const noexcept { return Written(out_) || Written(err_); }

void FollowToolOutput(Process& child, ToolOutput& output, const InstallLog& log,
                      LineCallback callback, std::chrono::milliseconds tail_limit) {
  output.Started();
  TraceBudget trace;
  Pump out(-1, log, trace, L'o', std::move(callback));
  Pump err(-1, log, trace, L'e', nullptr);
  // On a thread of its own, as the pumps: the callback never runs on the caller's thread.
  std::optional<Thread> thread;
  try {
    thread.emplace(L"LogProcessOut", [&] { Follow(child, output, out, err, tail_limit); });
  } catch (...) {
  }
  if (thread) {
    thread->Join();
  } else {
    Follow(child, output, out, err, tail_limit);
  }
  ReportLeftOut(log, trace, out, err);
}

InstallLog::InstallLog(const std::optional<std::filesystem::path>& path, std::uint64_t limit)
    : limit_(limit) {
  if (path) file_ = OpenInstallLog(*path);
}

bool InstallLog::Admit(std::size_t bytes) const noexcept {
  // Only grows, so once one record is refused every later one is too.
  return offered_.fetch_add(bytes) + bytes <= limit_;
}

void LogProcess(Process& child, const InstallLog& log, LineCallback callback,
                std::chrono::milliseconds tail_limit) {
  EndWatch watch(tail_limit);
  TraceBudget trace;
  Pump out(child.StdOutDescriptor(), log, trace, L'o', std::move(callback));
  Pump err(child.StdErrDescriptor(), log, trace, L'e', nullptr);
  std::optional<Thread> out_thread;
  std::optional<Thread> err_thread;
  try {
    out_thread.emplace(L"LogProcessOut", [&] { out.Run(watch, nullptr); });
  } catch (...) {
  }
  try {
    err_thread.emplace(L"LogProcessErr", [&] { err.Run(watch, nullptr); });
  } catch (...) {
  }
  // A pump without a thread of its own runs here and looks for the child's end itself.
  if (!out_thread) out.Run(watch, &child);
  if (!err_thread) err.Run(watch, &child);
  if (!watch.Deadline()) {
    child.Wait(kInfiniteWait);
    watch.End();
  }
  if (out_thread) out_thread->Join();
  if (err_thread) err_thread->Join();
  if (out.Stopped() || err.Stopped()) child.CloseOutputs();
  ReportLeftOut(log, trace, out, err);
}

void LogProcess(Process& child, const std::optional<std::filesystem::path>& log_path,
                LineCallback callback, std::chrono::milliseconds tail_limit) {
  const InstallLog log(log_path);
  LogProcess(child, log, std::move(callback), tail_limit);
}

}  // namespace quor::remotehelper
