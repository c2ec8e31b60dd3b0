// The log pipeline: sinks, fan-out, the process-wide holder, the record write and exit handling.
#include "core/log/log_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config/config_log.h"
#include "core/log/log_file.h"
#include "core/log/log_folder.h"
#include "core/log/statistics.h"
#include "core/runtime/fork_handler.h"
#include "core/runtime/process_info.h"
#include "core/runtime/quick_exit.h"
#include "core/text/char_class.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/internal_error.h"

namespace quor::log {

namespace {

constexpr wchar_t kRedirectVariable[] = L"QUOR_LOG_REDIRECT_TARGET";
constexpr wchar_t kRedirectStdout[] = L"stdout";
constexpr wchar_t kUnsupportedStream[] = L"Неподдерживаемый тип стандартного потока!";
constexpr wchar_t kLogExtension[] = L"log";
constexpr char kPipelineLogFolder[] = "logs";
constexpr wchar_t kEarlyDropped[] =
    L"%1% log records written before the log was set up were dropped";
constexpr std::uint64_t kErrorsMask = 1u << kError;
constexpr std::uint64_t kEventsMask = (1u << kInfo) | (1u << kWarning) | (1u << kError);
constexpr std::size_t kStackSinks = 10;
// Records kept before any log folder is set up.
constexpr std::size_t kEarlyRecordLimit = 4096;
constexpr std::size_t kEarlyTextLimit = 256 * 1024;  // characters
// How often lines held back by the file series are written out when nothing else is logged.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

// A window over a reusable per-thread buffer that only ever grows, so a line costs no
// allocation once the buffer has reached the longest line of the thread.
template <class C>
class LineBuffer final : public Allocator<C> {
 public:
  C* Resize(std::size_t n) override {
    if (n > buffer_.size()) buffer_.resize(std::max<std::size_t>(n, 2 * buffer_.size()));
    return buffer_.data();
  }
  // An empty window over the whole buffer: writers under a hold ask for more only beyond it.
  void Reset() noexcept {
    this->start = this->end = 0;
    this->reserved = buffer_.size();
    this->hold_count = 0;
    this->data = buffer_.data();
  }

 private:
  std::vector<C> buffer_ = std::vector<C>(512);
};

struct ThreadBuffers {
  LineBuffer<wchar_t> line;  // only for a sink's own formatter
  LineBuffer<char> bytes;
};

ThreadBuffers& Buffers() {
  thread_local ThreadBuffers buffers;
  return buffers;
}

constexpr char kLineUtf8Replacement = '?';

// The record's line and a line feed, as UTF-8 in the thread's byte buffer. The default layout
// is written as UTF-8 at once; a sink's own formatter writes wide text, converted as ToUtf8 does.
std::string_view EncodeLine(LineFormatter formatter, const Record& record) {
  ThreadBuffers& buffers = Buffers();
  LineBuffer<char>& bytes = buffers.bytes;
  bytes.Reset();
  if (formatter == nullptr || formatter == &FormatLine) {
    FormatLineUtf8(bytes, &record);
  } else {
    LineBuffer<wchar_t>& line = buffers.line;
    line.Reset();
    formatter(line, &record);
    if (line.end != 0) StringEncoder::EncodeUtf8(bytes, line.data, line.end, &kLineUtf8Replacement);
  }
  bytes.Append("\n", 1);
  return {bytes.data, bytes.end};
}

bool RedirectToStdout() {
  static const bool redirect = [] {
    std::wstring value = GetEnv(kRedirectVariable);
    ToLower(value.data(), value.size());
    return value == kRedirectStdout;
  }();
  return redirect;
}

// Records written before any log folder is set up, kept for the first log that has one.
class EarlyRecords final : public ForkHandler {
 public:
  // Takes the record when there is room for it; otherwise counts it.
  void Keep(LogRecordPtr& record) {
    std::lock_guard lock(mutex_);
    const std::size_t characters = record->text.size() + record->second_text.size();
    if (records_.size() >= kEarlyRecordLimit || characters_ + characters > kEarlyTextLimit) {
      ++dropped_;
      return;
    }
    records_.push_back(std::move(record));
    characters_ += characters;
  }

