// Making, stamping, filling and copying log records.
#include "core/log/log_record.h"

#include <time.h>

#include <atomic>

#include "core/runtime/process_info.h"
#include "core/runtime/quick_exit.h"
#include "core/values/date.h"

namespace quor::log {

namespace {

constexpr std::int64_t kMemoryRefreshNs = 50'000'000;  // memory use is re-read every 50 ms

std::int64_t CoarseMonotonicNs() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return 0;
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// 1970-01-01 00:00, where the system clock counts from, in DateTime ticks (microseconds).
constexpr std::int64_t kUnixEpochTicks =
    DayNumberFromCivil(1970, 1, 1) * quor::detail::kMicrosecondsPerDay;

// DateTime::Now() without the calendar conversion it makes of every reading to check the year:
// the day number alone says whether the date lies in the calendar's years; outside them, as
// there, there is no time.
DateTime WallNow() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return DateTime::NotADateTime();
  const std::int64_t ticks = kUnixEpochTicks + now.tv_sec * 1'000'000LL + now.tv_nsec / 1000 +
                             std::int64_t{DateTime::LocalOffsetMinutes()} * 60'000'000LL;
  if (ticks < 0) return DateTime::NotADateTime();
  const std::int64_t day = ticks / quor::detail::kMicrosecondsPerDay;
  if (day < Date::kFirstDay || day > Date::kLastDay) return DateTime::NotADateTime();
  return DateTime(ticks);
}

// A window over a record's text that trusts all the room reserved for the expected length, so
// that the pieces written reach the string only when they outgrow it; trimming the window (at the
// end of its writer's hold) leaves the text exactly what was written.
class TextWindow final : public StlContainerAllocator<PoolWString> {
 public:
  TextWindow(PoolWString& text, std::size_t expected_length)
      : StlContainerAllocator<PoolWString>(text, 0) {
    text.clear();
    text.reserve(expected_length);
    text.resize(text.capacity());
    data = text.data();
    reserved = text.size();
  }
};

template <class Target>
void AssignText(Target& target, StringView text) {
  target.assign(text.data(), text.size());
}

}  // namespace

namespace detail {

std::uint64_t CachedResidentMemory() noexcept { return CachedResidentMemory(CoarseMonotonicNs()); }

std::uint64_t CachedResidentMemory(std::int64_t now) noexcept {
  static std::atomic<std::uint64_t> value{0};
  static std::atomic<std::int64_t> next_read{0};
  std::int64_t due = next_read.load(std::memory_order_relaxed);
  // One thread wins the refresh; the others keep using the value read last.
  if (now >= due &&
      next_read.compare_exchange_strong(due, now + kMemoryRefreshNs, std::memory_order_relaxed)) {
    const std::int64_t memory = GetResidentMemory();
    value.store(memory > 0 ? static_cast<std::uint64_t>(memory) : 0, std::memory_order_relaxed);
  }
  return value.load(std::memory_order_relaxed);
}

}  // namespace detail

Record::Record(const Record& other)
    : global_context(other.global_context),
      thread_context(other.thread_context),
      text(other.text),
      second_text(other.second_text),
      wall_time(other.wall_time),
      monotonic_time(other.monotonic_time),
      zone_offset(other.zone_offset),
      resident_memory(other.resident_memory),
      duration(other.duration),
      short_code(other.short_code),
      type(other.type),
      kind(other.kind),
      level(other.level),
      status(other.status) {}

void Record::SetDurationFromStart(const TimeStamp& start) {
  const std::int64_t wall_ms = (wall_time.Ticks() - start.wall.Ticks()) / 1000;
  const std::int64_t zone_ms =
      (static_cast<std::int64_t>(zone_offset) - start.zone_offset) * 60'000'000LL / 1000;
  duration = RecordDuration{wall_ms - zone_ms, monotonic_time - start.monotonic};
}

std::int64_t MonotonicNow() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return (static_cast<std::int64_t>(now.tv_sec & 0x7FFFFFFF) << 32) |
         static_cast<std::int64_t>(now.tv_nsec);
}

TimeStamp CurrentTimeStamp() noexcept {
  TimeStamp stamp;
  stamp.wall = WallNow();
  stamp.monotonic = MonotonicNow();
  stamp.zone_offset = DateTime::LocalOffsetMinutes();
  return stamp;
}

namespace {

// A record for the level with its contexts, not yet stamped and without the memory figure; empty
// when the level is not logged or the process is exiting.
LogRecordPtr NewRecord(std::int32_t level) noexcept {
  if (IsLoggingOff()) return nullptr;
  try {
    std::shared_ptr<const GlobalContext> global = GetOrMakeGlobalContext();
    const std::shared_ptr<ThreadContext>& thread = CurrentOrNewThreadContext();
    {
      log::detail::ReentryScope guard;
      if (guard.WasSet()) return nullptr;
      if (!log::detail::CurrentLevelChecker().IsEnabled(level, thread.get())) return nullptr;
    }
    LogRecordPtr record(new Record);
    record->global_context = std::move(global);
    record->thread_context = thread;
    record->zone_offset = DateTime::LocalOffsetMinutes();
    record->level = level;
    return record;
  } catch (...) {
    return nullptr;
  }
}

// Nanoseconds of a packed monotonic time.
std::int64_t MonotonicNs(std::int64_t packed) noexcept {
  return (packed >> 32) * 1'000'000'000LL + (packed & 0xFFFFFFFF);
}

}  // namespace

