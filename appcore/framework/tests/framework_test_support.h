// Helpers of the framework tests: a log sink that keeps every record's text in memory, so tests
// can check what the framework logged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log_pipeline.h"

namespace quor::appcore::testing {

class CapturedLog {
 public:
  struct Line {
    std::wstring text;
    log::RecordType type;
  };

  void Add(const log::Record& record) {
    std::lock_guard lock(mutex_);
    lines_.push_back({std::wstring(record.text.begin(), record.text.end()), record.type});
  }
  std::vector<Line> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::wstring> Texts() const {
    std::vector<std::wstring> texts;
    for (const Line& line : Lines()) texts.push_back(line.text);
    return texts;
  }
  // Records whose text contains the fragment.
  std::size_t Count(const std::wstring& fragment) const {
    const std::vector<Line> lines = Lines();
    return std::count_if(lines.begin(), lines.end(), [&](const Line& line) {
      return line.text.find(fragment) != std::wstring::npos;
    });
  }
  bool Has(const std::wstring& text) const {
    const std::vector<Line> lines = Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const Line& line) { return line.text == text; });
  }
  // The captured texts that contain the fragment, in order.
  std::vector<std::wstring> Matching(const std::wstring& fragment) const {
    std::vector<std::wstring> found;
    for (const Line& line : Lines()) {
      if (line.text.find(fragment) != std::wstring::npos) found.push_back(line.text);
    }
    return found;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

class CaptureSink final : public log::Sink {
 public:
  explicit CaptureSink(std::shared_ptr<CapturedLog> log) : log_(std::move(log)) {}
  void Write(const log::LogRecordPtr& record) override {
    if (record) log_->Add(*record);
  }
  void Write(log::LogRecordPtr& record) override {
    if (record) log_->Add(*record);
  }
  void Flush() override {}
  bool Accepts(const log::Record*) const override { return true; }

 private:
  std::shared_ptr<CapturedLog> log_;
};

// Routes every log record of the process into memory while the test runs.
class LogCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pipeline = std::make_shared<log::Pipeline>();
    pipeline->Add(std::make_unique<CaptureSink>(captured_));
    log::GetLogPipelineHolder().Replace(std::move(pipeline));
  }
  void TearDown() override {
    log::GetLogPipelineHolder().Replace(std::make_shared<log::Pipeline>());
  }

  CapturedLog& Log() { return *captured_; }

 private:
  std::shared_ptr<CapturedLog> captured_ = std::make_shared<CapturedLog>();
};

}  // namespace quor::appcore::testing