  // Writes every kept record into the pipeline, oldest first, and then the number of those lost.
  void WriteInto(Pipeline& pipeline) {
    std::vector<LogRecordPtr> records;
    std::uint64_t dropped = 0;
    {
      std::lock_guard lock(mutex_);
      records.swap(records_);
      std::swap(dropped, dropped_);
      characters_ = 0;
    }
    // What the sinks log meanwhile would come back here.
    detail::ReentryScope guard;
    for (LogRecordPtr& record : records) pipeline.Write(record);
    if (dropped != 0) {
      LogRecordPtr notice = MakeNoticeRecord(kWarning, Format(kEarlyDropped, dropped));
      pipeline.Write(notice);
    }
  }

  // A child must neither inherit a lock held by a thread it does not have nor write its
  // parent's records again.
  void BeforeFork() override { mutex_.lock(); }
  void AfterForkInParent() override { mutex_.unlock(); }
  void AfterForkInChild() override {
    std::vector<LogRecordPtr> parents;
    parents.swap(records_);
    characters_ = 0;
    dropped_ = 0;
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  std::vector<LogRecordPtr> records_;
  std::size_t characters_ = 0;
  std::uint64_t dropped_ = 0;
};

EarlyRecords& TheEarlyRecords() {
  static EarlyRecords* records = new EarlyRecords;  // lives for the whole process
  return *records;
}

// The one sink of the pipeline in force while no log folder is set up. Nothing goes to a file:
// there is no place yet that the user chose.
std::atomic<bool> g_early_records_shown{true};

class EarlySink final : public FilteredSink {
 public:
  void Write(const LogRecordPtr& record) override {
    if (!record) return;
    LogRecordPtr copy = CopyRecord(*record);
    if (copy) Write(copy);
  }
  void Write(LogRecordPtr& record) override {
    if (!record) return;
    // Warnings and errors reach the user now, whether a log is ever set up or not.
    if ((record->type == kWarning || record->type == kError) && g_early_records_shown.load()) {
      const std::string_view bytes = EncodeLine(formatter_, *record);
      std::fwrite(bytes.data(), 1, bytes.size(), stderr);
      std::fflush(stderr);
    }
    TheEarlyRecords().Keep(record);
  }
  void Flush() override {}
};

std::shared_ptr<Pipeline> MakeEarlyPipeline() {
  auto pipeline = std::make_shared<Pipeline>();
  auto sink = std::make_unique<EarlySink>();
  sink->SetMask(kEventsMask);
  pipeline->Add(std::move(sink));
  return pipeline;
}

struct BuiltPipeline {
  std::shared_ptr<Pipeline> pipeline;  // null: the log folder was refused
  bool early = false;
};

BuiltPipeline BuildPipeline() {
  if (RedirectToStdout()) {
    auto pipeline = std::make_shared<Pipeline>();
    auto sink = std::make_unique<StdStreamSink>(0);
    sink->SetMask(kEventsMask);
    pipeline->Add(std::move(sink));
    return {pipeline, false};
  }
  const std::wstring data = GetLogDataDirectory();
  if (data.empty()) return {MakeEarlyPipeline(), true};
  // Paths are bytes: a folder whose name is not UTF-8 is the folder itself, not one with "?".
  const std::string base = AbsoluteLogPath(WideToPathBytes(data));
  bool made = false;
  try {
    // Checked now, so that a folder that is refused leaves the current set-up in force.
    const FileDescriptor checked = OpenLogBase(base);
    OpenLogFolder(checked.Get(), base, kPipelineLogFolder, &made);
  } catch (const LogPathError& e) {
    ReportLogFailure(e.Path(), e.Reason());
    return {};
  }
  const std::string directory = JoinLogPath(base, kPipelineLogFolder);
  auto pipeline = std::make_shared<Pipeline>();
  auto errors =
      std::make_unique<FileSink>(directory, GetErrorsLogName(), kLogExtension, true, 0, base);
  errors->SetMask(kErrorsMask);
  auto events =
      std::make_unique<FileSink>(directory, GetEventsLogName(), kLogExtension, true, 0, base);
  events->SetMask(kEventsMask);
  if (made) {
    errors->Series()->NoteDirectoryMade();
    events->Series()->NoteDirectoryMade();
  }
  pipeline->Add(std::move(errors));
  pipeline->Add(std::move(events));
  return {pipeline, false};
}

std::atomic<bool> g_flusher_started{false};
// Set by the exit handler: the flusher must not touch anything while the process ends.
std::atomic<bool> g_flusher_stop{false};
// Set by a write that leaves lines waiting; the flusher waits for it without a timer, so an idle
// process has no thread that wakes on its own.
std::atomic<bool> g_lines_waiting{false};

// What the flusher waits on; made anew in a forked child (the parent's may be held there), never
// destroyed (exit handlers write logs).
struct FlusherWake {
  std::mutex mutex;
  std::condition_variable waiting;
};
std::atomic<FlusherWake*> g_flusher_wake{new FlusherWake};

void FlusherLoop() {
  FlusherWake& wake = *g_flusher_wake.load();
  while (!IsLoggingOff() && !g_flusher_stop.load()) {
    {
      std::unique_lock lock(wake.mutex);
      wake.waiting.wait(lock, [] { return g_lines_waiting.load() || g_flusher_stop.load(); });
    }
    // Lines wait: they are written one interval after the first of them, so that no line waits
    // longer and a burst of lines is written at once.
    std::this_thread::sleep_for(kFlushInterval);
    if (IsLoggingOff() || g_flusher_stop.load()) return;
    g_lines_waiting.store(false);
    // A file that cannot be written now keeps its lines: they are tried again an interval later.
    ForEachLogFileData([](LogFileData& series) {
      series.AfterWrite(true);
      if (series.HasWaitingLines()) g_lines_waiting.store(true);
    });
  }
}

// A forked child has no flusher thread; the next file write there starts one.
struct FlusherForkReset final : ForkHandler {
  void AfterForkInChild() override {
    g_flusher_wake.store(new FlusherWake);
    g_lines_waiting.store(false);
    g_flusher_started.store(false);
  }
};

void EnsureFlusher() {
  if (!g_flusher_started.load(std::memory_order_relaxed) && !g_flusher_started.exchange(true)) {
    try {
      std::thread(&FlusherLoop).detach();
    } catch (...) {
      g_flusher_started.store(false);
    }
  }
  // Only the first line after a flush wakes the flusher.
  if (g_lines_waiting.load(std::memory_order_relaxed) || g_lines_waiting.exchange(true)) return;
  FlusherWake& wake = *g_flusher_wake.load();
  { std::lock_guard lock(wake.mutex); }
  wake.waiting.notify_one();
}

void ExitHandler() {
  g_flusher_stop.store(true);
  PipelineHolder& holder = GetLogPipelineHolder();
  std::shared_ptr<Pipeline> old = holder.Current();
  holder.Replace(std::make_shared<Pipeline>());
  if (old) old->Flush();
}

// The lower layers' error-log seam and the configuration store's INFO seam write here.
void SeamWriter(int level, int type, StringView text) {
  LogRecordPtr record;
  MakeRecord(record, level, text);
  SetRecordType(record, type);
  WriteRecord(std::move(record));
}

bool ConfigLevelEnabled(int level) { return IsLevelEnabled(level); }

void ConfigWriteInfo(int level, StringView text) { SeamWriter(level, kInfo, text); }

PipelineHolder& MakeHolder() {
  auto* holder = new PipelineHolder;  // lives for the whole process: exit handlers use it
  new FlusherForkReset;               // likewise
  TheEarlyRecords();
  std::shared_ptr<Pipeline> first = BuildPipeline().pipeline;
  holder->Replace(first ? std::move(first) : MakeEarlyPipeline());
  AtQuickExit(&ExitHandler);
  std::atexit(&ExitHandler);
  SetErrorLogWriter(&SeamWriter);
  SetConfigLogSink({&ConfigLevelEnabled, &ConfigWriteInfo});
  return *holder;
}

void ReportStatistics(const Record& record) {
  if (record.type != kWarning && record.type != kError) return;
  std::int64_t value = 1;
  if (record.type == kError) {
    const std::int64_t a = (record.status >> 8) & 0xFF ? 1 : 0;
    const std::int64_t b = (record.status >> 16) & 0xFF ? 1 : 0;
    value = 2 + 2 * a + b;
  }
  stats::StatisticRecord report;
  stats::InitRecord(report, stats::kLogRecordKind,
                    TimeStamp{record.wall_time, record.monotonic_time, record.zone_offset}, 0);
  report.status = static_cast<std::int32_t>(value);
  report.task_number = record.thread_context ? record.thread_context->task_number : 0;
  stats::StoreStatistic(&report);
}

// The slots in which writing threads name the pipeline they write through, and the pipelines
// replaced while a slot may still name them.
class WriterSlots final : public ForkHandler {
 public:
  struct Slot {
    std::atomic<Pipeline*> pipeline{nullptr};
    Slot* next = nullptr;
    Slot* previous = nullptr;
  };

