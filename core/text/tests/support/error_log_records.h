// Records what reaches the error-log seam, for tests that install CaptureErrorLog as its writer.
#pragma once

#include <string>
#include <vector>

#include "core/text/string_view.h"

namespace quor::testing_support {

struct ErrorLogRecord {
  int level;
  int type;
  std::wstring text;
};

inline std::vector<ErrorLogRecord>& ErrorLogRecords() {
  static std::vector<ErrorLogRecord> records;
  return records;
}

inline void CaptureErrorLog(int level, int type, StringView text) {
  ErrorLogRecords().push_back({level, type, text.str()});
}

}  // namespace quor::testing_support
