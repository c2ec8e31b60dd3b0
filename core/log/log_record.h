// One log record, allocated from the log memory pool, and the operations that make and fill it.
// Every operation does nothing on an empty pointer, so a log call is a straight sequence:
//   LogRecordPtr r;  MakeRecord(r, 3, L"text");  SetRecordType(r, kWarning);
//   WriteRecord(std::move(r));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/log/log_context.h"
#include "core/log/log_level.h"
#include "core/log/log_memory_pool.h"
#include "core/text/format.h"
#include "core/values/date_time.h"

namespace quor::log {

using PoolWString = std::basic_string<wchar_t, std::char_traits<wchar_t>, PoolAllocator<wchar_t>>;

// When a record was made: local wall time, packed monotonic time and the UTC offset in minutes.
struct TimeStamp {
  DateTime wall;
  std::int64_t monotonic = 0;
  std::int16_t zone_offset = 0;
};

struct RecordDuration {
  std::int64_t period_ms = 0;
  std::int64_t monotonic_difference = 0;
};

class Record {
 public:
  Record() = default;
  // A deep copy: texts copied into new pool storage, contexts shared.
  Record(const Record& other);
  Record& operator=(const Record&) = delete;

  static void* operator new(std::size_t size) { return LogMemoryPool::Allocate(size); }
  static void operator delete(void* pointer) noexcept { LogMemoryPool::Free(pointer); }

  // The duration from a start stamp to this record's own stamp; a change of the local offset
  // between the two does not count.
  void SetDurationFromStart(const TimeStamp& start);

  std::shared_ptr<const GlobalContext> global_context;
  std::shared_ptr<ThreadContext> thread_context;
  PoolWString text;
  PoolWString second_text;
  DateTime wall_time = DateTime::NotADateTime();
  std::int64_t monotonic_time = 0;
  std::int16_t zone_offset = 0;
  std::uint64_t resident_memory = 0;
  std::optional<RecordDuration> duration;
  std::optional<std::int16_t> short_code;
  RecordType type = kInfo;
  std::int32_t kind = 0;
  std::int32_t level = 0;
  // Bytes 1 and 2 are the two status flags of the statistics report.
  std::uint32_t status = 0;
};

using LogRecordPtr = std::unique_ptr<Record>;

// CLOCK_MONOTONIC packed as (seconds mod 2^31) << 32 | nanoseconds; 0 when it cannot be read.
std::int64_t MonotonicNow() noexcept;
// Local wall time, monotonic time and offset. The system clock is read; the monotonic time is
// worked out from it while the clocks' coarse readings show their offset unchanged since it was
// last verified, else read as well.
TimeStamp CurrentTimeStamp() noexcept;

// The record for a level, or empty when the level is not logged or the process is exiting.
LogRecordPtr AllocateRecord(std::int32_t level) noexcept;
// Initialises a fresh pointer (one that holds no record) with AllocateRecord's result.
void MakeRecord(LogRecordPtr& record, std::int32_t level) noexcept;
// The same, then stamps the current time; the stamp's reading also dates the memory figure, so
// that a log call reads the clocks once.
void MakeStampedRecord(LogRecordPtr& record, std::int32_t level) noexcept;
// The same, then stamps the current time and copies the text.
void MakeRecord(LogRecordPtr& record, std::int32_t level, StringView text) noexcept;
void MakeRecord(LogRecordPtr& record, std::int32_t level, const TimeStamp& stamp,
                StringView text) noexcept;

// A record of the logging layer's own notices (lost lines, for instance), stamped now and made
// whatever the configured level; empty only when it cannot be made.
LogRecordPtr MakeNoticeRecord(RecordType type, StringView text) noexcept;

void SetRecordTime(LogRecordPtr& record, const TimeStamp& stamp) noexcept;
void SetRecordThreadContext(LogRecordPtr& record, std::shared_ptr<ThreadContext> context) noexcept;
void SetRecordType(LogRecordPtr& record, RecordType type) noexcept;
RecordType GetRecordType(const LogRecordPtr& record) noexcept;
void SetRecordSecondText(LogRecordPtr& record, StringView text) noexcept;
void SetRecordDuration(LogRecordPtr& record, RecordDuration duration) noexcept;
void SetRecordFields(LogRecordPtr& record, const TimeStamp& start) noexcept;
// The classification kind that selects the tag written before the text.
void SetRecordExtra(LogRecordPtr& record, std::int32_t kind) noexcept;

// Builds the record's text by the positional formatter, or by writing the values one after
// another. Any failure (a bad format, a failing argument, no memory) empties the pointer.
void FormatRecordText(LogRecordPtr& record, std::size_t expected_length, StringView format,
                      const quor::detail::LazyToStringable<wchar_t>* const* arguments,
                      std::size_t count, quor::detail::ArgCache* cache) noexcept;
void ConcatRecordText(LogRecordPtr& record, std::size_t expected_length,
                      const quor::detail::LazyToStringable<wchar_t>* const* values,
                      std::size_t count) noexcept;

// A deep copy in new pool storage; empty when it cannot be made.
LogRecordPtr CopyRecord(const Record& record) noexcept;

// A process-wide counter from 0; returns the value before the increment.
std::int64_t NextSequenceNumber() noexcept;

namespace detail {
// The resident memory, read at most once per short interval: reading it costs a file read.
std::uint64_t CachedResidentMemory() noexcept;
// The same with the monotonic time in nanoseconds given by the caller.
std::uint64_t CachedResidentMemory(std::int64_t now) noexcept;
}  // namespace detail

}  // namespace quor::log
