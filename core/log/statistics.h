// Statistic records and the storage they are handed to. The default storage accepts every record
// and does nothing, so reporting costs nothing until a real storage is registered.
//   StatisticRecord r;  InitRecord(r, 18, stamp, 0);  StoreStatistic(&r);
#pragma once

#include <cstdint>

#include "core/runtime/factory.h"
#include "core/values/date_time.h"

namespace quor {

namespace log {
struct TimeStamp;
}

namespace stats {

// The kind of the reports of warning and error log records.
inline constexpr std::int32_t kLogRecordKind = 18;

struct StatisticRecord {
  std::int32_t kind = 0;
  std::int32_t status = 0;
  std::int64_t task_number = 0;
  std::int64_t wall_time = 0;  // local date-time ticks
  std::int16_t zone_offset = 0;
  std::int64_t amount = 0;
  // Kind-specific fields, filled by the reporting layer.
  std::int64_t fields[6] = {};
};

// The storage interface and the default storage at once. A storage that keeps data must guard
// it: reports arrive from any thread. Store must not keep the pointer.
class StatisticStorageTemplate : public Factory::BaseFactoryObject<StatisticStorageTemplate> {
 public:
  virtual void Store(const StatisticRecord* record) { (void)record; }
};

// Head of a record: the kind, status 0, the calling thread's task number, the wall time, the
// local offset and the amount; the kind-specific fields zeroed.
void InitRecord(StatisticRecord& record, std::int32_t kind, DateTime wall_time,
                std::int64_t amount);
// The same with wall time and offset from a log record's stamp.
void InitRecord(StatisticRecord& record, std::int32_t kind, const log::TimeStamp& source,
                std::int64_t amount);

// Hands the record to the storage registered last (the default one unless replaced).
void StoreStatistic(const StatisticRecord* record);

}  // namespace stats

template <>
struct FactoryDefault<stats::StatisticStorageTemplate> {
  using type = stats::StatisticStorageTemplate;
};

}  // namespace quor
