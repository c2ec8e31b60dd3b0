// Statistic record initialisation and the hand-off to the registered storage.
#include "core/log/statistics.h"

#include "core/log/log_context.h"
#include "core/log/log_record.h"

namespace quor::stats {

namespace {

// Gives 0 when the thread has no context, so a record can be filled on a thread that never logged.
std::int64_t CurrentTaskNumber() {
  const std::shared_ptr<log::ThreadContext>& context = log::CurrentThreadContext();
  return context ? context->task_number : 0;
}

void InitHead(StatisticRecord& record, std::int32_t kind, std::int64_t wall_ticks,
              std::int16_t zone_offset, std::int64_t amount) {
  // Clears a reused record first, so the status and kind-specific fields of its last report do not
  // carry over.
  record = StatisticRecord{};
  record.kind = kind;
  record.task_number = CurrentTaskNumber();
  record.wall_time = wall_ticks;
  record.zone_offset = zone_offset;
  record.amount = amount;
}

}  // namespace

void InitRecord(StatisticRecord& record, std::int32_t kind, DateTime wall_time,
                std::int64_t amount) {
  // The offset is asked for at the call and does not depend on wall_time; the other overload takes
  // both from the stamp.
  InitHead(record, kind, wall_time.Ticks(), DateTime::LocalOffsetMinutes(), amount);
}

void InitRecord(StatisticRecord& record, std::int32_t kind, const log::TimeStamp& source,
                std::int64_t amount) {
  InitHead(record, kind, source.wall.Ticks(), source.zone_offset, amount);
}

void StoreStatistic(const StatisticRecord* record) {
  // Looked up at each call; if nothing is found, the record is dropped silently.
  if (StatisticStorageTemplate* storage = Factory::Find<StatisticStorageTemplate>()) {
    storage->Store(record);
  }
}

}  // namespace quor::stats