  void Add(Slot* slot) {
    std::lock_guard lock(mutex_);
    slot->next = head_;
    if (head_) head_->previous = slot;
    head_ = slot;
  }

  void Remove(Slot* slot) {
    {
      std::lock_guard lock(mutex_);
      Unlink(slot);
    }
    Reclaim();
  }

  void Retire(std::shared_ptr<Pipeline> pipeline) {
    {
      std::lock_guard lock(mutex_);
      retired_.push_back(std::move(pipeline));
      retired_count_.store(retired_.size(), std::memory_order_relaxed);
    }
    Reclaim();
  }

  bool HasRetired() const noexcept { return retired_count_.load(std::memory_order_relaxed) != 0; }

  // Releases the retired pipelines no slot names; they are destroyed after the mutex is let go,
  // for their sinks write out what they hold.
  void Reclaim() noexcept {
    std::vector<std::shared_ptr<Pipeline>> released;
    try {
      std::lock_guard lock(mutex_);
      for (auto it = retired_.begin(); it != retired_.end();) {
        if (Named(it->get())) {
          ++it;
        } else {
          released.push_back(std::move(*it));
          it = retired_.erase(it);
        }
      }
      retired_count_.store(retired_.size(), std::memory_order_relaxed);
    } catch (...) {
      // Kept for the next attempt.
    }
  }

