// Captures the log records written while it lives, with the levels up to a chosen one enabled,
// through a level checker registered in front of the configured one.
//   RecordCapture capture(4);  ...  capture.WithCode(34).size() == 1
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log_level.h"
#include "core/log/log_record.h"
#include "core/runtime/factory.h"

namespace quor::blcore::testing {

// Owns its copy of the text, so it stays readable after the writer's log::Record is gone.
struct CapturedRecord {
  std::wstring text;
  std::int32_t level = 0;
  std::int32_t code = 0;  // the record's extra field
  log::RecordType type = log::kInfo;
  bool hasDuration = false;
  // Stays 0, like firstLogId, when the record carries no thread context.
  std::int64_t threadId = 0;
  std::uint64_t firstLogId = 0;
};

class CapturingChecker final : public log::detail::ILogLevelChecker {
 public:
  // Level 0 is refused although it lies below the limit: with maxLevel 4, level 4 passes while 5
  // and 0 do not.
  bool IsEnabled(std::int32_t level, const log::ThreadContext*) override {
    return level != 0 && level <= maxLevel;
  }
  void OnWrite(const log::Record& record) override {
    CapturedRecord captured;
    captured.text.assign(record.text.begin(), record.text.end());
    captured.level = record.level;
    captured.code = record.kind;
    captured.type = record.type;
    captured.hasDuration = record.duration.has_value();
    if (record.thread_context) {
      captured.threadId = record.thread_context->thread_id;
      // Takes the first eight bytes in the host's byte order; memcpy makes no demand on the
      // alignment of call_value.
      std::memcpy(&captured.firstLogId, record.thread_context->call_value, 8);
    }
    // The copy is finished before the lock is taken, so threads that log at once wait only for the
    // append.
    std::lock_guard lock(mutex);
    records.push_back(std::move(captured));
  }

  // Atomic because IsEnabled reads it without the mutex.
  std::atomic<std::int32_t> maxLevel{4};
  std::mutex mutex;
  std::vector<CapturedRecord> records;
};

class RecordCapture {
 public:
  // item_ is already built when this body runs, so until the assignment the checker works with its
  // default limit of 4.
  explicit RecordCapture(std::int32_t maxLevel) { item_.Object().maxLevel = maxLevel; }

  // Returns a copy made under the lock, so callers can walk it while other threads go on logging.
  std::vector<CapturedRecord> All() {
    std::lock_guard lock(item_.Object().mutex);
    return item_.Object().records;
  }
  std::vector<CapturedRecord> WithCode(std::int32_t code) {
    std::vector<CapturedRecord> found;
    for (CapturedRecord& record : All()) {
      // Moves out of the copy that All returned; the checker's own records stay whole for later
      // queries.
      if (record.code == code) found.push_back(std::move(record));
    }
    return found;
  }
  // Records whose text begins with the prefix.
  std::vector<CapturedRecord> Starting(const std::wstring& prefix) {
    std::vector<CapturedRecord> found;
    for (CapturedRecord& record : All()) {
      // A text shorter than the prefix compares unequal, and an empty prefix matches every record.
      if (record.text.compare(0, prefix.size(), prefix) == 0) found.push_back(std::move(record));
    }
    return found;
  }
  std::vector<CapturedRecord> WithText(const std::wstring& text) {
    std::vector<CapturedRecord> found;
    for (CapturedRecord& record : All()) {
      if (record.text == text) found.push_back(std::move(record));
    }
    return found;
  }

 private:
  Factory::TemplateItem<log::detail::ILogLevelChecker, CapturingChecker> item_;
};

}  // namespace quor::blcore::testing
