// Stopwatches and their report lines.
#include "core/text/stopwatch.h"

#include <atomic>
#include <limits>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "core/text/allocator.h"
#include "core/text/writers.h"

namespace quor {

namespace {
// Room for " - ", a 64-bit number and the line feed.
constexpr std::size_t kLineRoom = 23;

std::atomic<Stopwatch::Clock> g_clock{nullptr};
}  // namespace

void StopwatchReport::Add(StringView label, std::int64_t milliseconds) {
  if (!enabled) return;
  text.reserve(text.size() + label.size() + kLineRoom);
  text.append(label.data(), label.size());
  text.append(L" - ");
  StlContainerAllocator<std::wstring> out(text);
  out.start = 0;
  ToString(static_cast<long>(milliseconds), out);
  text.resize(out.base + out.end);
  text.push_back(L'\n');
  // A total past the 64-bit range stays at its limit instead of wrapping.
  if (__builtin_add_overflow(total, milliseconds, &total)) {
    total = milliseconds > 0 ? std::numeric_limits<std::int64_t>::max()
                             : std::numeric_limits<std::int64_t>::min();
  }
}

Stopwatch::Stopwatch(StringView label_text, StopwatchReport* target)
    : off(target == nullptr),
      start(off ? boost::posix_time::ptime() : Now()),
      accumulated(0, 0, 0, 0),
      label(label_text),
      report(target) {}

boost::posix_time::ptime Stopwatch::Now() {
  if (const Clock clock = g_clock.load(std::memory_order_acquire)) return clock();
  return boost::posix_time::microsec_clock::universal_time();
}

Stopwatch::Clock Stopwatch::SetClock(Clock clock) noexcept {
  return g_clock.exchange(clock, std::memory_order_acq_rel);
}

void Stopwatch::Pause() {
  if (off) return;
  accumulated += Now() - start;
}

void Stopwatch::Stop() {
  if (off) return;
  accumulated += Now() - start;
  report->Add(label, accumulated.total_microseconds() / 1000);
}

StopwatchScope::~StopwatchScope() {
  if (!running) return;
  running = false;
  try {
    watch_.Stop();
  } catch (...) {  // a report that cannot grow loses the line, never the caller's scope
  }
}

}  // namespace quor