  // The child keeps only the slot of the thread that forked; the others' threads are gone.
  void BeforeFork() override { mutex_.lock(); }
  void AfterForkInParent() override { mutex_.unlock(); }
  void AfterForkInChild() override;

 private:
  bool Named(const Pipeline* pipeline) const noexcept {
    for (const Slot* slot = head_; slot != nullptr; slot = slot->next) {
      if (slot->pipeline.load(std::memory_order_seq_cst) == pipeline) return true;
    }
    return false;
  }

  void Unlink(Slot* slot) noexcept {
    if (slot->previous) {
      slot->previous->next = slot->next;
    } else if (head_ == slot) {
      head_ = slot->next;
    }
    if (slot->next) slot->next->previous = slot->previous;
    slot->next = slot->previous = nullptr;
  }

  std::mutex mutex_;
  Slot* head_ = nullptr;
  std::vector<std::shared_ptr<Pipeline>> retired_;
  std::atomic<std::size_t> retired_count_{0};
};

WriterSlots& TheWriterSlots() {
  static WriterSlots* slots = new WriterSlots;  // lives for the whole process
  return *slots;
}

// The calling thread's slot: added on its first write, removed when the thread ends; writes
// made while the thread's objects are being destroyed take a reference instead.
struct ThreadSlot {
  ~ThreadSlot() {
    ended = true;
    if (added) TheWriterSlots().Remove(&slot);
  }
  WriterSlots::Slot slot;
  bool added = false;
  bool ended = false;
};

thread_local ThreadSlot t_writer_slot;

void WriterSlots::AfterForkInChild() {
  ThreadSlot& own = t_writer_slot;
  head_ = nullptr;
  if (own.added) {
    own.slot.next = own.slot.previous = nullptr;
    head_ = &own.slot;
  }
  mutex_.unlock();
}

// Clears the slot when the write ends and releases what it alone kept alive.
class SlotRelease {
 public:
  explicit SlotRelease(WriterSlots::Slot& slot) noexcept : slot_(slot) {}
  SlotRelease(const SlotRelease&) = delete;
  SlotRelease& operator=(const SlotRelease&) = delete;
  ~SlotRelease() {
    slot_.pipeline.store(nullptr, std::memory_order_release);
    WriterSlots& slots = TheWriterSlots();
    if (slots.HasRetired()) slots.Reclaim();
  }

