// A log that keeps every record of a test in memory, and the sink that fills it, for tests that
// check what was logged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/log_line.h"
#include "core/log/log_pipeline.h"
#include "core/text/allocator.h"

namespace quor::testing_support {

class CapturedLog {
 public:
  struct Line {
    std::wstring text;  // the record's text
    std::wstring tag;   // the tag of its kind, as the log line shows it ("[f][enter]"), or empty
    log::RecordType type;
    std::int32_t kind;

    // The tag, then the text: what the log line shows after its time of day.
    std::wstring Tagged() const { return tag + text; }
  };

  void Add(const log::Record& record) {
    std::wstring tag;
    {
      StlContainerAllocator<std::wstring> out(tag, 0);
      log::WriteRecordKindTag(out, &record);
      out.Fit();
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(
        {std::wstring(record.text.begin(), record.text.end()), std::move(tag), record.type, record.kind});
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
  // The records whose tagged text contains the fragment, in order.
  std::vector<Line> MatchingLines(const std::wstring& fragment) const {
    std::vector<Line> found;
    for (const Line& line : Lines()) {
      if (line.Tagged().find(fragment) != std::wstring::npos) found.push_back(line);
    }
    return found;
  }
  // The texts of those records.
  std::vector<std::wstring> Matching(const std::wstring& fragment) const {
    std::vector<std::wstring> found;
    for (const Line& line : MatchingLines(fragment)) found.push_back(line.text);
    return found;
  }
  std::size_t Count(const std::wstring& fragment) const { return MatchingLines(fragment).size(); }
  bool Has(const std::wstring& text) const {
    const std::vector<Line> lines = Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const Line& line) { return line.text == text; });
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

}  // namespace quor::testing_support
