// The process-wide log pipeline: every record goes, synchronously on the logging thread, to each
// sink that accepts its type. No failure of a sink reaches the code that logs.
//   WriteRecord(std::move(record));   // the single entry of all log calls
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core/log/log_line.h"
#include "core/log/log_record.h"

namespace quor::log {

class LogFileData;

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes the record; the caller keeps it.
  virtual void Write(const LogRecordPtr& record) = 0;
  // Writes the record and may take it (the caller destroys it when it is left in place).
  virtual void Write(LogRecordPtr& record) = 0;
  virtual void Flush() = 0;
  virtual bool Accepts(const Record* record) const = 0;
};

// Bit n accepts records of type n.
class MessageTypeFilter {
 public:
  void SetMask(std::uint64_t mask) noexcept { mask_ = mask; }
  std::uint64_t Mask() const noexcept { return mask_; }

 protected:
  std::uint64_t mask_ = ~std::uint64_t{0};
};

class FilteredSink : public Sink, public MessageTypeFilter {
 public:
  // The type is taken modulo 32; a missing record counts as type 0.
  bool Accepts(const Record* record) const override;
  void SetFormatter(LineFormatter formatter) noexcept { formatter_ = formatter; }

 protected:
  LineFormatter formatter_ = nullptr;
};

// Appends lines to a shared log-file series (see log_file.h).
class FileSink final : public FilteredSink {
 public:
  // retention_days 0 means the configured retention; base: the folder the directory is reached
  // from without following links (see LogFileData).
  FileSink(const std::string& directory, const std::wstring& name, const std::wstring& extension,
           bool split_into_parts, std::uint64_t retention_days, const std::string& base = {});
  ~FileSink() override;
  void Write(const LogRecordPtr& record) override;
  void Write(LogRecordPtr& record) override;
  void Flush() override;
  const std::shared_ptr<LogFileData>& Series() const noexcept { return series_; }

 private:
  std::shared_ptr<LogFileData> series_;
};

// Writes UTF-8 lines to standard output (kind 0) or standard error (kind 1).
class StdStreamSink final : public FilteredSink {
 public:
  // Any other kind throws the internal error "Неподдерживаемый тип стандартного потока!".
  explicit StdStreamSink(int stream_kind);
  void Write(const LogRecordPtr& record) override;
  void Write(LogRecordPtr& record) override;
  void Flush() override {}

 private:
  int stream_kind_;
};

// Fans each record out to its sinks, in order; the last accepting sink gets the record itself.
class Pipeline final : public Sink {
 public:
  Pipeline() = default;
  // Flushes every sink, then destroys them in order.
  ~Pipeline() override;
  void Add(std::unique_ptr<Sink> sink) { sinks_.push_back(std::move(sink)); }
  void Write(const LogRecordPtr& record) override;
  void Write(LogRecordPtr& record) override;
  void Flush() override;
  bool Accepts(const Record*) const override { return true; }
  std::size_t Size() const noexcept { return sinks_.size(); }
  const Sink& At(std::size_t i) const { return *sinks_[i]; }

 private:
  std::deque<std::unique_ptr<Sink>> sinks_;
};

// The process-wide current pipeline. A record is written through it without a lock or a
// reference count: the writing thread names the pipeline in a slot of its own, and a replaced
// pipeline is released only once no slot names it, so one replaced while a record is on its
// way lives until that write ends.
class PipelineHolder {
 public:
  // A reference of the caller's own, taken under the mutex.
  std::shared_ptr<Pipeline> Current();
  // Makes the pipeline current; the previous one is released after the mutex is let go, as
  // soon as no write goes through it.
  void Replace(std::shared_ptr<Pipeline> pipeline);
  // Writes the record through the current pipeline, if there is one.
  void Write(LogRecordPtr& record);

 private:
  std::recursive_mutex mutex_;
  std::shared_ptr<Pipeline> pipeline_;
  std::atomic<Pipeline*> current_{nullptr};
};

// Made on first use with the default pipeline (the in-memory one when the log folder is
// refused); also installs the error-log seams of the lower layers and the exit handler.
PipelineHolder& GetLogPipelineHolder();

// The default pipeline for the current settings: a standard-output sink when
// QUOR_LOG_REDIRECT_TARGET is "stdout" (any letter case), else the errors and events files in
// the data directory's "logs". Without a data directory the records are kept in memory (warnings
// and errors also shown on standard error) until a pipeline with files is made current, which
// then writes them first. Null when the log folder is refused; the reason is on standard error.
std::shared_ptr<Pipeline> MakeDefaultPipeline();
// Builds a fresh default pipeline and makes it current; when the log folder is refused, the
// current pipeline stays.
void ResetLogPipeline(PipelineHolder& holder);
void ReconfigurePipeline();

// Hands the record to the pipeline and destroys it; an empty pointer is ignored. Never throws.
void WriteRecord(LogRecordPtr record) noexcept;

// Writes out whatever the sinks hold back.
void FlushLogPipeline() noexcept;

// Whether the warnings and errors kept before any log file is set up are also shown on standard
// error at once (the default). A program that tells its user on standard error itself, in its own
// words, turns it off.
void SetEarlyRecordsShown(bool shown) noexcept;

}  // namespace quor::log
