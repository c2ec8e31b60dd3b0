// The output pumps of package-tool children and the install log they share.
#include "appcore/deploy/log_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
#include <memory>
#include <mutex>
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
#include "core/runtime/quick_exit.h"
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

// "<time> ", the head of the records of lines read now.
std::string RecordTime() {
  wchar_t time[40];
  const StringView time_text = DateTime::Now().ToIsoString(time, std::size(time));
  std::string text;
  for (const wchar_t c : time_text) text.push_back(static_cast<char>(c));
  text += ' ';
  return text;
}

// "<time> <ids><text>\n" appended to `records`.
void AppendRecord(const std::string& time, const std::string& ids, std::string_view text,
                  std::string& records) {
  records += time;
  records += ids;
  records += text;
  records += '\n';
}

// True when every byte is ASCII: the line is its own UTF-8, nothing to replace.
bool IsAscii(std::string_view bytes) noexcept {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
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
  std::uint64_t LeftOutBytes() const noexcept { return left_out_bytes_.load(); }
  std::uint64_t LeftOutLines() const noexcept { return left_out_lines_.load(); }

  // Hands on every complete line; a line longer than kMaxLineBytes goes in chunks, each ending
  // before a character (at most 3 bytes later).
  // The records of one read go into the install log in one write, when it has been handled.
  void Feed(const char* data, std::size_t size) {
    time_.clear();
    pending_.append(data, size);
    std::size_t start = 0;
    for (;;) {
      const std::size_t newline = pending_.find('\n', start);
      if (newline != std::string::npos && newline - start <= kMaxLineBytes) {
        HandleGuarded(std::string_view(pending_).substr(start, newline - start),
                      newline - start + 1);
        start = newline + 1;
        continue;
      }
      std::size_t end = start + kMaxLineBytes;
      bool cut = false;
      for (; end < pending_.size(); ++end) {
        const char c = pending_[end];
        if (c == '\n') {
          HandleGuarded(std::string_view(pending_).substr(start, end - start), end - start + 1);
          start = end + 1;
          cut = true;
          break;
        }
        if ((c & 0xC0) != 0x80 || end - start >= kMaxLineBytes + 3) {
          HandleGuarded(std::string_view(pending_).substr(start, end - start), end - start);
          start = end;
          cut = true;
          break;
        }
      }
      if (!cut) break;
    }
    pending_.erase(0, start);
    Flush();
  }

  // The end of the stream: an unfinished last line still counts.
  void Finish() noexcept {
    time_.clear();
    if (!pending_.empty()) HandleGuarded(pending_, pending_.size());
    pending_.clear();
    Flush();
  }

  // What a process left behind still writes is not read, and said so: `held` bytes of it.
  void Stop(std::uint64_t held) noexcept {
    Finish();
    stopped_ = true;
    try {
      LogFormatted(GenericLogLevel::kWarning, kPumpScope,
                   L"The tool has ended, but a process it left behind still holds its %1%: "
                   L"reading it stops with %2% bytes unread, and that process's later writes "
                   L"meet a closed pipe",
                   std::string_view(marker_ == L'o'   ? "standard output"
                                    : marker_ == L'e' ? "standard error"
                                                      : "status output"),
                   held);
    } catch (...) {
    }
  }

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

 private:

  // `consumed`: the line's bytes in the stream, its line feed included.
  void HandleGuarded(std::string_view bytes, std::size_t consumed) noexcept {
    try {
      Handle(bytes, consumed);
    } catch (...) {
      ReportCurrentException(kPumpScope);
    }
  }

  // A line of ASCII is its own record text; any other is decoded ("?" for invalid bytes) and
  // encoded again. The wide line is made only for those who read it.
  void Handle(std::string_view bytes, std::size_t consumed) {
    const bool ascii = IsAscii(bytes);
    const bool traced = log::IsLevelEnabled(appcore::generic::logging::ThreadPlatformLevel());
    if (!ascii || traced || callback_) {
      line_ = DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                             quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
    }
    if (log_.Descriptor() >= 0) {
      if (ascii) {
        WriteRecord(bytes, consumed);
      } else {
        WriteRecord(ToUtf8(line_), consumed);
      }
    }
    if (traced) WriteTrace(consumed);
    if (callback_) {
      // What the callback does (an end of the run among it) finds the records before it written.
      Flush();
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

  // Into the records of this read; the time is when the read was handed on.
  void WriteRecord(std::string_view text, std::size_t consumed) {
    if (time_.empty()) time_ = RecordTime();
    const std::size_t size = time_.size() + ids_.size() + text.size() + 1;
    if (!log_.Admit(size)) {
      left_out_bytes_ += consumed;
      ++left_out_lines_;
      return;
    }
    AppendRecord(time_, ids_, text, records_);
  }

  // Whole records in one write, so that another pump's records never land inside one.
  void Flush() noexcept {
    if (records_.empty()) return;
    WriteAll(log_.Descriptor(), records_.data(), records_.size());
    records_.clear();
  }

  const int stream_;
  const InstallLog& log_;
  TraceBudget& trace_budget_;
  const wchar_t marker_;
  LineCallback callback_;
  int count_ = 0;
  bool stopped_ = false;
  // Read by a run that ends while following.
  std::atomic<std::uint64_t> left_out_bytes_{0};
  std::atomic<std::uint64_t> left_out_lines_{0};
  std::string ids_;
  std::string time_;
  std::string records_;
  std::string pending_;
  std::wstring line_;
  std::wstring trace_;
  std::string trace_line_;
};

// The reader process's lifeline: its descriptor in the reader, and the words the run sends on it.
constexpr int kLifeline = 3;
constexpr int kFirstStream = 4;
constexpr char kToolProcess = 'p';  // with the tool's pidfd
constexpr char kToolEnded = 'e';    // the tool ended before the run could name it
constexpr char kEndNow = 'x';       // the run has stopped following: the channel closes
constexpr std::size_t kMaxStreams = 3;

// What the reader is given, copied into it by the fork.
struct ReaderPlan {
  long tail_ms = 0;
  int streams = 0;
};

// The reader's calls reach the kernel directly: in a fork of a threaded process nothing may take
// a lock another thread held, a sanitizer's wrappers included.
long Now(const timespec& since) noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

int PollMs(pollfd* items, std::size_t count, long timeout_ms) noexcept {
  timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000};
  return static_cast<int>(
      ::syscall(SYS_ppoll, items, count, timeout_ms < 0 ? nullptr : &timeout, nullptr, 0));
}

// Waits on the lifeline until the run is gone or stops following; learns the tool's pidfd on
// the way. True to go on reading and dropping, false to end at once.
bool WaitForTheRun(int& tool, bool& tool_ended) noexcept {
  for (;;) {
    char word = 0;
    iovec data{&word, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const long got = ::syscall(SYS_recvmsg, kLifeline, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    if (word == kEndNow) return false;
    if (word == kToolEnded) tool_ended = true;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (word == kToolProcess && header != nullptr && header->cmsg_type == SCM_RIGHTS) {
      std::memcpy(&tool, CMSG_DATA(header), sizeof tool);
    }
  }
}

// The reader: holds the pipes' reading ends and reads nothing while the run follows them; once
// the run is gone or stops following, reads and drops until every writer is gone, or until the
// tail limit after the tool's end.
int ReadAndDrop(const void* data) {
  const ReaderPlan plan = *static_cast<const ReaderPlan*>(data);
  int tool = -1;
  bool tool_ended = false;
  if (!WaitForTheRun(tool, tool_ended)) return 0;
  timespec ended_at{};
  if (tool_ended) ::clock_gettime(CLOCK_MONOTONIC, &ended_at);
  bool open[kMaxStreams] = {true, true, true};
  static char buffer[64 * 1024];
  for (;;) {
    pollfd items[kMaxStreams + 1];
    std::size_t count = 0;
    for (int i = 0; i < plan.streams; ++i) {
      if (open[i]) items[count++] = pollfd{kFirstStream + i, POLLIN, 0};
    }
    if (count == 0) return 0;
    const bool watch_tool = !tool_ended && tool >= 0;
    if (watch_tool) items[count++] = pollfd{tool, POLLIN, 0};
    long timeout = -1;
    if (tool_ended) {
      timeout = plan.tail_ms - Now(ended_at);
      if (timeout <= 0) return 0;
    }
    if (PollMs(items, count, timeout) < 0 && errno != EINTR) return 1;
    if (watch_tool && items[count - 1].revents != 0) {
      tool_ended = true;
      ::clock_gettime(CLOCK_MONOTONIC, &ended_at);
    }
    for (int i = 0, item = 0; i < plan.streams; ++i) {
      if (!open[i]) continue;
      if (items[item++].revents == 0) continue;
      const long got = ::syscall(SYS_read, kFirstStream + i, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) open[i] = false;
    }
  }
}

// One word to the reader, with a descriptor when `descriptor` is one; never SIGPIPE.
void Tell(int lifeline, char word, int descriptor = -1) noexcept {
  iovec data{&word, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (descriptor >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
  }
  while (::sendmsg(lifeline, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void MakePipe(FileDescriptor& read, FileDescriptor& write) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make a pipe for the tool");
  }
  read = FileDescriptor(ends[0]);
  write = FileDescriptor(ends[1]);
}

// The following of one tool run, for the record a run that ends while following still writes.
struct Following {
  const InstallLog* log = nullptr;
  const TraceBudget* trace = nullptr;
  const Pump* pumps[kMaxStreams] = {};
};

std::mutex& FollowingMutex() {
  static auto* const mutex = new std::mutex;  // used while the process ends
  return *mutex;
}
Following* g_following = nullptr;

// The end of one tool run's following: what the events log's and the install log's limits left
// out, said once each.
void ReportLeftOut(const InstallLog& log, const TraceBudget& trace, const Pump* const* pumps,
                   std::size_t count, bool cut_short) {
  trace.Report();
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (pumps[i] == nullptr) continue;
    bytes += pumps[i]->LeftOutBytes();
    lines += pumps[i]->LeftOutLines();
  }
  std::string note;
  const std::string time = RecordTime();
  const std::string ids = RecordIds(L'i');
  if (lines != 0) {
    AppendRecord(time, ids,
                 "The install log's limit of " + std::to_string(log.Limit()) +
                     " bytes was reached: " + std::to_string(bytes) + " bytes in " +
                     std::to_string(lines) + " lines of the output were left out",
                 note);
  }
  if (cut_short) {
    AppendRecord(time, ids,
                 "The run ended while the tool still wrote: the rest of its output is not in "
                 "this log",
                 note);
  }
  if (!note.empty()) WriteAll(log.Descriptor(), note.data(), note.size());
}

// Registered once: a run that ends while it follows a tool's output says so in the install log.
void ReportAtExit() {
  std::lock_guard lock(FollowingMutex());
  if (g_following == nullptr) return;
  ReportLeftOut(*g_following->log, *g_following->trace, g_following->pumps, kMaxStreams, true);
  g_following = nullptr;
}

// While it lives, the following is the one an ending run reports.
class FollowingScope {
 public:
  explicit FollowingScope(Following& following) {
    static std::once_flag registered;
    std::call_once(registered, [] { AtQuickExit(&ReportAtExit); });
    std::lock_guard lock(FollowingMutex());
    g_following = &following;
    following_ = &following;
  }
  // False when the run's end has reported it already.
  bool Release() {
    std::lock_guard lock(FollowingMutex());
    if (g_following != following_) return false;
    g_following = nullptr;
    return true;
  }
  ~FollowingScope() { Release(); }

 private:
  Following* following_ = nullptr;
};

// Reads the tool's pipes until their end or, once the tool has ended, until the tail limit;
// every line through its stream's pump.
void Follow(Process& child, const ToolOutput& output, Pump* const* pumps,
            std::chrono::milliseconds tail_limit) noexcept {
  const int streams[kMaxStreams] = {output.OutDescriptor(), output.ErrDescriptor(),
                                    output.StatusDescriptor()};
  bool open[kMaxStreams];
  for (std::size_t i = 0; i < kMaxStreams; ++i) {
    open[i] = streams[i] >= 0;
    if (open[i]) pumps[i]->Begin();
  }
  const int tool_end = output.ToolEndDescriptor();
  std::vector<char> buffer(kReadBytes);
  std::optional<Clock::time_point> deadline;
  for (;;) {
    if (!deadline && tool_end < 0 && child.Wait(WaitInterval::zero())) {
      deadline = Clock::now() + tail_limit;
    }
    pollfd items[kMaxStreams + 1];
    std::size_t count = 0;
    for (std::size_t i = 0; i < kMaxStreams; ++i) {
      if (open[i]) items[count++] = pollfd{streams[i], POLLIN, 0};
    }
    if (count == 0) return;
    const bool watch_end = !deadline && tool_end >= 0;
    if (watch_end) items[count++] = pollfd{tool_end, POLLIN, 0};
    int timeout = tool_end < 0 ? kSelfWatchMs : -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int ready = ::poll(items, count, timeout);
    if (ready < 0 && errno != EINTR) {
      LogFormatted(GenericLogLevel::kError, kPumpScope, L"Unable to wait for the output: %1%",
                   std::generic_category().message(errno));
      for (std::size_t i = 0; i < kMaxStreams; ++i) {
        if (open[i]) pumps[i]->Finish();
      }
      return;
    }
    if (watch_end && ready > 0 && items[count - 1].revents != 0) {
      deadline = Clock::now() + tail_limit;
    }
    for (std::size_t i = 0, item = 0; i < kMaxStreams; ++i) {
      if (!open[i]) continue;
      if (ready <= 0 || items[item++].revents == 0) continue;
      const ssize_t got = ::read(streams[i], buffer.data(), buffer.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got > 0) {
        pumps[i]->Feed(buffer.data(), static_cast<std::size_t>(got));
        continue;
      }
      open[i] = false;
      pumps[i]->Finish();
    }
    if (deadline && Clock::now() >= *deadline) {
      for (std::size_t i = 0; i < kMaxStreams; ++i) {
        if (open[i]) pumps[i]->DrainQueuedThenStop(buffer);
      }
      return;
    }
  }
}

}  // namespace

ToolOutput::ToolOutput(bool status_pipe, std::chrono::milliseconds tail_limit) {
  MakePipe(out_, out_writer_);
  MakePipe(err_, err_writer_);
  if (status_pipe) MakePipe(status_, status_writer_);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot make the lifeline of the tool's output reader");
  }
  lifeline_ = FileDescriptor(pair[0]);
  const FileDescriptor reader_end(pair[1]);
  ReaderPlan plan;
  plan.tail_ms = static_cast<long>(tail_limit.count());
  ProcessStartOptions options(L"tool output reader", {});
  options.SetFlags(0).SetNewSession(true);
  options.inherited_descriptors = {reader_end.Get(), out_.Get(), err_.Get()};
  if (status_pipe) options.inherited_descriptors.push_back(status_.Get());
  plan.streams = static_cast<int>(options.inherited_descriptors.size()) - 1;
  options.forked_main = &ReadAndDrop;
  options.forked_data = &plan;
  try {
    reader_ = std::make_unique<Process>(Process::Start(options));
  } catch (const std::exception& e) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            std::string("cannot start the tool's output reader: ") + e.what());
  }
}