LogRecordPtr AllocateRecord(std::int32_t level) noexcept {
  LogRecordPtr record = NewRecord(level);
  if (record) record->resident_memory = detail::CachedResidentMemory();
  return record;
}

void MakeStampedRecord(LogRecordPtr& record, std::int32_t level) noexcept {
  record.release();  // only ever given a fresh pointer: nothing to destroy
  record = NewRecord(level);
  if (!record) return;
  const TimeStamp stamp = CurrentTimeStamp();
  SetRecordTime(record, stamp);
  record->resident_memory = detail::CachedResidentMemory(MonotonicNs(stamp.monotonic));
}

void MakeRecord(LogRecordPtr& record, std::int32_t level) noexcept {
  record.release();  // only ever given a fresh pointer: nothing to destroy
  record = AllocateRecord(level);
}

void MakeRecord(LogRecordPtr& record, std::int32_t level, StringView text) noexcept {
  MakeStampedRecord(record, level);
  if (!record) return;
  try {
    AssignText(record->text, text);
  } catch (...) {
    record.reset();
  }
}

void MakeRecord(LogRecordPtr& record, std::int32_t level, const TimeStamp& stamp,
                StringView text) noexcept {
  MakeRecord(record, level);
  if (!record) return;
  SetRecordTime(record, stamp);
  try {
    AssignText(record->text, text);
  } catch (...) {
    record.reset();
  }
}

LogRecordPtr MakeNoticeRecord(RecordType type, StringView text) noexcept {
  try {
    LogRecordPtr record(new Record);
    record->global_context = GetOrMakeGlobalContext();
    record->thread_context = CurrentOrNewThreadContext();
    SetRecordTime(record, CurrentTimeStamp());
    record->resident_memory = detail::CachedResidentMemory();
    record->level = logging::kLevelMinimal;
    record->type = type;
    AssignText(record->text, text);
    return record;
  } catch (...) {
    return nullptr;
  }
}

void SetRecordTime(LogRecordPtr& record, const TimeStamp& stamp) noexcept {
  if (!record) return;
  record->wall_time = stamp.wall;
  record->monotonic_time = stamp.monotonic;
  record->zone_offset = stamp.zone_offset;
}

void SetRecordThreadContext(LogRecordPtr& record, std::shared_ptr<ThreadContext> context) noexcept {
  if (record) record->thread_context = std::move(context);
}

void SetRecordType(LogRecordPtr& record, RecordType type) noexcept {
  if (record) record->type = type;
}

RecordType GetRecordType(const LogRecordPtr& record) noexcept { return record ? record->type : 0; }

void SetRecordSecondText(LogRecordPtr& record, StringView text) noexcept {
  if (!record) return;
  try {
    AssignText(record->second_text, text);
  } catch (...) {
    record.reset();
  }
}

void SetRecordDuration(LogRecordPtr& record, RecordDuration duration) noexcept {
  if (record) record->duration = duration;
}

void SetRecordFields(LogRecordPtr& record, const TimeStamp& start) noexcept {
  if (record) record->SetDurationFromStart(start);
}

void SetRecordExtra(LogRecordPtr& record, std::int32_t kind) noexcept {
  if (record) record->kind = kind;
}

void FormatRecordText(LogRecordPtr& record, std::size_t expected_length, StringView format,
                      const quor::detail::LazyToStringable<wchar_t>* const* arguments,
                      std::size_t count, quor::detail::ArgCache* cache) noexcept {
  if (!record) return;
  try {
    TextWindow out(record->text, expected_length);
    quor::detail::Format(out, format, arguments, count, cache);
  } catch (...) {
    record.reset();
  }
}

void ConcatRecordText(LogRecordPtr& record, std::size_t expected_length,
                      const quor::detail::LazyToStringable<wchar_t>* const* values,
                      std::size_t count) noexcept {
  if (!record) return;
  try {
    TextWindow out(record->text, expected_length);
    AllocatorHold hold(&out);
    for (std::size_t i = 0; i < count; ++i) values[i]->AppendTo(out);
    out.Fit();
  } catch (...) {
    record.reset();
  }
}

LogRecordPtr CopyRecord(const Record& record) noexcept {
  try {
    return LogRecordPtr(new Record(record));
  } catch (...) {
    return nullptr;
  }
}

std::int64_t NextSequenceNumber() noexcept {
  static std::atomic<std::int64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quor::log
