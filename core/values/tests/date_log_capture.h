// Test helper: collects the records the error-log seam writes while an object of it lives.
#pragma once

#include <string>
#include <vector>

#include "core/text/error_log.h"

namespace quor::testing {

// Captures error-log records for a test: constructing a LogCapture installs Write as the log
// writer and keeps what SetErrorLogWriter returned, and the destructor hands that back. The
// records sit in one static list shared by all objects, so each construction empties it, and two
// captures alive together would mix their records.
struct CapturedRecord {
  int level;
  int type;
  std::wstring text;
};

class LogCapture {
 public:
  LogCapture() : previous_(SetErrorLogWriter(&Write)) { Records().clear(); }
  ~LogCapture() { SetErrorLogWriter(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<CapturedRecord>& records() const { return Records(); }
  std::vector<std::wstring> Warnings() const {
    std::vector<std::wstring> texts;
    for (const auto& r : Records()) {
      if (r.type == kWarningRecordType) texts.push_back(r.text);
    }
    return texts;
  }

 private:
  // Write is static and has no object to reach, so the list must be available without one.
  static std::vector<CapturedRecord>& Records() {
    static std::vector<CapturedRecord> records;
    return records;
  }
  static void Write(int level, int type, StringView text) {
    Records().push_back({level, type, text.str()});
  }

  ErrorLogWriter previous_;
};

}  // namespace quor::testing