ToolOutput::~ToolOutput() { Close(); }

void ToolOutput::Give(ProcessStartOptions& options) const {
  options.flags &= ~ProcessStartOptions::kPipeStreams;
  options.stdout_descriptor = out_writer_.Get();
  options.stderr_descriptor = err_writer_.Get();
  if (status_writer_.IsValid()) options.inherited_descriptors = {status_writer_.Get()};
}

void ToolOutput::Started(const Process* tool) noexcept {
  out_writer_.Close();
  err_writer_.Close();
  status_writer_.Close();
  if (tool == nullptr || !lifeline_.IsValid() || tool_end_.IsValid()) return;
  FileDescriptor end(static_cast<int>(::syscall(SYS_pidfd_open, tool->Pid(), 0)));
  // Ended already: its pid may be another process's by now.
  if (end.IsValid() && tool->HasEnded()) end.Close();
  if (end.IsValid()) {
    Tell(lifeline_.Get(), kToolProcess, end.Get());
    tool_end_ = std::move(end);
  } else {
    Tell(lifeline_.Get(), kToolEnded);
  }
}

void ToolOutput::Close() noexcept {
  if (lifeline_.IsValid()) Tell(lifeline_.Get(), kEndNow);
  lifeline_.Close();
  out_.Close();
  err_.Close();
  status_.Close();
  out_writer_.Close();
  err_writer_.Close();
  status_writer_.Close();
  tool_end_.Close();
}

