// The configuration store's INFO-record seam.
#include "core/config/config_log.h"

#include <atomic>

namespace quor {
namespace {

// Keeps the level test and the writer in two process-wide atomic function pointers, both null at
// start. SetConfigLogSink swaps them one after the other, not as a pair, so ConfigLogInfo asks
// ConfigLogEnabled first and then checks the writer for itself.
std::atomic<bool (*)(int)>& EnabledSlot() noexcept {
  static std::atomic<bool (*)(int)> slot{nullptr};
  return slot;
}

std::atomic<void (*)(int, StringView)>& WriterSlot() noexcept {
  static std::atomic<void (*)(int, StringView)> slot{nullptr};
  return slot;
}

}  // namespace

ConfigLogSink SetConfigLogSink(ConfigLogSink sink) noexcept {
  ConfigLogSink previous;
  previous.is_level_enabled = EnabledSlot().exchange(sink.is_level_enabled);
  previous.write_info = WriterSlot().exchange(sink.write_info);
  return previous;
}

namespace detail {

bool ConfigLogEnabled(int level) noexcept {
  auto* enabled = EnabledSlot().load(std::memory_order_acquire);
  if (enabled == nullptr || WriterSlot().load(std::memory_order_acquire) == nullptr) return false;
  try {
    return enabled(level);
  } catch (...) {
    return false;
  }
}

void ConfigLogInfo(int level, StringView text) noexcept {
  if (!ConfigLogEnabled(level)) return;
  // The writer is loaded again because a sink swap on another thread may have cleared it since the
  // level test.
  auto* write = WriterSlot().load(std::memory_order_acquire);
  if (write == nullptr) return;
  try {
    write(level, text);
  } catch (...) {
    // A failing log never reaches the code that logged.
  }
}

}  // namespace detail
}  // namespace quor
