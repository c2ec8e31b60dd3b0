// Making, stamping, filling and copying log records.
#include "core/log/log_record.h"

#include <time.h>

#include <atomic>
#include <limits>

#include "core/runtime/process_info.h"
#include "core/runtime/quick_exit.h"
#include "core/values/date.h"

namespace quor::log {

namespace {

constexpr std::int64_t kMemoryRefreshNs = 50'000'000;  // memory use is re-read every 50 ms

std::int64_t RecordMonotonicNs() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return 0;
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// 1970-01-01 00:00, where the system clock counts from, in DateTime ticks (microseconds).
constexpr std::int64_t kUnixEpochTicks =
    DayNumberFromCivil(1970, 1, 1) * quor::detail::kMicrosecondsPerDay;

// DateTime::Now() for a reading of the system clock, without the calendar conversion it makes to
// check the year: the day number alone says whether the date lies in the calendar's years;
// outside them, as there, there is no time.
DateTime WallTime(const timespec& now) noexcept {
  const std::int64_t ticks = kUnixEpochTicks + now.tv_sec * 1'000'000LL + now.tv_nsec / 1000 +
                             std::int64_t{DateTime::LocalOffsetMinutes()} * 60'000'000LL;
  if (ticks < 0) return DateTime::NotADateTime();
  const std::int64_t day = ticks / quor::detail::kMicrosecondsPerDay;
  if (day < Date::kFirstDay || day > Date::kLastDay) return DateTime::NotADateTime();
  return DateTime(ticks);
}

std::int64_t Nanoseconds(const timespec& time) noexcept {
  return time.tv_sec * 1'000'000'000LL + time.tv_nsec;
}

std::int64_t PackMonotonic(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
  return ((seconds & 0x7FFFFFFF) << 32) | nanoseconds;
}

// The system clock runs at the monotonic clock's pace (both follow the same adjustments); they
// differ by an offset that changes only when the system clock is set. The coarse readings of
// the two clocks, loads from the same kernel time data without reading the hardware clock, show
// that offset; so while they show the offset verified last, a time stamp reads one clock and
// works out the other.
constexpr std::int64_t kOffsetUnknown = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> g_clock_offset{kOffsetUnknown};

// The system clock less the monotonic one by their coarse readings, in nanoseconds; a reading
// taken across an update of the kernel's time data is off by that update's step.
bool CoarseClockOffset(std::int64_t& offset) noexcept {
  timespec monotonic{};
  timespec system{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &monotonic) != 0 ||
      clock_gettime(CLOCK_REALTIME_COARSE, &system) != 0) {
    return false;
  }
  offset = Nanoseconds(system) - Nanoseconds(monotonic);
  return true;
}

// Takes the offset as verified when the coarse monotonic reading is the same on both sides of
// the coarse system reading: then both come from one update of the time data.
void VerifyClockOffset() noexcept {
  timespec before{};
  timespec system{};
  timespec after{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &before) != 0 ||
      clock_gettime(CLOCK_REALTIME_COARSE, &system) != 0 ||
      clock_gettime(CLOCK_MONOTONIC_COARSE, &after) != 0) {
    return;
  }
  if (Nanoseconds(before) != Nanoseconds(after)) return;  // the next stamp tries again
  g_clock_offset.store(Nanoseconds(system) - Nanoseconds(before), std::memory_order_relaxed);
}

// A window over a record's text that trusts all the room reserved for the expected length, so
// that what is written reaches the string only when it outgrows that room; trimming the window
// (at the end of its writer's hold) leaves the text exactly what was written.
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

std::uint64_t CachedResidentMemory() noexcept { return CachedResidentMemory(RecordMonotonicNs()); }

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
  return PackMonotonic(now.tv_sec, now.tv_nsec);
}

TimeStamp CurrentTimeStamp() noexcept {
  TimeStamp stamp;
  timespec system{};
  const bool have_system = clock_gettime(CLOCK_REALTIME, &system) == 0;
  if (have_system) stamp.wall = WallTime(system);
  std::int64_t offset = 0;
  if (have_system && CoarseClockOffset(offset) &&
      offset == g_clock_offset.load(std::memory_order_relaxed)) {
    const std::int64_t monotonic = Nanoseconds(system) - offset;
    stamp.monotonic = PackMonotonic(monotonic / 1'000'000'000, monotonic % 1'000'000'000);
  } else {
    // The clock was set, the coarse readings straddled an update, or nothing is verified yet.
    stamp.monotonic = MonotonicNow();
    VerifyClockOffset();
  }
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