int ToolOutput::ReaderPid() const noexcept { return reader_ ? reader_->Pid() : -1; }

void FollowToolOutput(Process& child, ToolOutput& output, const InstallLog& log,
                      LineCallback callback, std::chrono::milliseconds tail_limit) {
  output.Started(&child);
  TraceBudget trace;
  const bool status = output.StatusDescriptor() >= 0;
  Pump out(output.OutDescriptor(), log, trace, L'o', status ? nullptr : callback);
  Pump err(output.ErrDescriptor(), log, trace, L'e', nullptr);
  Pump status_lines(output.StatusDescriptor(), log, trace, L's', status ? callback : nullptr);
  Pump* const pumps[kMaxStreams] = {&out, &err, &status_lines};
  Following following{&log, &trace, {&out, &err, &status_lines}};
  FollowingScope scope(following);
  // On a thread of its own, as the pumps: the callback never runs on the caller's thread.
  std::optional<Thread> thread;
  try {
    thread.emplace(L"LogProcessOut", [&] { Follow(child, output, pumps, tail_limit); });
  } catch (...) {
  }
  if (thread) {
    thread->Join();
  } else {
    Follow(child, output, pumps, tail_limit);
  }
  output.Close();
  if (scope.Release()) ReportLeftOut(log, trace, pumps, kMaxStreams, false);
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
  const Pump* const pumps[] = {&out, &err};
  ReportLeftOut(log, trace, pumps, std::size(pumps), false);
}

void LogProcess(Process& child, const std::optional<std::filesystem::path>& log_path,
                LineCallback callback, std::chrono::milliseconds tail_limit) {
  const InstallLog log(log_path);
  LogProcess(child, log, std::move(callback), tail_limit);
}

}  // namespace quor::remotehelper