 private:
  WriterSlots::Slot& slot_;
};

}  // namespace

bool FilteredSink::Accepts(const Record* record) const {
  const std::int32_t type = record ? record->type : 0;
  return (mask_ >> (static_cast<std::uint32_t>(type) % 32)) & 1;
}

FileSink::FileSink(const std::string& directory, const std::wstring& name,
                   const std::wstring& extension, bool split_into_parts,
                   std::uint64_t retention_days, const std::string& base)
    : series_(GetLogFileData(directory, name, extension, split_into_parts, retention_days, base)) {}

FileSink::~FileSink() = default;

void FileSink::Write(const LogRecordPtr& record) {
  if (!record) return;
  const std::string_view bytes = EncodeLine(formatter_, *record);
  {
    std::lock_guard lock(series_->Mutex());
    series_->Append(bytes);
    // Warnings and errors reach the disk at once: they are what is read after a failure.
    series_->AfterWrite(record->type == kWarning || record->type == kError);
  }
  EnsureFlusher();
}

void FileSink::Write(LogRecordPtr& record) { Write(static_cast<const LogRecordPtr&>(record)); }

void FileSink::Flush() {
  std::lock_guard lock(series_->Mutex());
  series_->WriteOut();
}

StdStreamSink::StdStreamSink(int stream_kind) : stream_kind_(stream_kind) {
  if (stream_kind != 0 && stream_kind != 1) ThrowInternalError(kUnsupportedStream);
}

void StdStreamSink::Write(const LogRecordPtr& record) {
  if (!record) return;
  const std::string_view bytes = EncodeLine(formatter_, *record);
  std::FILE* stream = stream_kind_ == 1 ? stderr : stdout;
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

void StdStreamSink::Write(LogRecordPtr& record) { Write(static_cast<const LogRecordPtr&>(record)); }

Pipeline::~Pipeline() {
  for (auto& sink : sinks_) {
    try {
      sink->Flush();
    } catch (...) {
    }
  }
  sinks_.clear();
}

void Pipeline::Write(LogRecordPtr& record) {
  if (sinks_.empty() || !record) return;
  Sink* on_stack[kStackSinks];
  std::vector<Sink*> on_heap;
  Sink** accepting = on_stack;
  std::size_t count = 0;
  if (sinks_.size() > kStackSinks) {
    try {
      on_heap.resize(sinks_.size());
    } catch (...) {
      return;
    }
    accepting = on_heap.data();
  }
  for (auto& sink : sinks_) {
    try {
      if (sink->Accepts(record.get())) accepting[count++] = sink.get();
    } catch (...) {
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    try {
      if (i + 1 < count) {
        accepting[i]->Write(static_cast<const LogRecordPtr&>(record));
      } else {
        accepting[i]->Write(record);
      }
    } catch (...) {
    }
  }
}

void Pipeline::Write(const LogRecordPtr& record) {
  if (sinks_.empty() || !record) return;
  LogRecordPtr copy = CopyRecord(*record);
  if (copy) Write(copy);
}

void Pipeline::Flush() {
  for (auto& sink : sinks_) {
    try {
      sink->Flush();
    } catch (...) {
    }
  }
}

std::shared_ptr<Pipeline> PipelineHolder::Current() {
  std::lock_guard lock(mutex_);
  return pipeline_;
}

void PipelineHolder::Replace(std::shared_ptr<Pipeline> pipeline) {
  {
    std::lock_guard lock(mutex_);
    pipeline_.swap(pipeline);
    current_.store(pipeline_.get(), std::memory_order_seq_cst);
  }
  // `pipeline` is now the previous one.
  if (pipeline) TheWriterSlots().Retire(std::move(pipeline));
}

void PipelineHolder::Write(LogRecordPtr& record) {
  ThreadSlot& own = t_writer_slot;
  // A thread that is ending, or a write inside a write, takes a reference instead.
  if (own.ended || own.slot.pipeline.load(std::memory_order_relaxed) != nullptr) {
    if (std::shared_ptr<Pipeline> pipeline = Current()) pipeline->Write(record);
    return;
  }
  if (!own.added) {
    TheWriterSlots().Add(&own.slot);
    own.added = true;
  }
  // Named first, read again after: either this write sees a replacement, or the replacement
  // sees this slot (both sides order their store before their load).
  Pipeline* pipeline = current_.load(std::memory_order_acquire);
  for (;;) {
    own.slot.pipeline.store(pipeline, std::memory_order_seq_cst);
    Pipeline* const again = current_.load(std::memory_order_seq_cst);
    if (again == pipeline) break;
    pipeline = again;
  }
  const SlotRelease release(own.slot);
  if (pipeline) pipeline->Write(record);
}

PipelineHolder& GetLogPipelineHolder() {
  static PipelineHolder& holder = MakeHolder();
  return holder;
}

std::shared_ptr<Pipeline> MakeDefaultPipeline() { return BuildPipeline().pipeline; }

void ResetLogPipeline(PipelineHolder& holder) {
  BuiltPipeline built = BuildPipeline();
  if (!built.pipeline) return;  // said on standard error; the current set-up stays in force
  if (built.early) {
    holder.Replace(std::move(built.pipeline));
    return;
  }
  // The records kept so far open the new log; those that reach the old pipeline while it is
  // being replaced follow them.
  TheEarlyRecords().WriteInto(*built.pipeline);
  holder.Replace(built.pipeline);
  TheEarlyRecords().WriteInto(*built.pipeline);
}

void ReconfigurePipeline() {
  PipelineHolder& holder = GetLogPipelineHolder();
  ResetLogPipeline(holder);
}

void WriteRecord(LogRecordPtr record) noexcept {
  if (!record) return;
  try {
    PipelineHolder& holder = GetLogPipelineHolder();
    if (detail::ReentryFlag()) return;
    detail::ReentryScope guard;
    try {
      ReportStatistics(*record);
    } catch (...) {
    }
    try {
      detail::CurrentLevelChecker().OnWrite(*record);
    } catch (...) {
    }
    holder.Write(record);
  } catch (...) {
  }
}

void SetEarlyRecordsShown(bool shown) noexcept { g_early_records_shown.store(shown); }

void FlushLogPipeline() noexcept {
  try {
    if (std::shared_ptr<Pipeline> pipeline = GetLogPipelineHolder().Current()) pipeline->Flush();
  } catch (...) {
  }
}

}  // namespace quor::log
