// Helpers of the communication tests: a log that keeps every record in memory as the log line
// it would be written as, and a scope that sets the log level.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/log/log_line.h"
#include "core/log/log_pipeline.h"
#include "core/text/allocator.h"

namespace quor::rpc_testing {

// The records of a test, each as its line text without the time of day, with its type.
class CapturedRpcLog {
 public:
  struct Line {
    std::wstring text;  // the tag of its kind, then the text ("[f][enter] ")
    log::RecordType type;
    std::int32_t kind;
  };

  void Add(const log::Record& record) {
    std::wstring tagged;
    {
      StlContainerAllocator<std::wstring> out(tagged, 0);
      log::WriteRecordKindTag(out, &record);
      out.Fit();
    }
    tagged.append(record.text.begin(), record.text.end());
    std::lock_guard lock(mutex_);
    lines_.push_back({std::move(tagged), record.type, record.kind});
  }
  std::vector<Line> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines whose text contains the fragment.
  std::vector<Line> Matching(const std::wstring& fragment) const {
    std::vector<Line> found;
    for (const Line& line : Lines()) {
      if (line.text.find(fragment) != std::wstring::npos) found.push_back(line);
    }
    return found;
  }
  std::size_t Count(const std::wstring& fragment) const { return Matching(fragment).size(); }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

class CaptureRpcLogSink final : public log::Sink {
 public:
  explicit CaptureRpcLogSink(std::shared_ptr<CapturedRpcLog> log) : log_(std::move(log)) {}
  void Write(const log::LogRecordPtr& record) override {
    if (record) log_->Add(*record);
  }
  void Write(log::LogRecordPtr& record) override {
    if (record) log_->Add(*record);
  }
  void Flush() override {}
  bool Accepts(const log::Record*) const override { return true; }

 private:
  std::shared_ptr<CapturedRpcLog> log_;
};

// Routes every log record of the process into memory for its lifetime, at the given level.
class RpcLogCapture {
 public:
  explicit RpcLogCapture(const wchar_t* level = L"стандартный") {
    SetLevel(level);
    auto pipeline = std::make_shared<log::Pipeline>();
    pipeline->Add(std::make_unique<CaptureRpcLogSink>(log_));
    log::GetLogPipelineHolder().Replace(std::move(pipeline));
  }
  ~RpcLogCapture() {
    log::GetLogPipelineHolder().Replace(std::make_shared<log::Pipeline>());
    SetLevel(L"стандартный");
  }
  RpcLogCapture(const RpcLogCapture&) = delete;
  RpcLogCapture& operator=(const RpcLogCapture&) = delete;

  static void SetLevel(const wchar_t* level) {
    Config::Instance().Set(L"Ядро.Логирование.Уровень", level, ConfigLayer::Runtime);
  }
  CapturedRpcLog& Log() { return *log_; }

 private:
  std::shared_ptr<CapturedRpcLog> log_ = std::make_shared<CapturedRpcLog>();
};

}  // namespace quor::rpc_testing
