// The error-log seam: forwards records to the installed writer, swallowing every failure.
#include "core/text/error_log.h"

#include <atomic>

namespace quor {

namespace {

std::atomic<ErrorLogWriter>& WriterSlot() noexcept {
  static std::atomic<ErrorLogWriter> slot{nullptr};
  return slot;
}

void Write(int type, StringView text) noexcept {
  const ErrorLogWriter writer = WriterSlot().load(std::memory_order_acquire);
  if (writer == nullptr) return;
  // Logging never fails its caller: callers are usually about to throw an error of their own.
  try {
    writer(kErrorLogLevel, type, text);
  } catch (...) {
  }
}

}  // namespace

ErrorLogWriter SetErrorLogWriter(ErrorLogWriter writer) noexcept {
  return WriterSlot().exchange(writer, std::memory_order_acq_rel);
}

void LogError(StringView text) noexcept { Write(kErrorRecordType, text); }

void LogWarning(const std::wstring& text) noexcept { Write(kWarningRecordType, text); }

}  // namespace quor
